// The decisions of an interrupted first onboarding, each as a table of
// server and device states with the exact outcome, and the abandonment over
// the real staged-key store and journals with a scripted Key Authority
// access, on virtual time.
#include "app/key_authority/onboarding/z7_interrupted_onboarding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <deque>
#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using Resume = ZelvaneZ7OwnerKeyOperationResume;
// Must equal the candidate owner key id that the fixtures' onboarding journal carries: the
// positive journal match below compares the two, and the staged key, the expired record and the
// completion are written under this id as well.
constexpr char kCandidateKeyId[] = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a";
// Stands in for a different value wherever a row needs a mismatch. It is a well-formed id, so a
// record or operation that carries it still parses, and the row fails in the comparison under test
// and not in the parser.
constexpr char kOtherId[] = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
constexpr std::int64_t kExpiresAt = 1714557780;  // 2024-05-01T10:03:00Z

// Encodes the exact bytes of the body, because the digest beside it in the operation is taken over
// the same text.
std::string b64(const std::string& text) { return base64UrlEncodeUnpadded(Bytes(text.begin(), text.end())); }

// Turns an outcome into text so that a table row can hold it as a plain string: "ok" when nothing
// is thrown, otherwise the text of the exception. An exception of another type passes through and
// fails the test, so a wrong kind of error is not mistaken for an expected one.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    // Reached only when the action returned normally; a thrown exception skips it.
    return "ok";
  } catch (const Z7OwnerKeyOrchestrationException& e) {
    // The orchestration errors are compared by their bare message, which is what the kZ7 constants
    // in the tables hold.
    return e.message();
  } catch (const ZelvaneException& e) {
    // what() can add a prefix to the text: a StateError made with "session lost" reads "Bad state:
    // session lost" in the abandonment test further down.
    return e.what();
  }
}

// The reservation body the server wrote for the operation.
std::string reservationBody(const std::string& nonce = "UFFSU1RVVldYWVpbXF1eXw") {
  // The values are fixed, so two calls with the same nonce give the same text and the same digest.
  // The tests rely on that: the hold evidence, the expired record and the completion binding each
  // call this function again and expect the digest of the reserved body.
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = "reserve_candidate";
  b["operation_id"] = F::kOperation;
  b["idempotency_key"] = F::kIdempotencyKey;
  b["challenge_id"] = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
  // The nonce is the one member a caller can vary. Another nonce gives a body that is still well
  // formed but has other bytes, which is how the rows named "another body" are made.
  b["challenge_nonce"] = nonce;
  // The challenge runs for 600 seconds, here from 09:53:00 to 10:03:00.
  b["issued_at"] = kExpiresAt - 600;
  b["expires_at"] = kExpiresAt;
  b["z7_intent_sha256"] = F::digest("z7-intent");
  b["authority_binding_sha256"] = F::digest("authority-binding");
  b["z2_authorization_proof_sha256"] = F::digest("z2-proof");
  b["rekey_verifier_public_key"] = F::bytesOf(32, 0x21);
  return writeJson(b);
}

// Puts the reservation body into an operation in its RESERVED form. Revision 0 is the starting
// point of the tests, so a hold that adds one revision is read back as revision 1.
Json reservedOperation(std::int64_t revision = 0, const std::string& body = reservationBody()) {
  Json op = F::operation();
  op["revision"] = revision;
  // Encoded body and digest come from the same argument, so an operation with another body is
  // still consistent in itself. What the expired path then refuses is the difference from the
  // reserved bytes, not a broken pair.
  op["key_authority_request"] = Json{{"body_base64url", b64(body)}, {"body_sha256", F::digest(body)}};
  return op;
}

// Sends the JSON through the production parser, so the fixtures used with the decisions are also
// answers the client can read.
Resume parsed(const Json& json) { return Resume::fromJson(json, F::kUser, false); }

// Builds the answer for an operation that has neither candidate nor terminal readback. The
// server's clock and the replaced-session flag are the two inputs that decide the next step of a
// reserved operation, so they are the parameters.
Resume reservedResume(const std::string& serverNow, bool replaced = false) {
  Json r = F::resume(reservedOperation(), nullptr, nullptr);
  r["server_now"] = serverNow;
  r["resume_session_replaced"] = replaced;
  return parsed(r);
}

// The default revision 1 is one above the reserved 0. Tables that walk through later states raise
// it by one for each, up to COMMITTED at 7.
Json preparedOperation(const std::string& state = "KA_CANDIDATE_PREPARED", std::int64_t revision = 1) {
  Json op = F::operation();
  op["state"] = state;
  op["revision"] = revision;
  return op;
}

// The candidate part is derived from the same operation, so the two agree with each other. A test
// that passes its own candidate, such as one with another factor reference, gets an answer that
// parses but describes another candidate.
Resume preparedResume(const Json& operation = preparedOperation(), const F::Candidate& candidate = {}) {
  return parsed(F::resume(operation, F::candidateResumeFor(operation, F::kUser, candidate), nullptr));
}

// ----- the gate -----

TEST(Z7InterruptedOnboarding, TheGateAcceptsOnlyAResumableFirstOnboardingOfTheOperation) {
  // The last two members have defaults, so an accepted row gives just a name and a resume. A
  // refused row has to spell out the operation id to reach the expected text behind it.
  struct Row {
    const char* name;
    std::function<Resume()> resume;
    std::string operationId = F::kOperation;
    std::string expected = "ok";
  };
  // All refusals of the gate share this message; the row name is what tells in a failure which
  // condition was not caught.
  const std::string refused = kZ7InterruptedOnboardingNotResumable;
  const std::vector<Row> rows = {
      {"RESERVED without candidate", [] { return reservedResume("2024-05-01T10:00:00.000000Z"); }},
      {"KA_CANDIDATE_PREPARED with candidate", [] { return preparedResume(); }},
      {"HETZNER_CANDIDATE_VERIFIED", [] { return preparedResume(preparedOperation("HETZNER_CANDIDATE_VERIFIED", 2)); }},
      {"AUTH_COMMIT_REQUIRED", [] { return preparedResume(preparedOperation("AUTH_COMMIT_REQUIRED", 3)); }},
      {"AUTH_COMMITTED", [] { return preparedResume(preparedOperation("AUTH_COMMITTED", 4)); }},
      {"KA_ACTIVATED", [] { return preparedResume(preparedOperation("KA_ACTIVATED", 5)); }},
      {"HETZNER_ACTIVATED", [] { return preparedResume(preparedOperation("HETZNER_ACTIVATED", 6)); }},
      {"another operation", [] { return preparedResume(); }, kOtherId, refused},
      {"COMMITTED", [] { return preparedResume(preparedOperation("COMMITTED", 7)); }, F::kOperation, refused},
      {"SAFETY_HOLD",
       [] {
         // The parsed struct is edited here and in the rows below, not the JSON, so it is the gate
         // that has to refuse the combination, whatever the parser would say to such an answer.
         Resume r = preparedResume();
         r.operation.state = ZelvaneZ7OwnerKeyOperationState::safetyHold;
         return r;
       },
       F::kOperation, refused},
      {"password-rekey purpose",
       [] {
         Resume r = preparedResume();
         r.operation.purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey;
         return r;
       },
       F::kOperation, refused},
      {"current generation 1",
       [] {
         // A first onboarding goes from generation 0 to generation 1. A current generation of 1
         // means an owner key already exists, and a candidate generation of 2 in the next row
         // means the operation creates a later key; each is refused on its own.
         Resume r = preparedResume();
         r.operation.currentGeneration = 1;
         return r;
       },
       F::kOperation, refused},
      {"candidate generation 2",
       [] {
         Resume r = preparedResume();
         r.operation.candidateGeneration = 2;
         return r;
       },
       F::kOperation, refused},
      {"RESERVED with a candidate",
       [] {
         // Candidate and state have to go together: a reserved operation has no candidate yet, a
         // prepared one must have it. This row and the next break the pairing from either side.
         Resume r = reservedResume("2024-05-01T10:00:00.000000Z");
         r.candidate = preparedResume().candidate;
         return r;
       },
       F::kOperation, refused},
      {"prepared without a candidate",
       [] {
         Resume r = preparedResume();
         r.candidate.reset();
         return r;
       },
       F::kOperation, refused},
  };
  for (const auto& row : rows) {
    // The resume is built outside the checked action, so an error in building a fixture escapes
    // and fails the test and cannot pass for a refusal by the gate.
    const Resume resume = row.resume();
    EXPECT_EQ(errorOf([&] { requireZ7ResumableInterruptedOnboarding(resume, row.operationId); }), row.expected)
        << row.name;
  }
}

// ----- RESERVED -----

TEST(Z7InterruptedOnboarding, AReservedOperationIsExpiredFromItsExpirySecondWhateverTheSession) {
  using Step = Z7ReservedOnboardingStep;
  // Two rules show in the table. Expiry starts at the second itself, so 10:03:00.000000 is expired
  // and 10:02:59.999999 is not. Expiry is also decided before the session: a replaced session at
  // 10:03:00 completes the expired operation, while one second earlier it leads to a hold.
  struct Row {
    const char* serverNow;
    bool replaced;
    Step expected;
  };
  const std::vector<Row> rows = {
      {"2024-05-01T10:03:00.000000Z", false, Step::completeExpired},
      {"2024-05-01T10:03:00.000000Z", true, Step::completeExpired},
      {"2024-05-01T11:00:00.000000Z", true, Step::completeExpired},
      {"2024-05-01T10:02:59.999999Z", false, Step::prepareFromStagedCandidate},
      {"2024-05-01T10:02:59.000000Z", false, Step::prepareFromStagedCandidate},
      {"2024-05-01T10:02:59.000000Z", true, Step::holdReplacedSession},
      {"2024-05-01T10:02:59.999999Z", true, Step::holdReplacedSession},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(z7ReservedOnboardingStep(reservedResume(row.serverNow, row.replaced)), row.expected)
        << row.serverNow << " replaced " << row.replaced;
  }
}

