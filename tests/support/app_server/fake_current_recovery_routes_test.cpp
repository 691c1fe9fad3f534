// The fake current-recovery and claim routes, driven through the real API
// client: an intake from the start to its receipt, the refusals of the
// signed calls (signature, nonce, body), the idempotent retries and the
// refused reuse of a slot, the restart view and its withdrawal, the claim
// preflight and both claim starts, and the scripted faults.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_challenge.h"
#include "app/api/recovery/current_recovery_receipt.h"
#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/platform/http_client.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Route = FakeCurrentRecoveryRoutes::Route;
using Fault = FakeCurrentRecoveryRoutes::Fault;

constexpr char kEmail[] = "owner@example.com";
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// The idempotency keys must be canonical UUIDs, because a start refuses anything else with 400.
// They differ in their last digit, so a key sent in the wrong slot shows up in a failure message.
constexpr char kStartKey[] = "0a000000-0000-4000-8000-000000000001";
constexpr char kVerificationKey[] = "0a000000-0000-4000-8000-000000000002";
constexpr char kRequestKey[] = "0a000000-0000-4000-8000-000000000003";
// Two tests also use this as a second start key, where they only need a canonical UUID that is not
// kStartKey.
constexpr char kReissueKey[] = "0a000000-0000-4000-8000-000000000004";
constexpr char kTargetDevice[] = "0b000000-0000-4000-8000-000000000001";
constexpr char kTargetInstall[] = "0b000000-0000-4000-8000-000000000002";
constexpr char kLevel2Trigger[] = "0c000000-0000-4000-8000-000000000001";

// Text of a run of equal bytes: b64(32, 0x01) is 43 characters without padding, the canonical form
// the routes demand for a resume handle. Another fill gives a well-formed value that is simply the
// wrong one.
std::string b64(std::size_t count, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(count, fill)); }

// The public half of this seed goes into level2Target(), so the server verifies each later
// signature of the intake against it. kOtherSeed yields signatures that are just as well formed
// and fail only in the verification.
const Bytes kTargetSeed(32, 0x5a);
const Bytes kOtherSeed(32, 0x6b);

// The default generation is 2 because the fixture's account stands at 1 and a recovery aims at the
// next one. Changing jwkFill alters only "x", which makes a different target of the same
// generation; changing the generation reaches another refusal, the generation mismatch.
Json level2Target(std::int64_t candidateGeneration = 2, std::uint8_t jwkFill = 0x11) {
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = b64(32, jwkFill);
  jwk["y"] = b64(32, 0x22);
  Json target = Json::object();
  target["target_device_id"] = kTargetDevice;
  target["target_client_install_id"] = kTargetInstall;
  target["candidate_generation"] = candidateGeneration;
  target["target_signing_public_key"] = base64UrlEncodeUnpadded(ed25519PublicKey(kTargetSeed));
  target["target_sealing_public_jwk"] = jwk;
  return target;
}

// Turns the JSON form into the type the client's calls take, through the client's own parser, so a
// target that parser rejects fails here and not at the server.
Z7Level2RecoveryTarget targetOf(const Json& json) { return CurrentRecoveryTarget::fromLevel2Json(json).target(); }

// Ed25519 is deterministic: the same seed and input give the same 64 bytes, 86 characters as text.
// The tests rely on it when they send a signature twice.
std::string sign(const Bytes& seed, const Bytes& input) { return base64UrlEncodeUnpadded(ed25519Sign(seed, input)); }

// The API failure of `action` ("<status> <message>"), or "none".
template <typename Action>
std::string apiFailure(Action action) {
  // Only an answer the server gave as an API error becomes text. A dropped connection or a failed
  // client check passes through and fails the test, so a "none" means that the call really
  // succeeded.
  try {
    action();
  } catch (const ZelvaneApiException& error) {
    return std::to_string(error.statusCode()) + " " + error.message();
  }
  return "none";
}

// The helpers follow the order the server enforces: start, verify, prepare, submit, then signed
// actions. Each uses the fixed keys above, so calling one twice is a retry of the same slot and
// not a new intake.
struct FakeCurrentRecoveryRoutesTest : ::testing::Test {
  FakeCurrentRecoveryRoutesTest() : h(options()), routes(h.server, *h.clock) {
    routes.addAccount(" Owner@Example.com ", kUser, 1);
  }
  // Static because it runs in the initializer of the harness, before any member exists. The fake
  // clock lets the tests reach expiry times without waiting.
  static ApiTestHarness::Options options() {
    ApiTestHarness::Options o;
    o.fakeClock = true;
    return o;
  }

  // The resume handle that the start, the verification, the preparation and the request must all
  // carry. Tests that need a wrong handle use another fill, such as 0x02.
  const std::string capability = b64(32, 0x01);

  // The start key is fixed, so a second call answers the first intake's id. A test that needs a
  // second intake has to call the client with a key of its own.
  std::string start() { return runToCompletion(h.client.startCurrentRecoveryIntake(capability, kEmail, kStartKey)); }
  // Takes the proof of the newest mail, so after a reissue it verifies with the replacement. It
  // throws StateError when nothing was mailed, before any request goes out.
  CurrentRecoveryContext verify(const std::string& intakeId) {
    return runToCompletion(h.client.verifyCurrentRecoveryEmail(capability, routes.emailProof(intakeId), intakeId,
                                                               kStartKey, kVerificationKey));
  }
  // Each call gets a fresh nonce while the request key and target stay pinned. Preparing again is
  // therefore the way to get a usable request after an earlier nonce was spent.
  CurrentRecoveryChallenge prepare(const std::string& intakeId, const Json& target = level2Target(),
                                   const std::string& requestKey = kRequestKey) {
    return runToCompletion(h.client.prepareCurrentRecoveryTarget(capability, intakeId, requestKey, targetOf(target)));
  }
  // The request signed as the client signs it, after the client's own checks.
  CurrentRecoveryReceipt submit(const std::string& intakeId, const CurrentRecoveryContext& context,
                                const CurrentRecoveryChallenge& challenge) {
    // validateRequest returns the bytes to sign. It is given the default target and kRequestKey,
    // so submit() fits only a challenge that was prepared with those.
    const Bytes input = challenge.validateRequest(capability, context, intakeId, h.clock->now(), kRequestKey,
                                                  CurrentRecoveryTarget::fromLevel2Json(level2Target()));
    // The body goes out exactly as the challenge carried it. Parsing and writing it again could
    // change a byte, and the server compares bytes.
    return runToCompletion(h.client.submitCurrentRecoveryRequest(challenge.requestBody().value(), capability, intakeId,
                                                                 sign(kTargetSeed, input)));
  }
  // An intake whose request has its receipt.
  struct Requested {
    std::string intakeId;
    CurrentRecoveryContext context;
    CurrentRecoveryReceipt receipt;
  };
  // Leaves the intake in "RECOVERY_REQUESTED". The context is kept because each later signed
  // action puts its user, trigger and generations into the signing input.
  Requested requested() {
    const std::string intakeId = start();
    const CurrentRecoveryContext context = verify(intakeId);
    const CurrentRecoveryReceipt receipt = submit(intakeId, context, prepare(intakeId));
    return Requested{intakeId, context, receipt};
  }

