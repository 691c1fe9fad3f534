// The callbacks' candidate-factor reservation, its opening and the
// candidate's completion, against the fake Key Authority: the reservation
// must belong to the server operation, the lease is disposed however the
// action ends, and the completion takes its values from the operation and
// the reservation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

const std::string kNonce = KeyAuthorityHarness::candidateNonce();
// Each mismatch case below expects this same text, so the message doesn't tell which field
// disagreed.
constexpr char kMismatch[] = "Z7 candidate-factor reservation does not match its operation.";

// Joins real callbacks to the fake Key Authority and replaces the lease opener by one that the
// tests can watch or make fail. The opener captures `this`, so a Fixture must stay at its address
// while its callbacks are in use.
struct Fixture {
  Fixture() {
    Z7KeyAuthorityCallbacks::Options options;
    options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                       std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter)
        -> QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> {
      // The stage is recorded before the possible throw, so a failed opening leaves a trace too. A
      // missing reporter is written down as z7ReserveBinding, which the expectation of
      // z7RecipientOpen would then catch.
      openerStages.push_back(reporter ? reporter->stage() : ZelvaneAuthFlowStage::z7ReserveBinding);
      if (openerFails) throw FormatException("sealed factor does not open");
      // The lease is also kept in the fixture, so that a test can ask after the call whether it
      // was consumed. Its identity fields are taken from the response, while the factor itself is
      // 32 fixed bytes.
      lease = std::make_shared<KeyAuthorityFactorLease>(
          response.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(ByteView(Bytes(32, 0x44))),
          response.factorCommitmentSha256, response.factorReference, response.generation, response.ownerId,
          OwnerKeyPurpose::liveUnlock);
      // A copy: returning the member itself would move it out (QCoro 0.8).
      co_return std::shared_ptr<KeyAuthorityFactorLease>(lease);
    };
    // The shared_ptr is built from an empty owner and a raw pointer, so it doesn't own the client
    // and won't delete it; the harness keeps that client alive.
    callbacks =
        Z7KeyAuthorityCallbacks::create(std::make_shared<UnusedZ7AppServer>(),
                                        std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()),
                                        h.scheduler.clock(), h.scheduler, random, std::move(options));
  }

  Json reserveBody() const { return h.reserveCandidateBody(); }
  // The server operation whose Key Authority request is the body above.
  ZelvaneZ7OwnerKeyOperation operation() const {
    Json op = Z7OperationFixtures::operation();
    op["operation_id"] = kKaOperationId;
    op["idempotency_key"] = kKaIdempotencyKey;
    op["device_id"] = kKaDeviceId;
    op["device_generation"] = kKaDeviceGeneration;
    op["client_install_id"] = kKaInstallId;
    // Text and digest are made from the same bytes, so the operation carries a consistent request.
    // The JSON is written once here; encoding a second, differently ordered text for the digest
    // would break the pair.
    const Bytes body = bytesOf(writeJson(reserveBody()));
    op["key_authority_request"] =
        Json{{"body_base64url", base64UrlEncodeUnpadded(body)}, {"body_sha256", base64UrlEncodeUnpadded(sha256(body))}};
    return ZelvaneZ7OwnerKeyOperation::fromJson(op);
  }
  // Most digests are derived from their own label, so two swapped fields would give a different
  // request. The verifier digest is instead the hash of the harness's verifier key, matching the
  // key that the harness works with.
  Z7KeyAuthorityCallbacks::CompleteCandidateValues values() const {
    Z7KeyAuthorityCallbacks::CompleteCandidateValues v;
    v.authIntentSha256 = kaDigest("auth intent");
    v.authorityBindingSha256 = kaDigest("binding");
    v.candidateVerifierSha256 = base64UrlEncodeUnpadded(sha256(h.candidateVerifierKey));
    v.challengeIssuedAt = UtcInstant::fromSeconds(kKaStart);
    v.challengeNonce = kNonce;
    v.deathMaterialRootSha256 = kaDigest("death root");
    v.z7IntentSha256 = kaDigest("intent");
    v.packageRootSha256 = kaDigest("package root");
    v.passwordKdfSha256 = kaDigest("kdf");
    v.purpose = KeyAuthorityPurpose::onboarding;
    v.wrapperSha256 = kaDigest("wrapper");
    return v;
  }
  // Turns the end of a task into text, so that success and failure can be compared in one
  // EXPECT_EQ. The specific types are caught before std::exception in order to return their plain
  // message() instead of what().
  template <typename T>
  std::string outcome(QCoro::Task<T> task) {
    try {
      h.run(std::move(task));
      return "ok";
    } catch (const FormatException& e) {
      return e.message();
    } catch (const StateError& e) {
      return e.message();
    } catch (const ZelvaneApiConfigurationException& e) {
      return e.message();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Runs an action under the opened factor and notes what it saw: the reservation's reference, and
  // whether the lease was still open. Both notes are taken before the optional throw, so they hold
  // for the failing run as well.
  QCoro::Task<int> action(bool fails) {
    return callbacks->withOpenedCandidateFactor<int>(
        [this, fails](const KeyAuthoritySealedFactorResponse& response,
                      KeyAuthorityFactorLease& opened) -> QCoro::Task<int> {
          seenReference = response.factorReference;
          leaseOpenInAction = !opened.isConsumed();
          if (fails) throw StateError("action failed");
          co_return 7;
        },
        kKaBearer, observer, operation(), [this] { ++sessionChecks; }, kKaOwnerId);
  }

  // Declared first and therefore destroyed last: the callbacks below use this harness's client and
  // scheduler without owning them.
  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer =
      std::make_shared<ZelvaneAuthFlowFailureObserver>(nullptr, ZelvaneAuthFlowStage::z7ReserveValidation);
  std::shared_ptr<KeyAuthorityFactorLease> lease;
  std::vector<ZelvaneAuthFlowStage> openerStages;
  bool openerFails = false;
  std::string seenReference;
  bool leaseOpenInAction = false;
  int sessionChecks = 0;
};

// The request that arrives must be byte for byte the body stored in the operation, not a newly
// built equivalent, since the operation's digest covers those exact bytes.
TEST(Z7OwnerKeyCandidateFactor, TheReservationOfTheOperationGivesTheCandidateGeneration) {
  Fixture f;
  const auto reserved = f.h.run(f.callbacks->reserveCandidateFactor(kKaBearer, f.observer, f.operation(), kKaOwnerId));
  EXPECT_EQ(reserved.generation, 1);
  EXPECT_EQ(reserved.operationId, kKaOperationId);
  EXPECT_FALSE(reserved.challengeId.empty());
  ASSERT_EQ(f.h.fake.posts().size(), 1u);
  EXPECT_EQ(textOf(f.h.fake.posts()[0].bodyAtArrival), writeJson(f.reserveBody()));
}

// Each case alters one input after the operation was built, while the request body inside it stays
// as it was. The fake thus answers for the original operation, and the comparison with the altered
// value has to fail. In the last case the reservation's generation 1 meets the operation's current
// generation instead of its candidate one.
TEST(Z7OwnerKeyCandidateFactor, AReservationOfAnotherOperationIsRefusedAndReportedAtTheBindingStage) {
  struct Case {
    const char* name;
    std::function<void(ZelvaneZ7OwnerKeyOperation&, std::string&)> change;
  };
  const Case cases[] = {
      {"operation id", [](auto& o, auto&) { o.operationId = "7a000000-0000-4000-8000-0000000000ff"; }},
      {"idempotency key", [](auto& o, auto&) { o.idempotencyKey = "7a000000-0000-4000-8000-0000000000fe"; }},
      {"device", [](auto& o, auto&) { o.deviceId = "7a000000-0000-4000-8000-0000000000fd"; }},
      {"device generation", [](auto& o, auto&) { o.deviceGeneration = 3; }},
      {"install", [](auto& o, auto&) { o.clientInstallId = "7a000000-0000-4000-8000-0000000000fc"; }},
      {"owner", [](auto&, auto& user) { user = "7a000000-0000-4000-8000-0000000000fb"; }},
      {"current instead of candidate generation", [](auto& o, auto&) { o.candidateGeneration = o.currentGeneration; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ZelvaneZ7OwnerKeyOperation operation = f.operation();
    std::string user = kKaOwnerId;
    c.change(operation, user);
    std::vector<std::string> lines;
    auto previous = setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
    // The observer starts at z7ReserveValidation, so finding z7ReserveBinding in the line proves
    // that the callbacks moved the stage before the failure was reported.
    auto traced = std::make_shared<ZelvaneAuthFlowFailureObserver>(beginZelvaneAuthFlowObservation(),
                                                                   ZelvaneAuthFlowStage::z7ReserveValidation);
    EXPECT_EQ(f.outcome(f.callbacks->reserveCandidateFactor(kKaBearer, traced, operation, user)), kMismatch);
    // The writer is process-wide and its lambda refers to the local `lines`. It is put back before
    // the ASSERT, because a failing ASSERT returns from the test and would leave the writer
    // pointing at a destroyed vector.
    setZelvaneAuthFlowLineWriter(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("z7ReserveBinding"), std::string::npos) << lines[0];
  }
}

TEST(Z7OwnerKeyCandidateFactor, TheOpenedFactorServesTheActionAndIsDisposedHoweverItEnds) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "action fails" : "action succeeds");
    Fixture f;
    EXPECT_EQ(f.outcome(f.action(fails)), fails ? "action failed" : "ok");
    // An ASSERT, since the lease is dereferenced below and would be null if the opener had not
    // run.
    ASSERT_TRUE(f.lease);
    EXPECT_TRUE(f.leaseOpenInAction);
    EXPECT_TRUE(f.lease->isConsumed()) << "disposed after the action";
    EXPECT_FALSE(f.seenReference.empty());
    // One entry means that the opener ran once. Its stage is z7RecipientOpen although the caller's
    // observer was created at z7ReserveValidation.
    EXPECT_EQ(f.openerStages, std::vector<ZelvaneAuthFlowStage>{ZelvaneAuthFlowStage::z7RecipientOpen});
    // The failing run sees one session check fewer, 3 instead of 4, because its exception leaves
    // before the check that follows a successful action.
    EXPECT_EQ(f.sessionChecks, fails ? 3 : 4);
  }
}

