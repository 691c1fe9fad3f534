// The expired-onboarding calls against the fake app server, the strict
// decoding of the server's completion record, and the check of a completion
// against the held operation it closes.
#include "app/api/onboarding/zelvane_expired_onboarding_endpoints.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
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

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// Also used as the binding's terminal_request_id, so in a valid completion both ids have to equal
// the held operation's id.
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kIdempotency[] = "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e";
// A well-formed UUID that differs from the other ids here. Put in place of one of them, it passes
// the format checks and can fail only where values are compared.
constexpr char kOther[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kChallenge[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kInstall[] = "00000000-0000-4000-8000-000000000001";
constexpr char kCandidate[] = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kStepUp[] = "step.up.token";
// The original body, the binding and closed_at all derive from this value. Two cases below spell
// it out as text, "1714557600" and, sixty seconds later, "1714557660", and have to be changed with
// it.
constexpr std::int64_t kExpiresAt = 1714557600;
// The expected request body in the endpoint test contains this as a literal 5, and the case with a
// held revision of 4 needs the two to differ.
constexpr std::int64_t kRevision = 5;

// These texts are compared whole, so rewording a message in the decoder breaks the tables below.
// Several checks share one text, which is why the case names say what was broken.
const std::string kInvalid = "Expired onboarding completion is invalid.";
const std::string kIntegers = "Expired onboarding integer binding is invalid.";
const std::string kPayloadInvalid = "Terminal payload is invalid.";
const std::string kNotBound = "Terminal receipt does not bind its completion.";
const std::string kContract = "API response fields do not match contract.";
const std::string kHeldMismatch = "Terminal completion does not match the immutable held operation.";

// Drives the loops that change one binding member at a time. It has to list the same twelve keys
// as binding() below; a key left out here would simply go untested.
const std::vector<std::string> kBindingKeys = {"owner_id",
                                               "operation_id",
                                               "idempotency_key",
                                               "device_id",
                                               "device_generation",
                                               "client_install_id",
                                               "original_body_sha256",
                                               "original_expires_at",
                                               "terminal_request_id",
                                               "terminal_body_sha256",
                                               "authorization_challenge_id",
                                               "expected_revision"};
// The seven of the twelve binding keys that must be canonical UUIDs. The other five are two
// digests and three integers, which have cases of their own.
const std::vector<std::string> kIdentifierKeys = {
    "owner_id",          "operation_id",        "idempotency_key",           "device_id",
    "client_install_id", "terminal_request_id", "authorization_challenge_id"};

// Gives a value of a chosen byte length in the right alphabet. That lets a case be wrong in length
// alone: 31 or 33 bytes where a digest needs 32, 63 where a signature needs 64.
std::string bytesOf(std::size_t n, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(n, fill)); }
std::string digestOf(const std::string& text) {
  // A SHA-256 is 32 bytes, which gives 43 characters without padding; the padded case below adds
  // one "=" to such a text.
  return base64UrlEncodeUnpadded(sha256(Bytes(text.begin(), text.end())));
}

// The held operation's original Key Authority request body.
std::string originalBody(const Json& expiresAt = Json(kExpiresAt)) {
  // The expiry is a Json value and not an integer, so that a case can pass a later second or a
  // text. Any change to it changes the body's digest as well, because the digest is taken over
  // this exact text.
  return writeJson(Json{{"version", "z7-key-authority-v1"},
                        {"action", "prepare_onboarding_candidate"},
                        {"operation_id", kOperation},
                        {"expires_at", expiresAt}});
}

ZelvaneZ7KeyAuthorityCanonicalRequest canonicalRequest(const std::string& body) {
  // The digest is computed from the same bytes that are encoded, so even an altered body forms a
  // consistent request. A mismatch then shows up in requireOperation and not while the held
  // operation is being built.
  return ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(Json{
      {"body_base64url", base64UrlEncodeUnpadded(Bytes(body.begin(), body.end()))}, {"body_sha256", digestOf(body)}});
}

ZelvaneZ7OwnerKeyOperation heldOperation() {
  // The ids, the device generation 2, the revision 5 and the request body are the values that
  // binding() repeats. Designated initializers must follow the order in which the members are
  // declared, so a new member has to go in at its declared place.
  ZelvaneZ7OwnerKeyOperation operation{
      .operationId = kOperation,
      .idempotencyKey = kIdempotency,
      .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
      .state = ZelvaneZ7OwnerKeyOperationState::safetyHold,
      .revision = kRevision,
      .currentGeneration = 0,
      .candidateGeneration = 1,
      .deviceId = kDevice,
      .deviceGeneration = 2,
      .clientInstallId = kInstall,
      .authIssuerSha256 = digestOf("issuer"),
      .z2AuthorizationProofSha256 = digestOf("proof"),
      .stepUpPolicy = "MFA_AAL2",
      .emailConfirmedAt = std::nullopt,
      .safetyHoldFromState = ZelvaneZ7OwnerKeyOperationState::reserved,
      .keyAuthorityRequest = canonicalRequest(originalBody()),
      .replayed = false,
  };
  return operation;
}

Json binding() {
  // Agrees with heldOperation() in each value the two share. The original digest is taken from
  // originalBody() with its default expiry, the same text the held request carries. The terminal
  // digest and the challenge id have no counterpart there.
  return Json{{"owner_id", kUser},
              {"operation_id", kOperation},
              {"idempotency_key", kIdempotency},
              {"device_id", kDevice},
              {"device_generation", 2},
              {"client_install_id", kInstall},
              {"original_body_sha256", digestOf(originalBody())},
              {"original_expires_at", kExpiresAt},
              {"terminal_request_id", kOperation},
              {"terminal_body_sha256", digestOf("terminal")},
              {"authorization_challenge_id", kChallenge},
              {"expected_revision", kRevision}};
}

// A completion whose payload repeats the binding after `editBinding`; then
// `edit` changes the whole answer.
Json completion(const std::function<void(Json& binding)>& editBinding = {},
                const std::function<void(Json& answer)>& edit = {}) {
  Json b = binding();
  // The edit is made before the payload is copied, so binding and payload still agree. A refusal
  // then comes from the check of the value itself and not from the comparison of the two.
  if (editBinding) editBinding(b);
  Json payload = b;
  // The payload is the twelve binding members plus five of its own, seventeen in all. The closing
  // time is set sixty seconds after the expiry, well inside the accepted range, so that the
  // boundary cases have to ask for their values.
  payload["version"] = "z7-onboarding-terminal-receipt-v1";
  payload["action"] = "complete_expired_onboarding";
  payload["outcome"] = "ABSENT";
  payload["closed_at"] = kExpiresAt + 60;
  payload["key_version"] = 3;
  Json answer{{"version", "z7-expired-onboarding-completion-v1"},
              {"state", "COMPLETED"},
              {"binding", b},
              {"receipt",
               {{"payload", payload}, {"payloadSha256", digestOf(writeJson(payload))}, {"signature", bytesOf(64, 7)}}},
              {"head_revision", 6},
              {"candidate_owner_key_id", kCandidate}};
  // Runs after the payload digest and the signature text were set, and neither is renewed. An edit
  // made here to the payload leaves the binding unchanged, which is how a case makes the two
  // differ.
  if (edit) edit(answer);
  return answer;
}

// Another value of the same type for one binding member.
Json otherValue(const std::string& key, const Json& value) {
  // Integers move up by one, for example a device generation from 2 to 3 or an expected revision
  // from 5 to 6, and so stay in their valid range. Digests are replaced by another real digest,
  // and whatever remains is an id. The result still passes the format checks, so only a comparison
  // can refuse it.
  if (value.is_number_integer()) return Json(value.get<std::int64_t>() + 1);
  if (key.find("sha256") != std::string::npos) return Json(digestOf("another"));
  return Json(kOther);
}

// Turns an action into a text that a table can compare: the message of its FormatException, or
// "accepted" when it returns. Any other exception type passes through and fails the test, so it
// cannot be taken for an expected refusal.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "accepted";
}