  // A signed action: its challenge for `challengedBody`, then `sentBody`
  // signed (with `seed`) and sent.
  struct Action {
    // Without a third argument the challenged body is also the one sent. Giving a different one
    // separates the digest the nonce is bound to from the body that is signed and sent.
    Action(std::string action_, std::string challenged, std::optional<std::string> sent = std::nullopt)
        : action(std::move(action_)), challengedBody(std::move(challenged)), sentBody(std::move(sent)) {}
    std::string action;
    std::string challengedBody;
    std::optional<std::string> sentBody;
    // Used twice, for the query that is signed and for the query that is sent; a test that changes
    // it between the two breaks the signature.
    bool restartView = false;
    Bytes seed = kTargetSeed;
  };
  // The path that goes into the signing input. A claim start is addressed by the reserved trigger
  // and the other actions by the intake, so a new action needs a look here or its signature will
  // cover the wrong path.
  std::string path(const std::string& intakeId, const CurrentRecoveryContext& context, const std::string& action) {
    if (action == "claim_start") return "/v1/recovery-requests/" + context.reservedTriggerId + "/claim/start";
    return "/v1/recovery-intakes/" + intakeId + "/" + action;
  }
  // Asks the challenge for the challenged body, but signs the body to be sent. The signature is
  // thus right for what travels, and a differing body is caught by the challenge's digest alone.
  std::pair<CurrentRecoveryChallenge, std::string> signAction(const std::string& intakeId,
                                                              const CurrentRecoveryContext& context, const Action& a) {
    const CurrentRecoveryChallenge challenge =
        runToCompletion(h.client.currentRecoveryActionChallenge(a.action, bytesOf(a.challengedBody), intakeId));
    return {challenge, signWith(intakeId, context, a, challenge)};
  }
  // Kept apart from signAction because not each challenge comes from the challenge route: the one
  // for a restart withdrawal arrives inside a progress answer.
  std::string signWith(const std::string& intakeId, const CurrentRecoveryContext& context, const Action& a,
                       const CurrentRecoveryChallenge& challenge) {
    CurrentRecoverySigningOptions options;
    options.action = a.action;
    options.restartView = a.restartView;
    const Bytes body = bytesOf(a.sentBody.value_or(a.challengedBody));
    const Bytes input =
        currentRecoverySigningInput(body, challenge, context, intakeId, path(intakeId, context, a.action), kRequestKey,
                                    CurrentRecoveryTarget::fromLevel2Json(level2Target()), options);
    return sign(a.seed, input);
  }
  // Each call fetches its own challenge first, so it adds one to the count of Route::challenge and
  // can't be used to resend a spent nonce.
  Json act(const std::string& intakeId, const CurrentRecoveryContext& context, const Action& a) {
    const auto [challenge, signature] = signAction(intakeId, context, a);
    return runToCompletion(h.client.currentRecoveryAction(a.action, bytesOf(a.sentBody.value_or(a.challengedBody)),
                                                          intakeId, challenge.nonceId(), signature, a.restartView));
  }
  static std::string intakeBody(const std::string& intakeId) { return "{\"intake_id\":\"" + intakeId + "\"}"; }

  // Declared before `routes`, and this order matters: the routes take the harness's server and
  // clock when they are built and must be destroyed before them.
  ApiTestHarness h;
  FakeCurrentRecoveryRoutes routes;
};

