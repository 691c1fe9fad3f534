// Vault-release materials and the password re-key: the materials record, the
// read and write endpoints, the re-key challenge checks and the e-mail code
// loop, scripted against the fake app server on a shared fake clock.
#include "app/api/packages/zelvane_release_materials_endpoints.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_endpoint_routes.h"

namespace zelvane {
namespace {

// Goes out in the challenge and is expected back in the completion body, which shows that the id
// is carried through.
constexpr char kChallengeId[] = "c1a2b3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kNonce[] = "d2b3c4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e";

// Returns the text of the exception that the call throws. The text starts with the exception's
// type, as in "FormatException: ...", so one string comparison checks both type and message. A
// call that throws nothing gives "(no failure)", which then fails the comparison; exceptions of
// other types pass through to the test framework.
template <typename Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "(no failure)";
}

// The parameters carry an extra "alg" and stand in an order that is not alphabetical, so a decoder
// that dropped unknown keys or sorted them would be noticed.
Json serverMaterials() {
  return Json::parse(std::string(R"({"user_id":")") + kFakeOwnerUserId +
                     R"(","password_wrapped_vault_key":"wrapped-2","password_kdf_salt_b64":"c2FsdDI=",)"
                     R"("password_kdf_params":{"t":3,"m":65536,"p":1,"alg":"argon2id"},"time_lock_ciphertext":"tl",)"
                     R"("time_lock_round":657413,"drand_network":"drand-quicknet",)"
                     R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})");
}

// Must stay in step with kMaterialsJson, which is the expected wire text of exactly these values.
VaultReleaseMaterialsPayload newMaterials() {
  VaultReleaseMaterialsPayload payload;
  payload.passwordWrappedVaultKey = "wrapped-2";
  payload.passwordKdfSaltB64 = "c2FsdDI=";
  payload.passwordKdfParams = Json::parse(R"({"t":3,"m":65536,"p":1})");
  payload.timeLockCiphertext = "tl";
  payload.timeLockRound = 657413;
  payload.drandNetwork = "drand-quicknet";
  return payload;
}

// Left without its closing brace on purpose: the PUT test adds "}", and the re-key test adds the
// challenge id and signature first. It is compared as text, so key order and spacing count.
const std::string kMaterialsJson =
    R"({"password_wrapped_vault_key":"wrapped-2","password_kdf_salt_b64":"c2FsdDI=","password_kdf_params":)"
    R"({"t":3,"m":65536,"p":1},"time_lock_ciphertext":"tl","time_lock_round":657413,"drand_network":"drand-quicknet")";

// A server challenge whose signing input is the server's transcript of its fields.
struct ChallengeFields {
  // The defaults describe a challenge that the client accepts; a test changes just the fields it
  // wants to be wrong.
  std::string purpose = "password_rekey";
  std::string userId = kFakeOwnerUserId;
  std::string deviceId = kFakeOwnerDeviceId;
  std::int64_t generation = kFakeOwnerDeviceGeneration;
  std::string clientInstallId = kFakeOwnerInstallId;
  // Kept apart from deviceId and generation, though equal by default, so that a test can make the
  // authorizer differ from the named device.
  std::string authorizingDeviceId = kFakeOwnerDeviceId;
  std::int64_t authorizingGeneration = kFakeOwnerDeviceGeneration;
  std::string candidateDigest = zelvaneEmptyCandidateKeySha256();
  bool emailConfirmationRequired = false;
  // Has no useful default; RekeyHarness sets it from the fake clock.
  UtcInstant expiresAt;

  Json toJson() const {
    Json json = Json::object();
    json["audience"] = "zelvane-api";
    json["challenge_id"] = kChallengeId;
    json["purpose"] = purpose;
    json["user_id"] = userId;
    json["device_id"] = deviceId;
    json["device_generation"] = generation;
    json["client_install_id"] = clientInstallId;
    json["authorizing_device_id"] = authorizingDeviceId;
    json["authorizing_device_generation"] = authorizingGeneration;
    json["nonce"] = kNonce;
    json["expires_at"] = formatIso8601Utc(expiresAt);
    json["candidate_public_key_sha256"] = candidateDigest;
    json["email_confirmation_required"] = emailConfirmationRequired;
    if (emailConfirmationRequired) json["email_delivery"] = "sent";
    // Must come last, because the signing input is worked out from the fields set above; a field
    // added afterwards would not be in the transcript.
    return test::withDeviceChallengeSigningInput(json);
  }
};