// The shared harness with every expired-onboarding call answered `status`
// and `answer` (or the raw `rawAnswer` text).
struct Harness : ApiTestHarness {
  Harness() {
    // The pattern takes any user and any tail, for both methods, so a wrong path still gets an
    // answer. The tests therefore have to assert the method and the target themselves.
    for (const char* method : {"GET", "POST"}) {
      // The handler captures `this` and reads the members when a request arrives. A test can
      // change `answer` or `status` between two calls, but a harness must stay where it was built
      // and must not be copied.
      server.route(method, "/v1/users/[^/]+/key-authority/expired-onboarding/.*", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest&) {
                     // The raw text takes precedence over `answer`. It exists for bodies that a
                     // Json value cannot hold, such as an object with the same member twice.
                     if (rawAnswer) return LoopbackHttpResponse::text(status, *rawAnswer, "application/json");
                     return FakeAppServer::json(status, answer);
                   });
    }
  }
  const LoopbackHttpRequest& last() const { return lastRequest(); }

  Json authorize(std::optional<std::string> emailOtp, std::optional<std::string> stepUp = std::nullopt,
                 std::string userId = kUser) {
    // Waits for the coroutine to finish, so an exception thrown inside it surfaces here as an
    // ordinary one and messageOf or a catch block can see it. The signature is 64 equal bytes, a
    // value the expected body can spell out again.
    return runToCompletion(client.authorizeExpiredOnboarding(bytesOf(64, 1), kChallenge, std::move(emailOtp), kRevision,
                                                             kOperation, token, std::move(stepUp), std::move(userId)));
  }
  Json finalize(const Json& receipt, std::optional<std::string> stepUp = std::nullopt, std::string userId = kUser) {
    return runToCompletion(
        client.finalizeExpiredOnboarding(kChallenge, receipt, token, std::move(stepUp), std::move(userId)));
  }
  Json read(std::string operationId = kOperation, std::optional<std::string> stepUp = std::nullopt,
            std::string userId = kUser) {
    return runToCompletion(
        client.readExpiredOnboardingCompletion(std::move(operationId), token, std::move(stepUp), std::move(userId)));
  }

  // The defaults make each call succeed with an empty object, so a test sets only what it is
  // about.
  int status = 200;
  Json answer = Json::object();
  std::optional<std::string> rawAnswer;
};