TEST_F(FakeCurrentRecoveryRoutesTest, AnIntakeGoesFromItsStartToItsReceiptAndThenItsGrace) {
  std::vector<std::string> mailed;
  // Must be set before the start, since the start itself mails the proof.
  routes.onEmailProof = [&](const std::string& email, const std::string&, const std::string& proof) {
    mailed.push_back(email + " " + proof);
  };
  const std::string intakeId = start();
  EXPECT_EQ(routes.lastIntakeId(), intakeId);
  ASSERT_EQ(mailed.size(), 1u);
  EXPECT_EQ(mailed[0], "owner@example.com " + routes.emailProof(intakeId));
  // Decoding canonically rejects padding and stray bits, so this checks the text form as well as
  // the length of 32 bytes.
  EXPECT_EQ(base64UrlDecodeCanonical(routes.emailProof(intakeId))->size(), 32u);
  EXPECT_EQ(routes.intake(intakeId)->state, "PENDING_EMAIL");

  const CurrentRecoveryContext context = verify(intakeId);
  EXPECT_EQ(context.userId, kUser);
  EXPECT_EQ(context.currentAuthorityGeneration, 1);
  // The current generation plus one: 1 + 1 = 2, fixed at this first verification.
  EXPECT_EQ(context.candidateGeneration, 2);
  EXPECT_EQ(context.reservedTriggerId, routes.intake(intakeId)->reservedTriggerId);
  EXPECT_EQ(routes.intake(intakeId)->state, "EMAIL_VERIFIED");

  const CurrentRecoveryChallenge challenge = prepare(intakeId);
  EXPECT_EQ(routes.intake(intakeId)->state, "TARGET_PREPARED");
  // The request the server wrote, and the signing input it expects, line by line.
  const std::string target = writeJson(level2Target());
  // Compared as text, not as JSON: member order, the unquoted generation and the absence of spaces
  // are all part of what gets signed. A change in any of them also changes the body digest in the
  // signing input.
  EXPECT_EQ(textOf(challenge.requestBody().value()),
            "{\"intake_id\":\"" + intakeId + "\",\"user_id\":\"" + kUser + "\",\"reserved_trigger_id\":\"" +
                context.reservedTriggerId + "\",\"current_authority_generation\":1,\"request_idempotency_key\":\"" +
                kRequestKey + "\",\"nonce_id\":\"" + challenge.nonceId() + "\",\"level2\":" + target + "}");
  // The digest is over the 32 raw key bytes, not over their base64url text; hashing the text would
  // give another value.
  const std::string signingKeyDigest = base64UrlEncodeUnpadded(sha256(ed25519PublicKey(kTargetSeed)));
  // The JWK thumbprint form: the required members in lexicographic order, crv, kty, x, y, with no
  // whitespace. The text is spelled out by hand so that it doesn't depend on a JSON writer.
  const std::string thumbprint = base64UrlEncodeUnpadded(sha256(
      bytesOf("{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + b64(32, 0x11) + "\",\"y\":\"" + b64(32, 0x22) + "\"}")));
  // Each line ends with a newline, the last one too, and the query line is present even when
  // empty. The capability digest covers the handle's text, not its 32 decoded bytes. Both sides
  // have to build exactly this string, or a correct key still gives a refused signature.
  EXPECT_EQ(challenge.signingInput().value(),
            "zelvane.z7.current-recovery-intake.request.v1\n"
            "audience:zelvane-api\n"
            "method:POST\n"
            "path:/v1/recovery-intakes/" +
                intakeId +
                "/request\n"
                "query:\n"
                "intake:" +
                intakeId + "\nuser:" + kUser + "\ntrigger:" + context.reservedTriggerId +
                "\n"
                "current-authority-generation:1\n"
                "candidate-generation:2\n"
                "target-device:" +
                kTargetDevice + "\ntarget-client-install:" + kTargetInstall +
                "\n"
                "target-device-generation:1\n"
                "target-signing-key-sha256:" +
                signingKeyDigest + "\ntarget-sealing-key-sha256:" + thumbprint + "\nintake-capability-sha256:" +
                base64UrlEncodeUnpadded(sha256(bytesOf(capability))) + "\nrequest-idempotency:" + kRequestKey +
                "\nbody-sha256:" + base64UrlEncodeUnpadded(sha256(challenge.requestBody().value())) +
                "\nnonce-id:" + challenge.nonceId() + "\nnonce:" + challenge.nonce() + "\nissued-at:" +
                std::to_string(challenge.issuedAt()) + "\nexpires-at:" + std::to_string(challenge.expiresAt()) + "\n");
  // The default of challengeLifetimeSeconds.
  EXPECT_EQ(challenge.expiresAt() - challenge.issuedAt(), 300);

  const CurrentRecoveryReceipt receipt = submit(intakeId, context, challenge);
  EXPECT_EQ(receipt.intakeId(), intakeId);
  EXPECT_EQ(receipt.triggerId(), context.reservedTriggerId);
  EXPECT_EQ(receipt.state(), "RECOVERY_REQUESTED");
  EXPECT_TRUE(receipt.target().matches(CurrentRecoveryTarget::fromLevel2Json(level2Target())));
  EXPECT_EQ(routes.intake(intakeId)->state, "RECOVERY_REQUESTED");

  // Progress reads the receipt in its current state.
  std::vector<std::string> links;
  // Registered ahead of enterGrace, which issues the link and calls this while it runs.
  routes.onClaimLink = [&](const std::string& email, const std::string& triggerId,
                           const FakeCurrentRecoveryRoutes::ClaimLink& link) {
    links.push_back(email + " " + triggerId + " " + link.token.value_or("-"));
  };
  // Needs the receipt made by the submit above; without one it throws StateError.
  routes.enterGrace(intakeId);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], "owner@example.com " + context.reservedTriggerId + " " +
                          routes.claimLink(context.reservedTriggerId)->token.value());
  const Json answer = act(intakeId, context, Action{"progress", intakeBody(intakeId)});
  const CurrentRecoveryReceipt progressed = CurrentRecoveryReceipt::fromJson(answer, true, false);
  EXPECT_EQ(progressed.state(), "RECOVERY_GRACE");
  // The state moved from "RECOVERY_REQUESTED" to "RECOVERY_GRACE" and the digest stayed equal, so
  // a client can recognise its receipt by the digest in any of these states.
  EXPECT_EQ(progressed.receiptDigest(), receipt.receiptDigest());
  EXPECT_FALSE(progressed.kycOutcome());

  // The preparation issues its own nonce, so the single challenge call is the one made for the
  // progress.
  for (Route route : {Route::start, Route::verify, Route::prepare, Route::request, Route::challenge, Route::progress}) {
    EXPECT_EQ(routes.count(route), 1) << FakeCurrentRecoveryRoutes::nameOf(route);
  }
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(routes.refusals().empty()) << routes.refusals().front();
}

TEST_F(FakeCurrentRecoveryRoutesTest, AProgressBeforeTheRequestNamesThePreparedContextAndTarget) {
  const std::string intakeId = start();
  const CurrentRecoveryContext context = verify(intakeId);
  prepare(intakeId);
  // Without a receipt the progress answers in its other shape, with the context and the five-key
  // target; a client that lost its local state can rebuild both from it.
  const Json answer = act(intakeId, context, Action{"progress", intakeBody(intakeId)});
  EXPECT_EQ(answer.at("intake_id"), intakeId);
  EXPECT_EQ(answer.at("state"), "TARGET_PREPARED");
  EXPECT_TRUE(CurrentRecoveryContext::fromJson(answer.at("context")).matches(context));
  EXPECT_TRUE(CurrentRecoveryTarget::fromLevel2Json(answer.at("target"))
                  .matches(CurrentRecoveryTarget::fromLevel2Json(level2Target())));
}

