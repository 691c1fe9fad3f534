// The local app server's current recovery, driven by the app's own API
// client: the e-mail proof and the claim link it prints, the account's owner
// key generation read from the Key Authority when the intake is verified,
// the "recovery-grace" command, and the routes mounted on the local services'
// app server port.
#include "tools/local_services/local_services_recovery_routes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_challenge.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/platform/http_client.h"
#include "tests/support/api_test_harness.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_commands.h"

namespace zelvane {
namespace {

// Takes a recovery from its first request to the claim link and compares what the API client
// receives with what the services print. requestRecovery carries one intake through start, e-mail
// proof, target and signed request, taking the proof from the printed lines as an owner would take
// it from the mail. One test runs it against a LocalServicesRecoveryRoutes on the harness's
// server, another against a whole LocalServices over real ports. The order matters: the account
// must be added and have an owner-key generation before the proof is verified, and grace needs a
// submitted request.
constexpr char kEmail[] = "owner@example.com";
constexpr char kUser[] = "0e000000-0000-4000-8000-000000000001";
constexpr char kStartKey[] = "0e000000-0000-4000-8000-000000000002";
constexpr char kVerificationKey[] = "0e000000-0000-4000-8000-000000000003";
constexpr char kRequestKey[] = "0e000000-0000-4000-8000-000000000004";

// One seed serves both ends: level2Target publishes its public key and requestRecovery signs with
// it, so the signature belongs to the key the target names.
const Bytes kSeed(32, 0x3c);

// The sealing key's coordinates are repeated bytes of the 32-byte length P-256 uses, not a
// generated key; the signing key is a real one, because the request is signed with it.
Json level2Target() {
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = base64UrlEncodeUnpadded(Bytes(32, 0x11));
  jwk["y"] = base64UrlEncodeUnpadded(Bytes(32, 0x22));
  Json target = Json::object();
  target["target_device_id"] = "0e000000-0000-4000-8000-0000000000d1";
  target["target_client_install_id"] = "0e000000-0000-4000-8000-0000000000d2";
  // The next generation after the 1 that the tests give the account before they request a
  // recovery.
  target["candidate_generation"] = 2;
  target["target_signing_public_key"] = base64UrlEncodeUnpadded(ed25519PublicKey(kSeed));
  target["target_sealing_public_jwk"] = jwk;
  return target;
}

// The text after "<prefix>" on the last output line that starts with it.
std::string lastAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  // Searches from the newest line back, because a second intake prints its proof under the same
  // prefix and the older proof belongs to another intake.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
  // No match gives an empty string, the same as a line that ends right after the prefix.
  return "";
}

// An intake of the account up to its receipt, through `client`; the intake id.
std::string requestRecovery(ZelvaneApiClient& client, const std::string& proofLine,
                            const std::function<std::vector<std::string>()>& lines) {
  const std::string capability = base64UrlEncodeUnpadded(Bytes(32, 0x01));
  const std::string intakeId = runToCompletion(client.startCurrentRecoveryIntake(capability, kEmail, kStartKey));
  // The lines are fetched only now, after the start has been answered, since it is the start that
  // prints the proof.
  const std::string proof = lastAfter(lines(), proofLine);
  const CurrentRecoveryContext context =
      runToCompletion(client.verifyCurrentRecoveryEmail(capability, proof, intakeId, kStartKey, kVerificationKey));
  const CurrentRecoveryTarget target = CurrentRecoveryTarget::fromLevel2Json(level2Target());
  const CurrentRecoveryChallenge challenge =
      runToCompletion(client.prepareCurrentRecoveryTarget(capability, intakeId, kRequestKey, target.target()));
  // Yields the exact bytes to sign, from the same capability, intake, request key and target that
  // the challenge was prepared with; a different value here would no longer describe that
  // challenge.
  const Bytes input =
      challenge.validateRequest(capability, context, intakeId, SystemClock().now(), kRequestKey, target);
  runToCompletion(client.submitCurrentRecoveryRequest(challenge.requestBody().value(), capability, intakeId,
                                                      base64UrlEncodeUnpadded(ed25519Sign(kSeed, input))));
  return intakeId;
}

TEST(LocalServicesRecoveryRoutesTest, PrintsTheProofAndTheClaimLinkOfAnAccountAtItsCurrentGeneration) {
  ApiTestHarness h;
  const SystemClock clock;
  std::vector<std::string> lines;
  // The routes read this by reference, so assigning it later changes the account's generation
  // without rebuilding them. Zero stands for a user without an owner key.
  std::int64_t generation = 0;
  // Server, clock, generation and lines are all declared earlier, so they outlive the routes that
  // refer to them.
  LocalServicesRecoveryRoutes recovery(
      h.server, clock, [&](const std::string& userId) { return userId == kUser ? generation : -1; },
      [&](const std::string& line) { lines.push_back(line); });
  // The leading space and capitals are deliberate: the account must still be found under kEmail,
  // and the printed lines carry the trimmed lower-case address.
  recovery.addAccount(" Owner@Example.com", kUser);
  const std::string proofLine = "recovery e-mail proof for owner@example.com: ";

  // Before its owner key exists the account is not recoverable.
  const std::string capability = base64UrlEncodeUnpadded(Bytes(32, 0x01));
  const std::string first =
      runToCompletion(h.client.startCurrentRecoveryIntake(capability, kEmail, "0e000000-0000-4000-8000-0000000000f1"));
  // The proof is mailed even though the account cannot be recovered yet; the refusal comes at
  // verification.
  ASSERT_EQ(lines.size(), 1u);
  try {
    runToCompletion(h.client.verifyCurrentRecoveryEmail(capability, lastAfter(lines, proofLine), first,
                                                        "0e000000-0000-4000-8000-0000000000f1", kVerificationKey));
    // Reached only when nothing was thrown; without it a wrongly accepted verification would pass
    // unnoticed.
    ADD_FAILURE() << "verified without an owner key";
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.message(), "recovery_unavailable");
  }