// The calls below append their own tail to this: "authorizations", "finalize" or "operations/" and
// the operation id.
const std::string kBase = std::string("/v1/users/") + kUser + "/key-authority/expired-onboarding/";

// ---------------------------------------------------------------------------
// The completion record.

TEST(ZelvaneExpiredOnboardingCompletionTest, AValidCompletionKeepsWhatTheServerSent) {
  const Json answer = completion();
  const auto decoded = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer);
  EXPECT_EQ(decoded.binding(), answer.at("binding"));
  EXPECT_EQ(decoded.receipt(), answer.at("receipt"));
  EXPECT_EQ(decoded.headRevision(), 6);
  EXPECT_EQ(decoded.candidateOwnerKeyId(), kCandidate);
  // Also the proof that the shared test values fit together. If this fails, the refusal cases
  // below say little, since they start from the same completion.
  EXPECT_NO_THROW(decoded.requireOperation(kCandidate, heldOperation(), kUser));
}

// Each case starts from the valid completion and breaks one thing, so the message shows which
// check caught it. The numbered groups mark the kinds of checks; groups 4 and 9 are finished by
// the loops after the table, which add one or two cases for each key.
TEST(ZelvaneExpiredOnboardingCompletionTest, RefusesEveryBrokenCompletionWithItsMessage) {
  using Edit = std::function<void(Json&)>;
  struct Case {
    std::string name;
    Edit editBinding;  // applied to binding and payload alike
    Edit edit;         // applied to the whole answer afterwards
    std::string message;
  };
  // Three wrappers choose where an edit lands: `top` passes it the whole answer, `receipt` the
  // envelope and `payload` the object inside the envelope. All of them produce edits for the
  // second slot, so the binding stays valid.
  auto top = [](Edit edit) { return edit; };
  auto payload = [](Edit edit) { return Edit([edit](Json& j) { edit(j["receipt"]["payload"]); }); };
  auto receipt = [](Edit edit) { return Edit([edit](Json& j) { edit(j["receipt"]); }); };
  // An empty first slot leaves the binding alone. The integer cases mark both ends of the range: a
  // device generation must be at least 1 while an expected revision may be 0, and 2^53 - 1 passes
  // where 2^53 does not. A closing time equal to the original expiry passes and one second earlier
  // does not. The value 2^64 - 1 is also accepted as a closing time; it does not fit a signed
  // 64-bit integer, so the comparison has to cope with unsigned values.
  std::vector<Case> cases = {
      // 1. Exact key set.
      {"an extra member", {}, top([](Json& j) { j["replayed"] = false; }), kContract},
      {"no candidate owner key", {}, top([](Json& j) { j.erase("candidate_owner_key_id"); }), kContract},
      {"not an object", {}, top([](Json& j) { j = Json::array(); }), kContract},
      // 2. Version, state, head revision, object members.
      {"another version", {}, top([](Json& j) { j["version"] = "z7-expired-onboarding-completion-v2"; }), kInvalid},
      {"state ABANDONED", {}, top([](Json& j) { j["state"] = "ABANDONED"; }), kInvalid},
      {"head revision 0", {}, top([](Json& j) { j["head_revision"] = 0; }), kInvalid},
      {"head revision as text", {}, top([](Json& j) { j["head_revision"] = "6"; }), kInvalid},
      {"head revision 6.5", {}, top([](Json& j) { j["head_revision"] = 6.5; }), kInvalid},
      {"binding as text", {}, top([](Json& j) { j["binding"] = "x"; }), kInvalid},
      {"receipt as array", {}, top([](Json& j) { j["receipt"] = Json::array(); }), kInvalid},
      // 3. The twelve binding keys.
      {"binding with an extra key", [](Json& b) { b["extra"] = 1; }, {}, kContract},
      {"binding without expected_revision",
       {},
       top([](Json& j) { j["binding"].erase("expected_revision"); }),
       kContract},
      // 5. Digests.
      {"padded original digest",
       [](Json& b) { b["original_body_sha256"] = digestOf("original") + "="; },
       {},
       "original_body_sha256 must be canonical base64url without padding."},
      {"31-byte terminal digest",
       [](Json& b) { b["terminal_body_sha256"] = bytesOf(31, 1); },
       {},
       "terminal_body_sha256 must encode exactly 32 bytes."},
      {"numeric terminal digest",
       [](Json& b) { b["terminal_body_sha256"] = 7; },
       {},
       "terminal_body_sha256 must be canonical base64url without padding."},
      // 6. Integers.
      {"device generation 0", [](Json& b) { b["device_generation"] = 0; }, {}, kIntegers},
      {"original expiry 0", [](Json& b) { b["original_expires_at"] = 0; }, {}, kIntegers},
      {"expected revision -1", [](Json& b) { b["expected_revision"] = -1; }, {}, kIntegers},
      {"device generation 2^53", [](Json& b) { b["device_generation"] = 9007199254740992LL; }, {}, kIntegers},
      {"device generation as text", [](Json& b) { b["device_generation"] = "2"; }, {}, kIntegers},
      {"device generation 2.0", [](Json& b) { b["device_generation"] = 2.0; }, {}, kIntegers},
      {"expected revision 0", [](Json& b) { b["expected_revision"] = 0; }, {}, "accepted"},
      {"expected revision 2^53 - 1", [](Json& b) { b["expected_revision"] = 9007199254740991LL; }, {}, "accepted"},
      // 7. The receipt envelope.
      {"receipt with an extra key", {}, receipt([](Json& r) { r["key_version"] = 3; }), kPayloadInvalid},
      {"receipt without signature", {}, receipt([](Json& r) { r.erase("signature"); }), kPayloadInvalid},
      {"numeric payload digest", {}, receipt([](Json& r) { r["payloadSha256"] = 1; }), kPayloadInvalid},
      {"null signature", {}, receipt([](Json& r) { r["signature"] = nullptr; }), kPayloadInvalid},
      {"33-byte payload digest",
       {},
       receipt([](Json& r) { r["payloadSha256"] = bytesOf(33, 1); }),
       "payloadSha256 must encode exactly 32 bytes."},
      {"63-byte signature",
       {},
       receipt([](Json& r) { r["signature"] = bytesOf(63, 1); }),
       "signature must encode exactly 64 bytes."},
      {"padded signature",
       {},
       receipt([](Json& r) { r["signature"] = bytesOf(64, 1) + "=="; }),
       "signature must be canonical base64url without padding."},
      {"payload as text", {}, receipt([](Json& r) { r["payload"] = "x"; }), kPayloadInvalid},
      // 8. The payload key set.
      {"payload with an extra key", {}, payload([](Json& p) { p["extra"] = 1; }), kContract},
      {"payload without closed_at", {}, payload([](Json& p) { p.erase("closed_at"); }), kContract},
      // 9. What the payload says.
      {"payload of another version",
       {},
       payload([](Json& p) { p["version"] = "z7-onboarding-abandonment-receipt-v1"; }),
       kNotBound},
      {"payload of another action",
       {},
       payload([](Json& p) { p["action"] = "abandon_onboarding_candidate"; }),
       kNotBound},
      {"outcome CANDIDATE_REVOKED", {}, payload([](Json& p) { p["outcome"] = "CANDIDATE_REVOKED"; }), kNotBound},
      {"outcome EXPIRED_PREPARED", {}, payload([](Json& p) { p["outcome"] = "EXPIRED_PREPARED"; }), "accepted"},
      {"key version 0", {}, payload([](Json& p) { p["key_version"] = 0; }), kNotBound},
      {"key version as text", {}, payload([](Json& p) { p["key_version"] = "3"; }), kNotBound},
      {"closed one second before the original expiry",
       {},
       payload([](Json& p) { p["closed_at"] = kExpiresAt - 1; }),
       kNotBound},
      {"closed at the original expiry", {}, payload([](Json& p) { p["closed_at"] = kExpiresAt; }), "accepted"},
      {"closed at -1", {}, payload([](Json& p) { p["closed_at"] = -1; }), kNotBound},
      {"closed at as text", {}, payload([](Json& p) { p["closed_at"] = "1714557660"; }), kNotBound},
      {"closed at 2^64 - 1",
       {},
       payload([](Json& p) { p["closed_at"] = std::uint64_t(18446744073709551615ULL); }),
       "accepted"},
      // 10. Candidate owner key id.
      {"candidate in upper case",
       {},
       top([](Json& j) { j["candidate_owner_key_id"] = "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E"; }),
       "candidate_owner_key_id must be a canonical lowercase UUID."},
      {"numeric candidate",
       {},
       top([](Json& j) { j["candidate_owner_key_id"] = 7; }),
       "candidate_owner_key_id must be a canonical lowercase UUID."},
  };
  // 4. Every identifier, as an upper-case text and as a number.
  for (const std::string& key : kIdentifierKeys) {
    // The expected message is built from the key, so a decoder that checked the wrong member, or
    // named it wrongly, fails its case.
    const std::string message = key + " must be a canonical lowercase UUID.";
    // The edit goes through the binding slot and so changes the payload alike. The message has to
    // be the one for the identifier and not the one for a payload that differs.
    cases.push_back(
        {key + " in upper case", [key](Json& b) { b[key] = "3A4B5C6D-7E8F-4A0B-9C1D-2E3F4A5B6C7D"; }, {}, message});
    cases.push_back({key + " as a number", [key](Json& b) { b[key] = 1; }, {}, message});
  }
  // 9. A payload that differs from the binding in any one key.
  for (const std::string& key : kBindingKeys) {
    // Only the payload is changed and its value stays well formed, so each of these twelve cases
    // can fail only where payload and binding are compared. A key missing from that comparison
    // would come out as "accepted" here.
    cases.push_back(
        {"payload with another " + key, {}, payload([key](Json& p) { p[key] = otherValue(key, p[key]); }), kNotBound});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built outside messageOf, so an exception from the test's own edits fails the test and is not
    // mistaken for the decoder's refusal.
    const Json answer = completion(c.editBinding, c.edit);
    EXPECT_EQ(messageOf([&] { ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer); }), c.message);
  }
}

