// The terminal completion's checks: the held-onboarding authority and the
// mount's preconditions, the fresh-context match of a replay, its receipt and
// "committed_at", and the expired-onboarding authorization, commit and
// read-back checks.
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"
#include "tests/support/onboarding/z7_onboarding_resume_fixtures.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;

// Turns the outcome of an action into text, so a table row can hold success and refusal in one
// string: "ok" when the action returns, otherwise the what() of the ZelvaneException, class name
// included. An exception outside that family passes through and fails the test. An EXPECT inside
// the action records its own failure and does not change the returned text.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  }
}

// what() puts the class name before the message, so comparing with this prefix checks the
// exception type along with the text. A refusal with the right words but thrown as another class
// would not match.
std::string format(const char* message) { return std::string("FormatException: ") + message; }
std::string configuration(const char* message) { return std::string("ZelvaneApiConfigurationException: ") + message; }

// ----- the held-onboarding authority and the mount's preconditions -----

ZelvaneZ7RuntimeReadback heldReadback() {
  // The passing baseline for the terminal mount. Tests copy it and break one condition at a time,
  // so it has to meet the whole hold authority by itself. The legacy flags and the current owner
  // key keep their defaults, which stand for "none present".
  ZelvaneZ7RuntimeReadback r;
  r.runtimeState = ZelvaneZ7RuntimeState::ready;
  r.protocolReady = true;
  r.accountState = ZelvaneZ7AccountState::safetyHold;
  r.currentGeneration = 0;
  // The values are positional. The 1 after the state is the revision, the lowest the authority
  // accepts, and the closing id is the same one the commit checks below pass as
  // candidateOwnerKeyId.
  r.activeOperation = ZelvaneZ7ActiveOperation{F::kOperation,
                                               F::kIdempotencyKey,
                                               ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
                                               ZelvaneZ7OwnerKeyOperationState::safetyHold,
                                               1,
                                               "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a"};
  return r;
}

// Starts from a readback that mounts and changes one fact per row, so a refusal can only come from
// that fact. The revision rows mark the border: 0 is refused, the baseline's 1 and a later 5
// mount. A runtime in safetyHold is refused as well, because the hold has to sit on the account
// and the operation while the runtime itself is ready.
TEST(Z7TerminalCompletionMount, OnlyAHeldFirstOnboardingMounts) {
  struct Row {
    const char* name;
    // The rows pass generic lambdas; storing them under this fixed signature is what makes auto& a
    // ZelvaneZ7RuntimeReadback&.
    std::function<void(ZelvaneZ7RuntimeReadback&)> change;
    bool mounts;
  };
  const std::vector<Row> rows = {
      {"held first onboarding", [](auto&) {}, true},
      {"held at revision 5", [](auto& r) { r.activeOperation->revision = 5; }, true},
      {"revision 0", [](auto& r) { r.activeOperation->revision = 0; }, false},
      {"runtime not ready", [](auto& r) { r.runtimeState = ZelvaneZ7RuntimeState::safetyHold; }, false},
      {"protocol not ready", [](auto& r) { r.protocolReady = false; }, false},
      {"account current", [](auto& r) { r.accountState = ZelvaneZ7AccountState::current; }, false},
      {"legacy crypto material", [](auto& r) { r.legacyCryptoMaterialPresent = true; }, false},
      {"legacy release material", [](auto& r) { r.legacyReleaseMaterialPresent = true; }, false},
      {"current generation 1", [](auto& r) { r.currentGeneration = 1; }, false},
      {"a current owner key", [](auto& r) { r.currentOwnerKeyId = "z7.kowner.v1.x"; }, false},
      {"no active operation", [](auto& r) { r.activeOperation.reset(); }, false},
      {"password re-key",
       [](auto& r) { r.activeOperation->purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; }, false},
      {"operation not held",
       [](auto& r) { r.activeOperation->state = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared; },
       false},
  };
  for (const auto& row : rows) {
    // The refusals share one message, so the row name in the trace is the only sign of which
    // condition failed.
    SCOPED_TRACE(row.name);
    // A new baseline per row keeps one row's change from reaching the next. With a shared
    // readback, "revision 0" would make the rows after it fail for the wrong reason.
    auto readback = heldReadback();
    row.change(readback);
    EXPECT_EQ(errorOf([&] { requireZ7TerminalOnboardingHoldAuthority(readback); }),
              row.mounts ? "ok" : configuration(kZ7TerminalHoldAuthorityUnavailable));
  }
}

// The session and the installed signing key are both built from these ids. Device, generation 2
// and session have to agree on both sides, or the session-bound key check refuses before the
// endpoint is looked at.
constexpr char kDevice[] = "3d000000-0000-4000-8000-000000000002";
constexpr char kInstall[] = "3d000000-0000-4000-8000-000000000003";
constexpr char kSession[] = "3d000000-0000-4000-8000-000000000004";
constexpr char kEndpoint[] = "https://ka.zelvane.test/functions/v1/key-authority";