// What the owner types, one answer per request for a code.
struct CodeScript {
  // Needs at least one entry before a code is asked for, because typeCode takes size() - 1 as its
  // last index.
  std::vector<std::optional<std::string>> answers;
  std::size_t asked = 0;
  std::function<void()> whileTyping;  // runs before each answer (moves the clock)
};

// Takes the shared pointer by value, so the script outlives the resolver call and the test reads
// the same counter afterwards.
QCoro::Task<std::optional<std::string>> typeCode(std::shared_ptr<CodeScript> script) {
  if (script->whileTyping) script->whileTyping();
  // The last answer repeats once the list runs out. With two answers the requests use index 0, 1,
  // 1 and so on; with one answer each request gets index 0, which the five-rejections case relies
  // on.
  const std::size_t index = std::min(script->asked, script->answers.size() - 1);
  ++script->asked;
  co_return std::optional<std::string>(script->answers[index]);
}

// Ignores the challenge it is given. The lambda only starts typeCode and hands it a copy of the
// pointer, so the running coroutine does not depend on the lambda's captures.
ZelvaneEmailOtpResolver resolverFor(std::shared_ptr<CodeScript> script) {
  return [script](ZelvaneDeviceAuthorizationChallenge) { return typeCode(script); };
}

struct RekeyHarness {
  // The challenge lives for 600 seconds from the fake clock's present time. The case that expires
  // while typing advances the clock by the same amount, so changing one means changing the other.
  RekeyHarness() { challenge.expiresAt = UtcInstant::fromSeconds(h.clock->now().secondsSinceEpoch() + 600); }
  // Serialises the challenge at the moment of the call, so changes to its fields must be made
  // before this.
  void scriptChallenge() {
    h.routes.answer("POST", user + "/vault-release-materials/password-rekey/challenges",
                    FakeAppServer::json(201, challenge.toJson()));
  }
  void scriptCompletion(LoopbackHttpResponse answer) {
    h.routes.answer("POST", user + "/vault-release-materials/password-rekey", std::move(answer));
  }
  QCoro::Task<VaultReleaseMaterials> rekey(ZelvaneEmailOtpResolver resolver = {}) {
    return client.rekeyVaultReleaseMaterialsWithPasswordStepUp(h.token, "step.up", kFakeOwnerUserId, newMaterials(),
                                                               std::move(resolver));
  }
  // Compares the whole target, so the challenge request, whose path goes on with "/challenges", is
  // not counted.
  std::size_t completions() const {
    std::size_t count = 0;
    for (const FakeOwnerRequest& request : h.routes.requests()) {
      if (request.target == user + "/vault-release-materials/password-rekey") ++count;
    }
    return count;
  }

  FakeOwnerEndpointHarness h;
  // Refers into h, so h has to stay declared above it.
  const ZelvaneApiClient& client = h.client;
  const std::string user = std::string("/v1/users/") + kFakeOwnerUserId;
  ChallengeFields challenge;
};

