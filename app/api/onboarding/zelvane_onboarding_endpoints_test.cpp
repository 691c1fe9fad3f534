// The onboarding calls against the fake app server, and the records and
// cross-checks that refuse answers that do not belong to the request.
#include "app/api/onboarding/zelvane_onboarding_endpoints.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

// The fixtures below build answers and receipts that agree with one another, a harness serves them
// from a fake app server, and the tests drive the client through it. The tables then change one
// thing at a time and compare the resulting error text, so a case proves its point because the
// unedited fixture passes. The ids must stay lower-case UUIDs and differ from each other: a case
// usually makes a mismatch by putting kOther where another id belongs.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kOther[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kChallenge[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kInstall[] = "00000000-0000-4000-8000-000000000001";
constexpr char kCandidate[] = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kStepUp[] = "step.up.token";

// Gives `n` equal bytes as base64url without padding, so a case states a decoded length and not a
// text length. 32 bytes give 43 characters and 64 bytes give 86; in padded form the latter would
// end in "==", which the padded ciphertext case below adds by hand.
std::string bytesOf(std::size_t n, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(n, fill)); }
// Hashes the text's raw bytes and encodes the 32-byte digest. Where JSON is hashed, the caller
// must pass the very text that is sent or encoded, since a different spelling of the same values
// has a different digest.
std::string digestOf(const std::string& text) {
  return base64UrlEncodeUnpadded(sha256(Bytes(text.begin(), text.end())));
}

// The binding of a well-formed abandonment. The abandoned device and the acting device share one
// id and install id and differ in generation, 1 against 2. The digest at the end is filled in by
// whoever uses the binding: authorization() takes it from the request body, abandonmentAnswer()
// sets a fixed one.
Json abandonmentBinding() {
  return Json{{"owner_id", kUser},
              {"operation_id", kOperation},
              {"idempotency_key", kOther},
              {"abandoned_device_id", kDevice},
              {"abandoned_device_generation", 1},
              {"abandoned_client_install_id", kInstall},
              {"original_body_sha256", digestOf("original")},
              {"device_id", kDevice},
              {"device_generation", 2},
              {"client_install_id", kInstall},
              {"authorization_challenge_id", kChallenge},
              {"abandonment_body_sha256", ""}};
}

// The acknowledgement's counterpart, with a key set of its own: no abandoned device, but an
// authority generation and a factor reference. The generation has to be 0 here; a case below
// changes it to 1 and expects a refusal.
Json acknowledgementBinding() {
  return Json{{"owner_id", kUser},
              {"operation_id", kOperation},
              {"idempotency_key", kOther},
              {"device_id", kDevice},
              {"device_generation", 2},
              {"client_install_id", kInstall},
              {"authority_generation", 0},
              {"factor_reference", kCandidate},
              {"authorization_challenge_id", kChallenge},
              {"acknowledgement_body_sha256", ""}};
}

// The Key Authority request body for a binding (without its digest key).
Json requestBody(Json binding, const std::string& digestKey, const std::string& action) {
  // The digest covers this body, so the body cannot contain it. `binding` is a copy, so the
  // caller's binding keeps the key for authorization() to fill in.
  binding.erase(digestKey);
  // The policy and the confirmation time belong together. As the cases below show, this policy is
  // accepted both with null and with a positive time, while "device-email-chain" with null and
  // "device-email-recent" with 0 are refused.
  return Json{{"version", "z7-key-authority-v1"},
              {"action", action},
              {"binding", binding},
              {"step_up_policy", "mfa-aal2"},
              {"email_confirmed_at", nullptr}};
}

// An authorization answer: the binding with its digest set to the body's digest.
Json authorization(const std::string& version, Json binding, const std::string& digestKey, const Json& body) {
  // The body is written out once, and that one text is both hashed and encoded. Writing it
  // separately for each use would make the digests depend on two outputs staying identical.
  const std::string text = writeJson(body);
  // Overwrites whatever digest the binding held. An edit of this key made before the call is
  // therefore lost, which is why the case with a wrong digest changes the finished answer instead.
  binding[digestKey] = digestOf(text);
  return Json{{"version", version},
              {"binding", binding},
              {"key_authority_request",
               {{"body_base64url", base64UrlEncodeUnpadded(Bytes(text.begin(), text.end()))},
                {"body_sha256", digestOf(text)}}}};
}

// Builds the answer to an abandonment authorization. `edit` gets the binding and the body as two
// separate values before the digest is taken, so an edited body still matches its digest. Changing
// one of them tests the comparison between the two; changing both alike keeps them consistent, and
// the check against the request has to find the difference.
Json abandonmentAuthorization(std::function<void(Json& binding, Json& body)> edit = {}) {
  Json binding = abandonmentBinding();
  Json body = requestBody(binding, "abandonment_body_sha256", "abandon_onboarding_candidate");
  // Without this test a call that passes no edit would invoke an empty std::function, which throws
  // std::bad_function_call.
  if (edit) edit(binding, body);
  return authorization("z7-onboarding-abandonment-authorization-v1", binding, "abandonment_body_sha256", body);
}

// Same steps as abandonmentAuthorization(), with the acknowledgement's version, action and digest
// key. The action in the body must fit the kind of authorization: a case below puts the
// abandonment action here and is refused.
Json acknowledgementAuthorization(std::function<void(Json& binding, Json& body)> edit = {}) {
  Json binding = acknowledgementBinding();
  Json body = requestBody(binding, "acknowledgement_body_sha256", "acknowledge_onboarding_commit");
  if (edit) edit(binding, body);
  return authorization("z7-onboarding-commit-acknowledgement-authorization-v1", binding, "acknowledgement_body_sha256",
                       body);
}