// Proves the order of the checks, not just their presence. A failing row also lacks what the later
// checks need: "no pin" has neither a bound key nor a usable endpoint, yet has to report the pin.
// Swapping two checks in the mount would bring up another message in at least one row.
TEST(Z7TerminalCompletionMount, TheMountChecksRunInOrderWithTheTerminalKeyMessage) {
  // The receipt key is new in each run, so the pin and the readback's JWK both have to be derived
  // from it; a constant thumbprint could not match.
  SystemSecureRandom system;
  const P256PublicKey key = P256PrivateKey::generate(system).publicKey();
  // JWK coordinates are base64url without padding. A P-256 coordinate has 32 bytes and so becomes
  // 43 characters; padded text would not be a valid JWK value.
  const Json jwk{{"alg", "ES256"},
                 {"crv", "P-256"},
                 {"kty", "EC"},
                 {"use", "sig"},
                 {"x", base64UrlEncodeUnpadded(key.x())},
                 {"y", base64UrlEncodeUnpadded(key.y())}};
  // A pin reads "version:thumbprint". The 2 has to equal the receiptVerificationKeyVersion given
  // to the readback below, because the pin is looked up for that version of the key.
  const std::string pins = "2:" + api::z7P256PublicJwkThumbprint(jwk);
  const ZelvaneRuntimeSession session(F::kUser, kSession, kDevice, 2, "zelvane-api", "token",
                                      UtcInstant::fromSeconds(1772370000), UtcInstant::fromSeconds(1772370000));
  struct Row {
    const char* name;
    // The three flags and the endpoint stand in the order in which the mount checks them, so a row
    // can be read from left to right up to its first false.
    bool held;
    bool pinned;
    bool bound;
    std::string endpoint;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"all present", true, true, true, kEndpoint, "ok"},
      {"not held, nothing else either", false, false, false, "", configuration(kZ7TerminalHoldAuthorityUnavailable)},
      {"no pin", true, false, false, "", configuration(kZ7ReceiptPinUnavailable)},
      {"no bound key", true, true, false, "", configuration(kZ7TerminalRetrySessionKeyRequired)},
      {"bad endpoint", true, true, true, "ka.zelvane.test?x=1", configuration(kZ7KeyAuthorityEndpointUnavailable)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VirtualScheduler scheduler;
    auto keys = std::make_shared<FakeDeviceSigningKeyStore>();
    // Without this call the store holds no key for the session, which is how the "no bound key"
    // row reaches the terminal mount's own device-key message.
    if (row.bound) keys->installBoundKey(F::kUser, Bytes(32, 0x44), kDevice, 2, kSession, kInstall);
    auto readback = heldReadback();
    // Generation 1 means that an owner key generation already exists, so this is no longer a first
    // onboarding. One changed field is enough to lose the hold authority.
    if (!row.held) readback.currentGeneration = 1;
    readback.receiptVerificationPublicJwk = jwk;
    readback.receiptVerificationKeyVersion = 2;
    // The pins are parsed outside errorOf, so a throw here would break the test instead of
    // counting as the row's outcome. The refusal of the unpinned row therefore has to come from
    // the mount's check.
    const auto pinSet = Z7ReceiptVerificationPins::parse(row.pinned ? pins : "");
    EXPECT_EQ(errorOf([&] {
                const auto found = scheduler.runTaskUntilIdle(
                    requireZ7TerminalCompletionMountPreconditions(readback, session, keys, pinSet, row.endpoint));
                // Reached only when the preconditions pass. The endpoint comes back as it was
                // given, and the key version is the one the readback named.
                EXPECT_EQ(found.endpoint, kEndpoint);
                EXPECT_EQ(found.receiptVerificationKeyVersion, 2);
              }),
              row.outcome);
  }
}

// ----- the replay of a pending hold -----

KeyAuthorityLifecycleContext pendingContext() {
  // The owner is F::kUser because the match also compares the pending context with the user id
  // passed in. The e-mail time stays unset, which goes with the mfaAal2 policy; a row below gives
  // the fresh side another policy together with a time.
  KeyAuthorityLifecycleContext c;
  c.operationId = F::kOperation;
  c.idempotencyKey = F::kIdempotencyKey;
  c.ownerId = F::kUser;
  c.deviceId = F::kDevice;
  c.deviceGeneration = 2;
  c.clientInstallId = F::kClientInstall;
  c.authorityGeneration = 0;
  c.releaseGeneration = 1;
  c.z7IntentSha256 = F::digest("z7-intent");
  c.authorityBindingSha256 = F::digest("authority-binding");
  c.stepUpPolicy = KeyAuthorityStepUpPolicy::mfaAal2;
  return c;
}