// Two independent comparisons: the id stored with the staged key against the id derived from it,
// and its public key against the verifier in the reservation. A key that fails either one must not
// be used to prepare the reserved candidate.
TEST(Z7InterruptedOnboarding, AStagedKeyMustBeItsOwnAndTheReservedVerifiers) {
  struct Row {
    const char* name;
    const char* stagedId;
    const char* publicKey;
    std::string expected;
  };
  const std::string inconsistent = kZ7InterruptedOnboardingStagedKeyInconsistent;
  const std::vector<Row> rows = {
      {"consistent", "z7.kowner.v1.a", "pk", "ok"},
      {"another derived id", "z7.kowner.v1.b", "pk", inconsistent},
      {"another verifier", "z7.kowner.v1.a", "pk2", inconsistent},
  };
  for (const auto& row : rows) {
    // The expected id and verifier are the same in all rows; just the staged id or the public key
    // moves, so a failing row points to one comparison.
    EXPECT_EQ(
        errorOf([&] { requireZ7InterruptedOnboardingStagedKey(row.stagedId, "z7.kowner.v1.a", row.publicKey, "pk"); }),
        row.expected)
        << row.name;
  }
}

// After the hold the server must show the very operation that was reserved, one revision on. From
// revision 0 only 1 passes: 2 means that something else changed it in between, and 0 means that
// the hold has not been written.
TEST(Z7InterruptedOnboarding, TheExpiredHoldMustKeepTheReservedBytesAndGrowByOneRevision) {
  const Resume reserved = parsed(F::resume(reservedOperation(0), nullptr, nullptr));
  struct Row {
    const char* name;
    Json held;
    std::string expected;
  };
  const std::string changed = kZ7ExpiredOnboardingHeldBytesChanged;
  // Starts from the accepted revision 1, so the changed idempotency key is the one reason left for
  // a refusal.
  Json otherKey = reservedOperation(1);
  otherKey["idempotency_key"] = kOtherId;
  const std::vector<Row> rows = {
      {"revision + 1", reservedOperation(1), "ok"},
      {"revision + 2", reservedOperation(2), changed},
      {"revision unchanged", reservedOperation(0), changed},
      {"another idempotency key", otherKey, changed},
      {"another body", reservedOperation(1, reservationBody("YWJjZGVmZ2hpamtsbW5vcA")), changed},
  };
  for (const auto& row : rows) {
    // Copies the reserved resume and replaces just its operation. The other members are therefore
    // equal, and the refusal must come from the operation's own bytes or revision.
    Resume held = reserved;
    held.operation = ZelvaneZ7OwnerKeyOperation::fromJson(row.held);
    EXPECT_EQ(errorOf([&] { requireZ7ExpiredOnboardingHeldBytes(reserved, held); }), row.expected) << row.name;
  }
}

// ----- prepared states -----

Json journalJson(const Resume& resume) {
  // Builds the journal record that belongs to the resumed candidate, using its wrapper and wrapper
  // digest. The optional candidate is dereferenced, so the resume passed in must have one.
  return F::onboardingJournal(resume.candidate->wrapper(), resume.candidate->wrapperSha256());
}

// The table changes one member at a time in a record that otherwise matches. A member added to the
// comparison needs a row here, or dropping its check later would go unnoticed.
TEST(Z7InterruptedOnboarding, TheJournalMatchesOnlyWhenEveryMemberIsTheResumedCandidates) {
  const Resume resume = preparedResume();
  struct Row {
    const char* member;
    Json value;
  };
  const std::vector<Row> rows = {
      {"owner_id", kOtherId},
      {"operation_id", kOtherId},
      {"idempotency_key", kOtherId},
      {"purpose", "password-rekey"},
      {"candidate_authority_owner_key_id", kOtherId},
      {"factor_reference", kOtherId},
      {"factor_commitment_sha256", F::digest("other")},
      {"encoded_owner_key_wrapper", "z7.kowner.v1.eyJ9"},
      {"wrapper_sha256", F::digest("other")},
      {"password_kdf_sha256", F::digest("other")},
      {"package_root_sha256", F::digest("other")},
      {"death_material_root_sha256", F::digest("other")},
      {"auth_intent_sha256", F::digest("other")},
      {"candidate_verifier_sha256", F::digest("other")},
  };
  // The two defaulted arguments are the caller's own key id and user id. The match has to compare
  // the record with these as well as with the server's candidate and operation.
  const auto matches = [&](const Json& json, std::string_view candidateKeyId = kCandidateKeyId,
                           std::string_view userId = F::kUser) {
    const auto record = Z7OwnerKeyOperationJournalRecord::fromJson(json);
    return z7PostReservedOnboardingJournalMatches(*resume.candidate, candidateKeyId, resume.operation, record, userId);
  };
  // Without this positive case the rows below would prove nothing, since a function that returns
  // false for everything would pass them.
  EXPECT_TRUE(matches(journalJson(resume)));
  // No journal record is an ordinary input and counts as a mismatch, not as an error; the step
  // table then decides what a mismatch leads to.
  EXPECT_FALSE(z7PostReservedOnboardingJournalMatches(*resume.candidate, kCandidateKeyId, resume.operation,
                                                      std::nullopt, F::kUser));
  EXPECT_FALSE(matches(journalJson(resume), kOtherId)) << "another candidate owner key";
  // The journal holds generations 0 and 1 only; an operation of other
  // generations differs from it.
  for (const auto& change : std::vector<std::function<void(ZelvaneZ7OwnerKeyOperation&)>>{
           [](auto& op) { op.currentGeneration = 1; }, [](auto& op) { op.candidateGeneration = 2; }}) {
    // A copy is changed so that the shared resume stays intact for the next change and for the
    // member rows after this loop.
    ZelvaneZ7OwnerKeyOperation operation = resume.operation;
    change(operation);
    const auto record = Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(resume));
    EXPECT_FALSE(
        z7PostReservedOnboardingJournalMatches(*resume.candidate, kCandidateKeyId, operation, record, F::kUser));
  }
  for (const auto& row : rows) {
    Json json = journalJson(resume);
    json[row.member] = row.value;
    // Starts as true, so that if matches() throws and the assignment never happens, the second
    // expectation fails as well.
    bool result = true;
    // A differing member must give false and not an exception, because the caller chooses between
    // hold and refusal by the boolean. The "ok" also shows that the changed value still parses as
    // a journal record.
    EXPECT_EQ(errorOf([&] { result = matches(json); }), "ok") << row.member;
    EXPECT_FALSE(result) << row.member;
  }
}

// The same mismatch has two outcomes. With a replaced session the operation is put on hold, since
// another device may own the matching journal; without a replacement this device should have the
// record, so its absence or difference is an inconsistency and is thrown.
TEST(Z7InterruptedOnboarding, APreparedOperationIsHeldReboundCommittedOrRefusedByItsJournal) {
  using Step = Z7PreparedOnboardingStep;
  struct Row {
    bool replaced;
    bool matches;
    std::optional<Step> step;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {true, false, Step::hold, "ok"},
      {true, true, Step::rebindThenCommit, "ok"},
      {false, false, std::nullopt, kZ7InterruptedOnboardingJournalInconsistent},
      {false, true, Step::commit, "ok"},
  };
  for (const auto& row : rows) {
    // Declared inside the loop so that it is empty again for each row. The row that throws expects
    // it to stay empty, which shows that no step came back along with the error.
    std::optional<Step> step;
    EXPECT_EQ(errorOf([&] { step = z7PreparedOnboardingStep(row.replaced, row.matches); }), row.expected)
        << row.replaced << row.matches;
    EXPECT_EQ(step, row.step) << row.replaced << row.matches;
  }
}

// The candidate read from the server is compared with roots and an intent that the caller
// supplies. Each row after the first swaps one of the three, so none of the comparisons can be
// lost without a failure.
TEST(Z7InterruptedOnboarding, ThePreparedCandidateMustCarryTheOnboardingRootsAndIntent) {
  const Resume resume = preparedResume();
  // A default candidate has the same values that preparedResume() uses by default, which is why
  // the first row fits.
  const F::Candidate c;
  struct Row {
    const char* name;
    std::string packageRoot;
    std::string deathRoot;
    std::string authIntent;
    std::string expected;
  };
  const std::string inconsistent = kZ7InterruptedOnboardingCandidateInconsistent;
  const std::string other = F::digest("other");
  const std::vector<Row> rows = {
      {"onboarding roots", c.packageRootSha256, c.deathMaterialRootSha256, c.authIntentSha256, "ok"},
      {"package root", other, c.deathMaterialRootSha256, c.authIntentSha256, inconsistent},
      {"death-material root", c.packageRootSha256, other, c.authIntentSha256, inconsistent},
      {"auth intent", c.packageRootSha256, c.deathMaterialRootSha256, other, inconsistent},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(errorOf([&] {
                requireZ7InterruptedOnboardingCandidate(*resume.candidate, row.packageRoot, row.deathRoot,
                                                        row.authIntent);
              }),
              row.expected)
        << row.name;
  }
}