// Wraps a payload the way the Key Authority's receipts are wrapped in these tests. The signature
// has the required 64 bytes but signs nothing. The digest is taken here, once; editing the payload
// of a returned envelope does not refresh it.
Json envelope(Json payload) {
  return Json{{"payload", payload}, {"payloadSha256", digestOf(writeJson(payload))}, {"signature", bytesOf(64, 7)}};
}

// Builds a complete finalize answer. The operation id stands in the answer, the binding and the
// receipt payload, and the outcome in the answer and the payload. All places have to agree, so a
// case that wants a consistent answer for another operation must change all three.
Json abandonmentAnswer(const std::string& outcome = "CANDIDATE_REVOKED") {
  Json binding = abandonmentBinding();
  binding["abandonment_body_sha256"] = digestOf("abandonment");
  // Copied after the digest was set, so the payload repeats the whole binding, digest included.
  // The receipt's own members are added to the copy and must not appear in the binding.
  Json payload = binding;
  payload["version"] = "z7-onboarding-abandonment-receipt-v1";
  payload["action"] = "abandon_onboarding_candidate";
  payload["outcome"] = outcome;
  payload["abandoned_at"] = 1714557600;
  payload["key_version"] = 2;
  return Json{{"version", "z7-onboarding-abandonment-v1"},
              {"state", "ABANDONED"},
              {"operation_id", kOperation},
              {"outcome", outcome},
              {"binding", binding},
              {"receipt", envelope(payload)},
              {"head_revision", 4},
              {"candidate_owner_key_id", kCandidate},
              {"replayed", false}};
}

// The receipt of the earlier commit, in its own shape: flat, with snake_case names and a signing
// key version, unlike envelope(). The payload holds just an action and the operation id; without
// the id the receipt is refused before sending.
Json committedReceipt() {
  const Json payload{{"action", "commit"}, {"operation_id", kOperation}};
  return Json{{"receipt_payload", payload},
              {"receipt_payload_sha256", digestOf(writeJson(payload))},
              {"receipt_signature", bytesOf(64, 9)},
              {"receipt_signing_key_version", 3}};
}

// Binds itself to `committed` in two ways: it names the same operation and repeats the digest of
// the committed payload. A finalize call has to be given this receipt together with the committed
// receipt it was built from, or it stops before sending.
Json acknowledgementReceipt(const Json& committed) {
  return envelope(Json{{"version", "z7-onboarding-commit-acknowledgement-receipt-v1"},
                       {"action", "acknowledge_onboarding_commit"},
                       {"operation_id", kOperation},
                       {"committed_receipt_payload_sha256", committed.at("receipt_payload_sha256")}});
}

// A fresh set of valid fields for each caller, so a case can spoil one of them without touching
// the rest. The id kOther and generation 3 are what a Share A answer must echo. The ciphertext is
// 64 bytes long, the smallest size accepted, and its fill byte 0x5c is used again in the redaction
// check at the end.
ZelvaneZ7OwnerRecoveryShareARegistration::Fields shareAFields() {
  return {.registrationId = kOther,
          .authorityGeneration = 3,
          .currentVerifierSha256 = digestOf("verifier"),
          .factorCommitmentSha256 = digestOf("factor"),
          .packageRootSha256 = digestOf("package"),
          .deathMaterialRootSha256 = digestOf("death"),
          .timeLockCiphertextBase64Url = bytesOf(64, 0x5c),
          .timeLockRound = 657413,
          .drandNetwork = "drand-quicknet",
          .shareACommitmentSha256 = digestOf("share-a"),
          .registrationReceiptSha256 = digestOf("receipt"),
          .registeredAt = UtcInstant::fromSeconds(1714557600)};
}

// The shared harness with every Key Authority call answered `status` and `answer`.
struct Harness : ApiTestHarness {
  // One route covers the paths below key-authority/. The handler reads `status` and `answer` when
  // a request arrives, not when it is registered, so a test sets them just before each call. It
  // holds `this`, so a Harness must stay where it was built and must not be copied or moved.
  Harness() {
    server.route("POST", "/v1/users/[^/]+/key-authority/.*", FakeAppServer::Access::session,
                 [this](const FakeAppServerRequest&) { return FakeAppServer::json(status, answer); });
  }
  const LoopbackHttpRequest& last() const { return lastRequest(); }
  // Reads the last request's body as an object, for checks on single keys. Checks on the exact
  // text sent use textOf(last().body) instead.
  Json lastBody() const { return parseJsonObject(textOf(last().body), "body"); }

  // Most of the calls accept nothing but 200; registering Share A also takes 201. A test that sets
  // 201 has to go back to 200 before it makes another kind of call.
  int status = 200;
  Json answer;
};

const std::string kBase = std::string("/v1/users/") + kUser + "/key-authority/";

// Turns the result of an action into one text that a table can compare. An ArgumentError also
// shows its argument's name, so -1 as expected revision gives "ArgumentError(expectedRevision):
// must be a non-negative safe integer". Other exceptions, such as the one for an unexpected
// status, are not caught and fail the test.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const ArgumentError& e) {
    return "ArgumentError(" + e.name() + "): " + e.message();
  }
  // Reached when nothing was thrown. Returning a word here lets accepted values stand in the same
  // table as refused ones, and a check that has stopped refusing shows up as a plain text
  // difference.
  return "accepted";
}