// Separates what identifies the request from what belongs to the fresh authorization. Operation,
// device, generations and digests have to be equal, while the step-up may differ, since the user
// authorizes again and may do so by another method than when the hold was registered.
TEST(Z7TerminalRetry, TheFreshContextMustNameThePendingRequestButMayCarryItsOwnStepUp) {
  struct Row {
    const char* name;
    // Both contexts are passed because one row has to change them together. With the other owner
    // on both sides the two contexts agree, so only the comparison with the user id can refuse.
    // The "owner" row covers the opposite case, where just the fresh side differs.
    std::function<void(KeyAuthorityLifecycleContext& fresh, KeyAuthorityLifecycleContext& pending)> change;
    bool matches;
  };
  const std::string other = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  const std::vector<Row> rows = {
      {"same", [](auto&, auto&) {}, true},
      {"other step-up policy and e-mail time",
       [](auto& f, auto&) {
         f.stepUpPolicy = KeyAuthorityStepUpPolicy::deviceEmailRecent;
         f.emailConfirmedAt = UtcInstant::fromSeconds(1714557000);
       },
       true},
      {"pending of another owner",
       [other](auto& f, auto& p) {
         f.ownerId = other;
         p.ownerId = other;
       },
       false},
      {"operation", [other](auto& f, auto&) { f.operationId = other; }, false},
      {"idempotency key", [other](auto& f, auto&) { f.idempotencyKey = other; }, false},
      {"owner", [other](auto& f, auto&) { f.ownerId = other; }, false},
      {"device", [other](auto& f, auto&) { f.deviceId = other; }, false},
      {"device generation", [](auto& f, auto&) { f.deviceGeneration = 3; }, false},
      {"install", [other](auto& f, auto&) { f.clientInstallId = other; }, false},
      {"authority generation", [](auto& f, auto&) { f.authorityGeneration = 1; }, false},
      {"release generation", [](auto& f, auto&) { f.releaseGeneration = 2; }, false},
      {"intent", [](auto& f, auto&) { f.z7IntentSha256 = F::digest("x"); }, false},
      {"authority binding", [](auto& f, auto&) { f.authorityBindingSha256 = F::digest("x"); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both sides come from the same builder and are equal until the row changes them, so a
    // mismatch is the row's doing.
    auto fresh = pendingContext();
    auto pending = pendingContext();
    row.change(fresh, pending);
    EXPECT_EQ(errorOf([&] { requireZ7TerminalRetryContextMatch(fresh, pending, F::kUser); }),
              row.matches ? "ok" : format(kZ7FreshTerminalAuthorizationMismatch));
  }
}

KeyAuthorityLifecycleReceipt holdReceipt() {
  // The receipt a replay should bring back. Its operation, idempotency key and owner repeat those
  // of pendingContext(), which is what the receipt check compares; the digest, signature and key
  // version are there for the result, which hands them on.
  KeyAuthorityLifecycleReceipt r;
  r.action = KeyAuthorityLifecycleAction::putCandidateOnSafetyHold;
  r.operationId = F::kOperation;
  r.idempotencyKey = F::kIdempotencyKey;
  r.ownerId = F::kUser;
  r.receiptId = F::kReceipt;
  r.state = "SAFETY_HOLD";
  r.receiptPayload = Json{{"committed_at", "2024-05-01T10:02:00.000000Z"}};
  r.receiptPayloadSha256 = F::digest("hold-receipt");
  r.receiptSignature = F::bytesOf(64, 0x6b);
  r.receiptSigningKeyVersion = 2;
  return r;
}

// Action and state are changed in separate rows, so neither can stand in for the other: a receipt
// in SAFETY_HOLD for another action is refused, and so is the right action with the state
// KA_ACTIVATED.
TEST(Z7TerminalRetry, TheReceiptMustBeTheHoldOfThePendingOperation) {
  struct Row {
    const char* name;
    std::function<void(KeyAuthorityLifecycleReceipt&)> change;
    bool matches;
  };
  const std::string other = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  const std::vector<Row> rows = {
      {"the hold", [](auto&) {}, true},
      {"other operation", [other](auto& r) { r.operationId = other; }, false},
      {"other idempotency key", [other](auto& r) { r.idempotencyKey = other; }, false},
      {"other owner", [other](auto& r) { r.ownerId = other; }, false},
      {"other action", [](auto& r) { r.action = KeyAuthorityLifecycleAction::activateCandidate; }, false},
      {"other state", [](auto& r) { r.state = "KA_ACTIVATED"; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto receipt = holdReceipt();
    row.change(receipt);
    EXPECT_EQ(errorOf([&] { requireZ7TerminalRetryReceipt(receipt, pendingContext(), F::kUser); }),
              row.matches ? "ok" : format(kZ7TerminalRetryReceiptMismatch));
  }
}

// The accepted rows describe nearly the same moment. 12:02 at +02:00 is 10:02 UTC, equal to the
// "Z" row, and the last accepted row lies one microsecond later, which would be lost if the time
// were rounded to milliseconds. A text without a zone is refused rather than read as local time or
// UTC.
TEST(Z7TerminalRetry, CommittedAtNeedsAZoneDesignatorAndIsTakenAsUtc) {
  struct Row {
    const char* name;
    Json payload;
    // nullopt marks a row that has to be refused; a value is the expected UTC instant in
    // microseconds.
    std::optional<std::int64_t> micros;
  };
  // 1714557720 is 10:02:00 UTC in epoch seconds, and the product is 1714557720000000 microseconds.
  // The LL suffix has the multiplication done in 64 bits, since the result is far beyond 32. The
  // number row below uses the same count of seconds and is still refused, because the member has
  // to be text.
  const std::int64_t at = 1714557720LL * 1000000;
  const std::vector<Row> rows = {
      {"Z", Json{{"committed_at", "2024-05-01T10:02:00.000000Z"}}, at},
      {"two hours ahead", Json{{"committed_at", "2024-05-01T12:02:00+02:00"}}, at},
      {"microseconds", Json{{"committed_at", "2024-05-01T10:02:00.000001Z"}}, at + 1},
      {"no zone", Json{{"committed_at", "2024-05-01T10:02:00.000000"}}, std::nullopt},
      {"date only", Json{{"committed_at", "2024-05-01"}}, std::nullopt},
      {"not a date", Json{{"committed_at", "yesterday"}}, std::nullopt},
      {"a number", Json{{"committed_at", 1714557720}}, std::nullopt},
      {"missing", Json{{"receipt_id", F::kReceipt}}, std::nullopt},
      {"null", Json{{"committed_at", nullptr}}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.micros) {
      EXPECT_EQ(z7TerminalRetryCommittedAt(row.payload).microsecondsSinceEpoch(), *row.micros);
    } else {
      EXPECT_EQ(errorOf([&] { z7TerminalRetryCommittedAt(row.payload); }), format(kZ7TerminalRetryTimestampInvalid));
    }
  }
}

// Body and evidence digests come from the request, while the receipt supplies its id, payload
// digest, signature, key version and time. None of them is computed again here, so the caller has
// to check the receipt before it asks for a result.
TEST(Z7TerminalRetry, TheResultNamesTheRequestAndTheReceipt) {
  KeyAuthorityPendingSafetyHoldReplayRequest request;
  request.bodySha256 = F::digest("hold-body");
  request.evidenceSha256 = F::digest("evidence");
  auto receipt = holdReceipt();
  // Only the payload is replaced, and the expected payload digest remains that of holdReceipt():
  // the result copies receiptPayloadSha256 and does not hash the payload. The half second at
  // +02:00 becomes 10:02:00 UTC plus 500000 microseconds.
  receipt.receiptPayload = Json{{"committed_at", "2024-05-01T12:02:00.5+02:00"}};
  const auto result = z7TerminalOnboardingSafetyHoldCompletionResult(F::kTransitionRequest, request, receipt);
  const Z7TerminalOnboardingSafetyHoldCompletionResult expected{
      F::kTransitionRequest,
      F::digest("hold-body"),
      F::digest("evidence"),
      F::kReceipt,
      F::digest("hold-receipt"),
      F::bytesOf(64, 0x6b),
      2,
      UtcInstant::fromMicroseconds(1714557720LL * 1000000 + 500000)};
  EXPECT_EQ(result, expected);
}

// ----- the expired onboarding -----

namespace rf = test::z7_resume_fixtures;
using rf::kExpiresAt;
using rf::kTerminalChallenge;

// The hold from RESERVED at revision 1 whose completion is authorized.
ZelvaneZ7OwnerKeyOperation heldOperation() {
  // Goes through the real parser, so the fixture has to be a valid operation. The checks compare
  // an authorization's binding with this object.
  return ZelvaneZ7OwnerKeyOperation::fromJson(rf::heldOperation("RESERVED", 1));
}

// The 1 matches the revision given to rf::heldOperation above. The binding's expected_revision has
// to name that revision, and the row that sets it to 2 is refused.
Json binding() { return rf::binding(1); }

Json authorization() {
  // These are the three members the answer may have, no more and no fewer. Tests change a copy, in
  // the envelope or inside the binding, to reach the two kinds of refusal.
  return Json{{"version", "z7-expired-onboarding-authorization-v1"},
              {"binding", binding()},
              {"key_authority_request", F::keyAuthorityRequest()}};
}

// Tells two refusals apart. A fault in the envelope (member count, version, a part that is not an
// object) gives "invalid". A sound envelope whose binding has the wrong number of members or a
// wrong value gives "differs". The count is a rule of its own: a thirteenth member is refused even
// though the other twelve are right.
TEST(Z7ExpiredOnboardingCompletionChecks, TheAuthorizationMustDescribeTheHeldOperation) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::string outcome;
  };
  const std::string invalid = format(kZ7TerminalAuthorizationInvalid);
  const std::string differs = format(kZ7TerminalAuthorizationDiffers);
  const std::string other = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  // Builds a change that sets one member of the binding. Assigning through the key replaces a
  // present member and adds an absent one, so "owner_id" keeps the count at twelve while "extra"
  // raises it to thirteen. Capturing the key as a pointer works because the rows pass string
  // literals, which outlive the lambdas. The text "2" for the device generation shows that types
  // are not converted.
  const auto inBinding = [](const char* key, Json value) {
    return [key, value](Json& a) { a["binding"][key] = value; };
  };
  const std::vector<Row> rows = {
      {"as authorized", [](Json&) {}, "ok"},
      {"a fourth member", [](Json& a) { a["extra"] = 1; }, invalid},
      {"other version", [](Json& a) { a["version"] = "z7-expired-onboarding-authorization-v2"; }, invalid},
      {"binding not an object", [](Json& a) { a["binding"] = "x"; }, invalid},
      {"request not an object", [](Json& a) { a["key_authority_request"] = nullptr; }, invalid},
      {"binding of 11 members", [](Json& a) { a["binding"].erase("terminal_body_sha256"); }, differs},
      {"binding of 13 members", inBinding("extra", 1), differs},
      {"owner", inBinding("owner_id", other), differs},
      {"operation", inBinding("operation_id", other), differs},
      {"terminal request", inBinding("terminal_request_id", other), differs},
      {"idempotency key", inBinding("idempotency_key", other), differs},
      {"device", inBinding("device_id", other), differs},
      {"device generation", inBinding("device_generation", 3), differs},
      {"device generation as text", inBinding("device_generation", "2"), differs},
      {"install", inBinding("client_install_id", other), differs},
      {"original body", inBinding("original_body_sha256", F::digest("x")), differs},
      {"original expiry", inBinding("original_expires_at", kExpiresAt + 1), differs},
      {"expected revision", inBinding("expected_revision", 2), differs},
  };
  const auto operation = heldOperation();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json answer = authorization();
    row.change(answer);
    EXPECT_EQ(errorOf([&] {
                const auto found = requireZ7ExpiredOnboardingAuthorization(answer, operation, F::kUser);
                // On success the binding comes back whole, because complete() forwards it to the
                // Key Authority as the terminal context.
                EXPECT_EQ(found.binding, binding());
                EXPECT_EQ(found.keyAuthorityRequest.bodySha256(), F::keyAuthorityRequest()["body_sha256"]);
              }),
              row.outcome);
  }
}

Json completionJson(std::int64_t headRevision, std::uint8_t signatureFill = 7) {
  // The revision is fixed at 1, that of the held operation; callers choose the head revision and
  // the signature. Two completions with different fills differ in the receipt's signature, which
  // gives a different but still parseable receipt.
  return rf::completionJson(1, headRevision, signatureFill);
}

// Covers the two last checks of the flow in their order. First the finalize answer has to carry
// the receipt the Key Authority issued; then the read-back has to repeat the finalize answer. The
// second check takes the finalized completion as its reference, so it means something only after
// the first has passed.
TEST(Z7ExpiredOnboardingCompletionChecks, TheServerMustCommitTheKeyAuthorityReceiptAndReadItBackUnchanged) {
  const std::string candidate = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a";
  const auto operation = heldOperation();
  const auto finalized = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completionJson(2));
  const Json kaReceipt = completionJson(2)["receipt"];
  EXPECT_EQ(errorOf([&] { requireZ7ExpiredOnboardingCommitted(finalized, kaReceipt, candidate, operation, F::kUser); }),
            "ok");
  const Json otherReceipt = completionJson(2, 8)["receipt"];
  EXPECT_EQ(
      errorOf([&] { requireZ7ExpiredOnboardingCommitted(finalized, otherReceipt, candidate, operation, F::kUser); }),
      format(kZ7TerminalReceiptNotCommitted));
  // The candidate id differs from the right one in its last digit only, b for a. The receipt
  // matches here, so the refusal shows that a completion that does not fit the candidate is
  // reported with the same message as a foreign receipt.
  EXPECT_EQ(errorOf([&] {
              requireZ7ExpiredOnboardingCommitted(finalized, kaReceipt, "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6b",
                                                  operation, F::kUser);
            }),
            format(kZ7TerminalReceiptNotCommitted));

  struct Row {
    const char* name;
    Json readback;
    bool same;
  };
  // A head revision of 3 after a finalize at 2 is refused although the receipt is the same. The
  // read-back has to show exactly the committed state, so a later change is not accepted as a
  // newer version of it.
  const std::vector<Row> rows = {
      {"same", completionJson(2), true},
      {"head revision one higher", completionJson(3), false},
      {"other receipt signature", completionJson(2, 8), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Parsed outside errorOf, so the changed rows have to be well-formed completions too. Their
    // refusal comes from the comparison and not from the parser.
    const auto readback = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(row.readback);
    EXPECT_EQ(errorOf([&] { requireZ7ExpiredOnboardingReadback(readback, finalized, candidate, operation, F::kUser); }),
              row.same ? "ok" : format(kZ7TerminalFinalReadbackChanged));
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// ----- completePending over the real lifecycle boundary -----

using namespace test;  // NOLINT: the Key Authority harness's ids

// A canonical version 4 UUID: lower case, with 4 opening the third group and 8 opening the fourth.
// A row below uses the same id in upper case, which is refused before anything is sent.
constexpr char kTransition[] = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c";

std::string pendingHoldBody() {
  // Written out as text and not built as Json, because the digest covers the exact bytes,
  // including the order of the members. The ids, generations and digests have to equal those in
  // RetryServer::context, or the fresh authorization no longer matches. The evidence digest
  // appears only here and comes out again in the result.
  return std::string(R"({"version":"z7-key-authority-v1","action":"put_candidate_on_safety_hold","operation_id":")") +
         kKaOperationId + R"(","idempotency_key":")" + kKaIdempotencyKey + R"(","owner_id":")" + kKaOwnerId +
         R"(","device_id":")" + kKaDeviceId + R"(","device_generation":2,"client_install_id":")" + kKaInstallId +
         R"(","authority_generation":0,"release_generation":1,"purpose":"candidate-lifecycle","z7_intent_sha256":")" +
         kaDigest("intent") + R"(","authority_binding_sha256":")" + kaDigest("binding") +
         R"(","step_up_policy":"mfa-aal2","email_confirmed_at":null,"factor_reference":")" + F::kFactorReference +
         R"(","expected_state":"KA_CANDIDATE_PREPARED","evidence_sha256":")" + kaDigest("evidence") + R"("})";
}

// Answers the challenge, the fresh lifecycle context and the finalize from
// its own members and records what each was asked.
class RetryServer final : public test::UnusedZ7AppServer {
 public:
  // The access chain is kept so that a test can see which mode was asked for. The challenge is
  // made for the requesting user and parsed by the real type, so its shape has to be valid.
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string userId) override {
    calls.push_back("challenge");
    chains.push_back(chain);
    DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }
  // Left out of calls, so the expected sequences show no signing step. The 64 bytes have the
  // length of a raw ES256 signature, and the expired-onboarding test looks for exactly this text
  // as the authorization signature.
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override {
    calls.push_back("context");
    contextRequests.push_back(request.toJson());
    challengeIds.push_back(request.challengeId());
    // Action and challenge id are echoed from the request, and just the context comes from the
    // member. A row that changes the context therefore reaches the comparison with the pending
    // request and does not fail on a foreign challenge.
    co_return ZelvaneZ7PreparedLifecycleContext{request.action(), context, request.challengeId()};
  }
  // Keeps the step-up token and the terminal challenge apart from the envelope, because they
  // arrive as separate arguments. The answer repeats the operation id it was asked about and
  // reports SAFETY_HOLD, as a finalize of the hold should.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(std::string operationId,
                                                                    ZelvaneZ7LifecycleReceiptEnvelope envelope,
                                                                    std::string, std::optional<std::string> stepUp,
                                                                    std::optional<std::string> terminalChallenge,
                                                                    std::string) override {
    calls.push_back("finalize");
    finalizes.push_back(envelope.toJson(true));
    finalizeStepUps.push_back(stepUp);
    terminalChallenges.push_back(terminalChallenge);
    co_return ZelvaneZ7SagaTransition::fromJson(
        Json{{"operation_id", operationId}, {"state", "SAFETY_HOLD"}, {"revision", 3}, {"replayed", false}});
  }

  // Holds the same values as pendingHoldBody(), so an unchanged server authorizes the pending
  // request. If one of the two is edited, the other has to follow, except for the step-up policy
  // and the e-mail time, which the match leaves free.
  ZelvaneZ7LifecycleContext context = [] {
    ZelvaneZ7LifecycleContext c;
    c.operationId = kKaOperationId;
    c.idempotencyKey = kKaIdempotencyKey;
    c.ownerId = kKaOwnerId;
    c.deviceId = kKaDeviceId;
    c.deviceGeneration = kKaDeviceGeneration;
    c.clientInstallId = kKaInstallId;
    c.authorityGeneration = 0;
    c.releaseGeneration = 1;
    c.z7IntentSha256 = kaDigest("intent");
    c.authorityBindingSha256 = kaDigest("binding");
    c.stepUpPolicy = "mfa-aal2";
    return c;
  }();
  // One log for the whole conversation. The scripted sender and the expired-onboarding fakes write
  // into it too, and that is how a test can check the order of calls across different parties.
  std::vector<std::string> calls;
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  std::vector<Json> contextRequests;
  std::vector<std::string> challengeIds;
  std::vector<Json> finalizes;
  std::vector<std::optional<std::string>> finalizeStepUps;
  std::vector<std::optional<std::string>> terminalChallenges;
};