// The generation, the verifier, the factor commitment and the two roots repeat the values of the
// default candidate, because these five are compared with it. The registration id serves as a
// marker by which tests recognise that this registration was handed on.
ZelvaneZ7OwnerRecoveryShareARegistration::Fields registrationFields() {
  const F::Candidate c;
  ZelvaneZ7OwnerRecoveryShareARegistration::Fields f;
  f.registrationId = "9a0b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
  f.authorityGeneration = 1;
  f.currentVerifierSha256 = c.rekeyVerifierSha256;
  f.factorCommitmentSha256 = c.factorCommitmentSha256;
  f.packageRootSha256 = c.packageRootSha256;
  f.deathMaterialRootSha256 = c.deathMaterialRootSha256;
  f.timeLockCiphertextBase64Url = F::bytesOf(96, 0x44);
  f.timeLockRound = 657413;
  f.shareACommitmentSha256 = F::digest("share-a");
  f.registrationReceiptSha256 = F::digest("registration-receipt");
  // Five minutes before the reservation expires, so 09:58:00 and inside the challenge's period.
  f.registeredAt = UtcInstant::fromSeconds(kExpiresAt - 300);
  return f;
}

// A registration kept in the journal is reused for the commit, so it must belong to the candidate
// the server now shows. The rows change one of the five compared fields each, and the last one
// replaces the registration with JSON that is none at all.
TEST(Z7InterruptedOnboarding, TheJournalledShareARegistrationMustFitTheCandidate) {
  const Resume resume = preparedResume();
  const F::Candidate c;
  const std::string inconsistent = kZ7InterruptedOnboardingShareAJournalInconsistent;
  using Fields = ZelvaneZ7OwnerRecoveryShareARegistration::Fields;
  struct Row {
    const char* name;
    std::function<Json()> registration;
    std::string expected;
  };
  // Returns a builder that starts from the fitting fields and applies one change. The change is
  // captured by value because the parameter is gone by the time the loop calls the builder.
  const auto with = [](std::function<void(Fields&)> change) {
    return [change] {
      Fields f = registrationFields();
      change(f);
      return ZelvaneZ7OwnerRecoveryShareARegistration(f).toJson();
    };
  };
  const std::vector<Row> rows = {
      {"fitting", with([](Fields&) {}), "ok"},
      {"generation 2", with([](Fields& f) { f.authorityGeneration = 2; }), inconsistent},
      {"another verifier", with([](Fields& f) { f.currentVerifierSha256 = F::digest("other"); }), inconsistent},
      {"another factor commitment", with([](Fields& f) { f.factorCommitmentSha256 = F::digest("other"); }),
       inconsistent},
      {"another package root", with([](Fields& f) { f.packageRootSha256 = F::digest("other"); }), inconsistent},
      {"another death-material root", with([](Fields& f) { f.deathMaterialRootSha256 = F::digest("other"); }),
       inconsistent},
      {"not a registration",
       [] {
         // Content that does not parse as a registration has to end in the same message as one
         // that does not fit, not in a parser error.
         return Json{{"zeta", 1}};
       },
       inconsistent},
  };
  for (const auto& row : rows) {
    Json json = journalJson(resume);
    json["owner_recovery_share_a_registration"] = row.registration();
    // Parsed outside errorOf, so an error here would fail the test. The record must therefore load
    // even with an unusable registration inside; that is noticed when the registration is asked
    // for.
    const auto record = Z7OwnerKeyOperationJournalRecord::fromJson(json);
    EXPECT_EQ(errorOf([&] {
                const auto registration = requireZ7InterruptedOnboardingShareARegistration(
                    record, *resume.candidate, c.packageRootSha256, c.deathMaterialRootSha256);
                // Runs just for the fitting row, as the other rows throw before a registration is
                // returned.
                EXPECT_EQ(registration.fields().registrationId, registrationFields().registrationId);
              }),
              row.expected)
        << row.name;
  }
}

// ----- session rebind -----

TEST(Z7InterruptedOnboarding, TheRebindMustNameTheOperationInItsStateAndRevision) {
  // State and revision are deliberately not the defaults, so a check that compared with a fixed
  // first state or revision 1 would be caught.
  const Resume resume = preparedResume(preparedOperation("AUTH_COMMIT_REQUIRED", 3));
  struct Row {
    const char* name;
    ZelvaneZ7OnboardingSessionRebind rebind;
    std::string expected;
  };
  using State = ZelvaneZ7OwnerKeyOperationState;
  const std::string inconsistent = kZ7InterruptedOnboardingRebindInconsistent;
  const std::vector<Row> rows = {
      {"same", {F::kOperation, State::authCommitRequired, 3}, "ok"},
      {"another operation", {kOtherId, State::authCommitRequired, 3}, inconsistent},
      {"another state", {F::kOperation, State::authCommitted, 3}, inconsistent},
      {"another revision", {F::kOperation, State::authCommitRequired, 4}, inconsistent},
  };
  for (const auto& row : rows) {
    // The answer to the rebind has to repeat operation, state and revision exactly. A higher
    // revision, 4 in place of 3, is refused too, so a rebind may not move the operation on.
    EXPECT_EQ(errorOf([&] { requireZ7OnboardingSessionRebind(row.rebind, resume.operation); }), row.expected)
        << row.name;
  }
}

// The rebind's own answer is not enough: the operation is read again and compared with what was
// seen before. The one difference allowed, and in fact required, is that the session no longer
// counts as replaced.
TEST(Z7InterruptedOnboarding, TheReadbackAfterARebindMustBeTheSameOperationAndCandidateUnreplaced) {
  Json op = preparedOperation();
  Json replacedJson = F::resume(op, F::candidateResumeFor(op), nullptr);
  // The starting state of a rebind, in which the server says the operation's session has been
  // replaced. The readbacks below are built without this flag.
  replacedJson["resume_session_replaced"] = true;
  const Resume before = parsed(replacedJson);
  const std::string inconsistent = kZ7InterruptedOnboardingRebindReadbackInconsistent;
  using State = ZelvaneZ7OwnerKeyOperationState;
  struct Row {
    const char* name;
    std::function<void(Resume&)> change;
    std::string expected;
  };
  // Differs from the default candidate in its factor reference, and as the row name says the
  // receipt changes with it. It is captured by value in the row, so the lambda keeps its own copy.
  F::Candidate otherFactor;
  otherFactor.factorReference = kOtherId;
  const std::vector<Row> rows = {
      {"same, no longer replaced", [](Resume&) {}, "ok"},
      {"still replaced", [](Resume& r) { r.resumeSessionReplaced = true; }, inconsistent},
      {"another operation", [](Resume& r) { r.operation.operationId = kOtherId; }, inconsistent},
      {"another state", [](Resume& r) { r.operation.state = State::hetznerCandidateVerified; }, inconsistent},
      {"another revision", [](Resume& r) { r.operation.revision = 2; }, inconsistent},
      {"another idempotency key", [](Resume& r) { r.operation.idempotencyKey = kOtherId; }, inconsistent},
      {"another purpose", [](Resume& r) { r.operation.purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; },
       inconsistent},
      {"another device", [](Resume& r) { r.operation.deviceId = kOtherId; }, inconsistent},
      {"no candidate", [](Resume& r) { r.candidate.reset(); }, inconsistent},
      {"another candidate (factor and receipt)",
       [otherFactor](Resume& r) { r.candidate = preparedResume(preparedOperation(), otherFactor).candidate; },
       inconsistent},
  };
  for (const auto& row : rows) {
    // Built anew for each row, because the change edits it in place.
    Resume after = parsed(F::resume(op, F::candidateResumeFor(op), nullptr));
    row.change(after);
    EXPECT_EQ(errorOf([&] { requireZ7OnboardingSessionRebindReadback(before, after); }), row.expected) << row.name;
  }
}

// The two refusals are recognised by status and text together. Blanks around the text are ignored,
// but the same text at 400 or 403 does not count, nor does another text at 409; such errors must
// stay visible as ordinary failures.
TEST(Z7InterruptedOnboarding, OnlyTheExactServerAndKeyAuthorityRefusalsAreRecognised) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    bool rebindUnavailable;
    bool abandonmentRefused;
  };
  // The errors are stored as exception pointers, the form in which the two functions take a
  // failure and in which the scripted access throws it again.
  const auto api = [](int status, const char* message) {
    return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/path"));
  };
  const std::vector<Row> rows = {
      {"rebind refusal with blanks", api(409, " Z7 onboarding session rebind is not available "), true, false},
      {"rebind refusal", api(409, "Z7 onboarding session rebind is not available"), true, false},
      {"rebind text at 400", api(400, "Z7 onboarding session rebind is not available"), false, false},
      {"another 409", api(409, "Z7 onboarding session rebind is unavailable"), false, false},
      {"abandonment refusal with blanks", api(409, "\tZ7 onboarding abandonment is not available \n"), false, true},
      {"abandonment text at 403", api(403, "Z7 onboarding abandonment is not available"), false, false},
      {"Key Authority refusal",
       std::make_exception_ptr(
           KeyAuthorityTransportException(409, std::string("onboarding_candidate_not_abandonable"))),
       false, true},
      {"Key Authority refusal at 400",
       std::make_exception_ptr(
           KeyAuthorityTransportException(400, std::string("onboarding_candidate_not_abandonable"))),
       false, false},
      {"Key Authority conflict",
       std::make_exception_ptr(KeyAuthorityTransportException(409, std::string("key_authority_conflict"))), false,
       false},
      {"no failure", nullptr, false, false},
  };
  for (const auto& row : rows) {
    // Both functions see every row, so neither may accept the other's text. The last row passes an
    // empty pointer, which has to be answered with false and must not be rethrown.
    EXPECT_EQ(isZ7OnboardingSessionRebindUnavailable(row.failure), row.rebindUnavailable) << row.name;
    EXPECT_EQ(isZ7OnboardingAbandonmentRefusal(row.failure), row.abandonmentRefused) << row.name;
  }
}