// Each signed call refused for one fault, and the intake left as it was.
TEST_F(FakeCurrentRecoveryRoutesTest, SignedActionsAreRefusedForAWrongSignatureNonceOrBody) {
  // One intake serves all the cases, which works only because none of them moves its state. The
  // loop checks that after each case.
  const Requested r = requested();
  const std::string body = intakeBody(r.intakeId);
  struct Case {
    const char* name;
    // Deferred, so each case gets its challenge when its turn comes. Challenges made while the
    // table is built would be past their lifetime once an earlier case has advanced the clock.
    std::function<std::string()> send;
    const char* expected;
  };
  // Sends with a challenge and signature made beforehand, so that a case can change the action in
  // between.
  const auto send = [&](const Action& a, const CurrentRecoveryChallenge& challenge, const std::string& signature) {
    return apiFailure([&] {
      runToCompletion(h.client.currentRecoveryAction(a.action, bytesOf(a.sentBody.value_or(a.challengedBody)),
                                                     r.intakeId, challenge.nonceId(), signature, a.restartView));
    });
  };
  const std::vector<Case> cases = {
      {"signed by another key",
       [&] {
         // The body, nonce and path are all right here; the signing key is the one fault.
         Action a{"progress", body};
         a.seed = kOtherSeed;
         auto [challenge, signature] = signAction(r.intakeId, r.context, a);
         return send(a, challenge, signature);
       },
       "401 recovery_signature_invalid"},
      {"signed over another restart-view query",
       [&] {
         // Signed with an empty query and sent with "view=level2_restart". The refusal shows that
         // the query is covered by the signature.
         Action a{"progress", body};
         auto [challenge, signature] = signAction(r.intakeId, r.context, a);
         a.restartView = true;
         return send(a, challenge, signature);
       },
       "401 recovery_signature_invalid"},
      {"a reused nonce",
       [&] {
         // The first send has to succeed, otherwise the second would not test a spent nonce. A
         // progress is refused on an identical resend, unlike a withdrawal.
         Action a{"progress", body};
         auto [challenge, signature] = signAction(r.intakeId, r.context, a);
         EXPECT_EQ(send(a, challenge, signature), "none");
         return send(a, challenge, signature);
       },
       "401 recovery_nonce_used"},
      {"a body other than the challenged one",
       [&] {
         // The added member leaves the intake id right and the signature covers this very body, so
         // only the digest held by the challenge can refuse it.
         Action a{"progress", body, "{\"intake_id\":\"" + r.intakeId + "\",\"x\":1}"};
         auto [challenge, signature] = signAction(r.intakeId, r.context, a);
         return send(a, challenge, signature);
       },
       "401 recovery_body_mismatch"},
      {"the nonce of another action",
       [&] {
         // The challenge is for a withdrawal, while the signature is made correctly for the
         // progress. What refuses the call is the action the nonce is bound to.
         Action challenged{"withdraw", body};
         auto [challenge, ignored] = signAction(r.intakeId, r.context, challenged);
         Action a{"progress", body};
         return send(a, challenge, signWith(r.intakeId, r.context, a, challenge));
       },
       "401 recovery_nonce_invalid"},
      {"an expired nonce",
       [&] {
         Action a{"progress", body};
         auto [challenge, signature] = signAction(r.intakeId, r.context, a);
         // Exactly the lifetime: a nonce issued at t expires at t + 300, and at that second it
         // already counts as expired. The clock stays advanced for the cases after this one.
         h.clock->advance(300s);
         return send(a, challenge, signature);
       },
       "401 recovery_nonce_expired"},
      {"a withdrawal after the receipt",
       [&] { return apiFailure([&] {
               act(r.intakeId, r.context, {"withdraw", body});
             }); },
       "409 withdrawal_requires_cancellation_link"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(), c.expected) << c.name;
    EXPECT_EQ(routes.intake(r.intakeId)->state, "RECOVERY_REQUESTED") << c.name;
  }
}

TEST_F(FakeCurrentRecoveryRoutesTest, TheRequestIsRefusedForAWrongSignatureCapabilityBodyOrSpentNonce) {
  const std::string intakeId = start();
  const CurrentRecoveryContext context = verify(intakeId);
  const CurrentRecoveryChallenge challenge = prepare(intakeId);
  // One signing input serves all the attempts below, so they differ only in the part each one
  // spoils.
  const Bytes input = challenge.validateRequest(capability, context, intakeId, h.clock->now(), kRequestKey,
                                                CurrentRecoveryTarget::fromLevel2Json(level2Target()));
  const Bytes body = challenge.requestBody().value();
  const auto submitWith = [&](const Bytes& sent, const std::string& cap, const std::string& signature) {
    return apiFailure([&] { runToCompletion(h.client.submitCurrentRecoveryRequest(sent, cap, intakeId, signature)); });
  };
  // A space after the opening brace leaves the JSON equal and changes the bytes, which shows that
  // the server doesn't compare parsed values.
  Bytes spaced = body;
  spaced.insert(spaced.begin() + 1, ' ');
  // None of the three refusals spends the nonce. If one did, the correct request further down
  // would be refused as well.
  EXPECT_EQ(submitWith(body, capability, sign(kOtherSeed, input)), "401 recovery_signature_invalid");
  EXPECT_EQ(submitWith(body, b64(32, 0x02), sign(kTargetSeed, input)), "403 resume_handle_invalid");
  EXPECT_EQ(submitWith(spaced, capability, sign(kTargetSeed, input)), "401 recovery_body_mismatch");
  EXPECT_EQ(routes.intake(intakeId)->state, "TARGET_PREPARED");
  EXPECT_EQ(submitWith(body, capability, sign(kTargetSeed, input)), "none");
  // The very same bytes again are refused, as only a withdrawal can be resent with its nonce. A
  // lost request answer is recovered by preparing again.
  EXPECT_EQ(submitWith(body, capability, sign(kTargetSeed, input)), "401 recovery_nonce_used");
}

TEST_F(FakeCurrentRecoveryRoutesTest, RetriesWithTheSameKeyAnswerTheSameAndAnotherKeyForAUsedSlotIsRefused) {
  const std::string intakeId = start();
  // The start again, then with another e-mail or handle.
  EXPECT_EQ(start(), intakeId);
  // The start key is bound to both the e-mail and the handle, so changing either one alone is a
  // reuse.
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.startCurrentRecoveryIntake(capability, "other@example.com", kStartKey));
            }),
            "409 idempotency_key_reused");
  EXPECT_EQ(apiFailure([&] { runToCompletion(h.client.startCurrentRecoveryIntake(b64(32, 0x09), kEmail, kStartKey)); }),
            "409 idempotency_key_reused");

  // A reissue mails a new proof once; the old proof no longer verifies.
  const std::string firstProof = routes.emailProof(intakeId);
  EXPECT_EQ(runToCompletion(h.client.reissueCurrentRecoveryEmail(kEmail, intakeId, kReissueKey, kStartKey)), intakeId);
  const std::string secondProof = routes.emailProof(intakeId);
  EXPECT_NE(secondProof, firstProof);
  // Without an intake id the intake is found by its start key. The reissue key is the one already
  // used, so nothing is mailed and the second proof stays current.
  EXPECT_EQ(runToCompletion(h.client.reissueCurrentRecoveryEmail(kEmail, std::nullopt, kReissueKey, kStartKey)),
            intakeId);
  EXPECT_EQ(routes.emailProof(intakeId), secondProof);
  EXPECT_EQ(routes.intake(intakeId)->reissueKeys, std::set<std::string>{kReissueKey});
  // A 403 and not a 409: no proof has been spent yet, so the replaced one is merely wrong.
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(
                  h.client.verifyCurrentRecoveryEmail(capability, firstProof, intakeId, kStartKey, kVerificationKey));
            }),
            "403 email_proof_invalid");

  // The verification again answers the same context; the spent proof with another key is refused.
  const CurrentRecoveryContext context = verify(intakeId);
  // Same verification key and same proof, so this is a replay and not a second use of a spent
  // proof.
  EXPECT_TRUE(verify(intakeId).matches(context));
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.verifyCurrentRecoveryEmail(capability, secondProof, intakeId, kStartKey,
                                                                  "0a000000-0000-4000-8000-0000000000f1"));
            }),
            "409 idempotency_key_reused");

  // The preparation again gets a fresh nonce; another request key or target is refused.
  const CurrentRecoveryChallenge first = prepare(intakeId);
  const CurrentRecoveryChallenge again = prepare(intakeId);
  // Each preparation issues a new nonce even when nothing else differs; both challenges name the
  // same request key and target.
  EXPECT_NE(again.nonceId(), first.nonceId());
  EXPECT_EQ(apiFailure([&] { prepare(intakeId, level2Target(), "0a000000-0000-4000-8000-0000000000f2"); }),
            "409 idempotency_key_reused");
  // Generation 2 is still right and only the sealing key changed, so this is refused as a reuse.
  // With generation 3, below, the mismatch is what answers.
  EXPECT_EQ(apiFailure([&] { prepare(intakeId, level2Target(2, 0x44)); }), "409 idempotency_key_reused");
  EXPECT_EQ(apiFailure([&] { prepare(intakeId, level2Target(3)); }), "409 target_generation_mismatch");

  // A request whose answer was lost is answered again, the same receipt.
  routes.scriptNext(Route::request, Fault::lostAfterActing());
  // The server made the receipt before the connection dropped, so the client sees a failure
  // although the request was accepted.
  EXPECT_THROW(submit(intakeId, context, again), ZelvaneException);
  EXPECT_EQ(routes.intake(intakeId)->state, "RECOVERY_REQUESTED");
  const Json stored = *routes.intake(intakeId)->receipt;
  // The nonce of `again` was spent by the lost call, hence the new preparation. The request key is
  // unchanged, and that is what leads back to the stored receipt.
  const CurrentRecoveryReceipt replayed = submit(intakeId, context, prepare(intakeId));
  EXPECT_EQ(replayed.receiptDigest(), stored.at("receipt_digest").get<std::string>());
  // The lost call counts too, and replaying added only one more.
  EXPECT_EQ(routes.count(Route::request), 2);
}