class ScriptedRetrySender final : public Z7TerminalRetrySender {
 public:
  explicit ScriptedRetrySender(std::shared_ptr<RetryServer> server) : server_(std::move(server)) {}
  QCoro::Task<KeyAuthorityLifecycleReceipt> replayPendingOnboardingSafetyHold(std::string bearer, std::string body,
                                                                              std::string digest,
                                                                              std::string challenge) override {
    server_->calls.push_back("replay");
    // The arguments are stored as they came, so a test can compare the replayed body and digest
    // with the registered ones character for character.
    sent.push_back({bearer, body, digest, challenge});
    co_return receipt;
  }
  struct Sent {
    std::string bearer, body, digest, challenge;
  };
  std::vector<Sent> sent;
  // Public so that a row can change a single field. By default it fits the pending operation, and
  // its committed_at is 12:02:00.000001 at +02:00, one microsecond after 10:02:00 UTC.
  KeyAuthorityLifecycleReceipt receipt = [] {
    KeyAuthorityLifecycleReceipt r;
    r.action = KeyAuthorityLifecycleAction::putCandidateOnSafetyHold;
    r.operationId = kKaOperationId;
    r.idempotencyKey = kKaIdempotencyKey;
    r.ownerId = kKaOwnerId;
    r.receiptId = F::kReceipt;
    r.state = "SAFETY_HOLD";
    r.receiptPayload = Json{{"action", "put_candidate_on_safety_hold"},
                            {"operation_id", kKaOperationId},
                            {"to_state", "SAFETY_HOLD"},
                            {"committed_at", "2024-05-01T12:02:00.000001+02:00"}};
    r.receiptPayloadSha256 = kaDigest("hold-receipt");
    r.receiptSignature = base64UrlEncodeUnpadded(Bytes(64, 0x6b));
    r.receiptSigningKeyVersion = 2;
    return r;
  }();