// ----- abandonment -----

class ScriptedAccess final : public Z7KeyAuthorityOnboardingAccess {
 public:
  // Notes the request before it fails, so a test can tell a request that was refused from one that
  // was never sent.
  QCoro::Task<std::string> abandon(AbandonRequest request) override {
    requests.push_back(request);
    if (failure) std::rethrow_exception(failure);
    co_return std::string(answer);
  }
  std::vector<AbandonRequest> requests;
  std::exception_ptr failure;
  // By default the answer names the operation that was asked for. A test that puts another id here
  // plays a Key Authority that reports the wrong operation as abandoned.
  std::string answer = F::kOperation;
};

// A journal whose clearing fails, over the real one.
class FailingClearJournal final : public Z7OwnerKeyOperationJournal {
 public:
  // Shares the real journal of the stack, so the test can still read through the original what the
  // failed clearing left behind.
  explicit FailingClearJournal(std::shared_ptr<Z7OwnerKeyOperationJournal> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> read(std::string userId) override {
    return inner_->read(std::move(userId));
  }
  QCoro::Task<void> write(Z7OwnerKeyOperationJournalRecord record) override { return inner_->write(std::move(record)); }
  // Throws directly from the call, since this is not a coroutine. A caller that awaits the call
  // inside a try block sees the error at the same place either way. The record itself is not
  // touched.
  QCoro::Task<void> clear(std::string, std::string) override { throw StateError("journal storage failed"); }
  QCoro::Task<void> markProviderCommitAttempted(std::string operationId, std::string userId) override {
    return inner_->markProviderCommitAttempted(std::move(operationId), std::move(userId));
  }
  QCoro::Task<void> markProviderCommitted(std::string operationId, std::string userId) override {
    return inner_->markProviderCommitted(std::move(operationId), std::move(userId));
  }

 private:
  std::shared_ptr<Z7OwnerKeyOperationJournal> inner_;
};

// Members are initialised in the order they are declared. The memory store and the lifecycle have
// to come before the storage built from them, and the storage before the two stores and the
// expired journal that use it.
struct AbandonStack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  std::shared_ptr<SecureZ7ExpiredOnboardingJournal> expired =
      std::make_shared<SecureZ7ExpiredOnboardingJournal>(storage);
  std::shared_ptr<ScriptedAccess> access = std::make_shared<ScriptedAccess>();
  int sessionChecks = 0;
  // The count starts at 0, so -1 matches no check and the session holds for the whole run.
  int sessionLostAt = -1;

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Drives the task on the virtual scheduler until nothing is left to do, so the tests need no
    // real waiting and can call the asynchronous stores like plain functions.
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  ZelvaneZ7ActiveOperation operation() const {
    return ZelvaneZ7ActiveOperation{
        .operationId = F::kOperation,
        .idempotencyKey = F::kIdempotencyKey,
        .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
        .state = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared,
        .revision = 1,
        .candidateOwnerKeyId = kCandidateKeyId,
    };
  }

  // Runs one abandonment and gives its outcome as text. A journal passed as second argument takes
  // the place of the real one in the request; the other parts always come from this stack, so the
  // helpers below show what the run did to them.
  std::string abandon(ZelvaneZ7ActiveOperation op, std::shared_ptr<Z7OwnerKeyOperationJournal> withJournal = {}) {
    Z7InterruptedOnboardingAbandonRequest request{
        .access = access,
        .operationJournal = withJournal ? withJournal : journal,
        .authorizedOwnerKeyStore = store,
        .expiredOnboardingJournal = expired,
        .emailOtpResolver = {},
        .operation = std::move(op),
        .requireCurrentSession =
            [this] {
              // Compares the old count and then raises it, so checks are numbered from 0. With
              // sessionLostAt at 1 the first check passes, the second throws, and a third would
              // pass again: the session is lost for that single check.
              if (sessionChecks++ == sessionLostAt) throw StateError("session lost");
            },
        .sessionToken = "session",
        .stepUpAccessToken = std::string("step-up"),
        .userId = F::kUser,
    };
    try {
      run(abandonZ7InterruptedOnboarding(std::move(request)));
      return "ok";
    } catch (const Z7OnboardingAbandonmentUnavailableException&) {
      // A refusal has its own exception type and gets a fixed word, which keeps it apart from
      // failures that are passed on with their own text.
      return "unavailable";
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      return e.message();
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }

  // Fills the three places an interrupted onboarding leaves behind: the staged key, the operation
  // journal and the expired-onboarding journal. The parameter changes just the expired record's
  // operation, for the test in which that record belongs to someone else's run.
  void seed(const std::string& expiredOperation = F::kOperation) {
    // Stays alive until run() has finished the staging, so the task never works on a key that has
    // gone out of scope.
    SensitiveBytes key(Bytes(32, 0x5a));
    run(store->stageCandidate(kCandidateKeyId, 1, F::kOperation, key, F::kUser));
    run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(preparedResume()))));
    run(expired->write(Z7ExpiredOnboardingJournalRecord({
        .ownerId = F::kUser,
        .operationId = expiredOperation,
        .candidateOwnerKeyId = kCandidateKeyId,
        .originalBodySha256 = F::digest(reservationBody()),
        .heldRevision = 1,
    })));
  }
  // The three helpers ask the real stores again, so a test sees what was actually stored and not
  // what a fake was told.
  bool staged() { return run(store->stagedCandidateOperationId(F::kUser)).has_value(); }
  bool journaled() { return run(journal->read(F::kUser)).has_value(); }
  bool expiredJournaled() { return run(expired->read(F::kUser)).has_value(); }
};

// These refusals are decided on the device from the purpose and the state alone. That no request
// was recorded matters as much as the outcome, because a request could already change the
// operation on the other side.
TEST(Z7InterruptedOnboardingAbandonment, AnotherPurposeOrACommittedOperationIsRefusedBeforeAnyRequest) {
  struct Row {
    const char* name;
    std::function<void(ZelvaneZ7ActiveOperation&)> change;
  };
  const std::vector<Row> rows = {
      {"password-rekey", [](auto& op) { op.purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; }},
      {"level2-recovery", [](auto& op) { op.purpose = ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery; }},
      {"COMMITTED", [](auto& op) { op.state = ZelvaneZ7OwnerKeyOperationState::committed; }},
  };
  for (const auto& row : rows) {
    AbandonStack s;
    s.seed();
    auto op = s.operation();
    row.change(op);
    EXPECT_EQ(s.abandon(op), "unavailable") << row.name;
    EXPECT_TRUE(s.access->requests.empty()) << row.name;
    // Seeded before the call, so the records being present shows that the refusal left them alone.
    EXPECT_TRUE(s.staged() && s.journaled() && s.expiredJournaled()) << row.name;
  }
}

// Whatever goes wrong with the request, the device keeps its three records, since they are what a
// later attempt to resume would need. Even an answer that succeeds but names another operation
// counts as a failure here.
TEST(Z7InterruptedOnboardingAbandonment, RefusalsBecomeUnavailableOtherFailuresPassAndNothingLocalChanges) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::string answer;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"server refusal",
       std::make_exception_ptr(ZelvaneApiException(409, " Z7 onboarding abandonment is not available ", "/v1/x")),
       F::kOperation, "unavailable"},
      {"Key Authority refusal",
       std::make_exception_ptr(
           KeyAuthorityTransportException(409, std::string("onboarding_candidate_not_abandonable"))),
       F::kOperation, "unavailable"},
      {"another 409", std::make_exception_ptr(ZelvaneApiException(409, "conflict", "/v1/x")), F::kOperation,
       "conflict"},
      {"another operation abandoned", nullptr, kOtherId, kZ7OnboardingAbandonmentResultInconsistent},
  };
  for (const auto& row : rows) {
    AbandonStack s;
    s.seed();
    s.access->failure = row.failure;
    s.access->answer = row.answer;
    // Searched for as a part of the text, because the full text of a passed-on API error is not
    // spelled out in the row.
    const std::string outcome = s.abandon(s.operation());
    // An other failure passes unchanged: its own text.
    EXPECT_NE(outcome.find(row.expected), std::string::npos) << row.name << ": " << outcome;
    // One request exactly: a failed abandonment is not repeated on its own.
    EXPECT_EQ(s.access->requests.size(), 1u) << row.name;
    EXPECT_TRUE(s.staged() && s.journaled() && s.expiredJournaled()) << row.name;
  }
}

// Checks both halves of a success: the request carries the identity, revision and session data of
// the operation unchanged, and afterwards none of the three local records is left.
TEST(Z7InterruptedOnboardingAbandonment, ASuccessAsksForTheOperationAndClearsItsLocalState) {
  AbandonStack s;
  s.seed();
  EXPECT_EQ(s.abandon(s.operation()), "ok");
  ASSERT_EQ(s.access->requests.size(), 1u);
  const auto& r = s.access->requests[0];
  // The revision the caller last saw, 1 for the prepared operation of the stack.
  EXPECT_EQ(r.expectedRevision, 1);
  EXPECT_EQ(r.idempotencyKey, F::kIdempotencyKey);
  EXPECT_EQ(r.operationId, F::kOperation);
  EXPECT_EQ(r.sessionToken, "session");
  EXPECT_EQ(r.stepUpAccessToken, std::optional<std::string>("step-up"));
  EXPECT_EQ(r.userId, F::kUser);
  // The session check travels with the request, so the access can repeat it itself; here it is
  // enough that it is not empty.
  EXPECT_TRUE(r.requireCurrentSession);
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
  EXPECT_FALSE(s.expiredJournaled());
}