  generation = 1;
  const std::string intakeId = requestRecovery(h.client, proofLine, [&] { return lines; });
  // The proof, then the owner's link that stops the requested recovery.
  ASSERT_EQ(lines.size(), 3u);
  // lines[0] still holds the refused intake's proof, so this also shows that lastAfter picked the
  // newer one in lines[1].
  EXPECT_EQ(lastAfter(lines, proofLine), recovery.routes().emailProof(intakeId));
  const std::string requestedTrigger = *recovery.routes().intake(intakeId)->reservedTriggerId;
  EXPECT_EQ(lines[2], "recovery continue link for owner@example.com: http://localhost/recovery-requests/" +
                          requestedTrigger + "/continue?token=" + recovery.continueToken(requestedTrigger).value());
  EXPECT_EQ(recovery.routes().intake(intakeId)->candidateGeneration, 2);

  // The refused first intake never got a request receipt, so the newest one that qualifies is this
  // one.
  EXPECT_EQ(recovery.enterGrace(kEmail), intakeId);
  const std::string trigger = *recovery.routes().intake(intakeId)->reservedTriggerId;
  const std::string token = recovery.routes().claimLink(trigger)->token.value();
  EXPECT_EQ(lines.back(), "recovery claim link for owner@example.com: http://localhost/recovery-requests/" + trigger +
                              "/claim/start?token=" + token);
  // The link's token opens the claim.
  const Json preflight = runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, token, trigger));
  EXPECT_EQ(preflight.at("intake_id"), intakeId);
  // The command again prints the same link once more.
  EXPECT_EQ(recovery.enterGrace(kEmail), intakeId);
  // Equal last lines mean that entering grace again kept the token instead of issuing a new one.
  EXPECT_EQ(lines[lines.size() - 2], lines.back());
  EXPECT_FALSE(recovery.enterGrace("other@example.com"));
}

TEST(LocalServicesRecoveryRoutesTest, ReadsTheRecoveryGraceCommand) {
  // The expected value is either the parsed command or, as a string, the message for a line that
  // cannot be read.
  struct Case {
    const char* line;
    LocalServicesCommand expected;
  };
  const std::string malformed = "the e-mail address is one word with an @";
  // The last case has two spaces: one ends the command word and the other would become part of the
  // address, so it is refused rather than skipped.
  const std::vector<Case> cases = {
      {"recovery-grace owner@example.com", LocalServicesRecoveryGrace{"owner@example.com"}},
      {"recovery-grace", malformed},
      {"recovery-grace owner", malformed},
      {"recovery-grace @example.com", malformed},
      {"recovery-grace owner@", malformed},
      {"recovery-grace owner@example.com now", malformed},
      {"recovery-grace  owner@example.com", malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseLocalServicesCommand(c.line), c.expected);
  }
}

// The whole program's app server port serves the routes; the command moves
// the recovery and the output carries both lines.
TEST(LocalServicesRecoveryRoutesTest, TheLocalServicesServeTheRecoveryAndTheCommandMovesItToGrace) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Reads the whole output from the start on every call. The flush comes first because a stream
  // must be flushed or repositioned between writing and reading.
  const auto lines = [out] {
    std::fflush(out);
    std::rewind(out);
    std::vector<std::string> read;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      read.push_back(line);
    }
    // Back to the end, so that the services' next line is appended and does not overwrite what was
    // just read.
    std::fseek(out, 0, SEEK_END);
    return read;
  };
  {
    // The inner scope ends the services before the file they print to is closed.
    LocalServices services(27430, out);
    services.recovery().addAccount(kEmail, kUser);
    // Without a generation the verification would be refused as "recovery_unavailable".
    services.keyAuthority().owner(kUser).authorityGeneration = 1;

    RealScheduler scheduler;
    auto keys = std::make_shared<FakeDeviceSigningKeyStore>();
    ZelvaneClientUpdateGate gate;
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = std::make_shared<QtHttpClient>(scheduler);
    d.config = ZelvaneApiConfig::fromSetting("http://127.0.0.1:" + std::to_string(services.appServerPort()) + "/");
    d.clientHeaderValue = std::string(kApiTestClientHeader);
    // The client gets a plain pointer, so the gate is declared before it and destroyed after it.
    d.updateGate = &gate;
    ZelvaneApiClient client(d);

    // No intake exists yet, so the command is understood but has nothing to move.
    const LocalServicesCommandOutcome early = runLocalServicesCommand(services, "recovery-grace owner@example.com");
    EXPECT_FALSE(early.accepted);
    EXPECT_EQ(early.text, "no requested recovery of owner@example.com to move into its grace period");

    const std::string intakeId =
        requestRecovery(client, "recovery e-mail proof for owner@example.com: ", [&] { return lines(); });
    const LocalServicesCommandOutcome moved = runLocalServicesCommand(services, "recovery-grace owner@example.com");
    EXPECT_TRUE(moved.accepted);
    EXPECT_EQ(moved.text,
              "scripted: the recovery of owner@example.com (intake " + intakeId + ") is in its grace period");
    EXPECT_EQ(services.recovery().routes().intake(intakeId)->state, "RECOVERY_GRACE");
    // The token is not known here, so only the start of the link is checked; a missing line gives
    // an empty string and fails that check.
    const std::string link = lastAfter(lines(), "recovery claim link for owner@example.com: ");
    EXPECT_TRUE(link.starts_with("http://localhost/recovery-requests/")) << link;
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