 private:
  std::shared_ptr<RetryServer> server_;
};

// The real boundary and completion over scripted ends. Members are initialized in the order of
// their declaration: the sender needs the server, the boundary needs the server and the
// scheduler's clock, and the completion needs the last two. Moving one above what it uses would
// read an object that does not exist yet.
struct RetryStack {
  VirtualScheduler scheduler;
  std::shared_ptr<RetryServer> server = std::make_shared<RetryServer>();
  std::shared_ptr<ScriptedRetrySender> sender = std::make_shared<ScriptedRetrySender>(server);
  std::shared_ptr<ZelvaneZ7LifecycleApiBoundary> boundary =
      std::make_shared<ZelvaneZ7LifecycleApiBoundary>(server, scheduler.clock());
  Z7TerminalOnboardingSafetyHoldCompletion completion{boundary, sender};
  // Counts how often the completion asks whether the session is still current. The request's
  // callback holds a pointer to this stack, so the stack has to stay in place while the request is
  // in use.
  int checks = 0;

  Z7PendingHoldCompletionRequest request(std::string transition = kTransition) {
    const std::string body = pendingHoldBody();
    return Z7PendingHoldCompletionRequest{
        .userId = kKaOwnerId,
        .sessionToken = "session",
        .stepUpAccessToken = "step-up",
        .transitionRequestId = std::move(transition),
        .request = KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(
            base64UrlEncodeUnpadded(Bytes(body.begin(), body.end())), kaDigest(body)),
        .requireCurrentSession = [this] { ++checks; },
        .emailOtpResolver = {},
    };
  }
  // Runs the coroutine to its end on the virtual scheduler and gives the outcome as text. The
  // result is written only on success; after a refusal *out keeps its earlier value.
  std::string run(Z7PendingHoldCompletionRequest r, Z7TerminalOnboardingSafetyHoldCompletionResult* out = nullptr) {
    return errorOf([&] {
      auto result = scheduler.runTaskUntilIdle(completion.completePending(std::move(r)));
      if (out) *out = result;
    });
  }
};