// An empty seenReference shows that the action was not entered, since the action's first statement
// fills it.
TEST(Z7OwnerKeyCandidateFactor, WithoutAnOpenerOrWhenOpeningFailsNoActionRuns) {
  Fixture f;
  f.openerFails = true;
  EXPECT_EQ(f.outcome(f.action(false)), "sealed factor does not open");
  EXPECT_TRUE(f.seenReference.empty());

  Fixture bare;
  // These callbacks are created without options and so have no lease opener. The refusal comes
  // before the reservation, which would otherwise leave the Key Authority holding a factor that
  // nobody can open.
  bare.callbacks =
      Z7KeyAuthorityCallbacks::create(std::make_shared<UnusedZ7AppServer>(),
                                      std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), bare.h.client.get()),
                                      bare.h.scheduler.clock(), bare.h.scheduler, bare.random);
  EXPECT_EQ(bare.outcome(bare.action(false)), "Z7 candidate-factor runtime is unavailable.");
  EXPECT_TRUE(bare.h.fake.posts().empty()) << "nothing reserved";
}

TEST(Z7OwnerKeyCandidateFactor, TheCompletionTakesTheOperationAndTheReservation) {
  Fixture f;
  const auto reserved = f.h.run(f.callbacks->reserveCandidateFactor(kKaBearer, f.observer, f.operation(), kKaOwnerId));
  const auto receipt = f.h.run(f.callbacks->completeCandidate(kKaBearer, f.values(), f.operation(), reserved));
  // Checked before posts()[1] is read; if the fake refused the request, its reason is printed.
  ASSERT_EQ(f.h.fake.posts().size(), 2u) << f.h.fake.lastRefusal();
  const Json body = parseJson(textOf(f.h.fake.posts()[1].bodyAtArrival), "complete_candidate");
  EXPECT_EQ(body.at("operation_id"), kKaOperationId);
  EXPECT_EQ(body.at("idempotency_key"), kKaIdempotencyKey);
  EXPECT_EQ(body.at("device_id"), kKaDeviceId);
  EXPECT_EQ(body.at("client_install_id"), kKaInstallId);
  // The pair 0 and 1 says that the candidate replaces generation 0 with generation 1, and the
  // receipt below has to confirm the same proposed number.
  EXPECT_EQ(body.at("expected_generation"), 0);
  EXPECT_EQ(body.at("proposed_generation"), 1);
  EXPECT_EQ(body.at("factor_reference"), reserved.factorReference);
  EXPECT_EQ(body.at("factor_commitment_sha256"), reserved.factorCommitmentSha256);
  EXPECT_EQ(body.at("challenge_id"), reserved.challengeId);
  EXPECT_EQ(body.at("challenge_nonce"), kNonce);
  // The instant built from kKaStart in values() must return to the same whole number of seconds on
  // the wire.
  EXPECT_EQ(body.at("issued_at"), kKaStart);
  EXPECT_EQ(body.at("wrapper_sha256"), kaDigest("wrapper"));
  EXPECT_EQ(receipt.operationId, kKaOperationId);
  EXPECT_EQ(receipt.payload.proposedGeneration, 1);
}

// The policy text is matched exactly: another spelling, another level and an absent value are all
// refused.
TEST(Z7OwnerKeyCandidateFactor, AnUnknownStepUpPolicyTextIsRefusedBeforeTheCompletionIsSent) {
  for (const char* policy : {"mfa-aal2", "MFA_AAL3", ""}) {
    SCOPED_TRACE(policy);
    Fixture f;
    const auto reserved =
        f.h.run(f.callbacks->reserveCandidateFactor(kKaBearer, f.observer, f.operation(), kKaOwnerId));
    // The policy is changed on a second copy after the reservation succeeded, so the refusal can
    // come from the completion alone.
    ZelvaneZ7OwnerKeyOperation operation = f.operation();
    operation.stepUpPolicy = policy;
    EXPECT_EQ(f.outcome(f.callbacks->completeCandidate(kKaBearer, f.values(), operation, reserved)),
              "Unsupported Z7 owner-key step-up policy.");
    EXPECT_EQ(f.h.fake.posts().size(), 1u) << "only the reservation";
  }
}

}  // namespace
}  // namespace zelvane