TEST_F(FakeCurrentRecoveryRoutesTest, AnUnknownEmailIsAcceptedButNeverMailed) {
  int mailed = 0;
  routes.onEmailProof = [&](const std::string&, const std::string&, const std::string&) { ++mailed; };
  // The start returns an id as for a known account, so its answer does not tell whether the
  // address exists.
  const std::string intakeId =
      runToCompletion(h.client.startCurrentRecoveryIntake(capability, "nobody@example.com", kStartKey));
  EXPECT_EQ(mailed, 0);
  EXPECT_THROW(routes.emailProof(intakeId), StateError);
  // The proof is well formed and gets the same refusal as a wrong proof of a known account, which
  // again does not reveal that there is none.
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.verifyCurrentRecoveryEmail(capability, b64(32, 0x07), intakeId, kStartKey,
                                                                  kVerificationKey));
            }),
            "403 email_proof_invalid");
}

// Accounts the test did not add come from the lookup; one without an owner
// key (generation 0) is not recoverable.
TEST_F(FakeCurrentRecoveryRoutesTest, TheLookupNamesFurtherAccountsAndOnlyThoseWithAnOwnerKeyAreRecovered) {
  // Generation 3 must lead to candidate 4, while 0 means that there is no owner key to recover.
  std::map<std::string, FakeCurrentRecoveryRoutes::Account> more = {
      {"late@example.com", {"0d000000-0000-4000-8000-000000000001", 3}},
      {"new@example.com", {"0d000000-0000-4000-8000-000000000002", 0}},
  };
  std::vector<std::string> asked;
  routes.accountLookup = [&](const std::string& email) -> std::optional<FakeCurrentRecoveryRoutes::Account> {
    asked.push_back(email);
    auto found = more.find(email);
    if (found == more.end()) return std::nullopt;
    return found->second;
  };
  // The start key is a parameter because a key already used for one e-mail is refused for another.
  // The verification key can be shared, as each call verifies an intake of its own.
  const auto verifyFor = [&](const std::string& email, const std::string& startKey) {
    const std::string intakeId = runToCompletion(h.client.startCurrentRecoveryIntake(capability, email, startKey));
    return runToCompletion(h.client.verifyCurrentRecoveryEmail(capability, routes.emailProof(intakeId), intakeId,
                                                               startKey, kVerificationKey));
  };
  const CurrentRecoveryContext late = verifyFor("Late@Example.com", kStartKey);
  EXPECT_EQ(late.userId, "0d000000-0000-4000-8000-000000000001");
  EXPECT_EQ(late.currentAuthorityGeneration, 3);
  EXPECT_EQ(late.candidateGeneration, 4);
  EXPECT_EQ(apiFailure([&] { verifyFor("new@example.com", kReissueKey); }), "409 recovery_unavailable");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"late@example.com", "late@example.com", "new@example.com", "new@example.com"}));
  EXPECT_EQ(routes.intakesOf("LATE@example.com").size(), 1u);
}

TEST_F(FakeCurrentRecoveryRoutesTest, TheUnsignedWithdrawalEndsAnIntakeOnlyBeforeItsTarget) {
  const std::string intakeId = start();
  const CurrentRecoveryContext context = verify(intakeId);
  const auto withdraw = [&](const std::string& handle) {
    return apiFailure([&] { runToCompletion(h.client.withdrawUnpreparedCurrentRecovery(handle, intakeId)); });
  };
  // The refusal leaves the intake open; the preparation that follows depends on that.
  EXPECT_EQ(withdraw(b64(32, 0x02)), "403 resume_handle_invalid");
  prepare(intakeId);
  // Once a target is pinned the resume handle alone no longer ends the intake, even when it is the
  // right one; the target's key has to sign.
  EXPECT_EQ(withdraw(capability), "409 signed_withdrawal_required");
  const Json answer = act(intakeId, context, Action{"withdraw", intakeBody(intakeId)});
  EXPECT_EQ(answer, (Json{{"intake_id", intakeId}, {"state", "WITHDRAWN"}}));
  EXPECT_EQ(routes.intake(intakeId)->state, "WITHDRAWN");
}

TEST_F(FakeCurrentRecoveryRoutesTest, AnUnpreparedIntakeIsWithdrawnWithItsResumeHandle) {
  const std::string intakeId = start();
  // The e-mail was never verified here: holding the handle is enough to give up an intake that has
  // no target.
  runToCompletion(h.client.withdrawUnpreparedCurrentRecovery(capability, intakeId));
  EXPECT_EQ(routes.intake(intakeId)->state, "WITHDRAWN");
  EXPECT_EQ(routes.bodies(Route::withdraw).back(), (Json{{"intake_id", intakeId}, {"resume_handle", capability}}));
}