// Follows the one path that succeeds. The fresh challenge id has to appear both in the replay and
// in the finalize, which ties the resent request and its commit to the same authorization, while
// the body stays the registered one.
TEST(Z7TerminalRetryCompletion, ThePendingHoldIsSentAgainUnderAFreshAuthorizationAndFinalized) {
  RetryStack s;
  Z7TerminalOnboardingSafetyHoldCompletionResult result;
  ASSERT_EQ(s.run(s.request(), &result), "ok");
  EXPECT_EQ(s.server->calls, (std::vector<std::string>{"challenge", "context", "replay", "finalize"}));
  ASSERT_TRUE(s.server->chains[0].has_value());
  EXPECT_EQ(s.server->chains[0]->toJson()["mode"], "prefer");
  EXPECT_EQ(s.server->contextRequests[0]["action"], "put_candidate_on_safety_hold");
  EXPECT_EQ(s.server->contextRequests[0]["operation_id"], kKaOperationId);
  const std::string body = pendingHoldBody();
  ASSERT_EQ(s.sender->sent.size(), 1u);
  // The Key Authority is called with the step-up token and not with the session token, which the
  // request carries as a different text so that a mix-up would show.
  EXPECT_EQ(s.sender->sent[0].bearer, "step-up");
  EXPECT_EQ(s.sender->sent[0].body, base64UrlEncodeUnpadded(Bytes(body.begin(), body.end())));
  EXPECT_EQ(s.sender->sent[0].digest, kaDigest(body));
  EXPECT_EQ(s.sender->sent[0].challenge, s.server->challengeIds[0]);
  EXPECT_EQ(s.server->terminalChallenges[0], s.server->challengeIds[0]);
  EXPECT_EQ(s.server->finalizeStepUps[0], "step-up");
  EXPECT_EQ(s.server->finalizes[0]["transition_request_id"], kTransition);
  const Z7TerminalOnboardingSafetyHoldCompletionResult expected{
      kTransition,
      kaDigest(body),
      kaDigest("evidence"),
      F::kReceipt,
      kaDigest("hold-receipt"),
      base64UrlEncodeUnpadded(Bytes(64, 0x6b)),
      2,
      UtcInstant::fromMicroseconds(1714557720LL * 1000000 + 1)};
  EXPECT_EQ(result, expected);
  // The session is checked four times in a full replay. Because the user can change during an
  // await, dropping one of these checks would let a step run for a session that is no longer
  // current.
  EXPECT_EQ(s.checks, 4);
}

// Pairs each refusal with the calls made before it. A foreign context is refused before the
// replay, so nothing goes to the Key Authority, and a foreign receipt is refused before the
// finalize, so the app server is not given it. The zoneless committed_at is noticed only when the
// result is built, after the finalize, so that error does not mean that the hold was not
// committed.
TEST(Z7TerminalRetryCompletion, EachRefusalStopsWhereItsRuleSays) {
  struct Row {
    const char* name;
    std::string transition;
    std::function<void(RetryStack&)> change;
    std::string outcome;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {"challenge", "context", "replay", "finalize"};
  const std::vector<std::string> untilContext = {"challenge", "context"};
  const std::vector<std::string> untilReplay = {"challenge", "context", "replay"};
  const std::vector<Row> rows = {
      {"upper-case transition id",
       "8F9A0B1C-2D3E-4F5A-8B6C-7D8E9F0A1B2C",
       [](RetryStack&) {},
       "FormatException: transitionRequestId must be a canonical UUID v4.",
       {}},
      {"fresh context with its own step-up", kTransition,
       [](RetryStack& s) {
         s.server->context.stepUpPolicy = "device-email-recent";
         s.server->context.emailConfirmedAt = UtcInstant::fromSeconds(1714557000);
       },
       "ok", all},
      {"fresh context of another release generation", kTransition,
       [](RetryStack& s) { s.server->context.releaseGeneration = 2; }, format(kZ7FreshTerminalAuthorizationMismatch),
       untilContext},
      {"receipt in another state", kTransition, [](RetryStack& s) { s.sender->receipt.state = "KA_ACTIVATED"; },
       format(kZ7TerminalRetryReceiptMismatch), untilReplay},
      {"receipt of another owner", kTransition,
       [](RetryStack& s) { s.sender->receipt.ownerId = "7a000000-0000-4000-8000-0000000000ff"; },
       format(kZ7TerminalRetryReceiptMismatch), untilReplay},
      {"committed_at without zone", kTransition,
       [](RetryStack& s) { s.sender->receipt.receiptPayload["committed_at"] = "2024-05-01T10:02:00.000000"; },
       format(kZ7TerminalRetryTimestampInvalid), all},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RetryStack s;
    row.change(s);
    EXPECT_EQ(s.run(s.request(row.transition)), row.outcome);
    EXPECT_EQ(s.server->calls, row.calls);
    // The transition id is checked first, before the session callback as well, so the counter has
    // to be 0 for a malformed id.
    if (row.calls.empty()) {
      EXPECT_EQ(s.checks, 0);
    }
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// ----- the expired-onboarding completion over the real lifecycle boundary -----

class ScriptedExpiredServer final : public Z7ExpiredOnboardingServer {
 public:
  // Takes the challenge server only for its log, so that authorize, finalize and read line up with
  // the challenge and the Key Authority call in one sequence.
  explicit ScriptedExpiredServer(std::shared_ptr<RetryServer> log) : log_(std::move(log)) {}
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string signature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string, std::optional<std::string>,
                                               std::string) override {
    log_->calls.push_back("authorize");
    // The one-time code is stored as null when absent, so a missing code can be told from an empty
    // one.
    authorizations.push_back(Json{{"signature", signature},
                                  {"challenge_id", challengeId},
                                  {"email_otp", emailOtp ? Json(*emailOtp) : Json(nullptr)},
                                  {"expected_revision", expectedRevision},
                                  {"operation_id", operationId}});
    co_return authorizationAnswer;
  }
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string challengeId, Json receipt, std::string,
                                              std::optional<std::string>, std::string) override {
    log_->calls.push_back("finalize");
    finalizes.push_back(Json{{"authorization_challenge_id", challengeId}, {"receipt", receipt}});
    co_return finalizeAnswer;
  }
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string, std::optional<std::string>,
                                                    std::string) override {
    log_->calls.push_back("read");
    reads.push_back(operationId);
    co_return readAnswer;
  }
  // The three answers fit each other: the authorization describes heldOperation(), and the
  // finalize and the read return the same completion. A row replaces one of them to break one link
  // of the chain.
  Json authorizationAnswer = authorization();
  Json finalizeAnswer = completionJson(2);
  Json readAnswer = completionJson(2);
  std::vector<Json> authorizations;
  std::vector<Json> finalizes;
  std::vector<std::string> reads;

 private:
  std::shared_ptr<RetryServer> log_;
};