TEST(VaultReleaseMaterialsTest, MaterialsAreReadWithTheirParametersInOrder) {
  const VaultReleaseMaterials materials = VaultReleaseMaterials::fromJson(serverMaterials());
  // Comparing the written text proves that the server's key order is kept: sorted keys would give
  // alg, m, p, t.
  EXPECT_EQ(writeJson(materials.passwordKdfParams), R"({"t":3,"m":65536,"p":1,"alg":"argon2id"})");
  EXPECT_EQ(materials.passwordWrappedVaultKey, "wrapped-2");
  EXPECT_EQ(materials.passwordKdfSaltB64, "c2FsdDI=");
  EXPECT_EQ(materials.timeLockRound, 657413);
  EXPECT_EQ(materials.drandNetwork, "drand-quicknet");

  // Each entry damages one field and names the exact failure. For the parameters, a missing key, a
  // null and a string all give the same message, so absence is not treated as a separate case.
  const std::pair<std::function<void(Json&)>, std::string> cases[] = {
      {[](Json& j) { j.erase("password_kdf_params"); },
       "FormatException: API response field \"password_kdf_params\" must be an object"},
      {[](Json& j) { j["password_kdf_params"] = nullptr; },
       "FormatException: API response field \"password_kdf_params\" must be an object"},
      {[](Json& j) { j["password_kdf_params"] = "argon2id"; },
       "FormatException: API response field \"password_kdf_params\" must be an object"},
      {[](Json& j) { j["time_lock_ciphertext"] = ""; },
       "FormatException: API response field \"time_lock_ciphertext\" must be a non-empty string"},
      {[](Json& j) { j["time_lock_round"] = "657413"; },
       "FormatException: API response field \"time_lock_round\" must be an integer"},
      {[](Json& j) { j.erase("updated_at"); },
       "FormatException: API response field \"updated_at\" must be a non-empty string"},
  };
  for (const auto& [change, failure] : cases) {
    SCOPED_TRACE(failure);
    // A fresh copy for each case, so that the damage from one does not carry over into the next.
    Json json = serverMaterials();
    change(json);
    EXPECT_EQ(failureText([&] { VaultReleaseMaterials::fromJson(json); }), failure);
  }
}

TEST(ZelvaneReleaseMaterialsEndpointsTest, ReadAndWriteAgainstTheServer) {
  FakeOwnerEndpointHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string path = std::string("/v1/users/") + kFakeOwnerUserId + "/vault-release-materials";

  h.routes.answer("GET", path, FakeAppServer::json(200, serverMaterials()));
  EXPECT_EQ(runToCompletion(client.getVaultReleaseMaterials(h.token, kFakeOwnerUserId)).drandNetwork, "drand-quicknet");
  EXPECT_EQ(h.routes.last().method, "GET");
  EXPECT_EQ(h.routes.last().target, path);
  // Looks at the latest request only, so it is repeated after the PUT.
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer("PUT", path, FakeAppServer::json(200, serverMaterials()));
  // The session token sits between the wrapped key and the time-lock ciphertext, following the
  // parameter order of the method.
  runToCompletion(client.upsertVaultReleaseMaterials("drand-quicknet", Json::parse(R"({"t":3,"m":65536,"p":1})"),
                                                     "c2FsdDI=", "wrapped-2", h.token, "tl", 657413, kFakeOwnerUserId));
  EXPECT_EQ(h.routes.last().method, "PUT");
  // The whole body is compared, so a value in the wrong field, an extra field or a changed key
  // order fails here.
  EXPECT_EQ(h.routes.last().body, kMaterialsJson + "}");
  EXPECT_TRUE(h.lastProofVerified());
}

TEST(ZelvaneReleaseMaterialsEndpointsTest, RekeyWithoutEmailConfirmationSignsAndCompletes) {
  RekeyHarness r;
  r.scriptChallenge();
  r.scriptCompletion(FakeAppServer::json(200, serverMaterials()));
  auto script = std::make_shared<CodeScript>();
  // A usable code is on offer although the challenge asks for none; the count of 0 below then
  // shows that the flag, and not a missing resolver, kept the question from being asked.
  script->answers = {std::string("123456")};
  const VaultReleaseMaterials materials = runToCompletion(r.rekey(resolverFor(script)));
  EXPECT_EQ(materials.passwordWrappedVaultKey, "wrapped-2");
  EXPECT_EQ(script->asked, 0u);  // no code was asked for

  const std::vector<FakeOwnerRequest>& requests = r.h.routes.requests();
  // Stops the test on a wrong count, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, std::string(R"({"client_install_id":")") + kFakeOwnerInstallId + R"("})");
  EXPECT_EQ(requests[0].stepUpAuthorization, "Bearer step.up");
  const Json& completion = *requests[1].json;
  // Read back from the request to build the expected body. That comparison proves where the
  // signature stands and that no email_otp was sent; the verification further down proves its
  // value.
  const std::string signature = completion["authorization_signature"];
  EXPECT_EQ(requests[1].body, kMaterialsJson + R"(,"challenge_id":")" + kChallengeId +
                                  R"(","authorization_signature":")" + signature + R"("})");
  EXPECT_EQ(requests[1].stepUpAuthorization, "Bearer step.up");
  EXPECT_TRUE(r.h.lastProofVerified());
  // The device key signed exactly the challenge's transcript.
  const Json challenge = r.challenge.toJson();
  // The signed message is the decoded signing_input, not its base64url text. Rebuilding the
  // challenge is enough here because its fields have not changed since it was scripted.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(r.h.publicKey),
                            *base64UrlDecodeCanonical(challenge["signing_input"].get<std::string>()),
                            *base64UrlDecodeCanonical(signature)));
}