TEST_F(FakeCurrentRecoveryRoutesTest, TheRestartViewCarriesAChallengeOfTheRestartWithdrawal) {
  const Requested r = requested();
  routes.enterGrace(r.intakeId);
  // The first time is in seconds and comes back as ISO text with milliseconds. The missing
  // check-in date comes back as a null member.
  routes.setRestartView(r.intakeId, 1900000000, std::nullopt);
  // Without the view the answer has no restart; with it, a fresh challenge.
  const Json plain = act(r.intakeId, r.context, Action{"progress", intakeBody(r.intakeId)});
  EXPECT_FALSE(plain.contains("level2_restart"));
  Action viewed{"progress", intakeBody(r.intakeId)};
  viewed.restartView = true;
  const Json answer = act(r.intakeId, r.context, viewed);
  // The view is asked for in the query string, so the same text also has to be in the signed query
  // line.
  EXPECT_EQ(routes.requests(Route::progress).back().target,
            "/v1/recovery-intakes/" + r.intakeId + "/progress?view=level2_restart");
  const CurrentRecoveryReceipt receipt = CurrentRecoveryReceipt::fromJson(answer, true, true);
  ASSERT_TRUE(receipt.restart());
  EXPECT_EQ(answer.at("level2_restart").at("check_in_due_at"), Json());
  EXPECT_EQ(answer.at("level2_restart").at("matures_at"), "2030-03-17T17:46:40.000Z");

  // The restart withdrawal signs the server's challenge; its answer is lost
  // once and the identical resend gets it.
  const CurrentRecoveryChallenge& challenge = receipt.restart()->challenge;
  // The challenge in the view is bound to the digest of this exact text, so the order of its
  // members and the lack of spaces matter.
  const std::string restartBody = "{\"intake_id\":\"" + r.intakeId + "\",\"intent\":\"restart\"}";
  Action restart{"withdraw", restartBody};
  // Signed once and reused by both sends. The server answers a resend only when nonce, body and
  // signature are all the same as before.
  const std::string signature = signWith(r.intakeId, r.context, restart, challenge);
  const auto send = [&] {
    return runToCompletion(
        h.client.currentRecoveryAction("withdraw", bytesOf(restartBody), r.intakeId, challenge.nonceId(), signature));
  };
  routes.scriptNext(Route::withdraw, Fault::lostAfterActing());
  EXPECT_THROW(send(), ZelvaneException);
  // The cancellation took effect although the client got no answer; the resend below reads the
  // stored answer and doesn't cancel again.
  EXPECT_EQ(routes.intake(r.intakeId)->state, "RECOVERY_CANCELLED");
  const CurrentRecoveryReceipt cancelled = CurrentRecoveryReceipt::fromJson(send());
  EXPECT_EQ(cancelled.state(), "RECOVERY_CANCELLED");
  EXPECT_EQ(cancelled.receiptDigest(), r.receipt.receiptDigest());
  // Any other use of the spent nonce is refused.
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.currentRecoveryAction("withdraw", bytesOf(restartBody), r.intakeId,
                                                             challenge.nonceId(), sign(kOtherSeed, bytesOf("x"))));
            }),
            "401 recovery_nonce_used");
}

TEST_F(FakeCurrentRecoveryRoutesTest, AnIdentityVerificationOutcomeReplacesTheRestartView) {
  const Requested r = requested();
  routes.enterGrace(r.intakeId);
  // The check-in is due one day after the maturity: 1900000000 + 86400.
  routes.setRestartView(r.intakeId, 1900000000, 1900086400);
  routes.setKycOutcome(r.intakeId, "verified_after_deadline");
  Action viewed{"progress", intakeBody(r.intakeId)};
  viewed.restartView = true;
  const CurrentRecoveryReceipt receipt =
      CurrentRecoveryReceipt::fromJson(act(r.intakeId, r.context, viewed), true, true);
  // The query asked for the restart view and the view was set, yet the answer holds only the
  // outcome: the two never come together in one progress answer.
  EXPECT_EQ(receipt.kycOutcome(), CurrentRecoveryKycOutcome::verifiedAfterDeadline);
  EXPECT_FALSE(receipt.restart());
  // A restart withdrawal without a restart view is refused.
  EXPECT_EQ(
      apiFailure([&] {
        // The challenge is fetched from the challenge route here, because a progress answer
        // without a restart carries none. The refusal comes at the withdrawal itself.
        act(r.intakeId, r.context, Action{"withdraw", "{\"intake_id\":\"" + r.intakeId + "\",\"intent\":\"restart\"}"});
      }),
      "409 restart_not_available");
}

TEST_F(FakeCurrentRecoveryRoutesTest, APinnedClaimIsPreflightedAndStartedSignedByTheTarget) {
  const Requested r = requested();
  const std::string trigger = r.context.reservedTriggerId;
  routes.enterGrace(r.intakeId);
  const std::string token = routes.claimLink(trigger)->token.value();

  EXPECT_EQ(
      apiFailure([&] { runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, "wrong", trigger)); }),
      "403 recovery_link_invalid");
  const Json preflight = runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, token, trigger));
  EXPECT_EQ(preflight.at("intake_id"), r.intakeId);
  EXPECT_EQ(preflight.at("user_id"), kUser);
  EXPECT_EQ(preflight.at("trigger_id"), trigger);
  EXPECT_EQ(preflight.at("current_authority_generation"), 1);
  EXPECT_EQ(preflight.at("candidate_generation"), 2);
  // The preflight gives the target in the receipt's form, not in the five-key form it was prepared
  // with. Both are parsed to the client's type, since their JSON would not compare equal.
  EXPECT_TRUE(CurrentRecoveryTarget::fromReceiptJson(preflight.at("target"))
                  .matches(CurrentRecoveryTarget::fromLevel2Json(level2Target())));

  // The public start is refused for a trigger of an intake.
  EXPECT_EQ(apiFailure([&] {
              // The link token is the right one, so the refusal rests on the trigger belonging to
              // an intake, whose claim only the pinned target may start.
              runToCompletion(
                  h.client.startRecoveryClaimSessionWithToken(std::nullopt, targetOf(level2Target()), token, trigger));
            }),
            "409 pinned_claim_required");

  // Has to be set before the first accepted start, which builds the session from it; later starts
  // answer that stored session.
  routes.claimAnswer.resumeToken = "resume-token-of-the-claim";
  Json claim = Json::object();
  claim["token"] = token;
  claim["level2"] = level2Target();
  const std::string body = writeJson(claim);
  // Takes a new challenge for each start, because the nonce is bound to the digest of this body
  // and is spent by an accepted call.
  const auto startPinned = [&](const std::string& sent) {
    Action a{"claim_start", sent};
    auto [challenge, signature] = signAction(r.intakeId, r.context, a);
    return runToCompletion(
        h.client.startPinnedCurrentRecoveryClaim(bytesOf(sent), challenge.nonceId(), signature, trigger));
  };
  // Not while the identity verification waits for its restart.
  routes.setRestartView(r.intakeId, 1900000000, std::nullopt);
  EXPECT_EQ(apiFailure([&] { startPinned(body); }), "409 recovery_not_claimable");
  routes.clearRestartView(r.intakeId);
  // A valid target of the right generation with another sealing key, signed by the pinned key; it
  // fails only in the comparison with the pinned target.
  Json otherTarget = claim;
  otherTarget["level2"] = level2Target(2, 0x44);
  EXPECT_EQ(apiFailure([&] { startPinned(writeJson(otherTarget)); }), "409 claim_target_mismatch");

  const RecoveryClaimSession session = startPinned(body);
  EXPECT_EQ(session.triggerId, trigger);
  EXPECT_EQ(session.level2ResumeToken, "resume-token-of-the-claim");
  EXPECT_EQ(session.level2Recovery.targetDeviceId, kTargetDevice);
  EXPECT_EQ(session.level2Recovery.targetClientInstallId, kTargetInstall);
  EXPECT_EQ(session.level2Recovery.candidateGeneration, 2);
  EXPECT_EQ(routes.requests(Route::pinnedClaimStart).back().header("accept"),
            "application/json; zelvane-level2-completion=v2");
  // A second start answers the same claim.
  EXPECT_EQ(startPinned(body).level2Recovery, session.level2Recovery);
  // Two refusals, the first start and its repeat. The refused public start is counted on its own
  // route, although both are posted to the same path.
  EXPECT_EQ(routes.count(Route::pinnedClaimStart), 4);
  EXPECT_EQ(routes.count(Route::claimStart), 1);
}