class ScriptedExpiredKeyAuthority final : public Z7ExpiredOnboardingKeyAuthority {
 public:
  explicit ScriptedExpiredKeyAuthority(std::shared_ptr<RetryServer> log) : log_(std::move(log)) {}
  QCoro::Task<Json> completeExpiredOnboardingCanonical(std::string bearer, Json context, Bytes body,
                                                       std::string digest) override {
    log_->calls.push_back("key-authority");
    // The body arrives as bytes and is encoded again, so it can be kept in Json and compared with
    // the body_base64url the server authored. Equal text means that the bytes were forwarded
    // unchanged.
    forwarded.push_back(
        Json{{"bearer", bearer}, {"context", context}, {"body", base64UrlEncodeUnpadded(body)}, {"digest", digest}});
    co_return receipt;
  }
  // The same receipt as in the scripted finalize answer, with the default signature fill of 7. The
  // commit check compares the two, so a changed fill on one side alone is refused.
  Json receipt = completionJson(2)["receipt"];
  std::vector<Json> forwarded;

 private:
  std::shared_ptr<RetryServer> log_;
};

// RetryServer supplies the challenge, the signature and the common log here, while
// ScriptedExpiredServer answers the completion's own calls. Both write "finalize" for their
// finalize, so the recorded arguments in server->finalizes show which one was meant. As above, the
// order of the members is the order in which they are built.
struct ExpiredStack {
  VirtualScheduler scheduler;
  std::shared_ptr<RetryServer> challenges = std::make_shared<RetryServer>();
  std::shared_ptr<ScriptedExpiredServer> server = std::make_shared<ScriptedExpiredServer>(challenges);
  std::shared_ptr<ScriptedExpiredKeyAuthority> keyAuthority = std::make_shared<ScriptedExpiredKeyAuthority>(challenges);
  Z7ExpiredOnboardingCompletion completion{
      std::make_shared<ZelvaneZ7LifecycleApiBoundary>(challenges, scheduler.clock()), server, keyAuthority};

  // The result goes into an optional, which stays empty after a refusal, so a test can tell that
  // no completion was given. The session callback and the code resolver are left empty, and the
  // flow runs without them.
  std::string run(std::optional<ZelvaneZ7ExpiredOnboardingCompletion>* out = nullptr) {
    Z7ExpiredCompletionRequest request{
        .userId = F::kUser,
        .sessionToken = "session",
        .stepUpAccessToken = "step-up",
        .operation = heldOperation(),
        .candidateOwnerKeyId = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a",
        .requireCurrentSession = {},
        .emailOtpResolver = {},
    };
    return errorOf([&] {
      auto result = scheduler.runTaskUntilIdle(completion.complete(std::move(request)));
      if (out) *out = result;
    });
  }
};