// Runs the calls one after another on a single harness. Each step sets the answer first, makes the
// call, then looks at the last request and at the record returned, so the steps depend on the
// status and answer left by the step before.
TEST(ZelvaneOnboardingEndpointsTest, EveryCallAsTheServerReceivesIt) {
  Harness h;
  // Share A: recovery authorization first, 201 accepted, step-up header sent.
  const ZelvaneZ7OwnerRecoveryShareARegistration registration(shareAFields());
  h.status = 201;
  // The id and generation repeat those in shareAFields(), since the call compares them. `replayed`
  // is true to show that a repeated registration is a success and not an error.
  h.answer = Json{{"registration_id", kOther},
                  {"authority_generation", 3},
                  {"ciphertext_sha256", digestOf("c")},
                  {"replayed", true}};
  const auto receipt = runToCompletion(h.client.registerZ7OwnerRecoveryShareA(std::string(kChallenge), registration,
                                                                              h.token, std::string(kStepUp), kUser));
  EXPECT_TRUE(h.server.records().back().proofVerified);
  EXPECT_EQ(h.last().method, "POST");
  EXPECT_EQ(h.last().target, kBase + "recovery-share-a");
  // The caller passes the bare token; the client adds the "Bearer " prefix. Passing a token that
  // already has the prefix would double it.
  EXPECT_EQ(h.last().header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUp);
  // Compares the text sent and not parsed values, so a change in how the body is written fails
  // here even if it still means the same.
  EXPECT_EQ(textOf(h.last().body),
            writeJson(Json{{"recovery_authorization_id", kChallenge}, {"registration", registration.toJson()}}));
  // 1714557600 seconds is 10:00:00 UTC on 1 May 2024. The time must go out with three digits of
  // milliseconds and a Z, even when the fraction is zero.
  EXPECT_EQ(textOf(h.last().body).find("\"registered_at\":\"2024-05-01T10:00:00.000Z\"") != std::string::npos, true);
  EXPECT_EQ(receipt.ciphertextSha256, digestOf("c"));
  // Without a recovery authorization the key is left out; no step-up, no header.
  h.status = 200;
  // The answer from the first call is still in place and still fits, because the same registration
  // is sent. Only the status has changed, so this also shows that 200 is accepted as well as 201.
  runToCompletion(h.client.registerZ7OwnerRecoveryShareA(std::nullopt, registration, h.token, std::nullopt, kUser));
  // The key has to be absent and not null. This differs from email_otp in the authorization calls,
  // which is sent as null when there is no code.
  EXPECT_FALSE(h.lastBody().contains("recovery_authorization_id"));
  EXPECT_FALSE(h.last().header("x-zelvane-supabase-step-up-authorization"));

  // Session rebind; revision 0 is a valid answer.
  h.answer = Json{{"version", "z7-onboarding-session-rebind-v1"},
                  {"operation_id", kOperation},
                  {"state", "AUTH_COMMIT_REQUIRED"},
                  {"revision", 0},
                  {"replayed", false}};
  // Expected revision 7 goes out and revision 0 comes back. The two are not compared: what ties
  // the answer to the request is the operation id.
  const auto rebind =
      runToCompletion(h.client.rebindZ7OnboardingOperationSession(7, kOperation, h.token, std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "operations/" + kOperation + "/session-rebind");
  EXPECT_EQ(textOf(h.last().body), R"({"expected_revision":7})");
  EXPECT_EQ(rebind.state, ZelvaneZ7OwnerKeyOperationState::authCommitRequired);
  EXPECT_EQ(rebind.revision, 0);

  // Abandonment authorization: body order, trimmed code.
  h.answer = abandonmentAuthorization();
  // The code is passed with a space on either side and must arrive as "123456". The spaces go
  // before the six digits are counted, otherwise this input would be refused.
  const auto abandonAuth = runToCompletion(h.client.authorizeZ7OnboardingAbandonment(
      bytesOf(64, 1), kChallenge, std::string(" 123456 "), 5, kOperation, h.token, std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "onboarding-abandonments/authorizations");
  EXPECT_EQ(textOf(h.last().body), writeJson(Json{{"operation_id", kOperation},
                                                  {"expected_revision", 5},
                                                  {"challenge_id", kChallenge},
                                                  {"authorization_signature", bytesOf(64, 1)},
                                                  {"email_otp", "123456"}}));
  // The binding is handed on with all its members, including the digest that authorization()
  // filled in, so a later step can use it unchanged.
  EXPECT_EQ(abandonAuth.binding(), h.answer.at("binding"));

  // Abandonment finalize: the receipt as given.
  const Json answer = abandonmentAnswer();
  h.answer = answer;
  // The receipt sent is the one the answer will carry, so both name the same operation. The call
  // takes the operation to expect from this receipt, as it has no operation id argument.
  const Json kaReceipt = answer.at("receipt");
  const auto abandonment =
      runToCompletion(h.client.finalizeZ7OnboardingAbandonment(kChallenge, kaReceipt, h.token, std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "onboarding-abandonments/finalize");
  EXPECT_EQ(textOf(h.last().body), writeJson(Json{{"authorization_challenge_id", kChallenge}, {"receipt", kaReceipt}}));
  EXPECT_EQ(abandonment.operationId(), kOperation);
  EXPECT_EQ(abandonment.receipt(), kaReceipt);

  // Acknowledgement authorization: no code gives null.
  h.answer = acknowledgementAuthorization();
  // No code is a valid input here, unlike a code of the wrong length. Unlike the abandonment, this
  // call takes no expected revision, and its body has none.
  runToCompletion(h.client.authorizeZ7OnboardingCommitAcknowledgement(bytesOf(64, 1), kChallenge, std::nullopt,
                                                                      kOperation, h.token, std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "onboarding-commit-acknowledgements/authorizations");
  EXPECT_EQ(textOf(h.last().body), writeJson(Json{{"operation_id", kOperation},
                                                  {"challenge_id", kChallenge},
                                                  {"authorization_signature", bytesOf(64, 1)},
                                                  {"email_otp", nullptr}}));

  // Acknowledgement finalize.
  const Json committed = committedReceipt();
  // Must be derived from `committed`: the call compares the two before it sends anything.
  const Json ackReceipt = acknowledgementReceipt(committed);
  h.answer = Json{{"version", "z7-onboarding-commit-acknowledgement-v1"},
                  {"operation_id", kOperation},
                  {"state", "COMMITTED"},
                  {"revision", 6},
                  {"replayed", true}};
  // The committed receipt comes before the acknowledgement receipt in the arguments, but after it
  // in the body. Both are Json, so swapping them compiles; the checks on their differing shapes
  // are what would notice.
  const auto ack = runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
      kChallenge, committed, ackReceipt, h.token, std::string(kStepUp), kUser));
  EXPECT_EQ(h.last().target, kBase + "onboarding-commit-acknowledgements/finalize");
  EXPECT_EQ(textOf(h.last().body), writeJson(Json{{"authorization_challenge_id", kChallenge},
                                                  {"receipt", ackReceipt},
                                                  {"committed_receipt", committed}}));
  EXPECT_EQ(ack.revision, 6);
  EXPECT_TRUE(ack.replayed);
}

// Answers that break their record or do not echo the request.
TEST(ZelvaneOnboardingEndpointsTest, AnswersAreCheckedAgainstTheirRecordAndRequest) {
  // Selects the client call a case is run through; the switch in the loop below supplies arguments
  // that are valid for each. A new call needs a value here and a branch there.
  enum class Call { shareA, rebind, abandonAuthorize, abandonFinalize, ackAuthorize, ackFinalize };
  struct Case {
    const char* name;
    Call call;
    Json answer;
    std::string message;
  };
  // Takes the answer by value, so the shared baselines below stay intact and a case differs from
  // them by its own edit alone.
  auto edited = [](Json json, const std::function<void(Json&)>& edit) {
    edit(json);
    return json;
  };
  // Fits the registration from shareAFields(), which the loop sends. Without that match the edited
  // cases would fail for the wrong reason.
  const Json shareA{{"registration_id", kOther},
                    {"authority_generation", 3},
                    {"ciphertext_sha256", digestOf("c")},
                    {"replayed", false}};
  // The state is one that a rebind may report. RESERVED, COMMITTED and SAFETY_HOLD are refused in
  // the cases below, although the refusal concerns their use here and not their spelling.
  const Json rebind{{"version", "z7-onboarding-session-rebind-v1"},
                    {"operation_id", kOperation},
                    {"state", "KA_ACTIVATED"},
                    {"revision", 2},
                    {"replayed", false}};
  const Json ack{{"version", "z7-onboarding-commit-acknowledgement-v1"},
                 {"operation_id", kOperation},
                 {"state", "COMMITTED"},
                 {"revision", 6},
                 {"replayed", false}};
  // Many different defects end in the same message, so the message alone does not tell which check
  // refused. The case name in the trace does, and should say what was changed.
  const std::string abandonDiffers = "Z7 onboarding abandonment request differs from its binding.";
  const std::string ackDiffers = "Z7 onboarding commit acknowledgement request differs from its binding.";
  const std::string abandonBind = "Z7 onboarding abandonment receipt does not bind its completion.";
  auto abandonment = [&](const std::function<void(Json&)>& edit) { return edited(abandonmentAnswer(), edit); };
  // Each case carries a whole answer and the text expected for it. Checks run in order, so an edit
  // must leave earlier checks satisfied. Boundaries are tried just outside the range: device
  // generation 0, and 9007199254740992, one more than the largest safe integer 2^53 - 1.
  const Case cases[] = {
      {"share A of another generation", Call::shareA, edited(shareA, [](Json& j) { j["authority_generation"] = 4; }),
       "Z7 owner recovery Share-A receipt changed its binding."},
      {"share A of another registration", Call::shareA,
       edited(shareA, [](Json& j) { j["registration_id"] = kOperation; }),
       "Z7 owner recovery Share-A receipt changed its binding."},
      {"share A with generation 0", Call::shareA, edited(shareA, [](Json& j) { j["authority_generation"] = 0; }),
       "API response field \"authority_generation\" must be positive"},
      {"rebind of another operation", Call::rebind, edited(rebind, [](Json& j) { j["operation_id"] = kOther; }),
       "Z7 onboarding session rebind does not match the request."},
      {"rebind RESERVED", Call::rebind, edited(rebind, [](Json& j) { j["state"] = "RESERVED"; }),
       "Z7 onboarding session rebind state is invalid."},
      {"rebind COMMITTED", Call::rebind, edited(rebind, [](Json& j) { j["state"] = "COMMITTED"; }),
       "Z7 onboarding session rebind state is invalid."},
      {"rebind SAFETY_HOLD", Call::rebind, edited(rebind, [](Json& j) { j["state"] = "SAFETY_HOLD"; }),
       "Z7 onboarding session rebind state is invalid."},
      {"rebind revision -1", Call::rebind, edited(rebind, [](Json& j) { j["revision"] = -1; }),
       "Z7 onboarding session rebind revision is invalid."},
      {"rebind version 2", Call::rebind,
       edited(rebind, [](Json& j) { j["version"] = "z7-onboarding-session-rebind-v2"; }),
       "Z7 onboarding session rebind version is invalid."},
      {"abandonment authorization for another owner", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json& body) {
         // Owner and body are changed alike, so the binding still matches its request body and the
         // digest is right. What remains wrong is that the answer belongs to another user than the
         // one in the call.
         b["owner_id"] = kOther;
         body["binding"]["owner_id"] = kOther;
       }),
       "Z7 onboarding abandonment authorization does not match the request."},
      {"abandonment authorization for another challenge", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json& body) {
         // Again changed on both sides. If the body kept the old challenge, the answer would be
         // refused earlier, with the message about a request that differs from its binding.
         b["authorization_challenge_id"] = kOther;
         body["binding"]["authorization_challenge_id"] = kOther;
       }),
       "Z7 onboarding abandonment authorization does not match the request."},
      {"abandonment device_generation 0", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json&) { b["device_generation"] = 0; }),
       "Z7 onboarding abandonment device_generation is invalid."},
      {"abandonment device_generation 2^53", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json&) { b["device_generation"] = 9007199254740992LL; }),
       "Z7 onboarding abandonment device_generation is invalid."},
      {"abandonment owner_id as a number", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json&) { b["owner_id"] = 7; }),
       "Z7 onboarding abandonment owner_id is invalid."},
      {"abandonment owner_id in upper case", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json&) { b["owner_id"] = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"; }),
       "owner_id must be a canonical lowercase UUID."},
      {"abandonment original digest of 31 bytes", Call::abandonAuthorize,
       abandonmentAuthorization([](Json& b, Json&) { b["original_body_sha256"] = bytesOf(31, 1); }),
       "original_body_sha256 must encode exactly 32 bytes."},
      {"abandonment binding not an object", Call::abandonAuthorize,
       edited(abandonmentAuthorization(), [](Json& j) { j["binding"] = "x"; }),
       "Z7 onboarding abandonment binding must be a JSON object."},
      {"abandonment version 2", Call::abandonAuthorize,
       edited(abandonmentAuthorization(), [](Json& j) { j["version"] = "z7-onboarding-abandonment-authorization-v2"; }),
       "Z7 onboarding abandonment authorization version is invalid."},
      {"abandonment request not an object", Call::abandonAuthorize,
       edited(abandonmentAuthorization(), [](Json& j) { j["key_authority_request"] = Json::array(); }),
       "Z7 onboarding abandonment authorization must carry a request object."},
      {"abandonment digest of another body", Call::abandonAuthorize,
       edited(abandonmentAuthorization(), [](Json& j) { j["binding"]["abandonment_body_sha256"] = digestOf("x"); }),
       "Z7 onboarding abandonment binding does not match its request."},
      {"abandonment body repeats the digest key", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["binding"]["abandonment_body_sha256"] = digestOf("x"); }),
       abandonDiffers},
      {"abandonment body lacks a binding key", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["binding"].erase("device_id"); }), abandonDiffers},
      {"abandonment body with another value", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["binding"]["device_generation"] = 3; }), abandonDiffers},
      {"abandonment body chain policy without confirmation", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["step_up_policy"] = "device-email-chain"; }),
       abandonDiffers},
      {"abandonment body with an upper-case policy", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["step_up_policy"] = "MFA_AAL2"; }), abandonDiffers},
      {"abandonment body confirmation 0", Call::abandonAuthorize, abandonmentAuthorization([](Json&, Json& body) {
         // A policy based on an email needs a real confirmation time, and 0 does not count as one.
         // The case after this shows that a time is also allowed where the policy does not need
         // it.
         body["step_up_policy"] = "device-email-recent";
         body["email_confirmed_at"] = 0;
       }),
       abandonDiffers},
      {"abandonment body with mfa and a confirmation is accepted", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["email_confirmed_at"] = 1714557600; }), "accepted"},
      {"abandonment body with another version", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["version"] = "z7-key-authority-v2"; }), abandonDiffers},
      {"abandonment body with an extra key", Call::abandonAuthorize,
       abandonmentAuthorization([](Json&, Json& body) { body["extra"] = 1; }), abandonDiffers},
      {"acknowledgement authority generation 1", Call::ackAuthorize,
       acknowledgementAuthorization([](Json& b, Json& body) {
         // Binding and body agree on 1, so this refusal comes from the rule on the generation
         // itself and not from a difference between the two.
         b["authority_generation"] = 1;
         body["binding"]["authority_generation"] = 1;
       }),
       "Z7 onboarding commit acknowledgement authority generation is invalid."},
      {"acknowledgement request naming the abandonment action", Call::ackAuthorize,
       acknowledgementAuthorization([](Json&, Json& body) { body["action"] = "abandon_onboarding_candidate"; }),
       ackDiffers},
      {"acknowledgement for another operation", Call::ackAuthorize,
       acknowledgementAuthorization([](Json& b, Json& body) {
         // A consistent authorization for kOther while the call asked for kOperation, so the
         // comparison with the request has to catch it.
         b["operation_id"] = kOther;
         body["binding"]["operation_id"] = kOther;
       }),
       "Z7 onboarding commit acknowledgement authorization does not match the request."},
      {"acknowledgement factor_reference as a number", Call::ackAuthorize,
       acknowledgementAuthorization([](Json& b, Json&) { b["factor_reference"] = 1; }),
       "Z7 onboarding commit acknowledgement factor_reference is invalid."},
      {"abandonment outcome unknown", Call::abandonFinalize, abandonment([](Json& j) { j["outcome"] = "REVOKED"; }),
       "Z7 onboarding abandonment outcome is invalid."},
      {"abandonment receipt naming another outcome", Call::abandonFinalize,
       abandonment([](Json& j) { j["outcome"] = "ABSENT"; }), abandonBind},
      {"abandonment state", Call::abandonFinalize, abandonment([](Json& j) { j["state"] = "COMMITTED"; }),
       "Z7 onboarding abandonment is invalid."},
      {"abandonment receipt not an object", Call::abandonFinalize, abandonment([](Json& j) { j["receipt"] = 1; }),
       "Z7 onboarding abandonment receipt must be a JSON object."},
      {"abandonment receipt with a text payload", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["payload"] = "x"; }), "Z7 onboarding abandonment receipt is invalid."},
      {"abandonment receipt signature of 63 bytes", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["signature"] = bytesOf(63, 1); }),
       "signature must encode exactly 64 bytes."},
      {"abandonment payload with another device", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["payload"]["device_id"] = kOther; }), abandonBind},
      {"abandonment payload without key_version", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["payload"].erase("key_version"); }), abandonBind},
      {"abandonment payload abandoned_at 0", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["payload"]["abandoned_at"] = 0; }), abandonBind},
      {"abandonment payload of another action", Call::abandonFinalize,
       abandonment([](Json& j) { j["receipt"]["payload"]["action"] = "acknowledge_onboarding_commit"; }), abandonBind},
      {"abandonment binding of another operation", Call::abandonFinalize, abandonment([](Json& j) {
         // Binding and payload now agree with each other but not with the answer's own
         // operation_id, which stays kOperation. The record refuses this by itself, before the
         // request is considered.
         j["binding"]["operation_id"] = kOther;
         j["receipt"]["payload"]["operation_id"] = kOther;
       }),
       abandonBind},
      {"abandonment answer for another operation", Call::abandonFinalize, abandonment([](Json& j) {
         // Changes all three places, unlike the case above, so the record is consistent. It is
         // refused because the receipt that was sent names kOperation.
         j["operation_id"] = kOther;
         j["binding"]["operation_id"] = kOther;
         j["receipt"]["payload"]["operation_id"] = kOther;
       }),
       "Z7 onboarding abandonment does not match the request."},
      {"abandonment for another owner", Call::abandonFinalize, abandonment([](Json& j) {
         // The answer has no owner of its own next to the binding, so two changes keep it
         // consistent. The owner is then compared with the user id given to the call.
         j["binding"]["owner_id"] = kOther;
         j["receipt"]["payload"]["owner_id"] = kOther;
       }),
       "Z7 onboarding abandonment does not match the request."},
      {"abandonment head revision 0", Call::abandonFinalize, abandonment([](Json& j) { j["head_revision"] = 0; }),
       "API response field \"head_revision\" must be positive"},
      {"abandonment candidate in upper case", Call::abandonFinalize,
       abandonment([](Json& j) { j["candidate_owner_key_id"] = "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E"; }),
       "candidateOwnerKeyId must be a canonical lowercase UUID."},
      {"acknowledgement answer for another operation", Call::ackFinalize,
       edited(ack, [](Json& j) { j["operation_id"] = kOther; }),
       "Z7 onboarding commit acknowledgement does not match the request."},
      {"acknowledgement answer not committed", Call::ackFinalize,
       edited(ack, [](Json& j) { j["state"] = "ABANDONED"; }), "Z7 onboarding commit acknowledgement is invalid."},
      {"acknowledgement revision 0", Call::ackFinalize, edited(ack, [](Json& j) { j["revision"] = 0; }),
       "API response field \"revision\" must be positive"},
  };
  // Built once for all cases; each call takes its own copy, since the parameter is passed by
  // value.
  const ZelvaneZ7OwnerRecoveryShareARegistration registration(shareAFields());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so neither an answer nor a recorded request carries over from
    // the case before.
    Harness h;
    h.answer = c.answer;
    const std::string message = messageOf([&] {
      switch (c.call) {
        case Call::shareA:
          runToCompletion(
              h.client.registerZ7OwnerRecoveryShareA(std::nullopt, registration, h.token, std::nullopt, kUser));
          break;
        case Call::rebind:
          runToCompletion(h.client.rebindZ7OnboardingOperationSession(1, kOperation, h.token, std::nullopt, kUser));
          break;
        case Call::abandonAuthorize:
          runToCompletion(h.client.authorizeZ7OnboardingAbandonment(bytesOf(64, 1), kChallenge, std::nullopt, 1,
                                                                    kOperation, h.token, std::nullopt, kUser));
          break;
        case Call::abandonFinalize:
          // The receipt sent comes from a fresh, unedited answer. It has to pass the check before
          // sending, so that the edited answer is really fetched and judged.
          runToCompletion(h.client.finalizeZ7OnboardingAbandonment(kChallenge, abandonmentAnswer().at("receipt"),
                                                                   h.token, std::nullopt, kUser));
          break;
        case Call::ackAuthorize:
          runToCompletion(h.client.authorizeZ7OnboardingCommitAcknowledgement(
              bytesOf(64, 1), kChallenge, std::nullopt, kOperation, h.token, std::nullopt, kUser));
          break;
        case Call::ackFinalize: {
          // Both receipts are valid and belong together, for the same reason: a fault in them
          // would stop the call before the edited answer arrives.
          const Json committed = committedReceipt();
          runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
              kChallenge, committed, acknowledgementReceipt(committed), h.token, std::nullopt, kUser));
          break;
        }
      }
    });
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(h.server.records().back().proofVerified);
  }
}