TEST(ZelvaneExpiredOnboardingCompletionTest, RequireOperationRefusesACompletionOfAnythingElse) {
  struct Case {
    // The defaults describe a matching call that is expected to fail, so a case names only what it
    // changes. A case that should pass has to set its message to "accepted".
    std::string name;
    std::function<void(Json& binding)> editBinding = {};
    std::function<void(ZelvaneZ7OwnerKeyOperation& held)> editHeld = {};
    std::string candidate = kCandidate;
    std::string userId = kUser;
    std::string message = kHeldMismatch;
  };
  // The first case changes nothing and is the control for the others. The altered request bodies
  // change the digest along with the expiry: with an expiry of 1714557601, neither value equals
  // what the binding carries. The last two cases set the held revision to 4 against 5 and the held
  // device generation to 3 against 2.
  std::vector<Case> cases = {
      {.name = "the held operation", .message = "accepted"},
      {.name = "another user", .userId = kOther},
      {.name = "another expected candidate", .candidate = kOther},
      {.name = "held request expiring later",
       .editHeld =
           [](ZelvaneZ7OwnerKeyOperation& h) {
             h.keyAuthorityRequest = canonicalRequest(originalBody(kExpiresAt + 1));
           }},
      {.name = "held request expiry as text",
       .editHeld =
           [](ZelvaneZ7OwnerKeyOperation& h) { h.keyAuthorityRequest = canonicalRequest(originalBody("1714557600")); }},
      {.name = "held request without an expiry",
       .editHeld =
           [](ZelvaneZ7OwnerKeyOperation& h) { h.keyAuthorityRequest = canonicalRequest(R"({"version":"x"})"); }},
      {.name = "held operation at another revision", .editHeld = [](ZelvaneZ7OwnerKeyOperation& h) { h.revision = 4; }},
      {.name = "held device at another generation",
       .editHeld = [](ZelvaneZ7OwnerKeyOperation& h) { h.deviceGeneration = 3; }},
  };
  // Any one binding member of another value; the payload repeats it, so the
  // completion still decodes. "terminal_request_id" alone is enough.
  for (const std::string& key : kBindingKeys) {
    // Leaves ten of the twelve keys for this loop. The two skipped ones are tested after it with
    // the opposite expectation.
    if (key == "authorization_challenge_id" || key == "terminal_body_sha256") continue;  // not the held operation's
    cases.push_back(
        {.name = "binding with another " + key, .editBinding = [key](Json& b) { b[key] = otherValue(key, b[key]); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding stays outside messageOf on purpose. If a changed binding no longer decoded, the
    // exception would fail the test here and could not pass for the mismatch that requireOperation
    // is meant to report.
    const auto decoded = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completion(c.editBinding));
    ZelvaneZ7OwnerKeyOperation held = heldOperation();
    // The held operation is built anew for each case, so an edit does not reach the next one. The
    // test for an empty function is needed because calling an empty std::function throws.
    if (c.editHeld) c.editHeld(held);
    EXPECT_EQ(messageOf([&] { decoded.requireOperation(c.candidate, held, c.userId); }), c.message);
  }
  // The challenge id and the terminal digest are not the held operation's: another value passes.
  for (const char* key : {"authorization_challenge_id", "terminal_body_sha256"}) {
    SCOPED_TRACE(key);
    const auto decoded = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(
        completion([key](Json& b) { b[key] = otherValue(key, b[key]); }));
    EXPECT_NO_THROW(decoded.requireOperation(kCandidate, heldOperation(), kUser));
  }
}

TEST(ZelvaneExpiredOnboardingCompletionTest, TheSignalCarriesTheCompletionAndNoValues) {
  const Json answer = completion();
  try {
    // Thrown as the concrete type and caught by its base class, the way a general handler would
    // meet it; the completion has to survive that path.
    throw ZelvaneZ7ExpiredOnboardingCompleted(ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer));
  } catch (const ZelvaneException& e) {
    const auto* signal = dynamic_cast<const ZelvaneZ7ExpiredOnboardingCompleted*>(&e);
    // Has to be an ASSERT: the lines below read through the pointer, so the test must stop here if
    // the cast gave null.
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->completion().receipt(), answer.at("receipt"));
    EXPECT_EQ(signal->completion().headRevision(), 6);
    // The text form is the bare type name. Ids, digests and the receipt stay out of whatever
    // prints the exception.
    EXPECT_EQ(e.text(), "ZelvaneZ7ExpiredOnboardingCompleted");
  }
}