// The cleanup compares the operation id before it clears the expired record. Without that
// comparison, abandoning one operation would wipe what another one still needs for its completion.
TEST(Z7InterruptedOnboardingAbandonment, AnExpiredRecordOfAnotherOperationIsKept) {
  AbandonStack s;
  s.seed(kOtherId);
  EXPECT_EQ(s.abandon(s.operation()), "ok");
  EXPECT_TRUE(s.expiredJournaled());
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
}

// Once the remote side has abandoned the operation, reporting a local storage error as a failure
// would be misleading, so the result is still "ok".
TEST(Z7InterruptedOnboardingAbandonment, ARemoteSuccessWhoseLocalCleanupFailsStillCompletes) {
  AbandonStack s;
  s.seed();
  auto failing = std::make_shared<FailingClearJournal>(s.journal);
  EXPECT_EQ(s.abandon(s.operation(), failing), "ok");
  // The expired record went first; the journal is left for the next fresh
  // onboarding's leftover cleanup.
  EXPECT_FALSE(s.expiredJournaled());
  EXPECT_TRUE(s.journaled());
}

// Shows the two sides of the cleanup. A session lost right after the request stops before any
// local record is touched; one lost at the final check is still reported, but the records are gone
// by then.
TEST(Z7InterruptedOnboardingAbandonment, ALostSessionAfterTheRequestFailsButLaterOnesOnlyAfterCleanup) {
  // Checks: 0 before the request, 1 after it, 2 after the expired read, 3
  // after its clear, 4 at the end.
  struct Row {
    int lostAt;
    bool staged;
    bool expired;
  };
  // Neither row ends in "ok". What differs is the device: at check 1 the key and the expired
  // record are both kept, at check 4 both are cleared.
  const std::vector<Row> rows = {{1, true, true}, {4, false, false}};
  for (const auto& row : rows) {
    AbandonStack s;
    s.seed();
    s.sessionLostAt = row.lostAt;
    EXPECT_EQ(s.abandon(s.operation()), "Bad state: session lost") << row.lostAt;
    EXPECT_EQ(s.staged(), row.staged) << row.lostAt;
    EXPECT_EQ(s.expiredJournaled(), row.expired) << row.lostAt;
  }
}

// ----- holds, rebind and the expired path -----

Json heldOperation(const std::string& origin, std::int64_t revision, const std::string& body = reservationBody()) {
  // Builds the operation as it was before the hold and then overwrites its state. The body matters
  // just for RESERVED; for another origin the argument is not used.
  Json op = origin == "RESERVED" ? reservedOperation(revision, body) : preparedOperation(origin, revision);
  op["state"] = "SAFETY_HOLD";
  // Records where the hold came from. The readback uses it to tell a held reservation from a held
  // candidate, whose terminal parts look different.
  op["safety_hold_from_state"] = origin;
  op["revision"] = revision;
  return op;
}

// A held reservation has no candidate, and its terminal part says that no authority receipt
// exists. A caller passes 1 for the revision a correct hold gives and 2 for one that has moved too
// far.
Json reservedHoldResume(std::int64_t revision) {
  Json r = F::resume(heldOperation("RESERVED", revision), nullptr, Json{{"status", "reserved_no_authority_receipt"}});
  // Five seconds past the expiry.
  r["server_now"] = "2024-05-01T10:03:05.000000Z";
  return r;
}

// The journal record a reservation wrote before the Key Authority answered.
Json reservedJournalJson() {
  // Belongs to the same operation as the prepared candidate but has another wrapper and wrapper
  // digest. It is therefore good enough for the cleanup, which goes by the operation, yet does not
  // match the candidate from preparedResume().
  Json r = journalJson(preparedResume());
  r["encoded_owner_key_wrapper"] = "z7.kowner.v1.eyJ9";
  r["wrapper_sha256"] = F::digest("wrapper");
  return r;
}

// Builds a finished completion for an operation held at the given revision. The numbers are
// linked: with heldRevision 1 the binding expects revision 1 and the head ends at 2.
Json completionJson(std::int64_t heldRevision) {
  const std::string body = reservationBody();
  Json b{{"owner_id", F::kUser},
         {"operation_id", F::kOperation},
         {"idempotency_key", F::kIdempotencyKey},
         {"device_id", F::kDevice},
         {"device_generation", 2},
         {"client_install_id", F::kClientInstall},
         {"original_body_sha256", F::digest(body)},
         {"original_expires_at", kExpiresAt},
         {"terminal_request_id", F::kOperation},
         {"terminal_body_sha256", F::digest("terminal")},
         {"authorization_challenge_id", "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b"},
         {"expected_revision", heldRevision}};
  // A copy, so that the receipt repeats every member of the binding while the members added below
  // stay out of the binding itself.
  Json payload = b;
  payload["version"] = "z7-onboarding-terminal-receipt-v1";
  payload["action"] = "complete_expired_onboarding";
  payload["outcome"] = "ABSENT";
  // One minute after the original expiry, at 10:04:00. The digest in the receipt is taken over the
  // payload as it stands after the last of these assignments, so a new member has to be added
  // before the return.
  payload["closed_at"] = kExpiresAt + 60;
  payload["key_version"] = 3;
  return Json{
      {"version", "z7-expired-onboarding-completion-v1"},
      {"state", "COMPLETED"},
      {"binding", b},
      {"receipt",
       {{"payload", payload}, {"payloadSha256", F::digest(writeJson(payload))}, {"signature", F::bytesOf(64, 7)}}},
      {"head_revision", heldRevision + 1},
      {"candidate_owner_key_id", kCandidateKeyId}};
}

// Answers the readbacks in the order a test scripted them, one per read. A flow is thus tied to
// the number of reads it makes, and the next answer can show the operation as a hold or rebind has
// left it.
class ResumeServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string operationId, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    ++reads;
    EXPECT_EQ(operationId, F::kOperation);
    // A scripted failure comes before the queue and is not used up, so every read fails while it
    // is set.
    if (failure) std::rethrow_exception(failure);
    // One read more than scripted is reported as an error of its own, which then shows up in the
    // outcome in place of the expected text.
    if (resumes.empty()) throw StateError("no resume scripted");
    Json next = resumes.front();
    resumes.pop_front();
    co_return parsed(next);
  }
  std::deque<Json> resumes;
  std::exception_ptr failure;
  int reads = 0;
};

// Adds to the local stores the remote side of the flows: scripted readbacks, and callbacks that
// record the holds, rebinds and completions asked for. The tests compare these records with the
// local state to see both what was requested and what was cleared.
struct FlowStack : AbandonStack {
  std::shared_ptr<ResumeServer> server = std::make_shared<ResumeServer>();
  std::vector<std::string> reservedHolds;
  std::vector<std::pair<std::string, KeyAuthorityCandidateState>> candidateHolds;
  std::vector<std::string> heldFactors;
  std::vector<std::int64_t> reboundRevisions;
  // Thrown after the hold has been recorded, as when the request went out but its answer was lost.
  // Together with the readback this lets a test play a hold that failed for the client and yet
  // took effect on the server.
  std::exception_ptr holdFailure;
  std::function<ZelvaneZ7OnboardingSessionRebind()> rebindAnswer;
  int rebinds = 0;
  int completions = 0;
  // Sampled while the completion runs, because the record is cleared at the end and its earlier
  // presence could not be seen afterwards.
  std::vector<bool> expiredRecordDuringCompletion;
  bool withExpiredJournal = true;