// Inputs and forwarded receipts are checked before anything is sent.
TEST(ZelvaneOnboardingEndpointsTest, BadInputsFailBeforeSending) {
  // One harness serves all cases, because none of them should reach the server. No answer is set
  // for the same reason.
  Harness h;
  const Json committed = committedReceipt();
  const Json ackReceipt = acknowledgementReceipt(committed);
  // Edits a copy, so the valid receipts above can be used again by the next case.
  auto with = [](Json json, const std::function<void(Json&)>& edit) {
    edit(json);
    return json;
  };
  struct Case {
    const char* name;
    // The calls capture the harness and the receipts by reference and run later, in the loop. This
    // works because table and loop share the scope in which those objects live.
    std::function<void()> call;
    std::string message;
  };
  const ZelvaneZ7OwnerRecoveryShareARegistration registration(shareAFields());
  const Case cases[] = {
      {"share A for a path-like user",
       [&] {
         // The user id becomes a part of the request path, where "../x" would lead to a different
         // path. It has to be refused before the path is put together.
         runToCompletion(
             h.client.registerZ7OwnerRecoveryShareA(std::nullopt, registration, h.token, std::nullopt, "../x"));
       },
       "userId must be a canonical lowercase UUID."},
      {"share A with an upper-case recovery authorization",
       [&] {
         // This is kChallenge in upper case. Ids are not converted to lower case but refused, so a
         // caller must supply the canonical form.
         runToCompletion(h.client.registerZ7OwnerRecoveryShareA(std::string("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"),
                                                                registration, h.token, std::nullopt, kUser));
       },
       "recoveryAuthorizationId must be a canonical lowercase UUID."},
      {"rebind with revision -1",
       [&] {
         runToCompletion(h.client.rebindZ7OnboardingOperationSession(-1, kOperation, h.token, std::nullopt, kUser));
       },
       "ArgumentError(expectedRevision): must be a non-negative safe integer"},
      {"rebind with revision 2^53",
       [&] {
         // 9007199254740992 is the first value past the largest safe integer, 9007199254740991.
         // The argument type could hold it, so the range has to be checked explicitly, at both
         // ends.
         runToCompletion(
             h.client.rebindZ7OnboardingOperationSession(9007199254740992LL, kOperation, h.token, std::nullopt, kUser));
       },
       "ArgumentError(expectedRevision): must be a non-negative safe integer"},
      {"rebind an operation with a slash",
       [&] { runToCompletion(h.client.rebindZ7OnboardingOperationSession(1, "a/b", h.token, std::nullopt, kUser)); },
       "operationId must be a canonical lowercase UUID."},
      {"abandon with a five-digit code",
       [&] {
         // Five digits are refused here, whereas the code with outer spaces in the first test
         // passes: trimming is allowed, a wrong number of digits is not.
         runToCompletion(h.client.authorizeZ7OnboardingAbandonment(bytesOf(64, 1), kChallenge, std::string("12345"), 1,
                                                                   kOperation, h.token, std::nullopt, kUser));
       },
       "Z7 email OTP must contain six digits."},
      {"abandon with a short signature",
       [&] {
         // 32 bytes is well-formed base64url with the length of a digest, so it is the decoded
         // length that gets it refused.
         runToCompletion(h.client.authorizeZ7OnboardingAbandonment(bytesOf(32, 1), kChallenge, std::nullopt, 1,
                                                                   kOperation, h.token, std::nullopt, kUser));
       },
       "authorizationSignature must encode exactly 64 bytes."},
      {"acknowledge with a bad challenge",
       [&] {
         runToCompletion(h.client.authorizeZ7OnboardingCommitAcknowledgement(bytesOf(64, 1), "x", std::nullopt,
                                                                             kOperation, h.token, std::nullopt, kUser));
       },
       "challengeId must be a canonical lowercase UUID."},
      {"finalize abandonment with a receipt missing its signature",
       [&] {
         // The message is the same as for a malformed receipt inside an answer. A caller cannot
         // tell from the text alone whether the receipt it passed in or the one it got back was at
         // fault.
         runToCompletion(h.client.finalizeZ7OnboardingAbandonment(
             kChallenge, with(abandonmentAnswer().at("receipt"), [](Json& j) { j.erase("signature"); }), h.token,
             std::nullopt, kUser));
       },
       "Z7 onboarding abandonment receipt is invalid."},
      {"committed receipt with key version 0",
       [&] {
         // Key version 0 is refused, while the fixture's 3 passes. The acknowledgement receipt is
         // left valid, so the fault lies in the committed receipt.
         runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
             kChallenge, with(committed, [](Json& j) { j["receipt_signing_key_version"] = 0; }), ackReceipt, h.token,
             std::nullopt, kUser));
       },
       "Z7 onboarding committed receipt is invalid."},
      {"committed receipt without an operation",
       [&] {
         // The acknowledgement receipt is matched against the committed receipt's operation, so a
         // committed receipt that names none cannot be used.
         runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
             kChallenge, with(committed, [](Json& j) { j["receipt_payload"].erase("operation_id"); }), ackReceipt,
             h.token, std::nullopt, kUser));
       },
       "Z7 onboarding committed receipt is invalid."},
      {"acknowledgement receipt of another committed digest",
       [&] {
         // Both receipts are well formed here. The acknowledgement merely names the digest of
         // another committed payload, so it acknowledges a different commit.
         runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
             kChallenge, committed,
             with(ackReceipt, [](Json& j) { j["payload"]["committed_receipt_payload_sha256"] = digestOf("x"); }),
             h.token, std::nullopt, kUser));
       },
       "Z7 onboarding commit acknowledgement does not bind the committed receipt."},
      {"acknowledgement receipt of another operation",
       [&] {
         // The digest still fits, but the operation does not. Both have to match; one of them is
         // not enough.
         runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
             kChallenge, committed, with(ackReceipt, [](Json& j) { j["payload"]["operation_id"] = kOther; }), h.token,
             std::nullopt, kUser));
       },
       "Z7 onboarding commit acknowledgement does not bind the committed receipt."},
      {"acknowledgement receipt of another version",
       [&] {
         // The version is part of the same check, so a receipt of another version gives the
         // binding message and no message of its own.
         runToCompletion(h.client.finalizeZ7OnboardingCommitAcknowledgement(
             kChallenge, committed, with(ackReceipt, [](Json& j) { j["payload"]["version"] = "v2"; }), h.token,
             std::nullopt, kUser));
       },
       "Z7 onboarding commit acknowledgement does not bind the committed receipt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts relative to the state before the case, so the check does not depend on what the
    // harness may have recorded earlier.
    const std::size_t seen = h.server.records().size();
    EXPECT_EQ(messageOf(c.call), c.message);
    // The message alone would not show when the check ran. An unchanged count shows that the
    // refusal came before a request went out.
    EXPECT_EQ(h.server.records().size(), seen);
  }
}