// ---------------------------------------------------------------------------
// The calls.

TEST(ZelvaneExpiredOnboardingEndpointsTest, EveryCallAsTheServerReceivesIt) {
  // One harness serves the whole sequence, and last() refers to the newest request, so the
  // assertions about a call have to come before the next call is made.
  Harness h;
  // Authorization: body in order, the code exactly as given, step-up header; the answer as it came.
  h.answer = Json{{"version", "z7-expired-onboarding-authorization-v1"}, {"unchecked", true}};
  // The spaces around the code are deliberate: this call sends it untouched, unlike the heartbeat
  // prepare request, which trims its code.
  const Json authorization = h.authorize(std::string(" 123456 "), std::string(kStepUp));
  EXPECT_TRUE(h.lastRecord().proofVerified);
  EXPECT_EQ(h.last().method, "POST");
  EXPECT_EQ(h.last().target, kBase + "authorizations");
  EXPECT_EQ(h.last().header("authorization"), "Bearer " + h.token);
  EXPECT_EQ(h.last().header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUp);
  // Comparing the whole text fixes the order of the members as well as their values, and shows the
  // revision going out as the number 5 and not as a string.
  EXPECT_EQ(textOf(h.last().body),
            std::string(R"({"operation_id":")") + kOperation + R"(","expected_revision":5,"challenge_id":")" +
                kChallenge + R"(","authorization_signature":")" + bytesOf(64, 1) + R"(","email_otp":" 123456 "})");
  // The answer has a member that no record knows. It comes back unchanged because these calls
  // leave decoding to their caller.
  EXPECT_EQ(authorization, h.answer);

  // No code gives null; no step-up token, no header.
  h.authorize(std::nullopt);
  EXPECT_TRUE(h.lastRecord().proofVerified);
  // Takes everything from the key to the end of the body, so it also shows that email_otp is the
  // last member.
  EXPECT_EQ(textOf(h.last().body).substr(textOf(h.last().body).find("\"email_otp\"")), R"("email_otp":null})");
  EXPECT_FALSE(h.last().header("x-zelvane-supabase-step-up-authorization"));

  // Finalize: the receipt forwarded as given; the answer decodes and matches the held operation.
  const Json stored = completion();
  // The same answer serves the finalize call and the two reads that follow, which is what allows
  // the completions to be compared at the end.
  h.answer = stored;
  const Json kaReceipt = stored.at("receipt");
  const Json finalized = h.finalize(kaReceipt, std::string(kStepUp));
  EXPECT_TRUE(h.lastRecord().proofVerified);
  EXPECT_EQ(h.last().method, "POST");
  EXPECT_EQ(h.last().target, kBase + "finalize");
  EXPECT_EQ(h.last().header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUp);
  // The receipt has to appear in the body exactly as writeJson gives it, so a reordered or dropped
  // member on the way out would show here.
  EXPECT_EQ(textOf(h.last().body), std::string(R"({"authorization_challenge_id":")") + kChallenge + R"(","receipt":)" +
                                       writeJson(kaReceipt) + "}");
  const auto fromFinalize = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(finalized);
  // Goes through the steps a caller takes after finalizing: decode the answer, match it with the
  // held operation, then compare the stored receipt with the one handed in.
  EXPECT_NO_THROW(fromFinalize.requireOperation(kCandidate, heldOperation(), kUser));
  EXPECT_TRUE(z7ExpiredOnboardingValuesEqual(fromFinalize.receipt(), kaReceipt));

  // Read back: GET with no body; the same completion.
  const Json readBack = h.read();
  EXPECT_TRUE(h.lastRecord().proofVerified);
  EXPECT_EQ(h.last().method, "GET");
  EXPECT_EQ(h.last().target, kBase + "operations/" + kOperation);
  EXPECT_TRUE(h.last().body.empty());
  // This read was made without a token, so the header sent with the finalize call must not linger.
  // The read at the end of the test passes a token and expects the header again.
  EXPECT_FALSE(h.last().header("x-zelvane-supabase-step-up-authorization"));
  const auto fromRead = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(readBack);
  EXPECT_EQ(fromRead.binding(), fromFinalize.binding());
  EXPECT_EQ(fromRead.receipt(), fromFinalize.receipt());
  EXPECT_EQ(fromRead.headRevision(), fromFinalize.headRevision());
  h.read(kOperation, std::string(kStepUp));
  EXPECT_EQ(h.last().header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUp);
}