// Shows that the device only carries messages between the two servers: the request goes to the Key
// Authority as the app server wrote it, and the receipt goes back as the Key Authority gave it.
// The revision expected at authorization is 1, and the completion read back has head revision 2.
TEST(Z7ExpiredOnboardingCompletionFlow, TheServerAuthoredRequestIsForwardedCommittedAndReadBack) {
  ExpiredStack s;
  std::optional<ZelvaneZ7ExpiredOnboardingCompletion> result;
  ASSERT_EQ(s.run(&result), "ok");
  EXPECT_EQ(s.challenges->calls,
            (std::vector<std::string>{"challenge", "authorize", "key-authority", "finalize", "read"}));
  ASSERT_TRUE(s.challenges->chains[0].has_value());
  EXPECT_EQ(s.challenges->chains[0]->toJson()["mode"], "prefer");
  EXPECT_EQ(s.server->authorizations[0]["expected_revision"], 1);
  EXPECT_EQ(s.server->authorizations[0]["operation_id"], F::kOperation);
  EXPECT_EQ(s.server->authorizations[0]["signature"], base64UrlEncodeUnpadded(Bytes(64, 0x52)));
  const Json& forwarded = s.keyAuthority->forwarded.at(0);
  EXPECT_EQ(forwarded["bearer"], "step-up");
  EXPECT_EQ(forwarded["context"], binding());
  EXPECT_EQ(forwarded["body"], F::keyAuthorityRequest()["body_base64url"]);
  EXPECT_EQ(forwarded["digest"], F::keyAuthorityRequest()["body_sha256"]);
  EXPECT_EQ(s.server->finalizes[0]["authorization_challenge_id"], kTerminalChallenge);
  EXPECT_EQ(s.server->finalizes[0]["receipt"], completionJson(2)["receipt"]);
  EXPECT_EQ(s.server->reads, (std::vector<std::string>{F::kOperation}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->headRevision(), 2);
}

// A bad authorization stops the flow before the Key Authority is called, so no terminal receipt is
// asked for. The two later checks come after the finalize: a foreign receipt (fill 9 against 7)
// stops it before the read, and a head revision of 3 against 2 is seen only once the read has
// answered.
TEST(Z7ExpiredOnboardingCompletionFlow, EachRefusalStopsWhereItsRuleSays) {
  struct Row {
    const char* name;
    std::function<void(ExpiredStack&)> change;
    std::string outcome;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> untilAuthorize = {"challenge", "authorize"};
  const std::vector<std::string> untilFinalize = {"challenge", "authorize", "key-authority", "finalize"};
  const std::vector<std::string> all = {"challenge", "authorize", "key-authority", "finalize", "read"};
  const std::vector<Row> rows = {
      {"a fourth member", [](ExpiredStack& s) { s.server->authorizationAnswer["extra"] = 1; },
       format(kZ7TerminalAuthorizationInvalid), untilAuthorize},
      {"a binding of 11 members", [](ExpiredStack& s) { s.server->authorizationAnswer["binding"].erase("owner_id"); },
       format(kZ7TerminalAuthorizationDiffers), untilAuthorize},
      {"another receipt committed", [](ExpiredStack& s) { s.server->finalizeAnswer = completionJson(2, 9); },
       format(kZ7TerminalReceiptNotCommitted), untilFinalize},
      {"a read-back one revision later", [](ExpiredStack& s) { s.server->readAnswer = completionJson(3); },
       format(kZ7TerminalFinalReadbackChanged), all},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpiredStack s;
    row.change(s);
    EXPECT_EQ(s.run(), row.outcome);
    EXPECT_EQ(s.challenges->calls, row.calls);
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// ----- the mount -----

struct TerminalMountFixture {
  // The default member initializers below have run before this body, so the key store already
  // exists here. The installed key carries the same user, device, generation and session as the
  // session in mount(), and the readback names the key that services() pins.
  TerminalMountFixture() {
    SystemSecureRandom system;
    const P256PublicKey key = P256PrivateKey::generate(system).publicKey();
    jwk = Json{{"alg", "ES256"},
               {"crv", "P-256"},
               {"kty", "EC"},
               {"use", "sig"},
               {"x", base64UrlEncodeUnpadded(key.x())},
               {"y", base64UrlEncodeUnpadded(key.y())}};
    keys->installBoundKey(F::kUser, Bytes(32, 0x44), kDevice, 2, kSession, kInstall);
    readback = heldReadback();
    readback.receiptVerificationPublicJwk = jwk;
    readback.receiptVerificationKeyVersion = 2;
  }

  // Built anew for each mount from the members as they are at that time, so a row can exchange the
  // key store or the endpoint after construction and still be seen.
  Z7KeyAuthorityMountServices services() {
    Z7KeyAuthorityMountServices s;
    s.appServer = std::make_shared<RetryServer>();
    s.signingKeyStore = keys;
    auto state = bridge;
    auto* virtualScheduler = &scheduler;
    // The runtime owns the bridge, but its state is shared with the fixture, so disposeCalls can
    // still be read after the bridge is gone. The factory also points to the fixture and its
    // scheduler, so the fixture has to outlive whatever it mounted.
    s.bridgeFactory = [this, state, virtualScheduler] {
      ++bridges;
      return std::make_unique<test::FakeKeyAuthorityBridge>(state, *virtualScheduler);
    };
    s.transportFactory = [] { return std::make_shared<test::UnusedKeyAuthorityTransport>(); };
    s.receiptPins = Z7ReceiptVerificationPins::parse("2:" + api::z7P256PublicJwkThumbprint(jwk));
    s.keyAuthorityEndpoint = endpoint;
    s.clock = &scheduler.clock();
    s.scheduler = &scheduler;
    s.random = &random;
    return s;
  }
  std::shared_ptr<MountedZ7TerminalOnboardingSafetyHoldCompletion> mount() {
    const ZelvaneRuntimeSession session(F::kUser, kSession, kDevice, 2, "zelvane-api", "token",
                                        UtcInstant::fromSeconds(1772370000), UtcInstant::fromSeconds(1772370000));
    // The expired-onboarding server is null because these tests build the completions and do not
    // run them; a test that calls complete() on this mount would need a real one.
    return scheduler.runTaskUntilIdle(
        mountZ7TerminalOnboardingSafetyHoldCompletion(services(), nullptr, readback, session));
  }

  // Starts 3600 seconds before the two instants of the session in mount(). Being declared first,
  // the scheduler is destroyed last, after the members whose users may still point to it.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(1772366400)};
  SystemSecureRandom random;
  std::shared_ptr<test::FakeKeyAuthorityBridgeState> bridge = std::make_shared<test::FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  Json jwk;
  ZelvaneZ7RuntimeReadback readback;
  std::string endpoint = kEndpoint;
  // Counts the bridges made by the factory. Since a runtime is built over a new bridge, 0 shows
  // that a refusal came before there was a runtime to dispose.
  int bridges = 0;
};

// One bridge serves both completions, so disposing the handle ends both at once. The second
// dispose() has to leave the bridge's count at 1, which lets a caller dispose on success and on
// failure without keeping track.
TEST(Z7TerminalCompletionMount, AHeldOnboardingMountsBothCompletionsOverOneRuntime) {
  TerminalMountFixture f;
  const auto mounted = f.mount();
  EXPECT_EQ(f.bridges, 1);
  EXPECT_TRUE(mounted->terminalCompletion());
  EXPECT_TRUE(mounted->expiredCompletion());
  EXPECT_FALSE(mounted->runtime()->isDisposed());
  mounted->dispose();
  mounted->dispose();
  EXPECT_TRUE(mounted->runtime()->isDisposed());
  EXPECT_EQ(f.bridge->disposeCalls, 1);
}

// The preconditions run before the factories are used. If the runtime were built first, a refused
// mount would have something to release; bridges staying at 0 guards that order.
TEST(Z7TerminalCompletionMount, ARefusedMountBuildsNoRuntime) {
  struct Row {
    const char* name;
    std::function<void(TerminalMountFixture&)> change;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"current generation 1", [](auto& f) { f.readback.currentGeneration = 1; },
       configuration(kZ7TerminalHoldAuthorityUnavailable)},
      {"password re-key",
       [](auto& f) { f.readback.activeOperation->purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; },
       configuration(kZ7TerminalHoldAuthorityUnavailable)},
      {"no bound key", [](auto& f) { f.keys = std::make_shared<FakeDeviceSigningKeyStore>(); },
       configuration(kZ7TerminalRetrySessionKeyRequired)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TerminalMountFixture f;
    row.change(f);
    EXPECT_EQ(errorOf([&] { f.mount(); }), row.outcome);
    EXPECT_EQ(f.bridges, 0);
  }
}

// The counterpart to the refused mount: here the bridge exists when the client is refused. mount()
// throws and returns no handle, so the caller has nothing to dispose, and the single dispose call
// has to come from the mount itself. The original error still reaches the caller.
TEST(Z7TerminalCompletionMount, AFailureAfterTheRuntimeExistsDisposesIt) {
  TerminalMountFixture f;
  // Passes the mount's endpoint check; the Key Authority client refuses plain http.
  f.endpoint = "http://ka.zelvane.test/functions/v1/key-authority";
  EXPECT_EQ(errorOf([&] { f.mount(); }),
            "KeyAuthorityProtocolException: Key Authority endpoint configuration is invalid.");
  EXPECT_EQ(f.bridges, 1);
  EXPECT_EQ(f.bridge->disposeCalls, 1);
}

}  // namespace
}  // namespace zelvane