TEST(ZelvaneReleaseMaterialsEndpointsTest, EmailCodeLoop) {
  // The blanks around the message are deliberate. The client must still recognise the rejection
  // and ask again, yet the final error keeps the text as received, which is why the
  // five-rejections case expects two spaces after the colon.
  const LoopbackHttpResponse rejected = FakeAppServer::error(403, " email_confirmation_rejected ");
  const std::string missing =
      "ZelvaneApiConfigurationException: Password re-key requires the current email confirmation code.";
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> codes;  // what the owner types; empty: no resolver
    std::vector<LoopbackHttpResponse> answers;      // of the completion, in order
    std::string failure;                            // empty: success
    // Counts the questions put to the owner, while sentCodes lists what reached the server. They
    // part when a code is refused locally: "12345" is asked for once and never sent.
    std::size_t asked;
    std::vector<std::string> sentCodes;
    bool typingExpires = false;
  };
  // The five-rejections case scripts one code and one answer, and both repeat; after the fifth
  // refusal the server's own error reaches the caller. A 403 with another message ends the loop
  // after one attempt, so the status alone does not cause a retry.
  const Case cases[] = {
      {"code with blanks around it",
       {std::string(" 123456 ")},
       {FakeAppServer::json(200, serverMaterials())},
       "",
       1,
       {"123456"}},
      {"rejected once, then accepted",
       {std::string("111111"), std::string("222222")},
       {rejected, FakeAppServer::json(200, serverMaterials())},
       "",
       2,
       {"111111", "222222"}},
      {"five rejections",
       {std::string("111111")},
       {rejected},
       "ZelvaneApiException(403) /v1/users/" + std::string(kFakeOwnerUserId) +
           "/vault-release-materials/password-rekey:  email_confirmation_rejected ",
       5,
       {"111111", "111111", "111111", "111111", "111111"}},
      {"five digits",
       {std::string("12345")},
       {},
       "FormatException: Email confirmation code must contain six digits.",
       1,
       {}},
      {"a letter among six",
       {std::string("12a456")},
       {},
       "FormatException: Email confirmation code must contain six digits.",
       1,
       {}},
      {"the owner gives none", {std::nullopt}, {}, missing, 1, {}},
      {"no resolver", {}, {}, missing, 0, {}},
      {"other refusals pass at once",
       {std::string("123456")},
       {FakeAppServer::error(403, "forbidden")},
       "ZelvaneApiException(403) /v1/users/" + std::string(kFakeOwnerUserId) +
           "/vault-release-materials/password-rekey: forbidden",
       1,
       {"123456"}},
      {"expired while typing",
       {std::string("123456")},
       {},
       "ZelvaneApiConfigurationException: Email confirmation challenge has expired.",
       1,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RekeyHarness r;
    // Has to be set before scriptChallenge, which writes the flag into the answer.
    r.challenge.emailConfirmationRequired = true;
    r.scriptChallenge();
    if (!c.answers.empty()) {
      // The first answer sets up the route and the rest queue up behind it in order, so a case
      // with two answers gives the first to attempt one and the second to attempt two.
      r.scriptCompletion(c.answers.front());
      for (std::size_t i = 1; i < c.answers.size(); ++i) r.h.routes.thenAnswer(c.answers[i]);
    }
    // Stays empty when a case lists no codes. That differs from an owner who gives none: both fail
    // with the same message, but the count is 0 without a resolver and 1 with one.
    ZelvaneEmailOtpResolver resolver;
    // Created even when no resolver uses it, so the check of the count below can read 0.
    auto script = std::make_shared<CodeScript>();
    if (!c.codes.empty()) {
      script->answers = c.codes;
      if (c.typingExpires) {
        std::shared_ptr<FakeClock> clock = r.h.clock;
        // Moves the clock to the end of the challenge's life before the code is returned, so a
        // well-formed code arrives too late and no completion is sent.
        script->whileTyping = [clock] { clock->advance(std::chrono::seconds(600)); };
      }
      resolver = resolverFor(script);
    }
    if (c.failure.empty()) {
      EXPECT_EQ(runToCompletion(r.rekey(resolver)).timeLockRound, 657413);
    } else {
      EXPECT_EQ(failureText([&] { runToCompletion(r.rekey(resolver)); }), c.failure);
    }
    EXPECT_EQ(script->asked, c.asked);
    // Gathers the codes as the server got them, after trimming and in order, so " 123456 " must
    // appear as "123456".
    std::vector<std::string> sent;
    for (const FakeOwnerRequest& request : r.h.routes.requests()) {
      if (request.target == r.user + "/vault-release-materials/password-rekey") {
        sent.push_back((*request.json)["email_otp"].get<std::string>());
      }
    }
    EXPECT_EQ(sent, c.sentCodes);
  }
}