TEST(ZelvaneExpiredOnboardingEndpointsTest, AnAnswerWithADuplicateMemberIsRefused) {
  Harness h;
  std::string text = writeJson(completion());
  // Position 1 is just after the opening brace, so the text starts with "state":"ABANDONED" and
  // still has "state":"COMPLETED" further on. A reader that kept the last of two equal members
  // would see a valid completion, which is why the parser itself has to refuse the text.
  text.insert(1, R"("state":"ABANDONED",)");  // a second "state"
  h.rawAnswer = text;
  // The message is the client's parse error and not one of the decoder's, so the answer is stopped
  // before a caller could decode it. Both the GET and the POST path are tried.
  EXPECT_EQ(messageOf([&] { h.read(); }), "API response is not valid JSON");
  EXPECT_EQ(messageOf([&] { h.finalize(completion().at("receipt")); }), "API response is not valid JSON");
}

TEST(ZelvaneExpiredOnboardingEndpointsTest, StatusesOtherThan200AreApiExceptions) {
  enum class Call { authorize, finalize, read };
  struct Case {
    const char* name;
    Call call;
    int status;
    std::string path;
  };
  // Each call has a 201 case beside its error statuses: a success code other than 200 has to be
  // refused like an error.
  const Case cases[] = {
      {"authorize 201", Call::authorize, 201, "authorizations"},
      {"authorize 409", Call::authorize, 409, "authorizations"},
      {"finalize 201", Call::finalize, 201, "finalize"},
      {"finalize 422", Call::finalize, 422, "finalize"},
      {"read 201", Call::read, 201, std::string("operations/") + kOperation},
      {"read 404", Call::read, 404, std::string("operations/") + kOperation},
      {"read 500", Call::read, 500, std::string("operations/") + kOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so the check of the last record at the end of the loop cannot
    // be met by a request from an earlier case.
    Harness h;
    h.status = c.status;
    h.answer = Json{{"error", "refused"}};
    try {
      switch (c.call) {
        case Call::authorize:
          h.authorize(std::nullopt);
          break;
        case Call::finalize:
          h.finalize(completion().at("receipt"));
          break;
        case Call::read:
          h.read();
          break;
      }
      // Reached only when the call returned normally. An exception of another type is not caught
      // below and fails the test by itself.
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.statusCode(), c.status);
      // The text comes from the answer's "error" member. The path is searched for the tail only,
      // so the test does not depend on how the exception words the rest.
      EXPECT_EQ(e.message(), "refused");
      EXPECT_NE(e.path().find(c.path), std::string::npos) << e.path();
    }
    // Shows that the request did reach the server with a verified proof, so the exception came
    // from the status and not from a check made before sending.
    EXPECT_TRUE(h.lastRecord().proofVerified);
  }
}