TEST_F(FakeCurrentRecoveryRoutesTest, ALevel2ClaimIsPreflightedAndStartedWithItsLinkHandle) {
  routes.addLevel2Trigger(kLevel2Trigger, kUser, 1);
  routes.setClaimLink(kLevel2Trigger, {std::nullopt, "link-handle"});
  // The right value in the wrong slot: the link was set with a handle, so sending the same text as
  // a token doesn't match.
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.preflightLevel2RecoveryClaim(std::nullopt, "link-handle", kLevel2Trigger));
            }),
            "403 recovery_link_invalid");
  const Z7Level2RecoveryPreflight preflight =
      runToCompletion(h.client.preflightLevel2RecoveryClaim("link-handle", std::nullopt, kLevel2Trigger));
  // The candidate is again the trigger's current generation plus one, 1 and 2.
  EXPECT_EQ(preflight, (Z7Level2RecoveryPreflight{kUser, kLevel2Trigger, 1, 2}));

  const auto startWith = [&](const Json& target) {
    return runToCompletion(
        h.client.startRecoveryClaimSessionWithToken("link-handle", targetOf(target), std::nullopt, kLevel2Trigger));
  };
  const RecoveryClaimSession session = startWith(level2Target());
  EXPECT_EQ(session.level2Recovery.targetDeviceId, kTargetDevice);
  EXPECT_EQ(routes.claimSession(kLevel2Trigger)->at("level2_resume_token"), session.level2ResumeToken);
  EXPECT_EQ(startWith(level2Target()).level2ResumeToken, session.level2ResumeToken);
  // Compared with the target of the first start: a generation-2 target with another key is a
  // mismatch of the claim, while a generation-3 target is refused for its generation.
  EXPECT_EQ(apiFailure([&] { startWith(level2Target(2, 0x44)); }), "409 claim_target_mismatch");
  EXPECT_EQ(apiFailure([&] { startWith(level2Target(3)); }), "409 target_generation_mismatch");
}

// Calls the intake's state does not allow yet or any more.
TEST_F(FakeCurrentRecoveryRoutesTest, CallsOutOfTheIntakesOrderAreRefused) {
  const std::string intakeId = start();
  const auto challengeFor = [&](const char* action) {
    return apiFailure([&] {
      runToCompletion(h.client.currentRecoveryActionChallenge(action, bytesOf(intakeBody(intakeId)), intakeId));
    });
  };
  EXPECT_EQ(apiFailure([&] { prepare(intakeId); }), "409 intake_not_verified");
  EXPECT_EQ(challengeFor("progress"), "409 target_not_prepared");
  const CurrentRecoveryContext context = verify(intakeId);
  // The preparation window closes.
  h.clock->advance(std::chrono::seconds(routes.preparationSeconds));
  // The clock stands exactly at the expiry, and the window is already closed at that second.
  EXPECT_EQ(apiFailure([&] { prepare(intakeId); }), "410 preparation_expired");
  // A refused preparation pins nothing, so the later one is free to set the key and target.
  EXPECT_FALSE(routes.intake(intakeId)->target);

  // Back inside it, the intake goes on to its receipt and grace, then completes.
  h.clock->advance(-std::chrono::seconds(routes.preparationSeconds));
  // This works because the expiry is judged by the clock at each call and is not recorded in the
  // intake.
  submit(intakeId, context, prepare(intakeId));
  routes.enterGrace(intakeId);
  const std::string trigger = context.reservedTriggerId;
  const std::string token = routes.claimLink(trigger)->token.value();
  routes.setState(intakeId, "COMPLETED");
  EXPECT_EQ(apiFailure([&] { prepare(intakeId); }), "409 intake_terminal");
  EXPECT_EQ(apiFailure([&] {
              runToCompletion(h.client.reissueCurrentRecoveryEmail(kEmail, intakeId, kReissueKey, kStartKey));
            }),
            "409 intake_terminal");
  // The token is still the trigger's own, so the 410 comes from the finished recovery and not from
  // the link.
  EXPECT_EQ(apiFailure([&] { runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, token, trigger)); }),
            "410 recovery_request_closed");
  // The progress still reads the terminal receipt.
  EXPECT_EQ(act(intakeId, context, Action{"progress", intakeBody(intakeId)}).at("state"), "COMPLETED");
  // "DONE" is not one of the known intake states. Throwing keeps a misspelt state in a test from
  // passing unnoticed.
  EXPECT_THROW(routes.setState(intakeId, "DONE"), StateError);
}