TEST(ZelvaneReleaseMaterialsEndpointsTest, ChallengeMustBeTheActiveDeviceKeysOwn) {
  const std::string mismatch = "FormatException: Password re-key challenge does not match the active device key.";
  struct Case {
    std::string name;
    std::function<void(ChallengeFields&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {"pair_device purpose", [](ChallengeFields& c) { c.purpose = "pair_device"; }, mismatch},
      {"another user", [](ChallengeFields& c) { c.userId = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e50"; }, mismatch},
      {"another installation", [](ChallengeFields& c) { c.clientInstallId = "00000000-0000-4000-8000-000000000002"; },
       mismatch},
      {"another generation of this device",
       [](ChallengeFields& c) {
         // Both generations change together. If only one did, the challenge decoder would refuse
         // the mismatch between device and authorizer first, and the comparison with the local key
         // would not be reached.
         c.generation = 3;
         c.authorizingGeneration = 3;
       },
       mismatch},
      {"a candidate key", [](ChallengeFields& c) { c.candidateDigest = base64UrlEncodeUnpadded(Bytes(32, 9)); },
       mismatch},
      // The challenge decoder refuses this one itself: a password re-key is authorized by the device it names.
      {"another authorizing generation", [](ChallengeFields& c) { c.authorizingGeneration = 1; },
       "FormatException: password_rekey requires the current device as authorizer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RekeyHarness r;
    // Applied before the challenge is scripted, since scripting fixes its contents.
    c.change(r.challenge);
    r.scriptChallenge();
    // Scripted although it must not be reached: if a wrong challenge were accepted, the re-key
    // would succeed and the case would report "(no failure)".
    r.scriptCompletion(FakeAppServer::json(200, serverMaterials()));
    // Taken per case as a baseline, so the check below does not depend on signatures made while
    // the harness was set up.
    const int signaturesBefore = r.h.keys->signCount();
    EXPECT_EQ(failureText([&] { runToCompletion(r.rekey()); }), c.failure);
    // One request per signature: the proof of the challenge request; nothing else was signed or sent.
    EXPECT_EQ(r.h.keys->signCount(), signaturesBefore + 1);
    EXPECT_EQ(r.completions(), 0u);
  }

  // Without a device key bound to a session nothing is sent; a malformed user id neither.
  RekeyHarness r;
  r.scriptChallenge();
  // Removes only the session id and leaves the key in place, so the failure comes from the missing
  // binding and not from a missing key.
  r.h.keys->keyOf(kFakeOwnerUserId)->metadata.sessionId.reset();
  EXPECT_EQ(failureText([&] { runToCompletion(r.rekey()); }),
            "ZelvaneApiConfigurationException: Device-bound Z2 session key is unavailable.");
  // The session id is still missing here, yet the error names the user id, which shows that the id
  // is checked before the key is looked up.
  EXPECT_EQ(
      failureText([&] { runToCompletion(r.client.startPasswordRekeyChallenge(r.h.token, "step.up", "not-a-uuid")); }),
      "FormatException: userId must be a canonical lowercase UUID.");
  // Covers both calls above: neither may reach the server, not even for a challenge.
  EXPECT_EQ(r.h.routes.count(), 0u);
}

}  // namespace
}  // namespace zelvane