  // The callbacks capture this stack by pointer, so it must outlive the context and must not be
  // moved while a flow runs. The session check here just counts; sessionLostAt has no effect on
  // flows started with this context.
  Z7InterruptedOnboardingContext context() {
    return Z7InterruptedOnboardingContext{
        .apiClient = server,
        .operationJournal = journal,
        .authorizedOwnerKeyStore = store,
        .expiredOnboardingJournal = withExpiredJournal ? expired : nullptr,
        .putReservedOnboardingOnSafetyHold = [this](std::string evidence) -> QCoro::Task<void> {
          // The evidence is stored before the scripted failure is thrown, so a failed hold can be
          // examined too.
          reservedHolds.push_back(evidence);
          if (holdFailure) std::rethrow_exception(holdFailure);
          co_return;
        },
        .putCandidateOnSafetyHold = [this](std::string evidence, KeyAuthorityCandidateState state,
                                           std::string factorReference) -> QCoro::Task<void> {
          // Evidence and state are stored together and the factor reference beside them; the
          // prepared-hold test checks each of the three.
          candidateHolds.emplace_back(evidence, state);
          heldFactors.push_back(factorReference);
          if (holdFailure) std::rethrow_exception(holdFailure);
          co_return;
        },
        .rebindOnboardingSession =
            [this](ZelvaneZ7OwnerKeyOperation operation) -> QCoro::Task<ZelvaneZ7OnboardingSessionRebind> {
          ++rebinds;
          // Keeps the revision of the operation that was passed in, to show that the rebind is
          // asked for at the revision last read.
          reboundRevisions.push_back(operation.revision);
          // Calls the scripted answer, which may also throw. A test that reaches a rebind has to
          // set it first, since an empty std::function throws when called.
          co_return rebindAnswer();
        },
        .completeExpiredOnboarding =
            [this](Z7ExpiredCompletionRequest) -> QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> {
          ++completions;
          // Reads the real journal at the moment of the completion, which shows whether the record
          // was already stored by then.
          expiredRecordDuringCompletion.push_back((co_await expired->read(F::kUser)).has_value());
          // Revision 1 fits a reservation at revision 0 that was held once, the case the tests
          // complete.
          co_return ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completionJson(1));
        },
        .candidateOwnerKeyId = kCandidateKeyId,
        .emailOtpResolver = {},
        .requireCurrentSession = [this] { ++sessionChecks; },
        .sessionToken = "session",
        .stepUpAccessToken = "step-up",
        .userId = F::kUser,
    };
  }

  // The device as it is after a reservation: a staged key, and a journal record whose wrapper is
  // not that of the prepared candidate.
  void seedReserved() {
    SensitiveBytes key(Bytes(32, 0x5a));
    run(store->stageCandidate(kCandidateKeyId, 1, F::kOperation, key, F::kUser));
    run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(reservedJournalJson())));
  }
  // The device as it is once the candidate is prepared: the same staged key, but a journal record
  // that matches preparedResume() in its wrapper and digest.
  void seedPrepared() {
    SensitiveBytes key(Bytes(32, 0x5a));
    run(store->stageCandidate(kCandidateKeyId, 1, F::kOperation, key, F::kUser));
    run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(preparedResume()))));
  }

  // Two regular ends of these flows arrive as exceptions and not as a return: the completed
  // expired onboarding and the demand for a restart. They get words of their own, so "ok" always
  // means that the task returned normally.
  std::string outcome(QCoro::Task<void> task) {
    try {
      run(std::move(task));
      return "ok";
    } catch (const ZelvaneZ7ExpiredOnboardingCompleted&) {
      return "expired completed";
    } catch (const Z7InterruptedOnboardingRestartRequiredException& e) {
      // The flag stays in the text because the two cases differ: true is expected when the
      // operation cannot be read, as with 404, and false after a hold made from this device.
      return e.startedOnAnotherDevice() ? "restart (true)" : "restart (false)";
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      return e.message();
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
};

// The message given to the hold is also how it ends: the flow puts the operation on hold, reads it
// back, clears the device and then throws that message.
TEST(Z7InterruptedOnboardingHold, AReservedHoldClearsTheDeviceAndEndsWithItsMessage) {
  FlowStack s;
  s.seedReserved();
  const Resume reserved = reservedResume("2024-05-01T10:00:00.000000Z", true);
  // The hold is confirmed by this readback at revision 1, one above the reserved revision.
  s.server->resumes = {reservedHoldResume(1)};
  EXPECT_EQ(
      s.outcome(putZ7ReservedOnboardingOnSafetyHold(s.context(), kZ7InterruptedOnboardingReplacementHeld, reserved)),
      kZ7InterruptedOnboardingReplacementHeld);
  ASSERT_EQ(s.reservedHolds.size(), 1u);
  // The evidence for a reservation is built over the digest of the reservation body, as there is
  // no candidate receipt yet. The prepared hold below uses the receipt's payload digest in its
  // place.
  EXPECT_EQ(s.reservedHolds[0], z7TransitionEvidenceSha256(reserved.operation, F::digest(reservationBody())));
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
}

// The readback decides about the device, not the answer to the hold request. If the server shows
// the hold, the device is cleared even though the request failed with 503, and the 503 is thrown
// afterwards. If it does not, the device keeps its key and journal.
TEST(Z7InterruptedOnboardingHold, AFailedReservedHoldIsSeenAfterTheCleanupAndABadReadbackKeepsTheDevice) {
  struct Row {
    const char* name;
    bool holdFails;
    Json readback;
    std::string expected;
    bool cleared;
  };
  // One revision on but still RESERVED, so a rise in the revision alone must not pass for a hold.
  Json notHeld = F::resume(reservedOperation(1), nullptr, nullptr);
  notHeld["server_now"] = "2024-05-01T10:00:00.000000Z";
  const std::vector<Row> rows = {
      {"hold failed, held", true, reservedHoldResume(1), "503", true},
      {"not held", false, notHeld, kZ7TerminalOnboardingHoldInconsistent, false},
      {"hold failed, not held", true, notHeld, kZ7TerminalOnboardingHoldInconsistent, false},
  };
  for (const auto& row : rows) {
    FlowStack s;
    s.seedReserved();
    if (row.holdFails) s.holdFailure = std::make_exception_ptr(KeyAuthorityTransportException(503, std::nullopt));
    // A single answer, so the flow has to decide with one readback even when the hold request has
    // failed.
    s.server->resumes = {row.readback};
    const std::string outcome = s.outcome(putZ7ReservedOnboardingOnSafetyHold(
        s.context(), kZ7InterruptedOnboardingLostKeyHeld, reservedResume("2024-05-01T10:00:00.000000Z")));
    EXPECT_NE(outcome.find(row.expected), std::string::npos) << row.name << ": " << outcome;
    EXPECT_EQ(s.staged(), !row.cleared) << row.name;
    EXPECT_EQ(s.journaled(), !row.cleared) << row.name;
  }
}

// Being held is not enough here: the terminal receipt must be attached before the device may be
// cleared. While it is pending the staged key stays. If the request failed as well, the 503 is
// what the caller sees, unlike with a reservation, where the bad readback is reported first.
TEST(Z7InterruptedOnboardingHold, APreparedHoldNeedsTheAttachedReceiptAndEndsWithTheRestartSignal) {
  struct Row {
    const char* name;
    bool holdFails;
    Json terminal;
    std::string expected;
    bool cleared;
  };
  const std::vector<Row> rows = {
      {"attached", false, F::attachedReadback("KA_CANDIDATE_PREPARED", 2), "restart (false)", true},
      {"attached, hold failed", true, F::attachedReadback("KA_CANDIDATE_PREPARED", 2), "503", true},
      {"pending", false, F::pendingReadback("KA_CANDIDATE_PREPARED", 2), kZ7TerminalOnboardingReceiptNotAttached,
       false},
      {"pending, hold failed", true, F::pendingReadback("KA_CANDIDATE_PREPARED", 2), "503", false},
  };
  for (const auto& row : rows) {
    FlowStack s;
    s.seedPrepared();
    if (row.holdFails) s.holdFailure = std::make_exception_ptr(KeyAuthorityTransportException(503, std::nullopt));
    // Revision 2, one above the prepared operation's 1.
    const Json held = heldOperation("KA_CANDIDATE_PREPARED", 2);
    s.server->resumes = {F::resume(held, F::candidateResumeFor(held), row.terminal)};
    const Resume prepared = preparedResume();
    const std::string outcome = s.outcome(putZ7PreparedOnboardingOnSafetyHold(s.context(), prepared));
    EXPECT_NE(outcome.find(row.expected), std::string::npos) << row.name << ": " << outcome;
    ASSERT_EQ(s.candidateHolds.size(), 1u) << row.name;
    // Binds the hold to the receipt of exactly this candidate, so a hold asked for with another
    // candidate's digest would differ.
    EXPECT_EQ(s.candidateHolds[0].first,
              z7TransitionEvidenceSha256(prepared.operation, prepared.candidate->receiptPayloadSha256()))
        << row.name;
    EXPECT_EQ(s.candidateHolds[0].second, KeyAuthorityCandidateState::keyAuthorityCandidatePrepared) << row.name;
    EXPECT_EQ(s.heldFactors, std::vector<std::string>{prepared.candidate->factorReference()}) << row.name;
    EXPECT_EQ(s.staged(), !row.cleared) << row.name;
  }
}

// A rebind ends in one of three ways. A fitting answer and readback let the flow go on, the exact
// refusal text turns into a hold and a restart signal, and any other error or an answer with
// another revision is passed on without a hold being the result.
TEST(Z7InterruptedOnboardingHold, ARebindGoesOnHoldsOnItsExactRefusalOrFails) {
  using State = ZelvaneZ7OwnerKeyOperationState;
  struct Row {
    const char* name;
    std::function<ZelvaneZ7OnboardingSessionRebind()> answer;
    std::string expected;
  };
  const Json op = preparedOperation();
  const Json held = heldOperation("KA_CANDIDATE_PREPARED", 2);
  const std::vector<Row> rows = {
      {"rebound",
       [] {
         return ZelvaneZ7OnboardingSessionRebind{F::kOperation, State::keyAuthorityCandidatePrepared, 1};
       },
       "ok"},
      {"refused with blanks",
       []() -> ZelvaneZ7OnboardingSessionRebind {
         throw ZelvaneApiException(409, " Z7 onboarding session rebind is not available ", "/v1/x");
       },
       "restart (false)"},
      {"another 409", []() -> ZelvaneZ7OnboardingSessionRebind { throw ZelvaneApiException(409, "busy", "/v1/x"); },
       "busy"},
      {"another revision",
       [] {
         // The operation is at revision 1, so an answer with 2 does not describe the operation the
         // rebind was asked for.
         return ZelvaneZ7OnboardingSessionRebind{F::kOperation, State::keyAuthorityCandidatePrepared, 2};
       },
       kZ7InterruptedOnboardingRebindInconsistent},
  };
  for (const auto& row : rows) {
    FlowStack s;
    s.seedPrepared();
    s.rebindAnswer = row.answer;
    Json replaced = F::resume(op, F::candidateResumeFor(op), nullptr);
    replaced["resume_session_replaced"] = true;
    // After a rebind: the same operation, no longer replaced; after a hold:
    // the attached hold.
    s.server->resumes = {
        std::string(row.name) == "refused with blanks"
            ? F::resume(held, F::candidateResumeFor(held), F::attachedReadback("KA_CANDIDATE_PREPARED", 2))
            : F::resume(op, F::candidateResumeFor(op), nullptr)};
    const std::string outcome = s.outcome(rebindZ7InterruptedOnboardingSession(s.context(), parsed(replaced)));
    EXPECT_NE(outcome.find(row.expected), std::string::npos) << row.name << ": " << outcome;
    // The rebind is tried once, also after a refusal or another error.
    EXPECT_EQ(s.rebinds, 1) << row.name;
    EXPECT_EQ(s.reboundRevisions, std::vector<std::int64_t>{op.at("revision").get<std::int64_t>()}) << row.name;
  }
}

// Follows the whole expired path with one scripted readback: hold at revision 1, compare the
// bytes, write the expired record, complete, then clear the key and both journals. Its end is a
// signal of its own and not a normal return.
TEST(Z7InterruptedOnboardingExpired, TheExpiredPathHoldsCompletesAndClearsEverything) {
  FlowStack s;
  s.seedReserved();
  s.server->resumes = {reservedHoldResume(1)};
  // The first expired instant, so this run also depends on the expiry second being included.
  const Resume reserved = reservedResume("2024-05-01T10:03:00.000000Z");
  EXPECT_EQ(s.outcome(completeZ7ExpiredReservedOnboarding(s.context(), reserved)), "expired completed");
  EXPECT_EQ(s.reservedHolds.size(), 1u);
  EXPECT_EQ(s.completions, 1);
  // The record was written before the completion ran, then cleared.
  EXPECT_EQ(s.expiredRecordDuringCompletion, std::vector<bool>{true});
  EXPECT_FALSE(s.expiredJournaled());
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
}

// The three failures stop at different points. Without the expired journal the flow ends before
// the hold, because the completion could not be recorded. Changed bytes can be seen only in the
// readback, so there the hold has already been asked for, but no record is written and nothing is
// completed.
TEST(Z7InterruptedOnboardingExpired, HeldBytesThatChangedOrNoJournalWriteNothing) {
  struct Row {
    const char* name;
    Json held;
    bool withExpiredJournal;
    std::string expected;
    std::size_t holds;
  };
  Json otherBody = reservedHoldResume(1);
  // Replaces the whole operation and keeps revision 1, so the body is the one thing that differs
  // from an accepted hold.
  otherBody["operation"] = heldOperation("RESERVED", 1, reservationBody("YWJjZGVmZ2hpamtsbW5vcA"));
  const std::vector<Row> rows = {
      {"revision grown by two", reservedHoldResume(2), true, kZ7ExpiredOnboardingHeldBytesChanged, 1},
      {"another body", otherBody, true, kZ7ExpiredOnboardingHeldBytesChanged, 1},
      {"no expired-onboarding journal", reservedHoldResume(1), false, kZ7ExpiredOnboardingTerminalJournalUnavailable,
       0},
  };
  for (const auto& row : rows) {
    FlowStack s;
    s.seedReserved();
    s.withExpiredJournal = row.withExpiredJournal;
    s.server->resumes = {row.held};
    EXPECT_EQ(
        s.outcome(completeZ7ExpiredReservedOnboarding(s.context(), reservedResume("2024-05-01T10:03:00.000000Z"))),
        row.expected)
        << row.name;
    EXPECT_EQ(s.reservedHolds.size(), row.holds) << row.name;
    EXPECT_EQ(s.completions, 0) << row.name;
    EXPECT_FALSE(s.expiredJournaled()) << row.name;
    // Key and journal stay, since an operation whose held bytes do not agree has not been shown to
    // be finished.
    EXPECT_TRUE(s.staged() && s.journaled()) << row.name;
  }
}

// ----- the decision table -----

ZelvaneZ7OwnerRecoveryShareARegistration::Fields registrationFields();

// Runs the resume decision from the first readback to the commit. Rows starting with R begin at a
// reserved operation, rows starting with P at a prepared one. The names are more than labels: the
// checks after the loop body's common ones select rows by the start and end of the name.
TEST(Z7InterruptedOnboardingResume, TheDecisionTable) {
  const F::Candidate c;
  const Json prepOp = preparedOperation();
  const Json prepHeld = heldOperation("KA_CANDIDATE_PREPARED", 2);
  const auto prepared = [&](bool replaced) {
    Json r = F::resume(prepOp, F::candidateResumeFor(prepOp), nullptr);
    r["resume_session_replaced"] = replaced;
    return r;
  };
  // The readback that confirms a hold of the prepared candidate with its receipt attached; a P1
  // row needs it as its second answer.
  const Json preparedAttachedHold =
      F::resume(prepHeld, F::candidateResumeFor(prepHeld), F::attachedReadback("KA_CANDIDATE_PREPARED", 2));
  const auto reserved = [](const char* now, bool replaced) {
    Json r = F::resume(reservedOperation(), nullptr, nullptr);
    r["server_now"] = now;
    r["resume_session_replaced"] = replaced;
    return r;
  };
  // Matches the prepared candidate and also contains a fitting registration, so it is complete
  // enough to commit from.
  Json goodJournal = journalJson(preparedResume());
  goodJournal["owner_recovery_share_a_registration"] =
      ZelvaneZ7OwnerRecoveryShareARegistration(registrationFields()).toJson();
  // The two variants fail the match for different reasons, and that matters after a hold. A record
  // of another operation is refused by the cleanup and stays, so the caller sees the cleanup's
  // error. A record with another wrapper still belongs to this operation and is cleared.
  Json otherJournal = goodJournal;
  otherJournal["operation_id"] = kOtherId;
  Json otherWrapper = goodJournal;
  otherWrapper["wrapper_sha256"] = F::digest("other");
  Json committed =
      F::resume(preparedOperation("COMMITTED", 7), F::candidateResumeFor(preparedOperation("COMMITTED", 7)), nullptr);
  // The resume itself is an ordinary prepared one. Its row gets the mismatch from the package
  // root, which is set to another digest there.
  Json badRoots = F::resume(prepOp, F::candidateResumeFor(prepOp), nullptr);
  struct Row {
    const char* name;
    std::vector<Json> resumes;
    std::exception_ptr readFailure;
    std::optional<Json> journal;  // the operation journal's record
    // Says whether a key lies in the device's store. It is separate from the next member, which is
    // merely the answer of the scripted callbacks, because those do not look into the store.
    bool staged;
    bool stagedForPreparation;  // the preparation finds a staged candidate
    std::string packageRoot;
    std::string expected;
    bool stagedAfter;
    bool journalAfter;
    int commits;
    int rebinds;
  };
  const std::string root = c.packageRootSha256;
  // The values are positional and several neighbours have the same type, so a new row has to keep
  // the order of the struct. A read that ends in 404 or a forbidden 403 asks for a restart with
  // true and leaves the device as it is, since the operation's state is then unknown.
  const std::vector<Row> rows = {
      {"another operation state: COMMITTED",
       {committed},
       nullptr,
       goodJournal,
       true,
       true,
       root,
       kZ7InterruptedOnboardingNotResumable,
       true,
       true,
       0,
       0},
      {"404",
       {},
       std::make_exception_ptr(ZelvaneApiException(404, "not found", "/v1/x")),
       goodJournal,
       true,
       true,
       root,
       "restart (true)",
       true,
       true,
       0,
       0},
      {"403 forbidden",
       {},
       std::make_exception_ptr(ZelvaneApiException(403, " forbidden ", "/v1/x")),
       goodJournal,
       true,
       true,
       root,
       "restart (true)",
       true,
       true,
       0,
       0},
      {"R1 at expires_at",
       {reserved("2024-05-01T10:03:00.000000Z", false), reservedHoldResume(1)},
       nullptr,
       reservedJournalJson(),
       true,
       true,
       root,
       "expired completed",
       false,
       false,
       0,
       0},
      {"R1 at expires_at, session replaced",
       {reserved("2024-05-01T10:03:00.000000Z", true), reservedHoldResume(1)},
       nullptr,
       reservedJournalJson(),
       true,
       true,
       root,
       "expired completed",
       false,
       false,
       0,
       0},
      {"R1 revision grown by two",
       {reserved("2024-05-01T10:03:00.000000Z", false), reservedHoldResume(2)},
       nullptr,
       reservedJournalJson(),
       true,
       true,
       root,
       kZ7ExpiredOnboardingHeldBytesChanged,
       true,
       true,
       0,
       0},
      {"R2 one second earlier, replaced",
       {reserved("2024-05-01T10:02:59.000000Z", true), reservedHoldResume(1)},
       nullptr,
       reservedJournalJson(),
       true,
       true,
       root,
       kZ7InterruptedOnboardingReplacementHeld,
       false,
       false,
       0,
       0},
      {"R3 one second earlier, staged, nothing journalled",
       {reserved("2024-05-01T10:02:59.000000Z", false)},
       nullptr,
       std::nullopt,
       true,
       true,
       root,
       "ok",
       true,
       false,
       1,
       0},
      {"R3 no staged candidate, nothing journalled",
       {reserved("2024-05-01T10:02:59.000000Z", false), reservedHoldResume(1)},
       nullptr,
       std::nullopt,
       false,
       false,
       root,
       kZ7InterruptedOnboardingLostKeyHeld,
       false,
       false,
       0,
       0},
      // The candidate was journalled before the server learnt of it: that
      // candidate is completed and read back, none is prepared anew.
      {"R3 journalled candidate, one second earlier",
       {reserved("2024-05-01T10:02:59.000000Z", false), prepared(false)},
       nullptr,
       goodJournal,
       true,
       true,
       root,
       "ok",
       true,
       true,
       1,
       0},
      {"R3 journalled candidate, no staged candidate",
       {reserved("2024-05-01T10:02:59.000000Z", false), reservedHoldResume(1)},
       nullptr,
       reservedJournalJson(),
       false,
       false,
       root,
       kZ7InterruptedOnboardingLostKeyHeld,
       false,
       false,
       0,
       0},
      {"R3 journalled candidate that does not fit the reservation",
       {reserved("2024-05-01T10:02:59.000000Z", false)},
       nullptr,
       [&] {
         Json j = goodJournal;
         // The record names the right operation but another challenge, so it belongs to a
         // different reservation. It must be refused before the journalled candidate is completed,
         // which the count of 0 below confirms.
         j["challenge_nonce"] = "YWJjZGVmZ2hpamtsbW5vcA";
         return j;
       }(),
       true,
       true,
       root,
       kZ7InterruptedOnboardingJournalInconsistent,
       true,
       true,
       0,
       0},
      {"R3 journalled candidate, another candidate read back",
       {reserved("2024-05-01T10:02:59.000000Z", false), prepared(false)},
       nullptr,
       reservedJournalJson(),
       true,
       true,
       root,
       kZ7InterruptedOnboardingJournalInconsistent,
       true,
       true,
       0,
       0},
      // Held, but the cleanup leaves a record of another operation alone and
      // its refusal is what the caller sees.
      {"P1 replaced, journal of another operation",
       {prepared(true), preparedAttachedHold},
       nullptr,
       otherJournal,
       true,
       true,
       root,
       kZ7OnboardingJournalCleanupMismatch,
       true,
       true,
       0,
       0},
      {"P1 replaced, journal of another wrapper",
       {prepared(true), preparedAttachedHold},
       nullptr,
       otherWrapper,
       true,
       true,
       root,
       "restart (false)",
       false,
       false,
       0,
       0},
      {"P1 replaced, no journal",
       {prepared(true), preparedAttachedHold},
       nullptr,
       std::nullopt,
       true,
       true,
       root,
       "restart (false)",
       false,
       false,
       0,
       0},
      {"P2 replaced, matching journal",
       {prepared(true), prepared(false)},
       nullptr,
       goodJournal,
       true,
       true,
       root,
       "ok",
       true,
       true,
       1,
       1},
      {"P3 other journal",
       {prepared(false)},
       nullptr,
       otherJournal,
       true,
       true,
       root,
       kZ7InterruptedOnboardingJournalInconsistent,
       true,
       true,
       0,
       0},
      {"P3 no journal",
       {prepared(false)},
       nullptr,
       std::nullopt,
       true,
       true,
       root,
       kZ7InterruptedOnboardingJournalInconsistent,
       true,
       false,
       0,
       0},
      {"P4 matching journal", {prepared(false)}, nullptr, goodJournal, true, true, root, "ok", true, true, 1, 0},
      {"P4 Share-A of another generation",
       {prepared(false)},
       nullptr,
       [&] {
         Json j = goodJournal;
         auto f = registrationFields();
         // Everything else in the journal matches, so the flow gets as far as the registration and
         // stops there, before any commit.
         f.authorityGeneration = 2;
         j["owner_recovery_share_a_registration"] = ZelvaneZ7OwnerRecoveryShareARegistration(f).toJson();
         return j;
       }(),
       true,
       true,
       root,
       kZ7InterruptedOnboardingShareAJournalInconsistent,
       true,
       true,
       0,
       0},
      {"candidate roots not the onboarding ones",
       {badRoots},
       nullptr,
       goodJournal,
       true,
       true,
       F::digest("other"),
       kZ7InterruptedOnboardingCandidateInconsistent,
       true,
       true,
       0,
       0},
  };
  // Each row gets a new stack, so no key, journal record or scripted answer carries over.
  for (const auto& row : rows) {
    FlowStack s;
    if (row.staged) {
      SensitiveBytes key(Bytes(32, 0x5a));
      s.run(s.store->stageCandidate(kCandidateKeyId, 1, F::kOperation, key, F::kUser));
    }
    // Written straight to the real journal; a row without a record leaves it empty, which the flow
    // must handle as its own case.
    if (row.journal) s.run(s.journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(*row.journal)));
    s.server->resumes.assign(row.resumes.begin(), row.resumes.end());
    s.server->failure = row.readFailure;
    // Fits the prepared operation at revision 1. It is set for all rows, and the count of rebinds
    // afterwards shows which ones used it.
    s.rebindAnswer = [] {
      return ZelvaneZ7OnboardingSessionRebind{F::kOperation,
                                              ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared, 1};
    };
    std::vector<Z7PreparedOwnerKeyCandidate> commits;
    int preparations = 0;
    int journalledCompletions = 0;
    // A local copy, so the callbacks can capture the value itself and do not refer to the row.
    const bool stagedForPreparation = row.stagedForPreparation;
    Z7InterruptedOnboardingResumeRequest request{
        .context = s.context(),
        .operationId = F::kOperation,
        .emptyPackageRoot = row.packageRoot,
        .emptyDeathMaterialRoot = c.deathMaterialRootSha256,
        .authIntentSha256 = c.authIntentSha256,
        .prepareFromStagedCandidate = [&preparations, stagedForPreparation](
                                          Resume resume) -> QCoro::Task<std::optional<Z7PreparedOwnerKeyCandidate>> {
          ++preparations;
          // No candidate means that the staged key is lost. The flow then holds the reservation
          // and ends with the lost-key message.
          if (!stagedForPreparation) co_return std::nullopt;
          const Resume p = preparedResume();
          // The derived id is one that no journal record here has, so a commit shows whether its
          // candidate came from this preparation or from the journal.
          co_return Z7PreparedOwnerKeyCandidate{resume.operation,
                                                *p.candidate,
                                                kCandidateKeyId,
                                                "z7.kowner.v1.x",
                                                ZelvaneZ7OwnerRecoveryShareARegistration(registrationFields()),
                                                ""};
        },
        .completeJournalledCandidate = [&journalledCompletions, stagedForPreparation](
                                           Resume resume,
                                           Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<bool> {
          ++journalledCompletions;
          // The completion gets the operation as first read, still RESERVED, because at that point
          // the server has not yet learnt of the candidate.
          EXPECT_EQ(resume.operation.state, ZelvaneZ7OwnerKeyOperationState::reserved);
          EXPECT_EQ(record.operationId(), F::kOperation);
          // False says that the staged key for the journalled candidate is gone, which leads to
          // the same hold as a preparation without a result.
          co_return stagedForPreparation;
        },
        .commitAndReconcile =
            [&commits](Z7PreparedOwnerKeyCandidate candidate) -> QCoro::Task<VaultReleaseInitializationResult> {
          // Kept by copy so that the checks below can look at what was committed after the task
          // has ended.
          commits.push_back(candidate);
          co_return VaultReleaseInitializationResult{};
        },
    };
    // Wraps the resume in a task without a result, the form outcome() takes. The lambda captures
    // by reference and its coroutine refers back to it, so it is a named local that lives until
    // the run has finished. It moves the request away and can be called once.
    const auto task = [&]() -> QCoro::Task<void> { co_await resumeZ7InterruptedOnboarding(std::move(request)); };
    // Compared in full, so the rows give the exact text and not a part of it.
    EXPECT_EQ(s.outcome(task()), row.expected) << row.name;
    EXPECT_EQ(s.staged(), row.stagedAfter) << row.name;
    EXPECT_EQ(s.journaled(), row.journalAfter) << row.name;
    EXPECT_EQ(static_cast<int>(commits.size()), row.commits) << row.name;
    EXPECT_EQ(s.rebinds, row.rebinds) << row.name;
    // Both rows commit from a matching journal, one after a rebind and one at once. The candidate
    // has to be put together from the journal and the readback, with the journalled registration,
    // and nothing may be prepared anew.
    if (std::string(row.name).starts_with("P4 matching") || std::string(row.name).starts_with("P2")) {
      ASSERT_EQ(commits.size(), 1u) << row.name;
      EXPECT_EQ(commits[0].derivedOwnerKeyId, goodJournal["derived_owner_key_id"].get<std::string>()) << row.name;
      EXPECT_EQ(commits[0].candidateAuthorityOwnerKeyId, kCandidateKeyId) << row.name;
      EXPECT_EQ(commits[0].ownerRecoveryShareARegistration.fields().registrationId, registrationFields().registrationId)
          << row.name;
      EXPECT_EQ(preparations, 0) << row.name;
    }
    // With nothing journalled the candidate comes from the preparation, as its derived id shows,
    // and the completion of a journalled candidate is not tried.
    if (std::string(row.name).starts_with("R3 one")) {
      ASSERT_EQ(commits.size(), 1u);
      EXPECT_EQ(commits[0].derivedOwnerKeyId, "z7.kowner.v1.x");
      EXPECT_EQ(preparations, 1);
      EXPECT_EQ(journalledCompletions, 0);
    }
    if (std::string(row.name).starts_with("R3 journalled")) {
      EXPECT_EQ(preparations, 0) << row.name;
      // A record that fits the reservation is tried exactly once, also when the key turns out to
      // be lost or another candidate is read back. One that does not fit is turned away before the
      // callback.
      EXPECT_EQ(journalledCompletions, std::string(row.name).ends_with("does not fit the reservation") ? 0 : 1)
          << row.name;
      if (row.expected == "ok") {
        ASSERT_EQ(commits.size(), 1u) << row.name;
        EXPECT_EQ(commits[0].derivedOwnerKeyId, goodJournal["derived_owner_key_id"].get<std::string>()) << row.name;
        // The committed operation is the one from the second readback. Had the flow kept the
        // first, the state would still be RESERVED here.
        EXPECT_EQ(commits[0].operation.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared);
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