// Requests the client never sends, written by hand: each refused before the
// server looks further, and the nonce they name still usable.
TEST_F(FakeCurrentRecoveryRoutesTest, AWrongMediaTypeAcceptOrQueryIsRefused) {
  const std::string intakeId = start();
  const CurrentRecoveryContext context = verify(intakeId);
  prepare(intakeId);
  const std::string body = intakeBody(intakeId);
  Action progress{"progress", body};
  // One challenge and signature for all the requests below. They can be shared only as long as
  // each refusal leaves the nonce unspent.
  const auto [challenge, signature] = signAction(intakeId, context, progress);
  // A plain HTTP client, because the API client sets these headers itself and could not send the
  // wrong ones.
  QtHttpClient http(h.scheduler);
  const auto send = [&](const std::string& pathAndQuery, const std::string& contentType, const std::string& accept) {
    HttpRequest request;
    request.method = "POST";
    request.url = h.server.baseUrl();
    request.pathAndQuery = pathAndQuery;
    request.headers = {{"accept", accept},
                       {"content-type", contentType},
                       {"x-zelvane-recovery-signature", signature},
                       {"x-zelvane-recovery-nonce-id", challenge.nonceId()}};
    request.body = bytesOf(body);
    const HttpResponse response = runToCompletion(http.send(std::move(request)));
    return std::to_string(response.statusCode) + " " + textOf(response.body);
  };
  const std::string path = "/v1/recovery-intakes/" + intakeId + "/progress";
  const std::string json = "application/json; charset=utf-8";
  const std::string outcome = "application/json; zelvane-level2-kyc-outcome=v1";
  struct Case {
    std::string pathAndQuery;
    std::string contentType;
    std::string accept;
    std::string expected;
  };
  // Each of the first three rows departs from a valid progress in one value. The last shows that
  // the restart view is refused on a route that takes no query.
  const std::vector<Case> cases = {
      {path, "text/plain", outcome, "415 {\"error\":\"unsupported_media_type\"}"},
      {path, json, "application/json", "406 {\"error\":\"not_acceptable\"}"},
      {path + "?view=other", json, outcome, "400 {\"error\":\"invalid_query\"}"},
      {"/v1/recovery-intakes/start?view=level2_restart", json, outcome, "400 {\"error\":\"invalid_query\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.pathAndQuery, c.contentType, c.accept), c.expected) << c.pathAndQuery;
  // The first four characters are the status and the space after it. Success here proves that the
  // nonce survived the refusals.
  EXPECT_EQ(send(path, json, outcome).substr(0, 4), "200 ");
}

TEST_F(FakeCurrentRecoveryRoutesTest, AnEditedAnswerLeavesTheServersStateAsItActed) {
  const std::string intakeId = start();
  const CurrentRecoveryContext context = verify(intakeId);
  prepare(intakeId);
  // Runs on answers that are about to go out, after the server has acted, so the changed id
  // reaches the client and not the stored intake.
  routes.editAnswer = [](Route route, Json& answer) {
    if (route == Route::progress) answer["intake_id"] = "0f000000-0000-4000-8000-000000000001";
  };
  const Json answer = act(intakeId, context, Action{"progress", intakeBody(intakeId)});
  EXPECT_EQ(answer.at("intake_id"), "0f000000-0000-4000-8000-000000000001");
  EXPECT_EQ(answer.at("state"), "TARGET_PREPARED");
  // Refusals are not edited.
  EXPECT_EQ(apiFailure([&] { prepare(intakeId, level2Target(3)); }), "409 target_generation_mismatch");
  // The refused preparation has left the key pinned by the first one in place.
  EXPECT_EQ(routes.intake(intakeId)->requestKey, kRequestKey);
}

TEST_F(FakeCurrentRecoveryRoutesTest, AScriptedRefusalAnswersWithoutActing) {
  // Calls are counted from 1, so this hits the very first start. A fault scripted for a later
  // number would stay idle until that call.
  routes.script(Route::start, 1, Fault::refused(429, Json{{"error", "rate_limited"}}));
  EXPECT_EQ(apiFailure([&] { start(); }), "429 rate_limited");
  // No intake was made, so the start below opens one with the same key and is not a replay.
  EXPECT_FALSE(routes.lastIntakeId());
  EXPECT_EQ(routes.refusals(), std::vector<std::string>{"start 429 rate_limited"});
  const std::string intakeId = start();
  // The scripted call counts like an ordinary one, which matters when a test picks a later call by
  // its number.
  EXPECT_EQ(routes.count(Route::start), 2);
  EXPECT_EQ(routes.bodies(Route::start).back().at("start_idempotency_key"), kStartKey);
  EXPECT_EQ(routes.lastIntakeId(), intakeId);
}

// A held answer never comes: the client gives up at its time limit (virtual
// time here), and the server has acted or not as scripted.
TEST_F(FakeCurrentRecoveryRoutesTest, AHeldAnswerEndsAtTheClientsTimeLimit) {
  // The client's time limits run on this scheduler, so a minute passes in one step instead of
  // being waited for.
  VirtualScheduler virtualTime;
  QtHttpClient http(virtualTime);
  ZelvaneApiClient::Dependencies d;
  d.deviceSigningKeyStore = h.keys;
  // The HTTP client lives on the stack, so the shared pointer gets a deleter that does nothing. It
  // is declared before the API client and so outlives it.
  d.httpClient = std::shared_ptr<HttpClient>(&http, [](HttpClient*) {});
  d.config = ZelvaneApiConfig::fromSetting(h.server.baseUrl() + "/");
  d.clientHeaderValue = std::string(kApiTestClientHeader);
  d.updateGate = &h.gate;
  d.clock = h.clock;
  ZelvaneApiClient client(d);

  struct Case {
    Fault fault;
    const char* startKey;
    const char* stateAfter;
  };
  // The second case needs its own start key: with the first one it would get the same intake back
  // instead of a fresh one.
  for (const Case& c : {Case{Fault::heldBeforeActing(), kStartKey, "PENDING_EMAIL"},
                        Case{Fault::heldAfterActing(), kReissueKey, "EMAIL_VERIFIED"}}) {
    const std::string intakeId = runToCompletion(client.startCurrentRecoveryIntake(capability, kEmail, c.startKey));
    routes.scriptNext(Route::verify, c.fault);
    // Taken before the call is sent, so that the loop below can tell when this call has reached
    // the server.
    const int before = routes.count(Route::verify);
    // Observed and not run to completion: the answer never comes, and the test has to keep control
    // to move the virtual time.
    auto outcome = observe(client.verifyCurrentRecoveryEmail(capability, routes.emailProof(intakeId), intakeId,
                                                             c.startKey, kVerificationKey));
    QElapsedTimer waited;
    waited.start();
    // The socket traffic is real even though the time limit is virtual, so the event loop has to
    // run until the request arrives. The ten seconds only keep a broken test from hanging.
    while (routes.count(Route::verify) == before && waited.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(routes.intake(intakeId)->state, c.stateAfter);
    // The call must still be pending here; otherwise the failure below would not be the time
    // limit's doing.
    EXPECT_FALSE(outcome->done);
    virtualTime.advanceBy(60s);
    waited.restart();
    while (!outcome->done && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(outcome->done);
    // A time limit shows as a transport failure and not as an API refusal, so the caller can't
    // tell from it whether the server acted; the two cases end in different states with the same
    // error.
    EXPECT_THROW(std::rethrow_exception(outcome->error), HttpTransportException);
  }
}

}  // namespace
}  // namespace zelvane