TEST(ZelvaneExpiredOnboardingEndpointsTest, PathIdsThatAreNotCanonicalUuidsAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> call;
    std::string message;
  };
  // The ids differ from the valid ones in one respect at a time, and each case spoils one id while
  // the other keeps its valid default, so the message has to name the right parameter.
  const std::string userMessage = "userId must be a canonical lowercase UUID.";
  const std::string operationMessage = "operationId must be a canonical lowercase UUID.";
  // This is kUser in upper case: the same UUID value, refused for its form alone.
  const char* upperUser = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F";
  // The cases cover path separators, an added query, an empty text and upper case. Finalize is
  // given an empty object as its receipt, which does not matter because the id check throws first.
  const Case cases[] = {
      {"authorize for a path-like user", [](Harness& h) { h.authorize(std::nullopt, std::nullopt, "../x"); },
       userMessage},
      {"authorize for an upper-case user", [&](Harness& h) { h.authorize(std::nullopt, std::nullopt, upperUser); },
       userMessage},
      {"finalize for an empty user", [](Harness& h) { h.finalize(Json::object(), std::nullopt, ""); }, userMessage},
      {"finalize for a user with a query",
       [](Harness& h) { h.finalize(Json::object(), std::nullopt, std::string(kUser) + "?a=1"); }, userMessage},
      {"read for a path-like user", [](Harness& h) { h.read(kOperation, std::nullopt, "a/b"); }, userMessage},
      {"read an operation with a slash", [](Harness& h) { h.read("a/../b"); }, operationMessage},
      {"read an upper-case operation", [](Harness& h) { h.read("3A4B5C6D-7E8F-4A0B-9C1D-2E3F4A5B6C7D"); },
       operationMessage},
      {"read an empty operation", [](Harness& h) { h.read(""); }, operationMessage},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record count is taken before each call and compared after it. The message alone would
    // not show that nothing was sent, since an exception can also follow a request that went out.
    const std::size_t seen = h.server.records().size();
    EXPECT_EQ(messageOf([&] { c.call(h); }), c.message);
    EXPECT_EQ(h.server.records().size(), seen);
  }
}

}  // namespace
}  // namespace zelvane