// Fields is plain data and may hold bad values; the check happens when the registration is
// constructed from it. So a registration that exists has passed, and the endpoint tests can
// concentrate on the other arguments.
TEST(ZelvaneOnboardingRecordsTest, ShareARegistrationIsCheckedWhenBuiltAndRedacted) {
  using Fields = ZelvaneZ7OwnerRecoveryShareARegistration::Fields;
  struct Case {
    const char* name;
    std::function<void(Fields&)> edit;
    std::string message;
  };
  // The first case is the control: it shows that the unedited fields pass. The ciphertext is tried
  // on both sides of its limits, with 63 and 16385 bytes refused, 16384 accepted, and 64 accepted
  // through the control. A time-lock round of 0 shares its message with generation 0.
  const Case cases[] = {
      {"valid", [](Fields&) {}, "accepted"},
      {"registration id", [](Fields& f) { f.registrationId = "x"; },
       "registrationId must be a canonical lowercase UUID."},
      {"generation 0", [](Fields& f) { f.authorityGeneration = 0; },
       "Z7 owner recovery Share-A generation is invalid."},
      {"round 0", [](Fields& f) { f.timeLockRound = 0; }, "Z7 owner recovery Share-A generation is invalid."},
      {"verifier digest", [](Fields& f) { f.currentVerifierSha256 = "a="; },
       "currentVerifierSha256 must be canonical base64url without padding."},
      {"receipt digest", [](Fields& f) { f.registrationReceiptSha256 = bytesOf(33, 1); },
       "registrationReceiptSha256 must encode exactly 32 bytes."},
      {"63-byte ciphertext", [](Fields& f) { f.timeLockCiphertextBase64Url = bytesOf(63, 1); },
       "timeLockCiphertextBase64Url must be canonical base64url encoding between 64 and 16384 bytes."},
      {"16385-byte ciphertext", [](Fields& f) { f.timeLockCiphertextBase64Url = bytesOf(16385, 1); },
       "timeLockCiphertextBase64Url must be canonical base64url encoding between 64 and 16384 bytes."},
      {"16384-byte ciphertext", [](Fields& f) { f.timeLockCiphertextBase64Url = bytesOf(16384, 1); }, "accepted"},
      {"padded ciphertext", [](Fields& f) { f.timeLockCiphertextBase64Url = bytesOf(64, 1) + "=="; },
       "timeLockCiphertextBase64Url must be canonical base64url without padding."},
      {"another network", [](Fields& f) { f.drandNetwork = "drand-mainnet"; },
       "Z7 owner recovery Share-A time-lock binding is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from valid fields each time, so an edit cannot leak into the next case.
    Fields fields = shareAFields();
    c.edit(fields);
    EXPECT_EQ(messageOf([&] { ZelvaneZ7OwnerRecoveryShareARegistration registration(fields); }), c.message);
  }
  // fromJson reads back what toJson wrote; an offset time is turned into UTC.
  const ZelvaneZ7OwnerRecoveryShareARegistration registration(shareAFields());
  Json json = registration.toJson();
  // Comparing the JSON of both sides covers all written fields at once, without an equality
  // operator on the registration.
  EXPECT_EQ(ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(json).toJson(), json);
  // 12:00 at an offset of +02:00 is 10:00 UTC, the same instant as 1714557600 seconds. Reading the
  // clock time without the offset would be two hours late.
  json["registered_at"] = "2024-05-01T12:00:00+02:00";
  EXPECT_EQ(ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(json).fields().registeredAt,
            UtcInstant::fromSeconds(1714557600));
  // Added to the JSON that has just been read successfully, so the unknown key is the cause of the
  // refusal. Adding a field to the contract means changing reader and writer together.
  json["extra"] = 1;
  EXPECT_EQ(messageOf([&] { ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(json); }),
            "API response fields do not match contract.");
  // The ciphertext never shows.
  std::ostringstream out;
  out << registration;
  // The stream operator must print the same redacted text, otherwise logging a registration could
  // show what text() hides.
  EXPECT_EQ(out.str(), registration.text());
  // Looks for the encoded ciphertext, the form the field is held in. Length and fill byte must be
  // the same as in shareAFields(): if they drift apart, the search finds nothing and the check
  // passes without testing anything.
  EXPECT_EQ(registration.text().find(bytesOf(64, 0x5c)), std::string::npos);
  // Proves that something was hidden. The check above would also pass if the text were empty.
  EXPECT_NE(registration.text().find("<redacted>"), std::string::npos);
}

// The comparison ignores the order of object members but not that of array elements. Members must
// match on both sides, so an extra one makes the values unequal, and the same holds inside nested
// objects.
TEST(ZelvaneOnboardingRecordsTest, ValuesEqualComparesByContent) {
  struct Case {
    const char* name;
    Json a;
    Json b;
    bool equal;
  };
  // Numbers are compared by value, so 1 equals 1.0, but there is no conversion between kinds: the
  // text "1" is not the number 1, null is not false, and an empty object is not an empty array.
  const Case cases[] = {
      {"objects in another order", Json{{"a", 1}, {"b", "x"}}, Json{{"b", "x"}, {"a", 1}}, true},
      {"nested objects", Json{{"a", {{"b", nullptr}}}}, Json{{"a", {{"b", nullptr}}}}, true},
      {"an extra member", Json{{"a", 1}}, Json{{"a", 1}, {"b", 1}}, false},
      {"another value", Json{{"a", 1}}, Json{{"a", 2}}, false},
      {"number by value", Json(1), Json(1.0), true},
      {"text versus number", Json("1"), Json(1), false},
      {"null versus false", Json(nullptr), Json(false), false},
      {"equal arrays", Json::array({1, "x"}), Json::array({1, "x"}), true},
      {"arrays in another order", Json::array({1, 2}), Json::array({2, 1}), false},
      {"object versus array", Json::object(), Json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(z7ExpiredOnboardingValuesEqual(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace zelvane
