// The app server's calls that resume, complete as expired or abandon an
// interrupted onboarding, over real HTTP on 127.0.0.1 through the real API
// client, with the Key Authority's half through the real Key Authority client
// and the fake Key Authority: the server's authorizations must be what the
// Key Authority accepts, and the receipts it gives what the server finalizes.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/key_authority/onboarding/z7_interrupted_onboarding.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;
using F = Z7OperationFixtures;

constexpr char kChallenge[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// The app server of the Key Authority's enrolled device (same owner, device,
// generation and installation), so the Key Authority accepts its bodies.
ApiTestHarness::Options kaDevice() {
  ApiTestHarness::Options o;
  o.userId = kKaOwnerId;
  o.deviceId = kKaDeviceId;
  o.deviceGeneration = kKaDeviceGeneration;
  o.clientInstallId = kKaInstallId;
  return o;
}

// A reserve_candidate body that expired at `expiresAt`.
Json reservationRequest(std::int64_t expiresAt) {
  // The body is put together as text and kept in one string, so the encoded form and the digest
  // below are both taken from the same bytes. Building it twice through a JSON writer could order
  // or space the members differently, and the digest would no longer fit the body.
  const std::string body = R"({"version":"z7-key-authority-v1","action":"reserve_candidate","expires_at":)" +
                           std::to_string(expiresAt) + "}";
  return Json{{"body_base64url", base64UrlEncodeUnpadded(Bytes(body.begin(), body.end()))},
              {"body_sha256", F::digest(body)}};
}

// One app server and one Key Authority for a single test, with a single seeded operation. The two
// sides share no state: what a test writes into operation() is seen by the app server's routes
// only, and what the Key Authority knows has to be set on ka.fake.
struct Stack {
  Stack() {
    // The fixture's operation is changed to name the same device, generation and installation that
    // kaDevice() gives the client, and its request body carries an expiry sixty seconds before
    // kKaStart.
    Json op = F::operation();
    op["device_id"] = kKaDeviceId;
    op["device_generation"] = kKaDeviceGeneration;
    op["client_install_id"] = kKaInstallId;
    op["key_authority_request"] = reservationRequest(kKaStart - 60);
    routes.operations()[F::kOperation] = op;
  }
  // Looks the operation up again on each use and throws once it has been removed, so a test that
  // expects the removal asks routes.operations() instead.
  Json& operation() { return routes.operations().at(F::kOperation); }
  void hold(const char* origin, std::int64_t revision) {
    operation()["state"] = "SAFETY_HOLD";
    operation()["safety_hold_from_state"] = origin;
    operation()["revision"] = revision;
  }
  // Turns the result of a call into one comparable text: "ok", status and message such as "409
  // receipt_mismatch" for an API error, or the bare message for another app error. The API error
  // is caught first so that its status code is kept. An exception of an unrelated type passes
  // through and fails the test.
  std::string failureOf(const std::function<void()>& call) {
    try {
      call();
      return "ok";
    } catch (const ZelvaneApiException& e) {
      return std::to_string(e.statusCode()) + " " + e.message();
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }

  // The declaration order matters: routes is constructed from api.server, so api has to be built
  // before it and destroyed after it.
  ApiTestHarness api{kaDevice()};
  FakeOwnerKeyOperationRoutes routes{api.server};
  KeyAuthorityHarness ka;
};

TEST(Z7OnboardingResumeHttp, ARebindMovesACandidateInFlightToThisSessionAtTheRevisionRead) {
  struct Row {
    const char* name;
    const char* state;
    std::int64_t revision;
    std::int64_t expected;
    std::string outcome;
  };
  const std::string refused = "409 Z7 onboarding session rebind is not available";
  // A rebind needs both a state in flight and the stored revision. The third row differs from the
  // first only in its revisions (2 stored, 1 expected), while the last two have matching revisions
  // and are refused for their state alone.
  const std::vector<Row> rows = {
      {"prepared, at its revision", "KA_CANDIDATE_PREPARED", 1, 1, "ok"},
      {"at KA_ACTIVATED", "KA_ACTIVATED", 5, 5, "ok"},
      {"an older revision", "KA_CANDIDATE_PREPARED", 2, 1, refused},
      {"still RESERVED", "RESERVED", 0, 0, refused},
      {"COMMITTED", "COMMITTED", 7, 7, refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    s.operation()["state"] = row.state;
    s.operation()["revision"] = row.revision;
    // A session id other than the client's own, so that a move shows as a change and a refusal as
    // this value left in place.
    s.operation()["auth_session_id"] = "0f0e0d0c-0b0a-4908-8706-050403020100";
    std::optional<ZelvaneZ7OnboardingSessionRebind> rebind;
    std::exception_ptr failure;
    const std::string outcome = s.failureOf([&] {
      // failureOf keeps only the text, but the classifier below needs the exception itself. It is
      // stored here and thrown on, so that both forms come from the same call.
      try {
        rebind = runToCompletion(s.api.client.rebindZ7OnboardingOperationSession(
            row.expected, F::kOperation, s.api.sessionToken(), std::nullopt, s.api.userId()));
      } catch (...) {
        failure = std::current_exception();
        throw;
      }
    });
    EXPECT_EQ(outcome, row.outcome);
    // For the rows that succeed, failure is still null, so this also requires the classifier to
    // answer false when there was no exception.
    EXPECT_EQ(isZ7OnboardingSessionRebindUnavailable(failure), outcome == refused);
    if (rebind) {
      // The revision is the one seeded, 5 for the KA_ACTIVATED row: a rebind changes the session
      // and does not advance the operation.
      EXPECT_EQ(rebind->revision, row.revision);
      EXPECT_EQ(s.operation().at("auth_session_id"), s.api.sessionId());
    } else {
      EXPECT_EQ(s.operation().at("auth_session_id"), "0f0e0d0c-0b0a-4908-8706-050403020100");
    }
  }
}

TEST(Z7OnboardingResumeHttp, AnExpiredHoldIsAuthorizedCompletedAtTheKeyAuthorityFinalizedAndReadBack) {
  Stack s;
  s.hold("RESERVED", 1);
  // Parsed before the first call, so the later checks compare the server's answers with the
  // operation as it was held and not with whatever the routes have made of it since.
  const ZelvaneZ7OwnerKeyOperation held = ZelvaneZ7OwnerKeyOperation::fromJson(s.operation());
  const Json answer = runToCompletion(
      s.api.client.authorizeExpiredOnboarding(F::bytesOf(64, 0x07), kChallenge, std::nullopt, 1, F::kOperation,
                                              s.api.sessionToken(), std::nullopt, s.api.userId()));
  // The authorization describes the held operation as the device checks it.
  const Z7ExpiredOnboardingAuthorization authorization =
      requireZ7ExpiredOnboardingAuthorization(answer, held, kKaOwnerId);
  // The authorized body and its digest are passed on as they came. Encoding the body afresh could
  // change its bytes and part it from the digest. No candidate was put into the fake Key
  // Authority, hence the ABSENT outcome.
  const Json receipt = s.ka.run(s.ka.client->completeExpiredOnboardingCanonical(
      kKaBearer, authorization.binding, authorization.keyAuthorityRequest.bodyBytes(),
      authorization.keyAuthorityRequest.bodySha256()));
  EXPECT_EQ(receipt.at("payload").at("outcome"), "ABSENT");

  // Finalization is keyed by the challenge named in the authorization's binding, not by
  // kChallenge, which was only an input to the authorization.
  const std::string challenge = authorization.binding.at("authorization_challenge_id").get<std::string>();
  const Json finalized = runToCompletion(
      s.api.client.finalizeExpiredOnboarding(challenge, receipt, s.api.sessionToken(), std::nullopt, s.api.userId()));
  const auto completion = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(finalized);
  EXPECT_EQ(s.failureOf([&] {
    requireZ7ExpiredOnboardingCommitted(completion, receipt, F::kCandidateKeyId, held, kKaOwnerId);
  }),
            "ok");
  const Json read = runToCompletion(
      s.api.client.readExpiredOnboardingCompletion(F::kOperation, s.api.sessionToken(), std::nullopt, s.api.userId()));
  EXPECT_EQ(read, finalized);

  // Another receipt is not finalized.
  Json other = receipt;
  // Only the operation id inside the payload changes while the challenge stays the one already
  // finalized, so the refusal must come from comparing the receipt and not from an unknown
  // challenge.
  other["payload"]["operation_id"] = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  EXPECT_EQ(s.failureOf([&] {
    runToCompletion(
        s.api.client.finalizeExpiredOnboarding(challenge, other, s.api.sessionToken(), std::nullopt, s.api.userId()));
  }),
            "409 receipt_mismatch");
}

TEST(Z7OnboardingResumeHttp, OnlyAHoldFromReservedAtItsRevisionIsAuthorizedAsExpired) {
  struct Row {
    const char* name;
    const char* origin;
    std::int64_t revision;
    std::int64_t expected;
    bool authorized;
  };
  // Each refused row breaks one condition: the second has the right origin but revision 2 against
  // an expected 1, the third has equal revisions but was not held from RESERVED.
  const std::vector<Row> rows = {
      {"from RESERVED", "RESERVED", 1, 1, true},
      {"another revision", "RESERVED", 2, 1, false},
      {"from a prepared state", "KA_CANDIDATE_PREPARED", 2, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    s.hold(row.origin, row.revision);
    EXPECT_EQ(s.failureOf([&] {
      runToCompletion(s.api.client.authorizeExpiredOnboarding(F::bytesOf(64, 0x07), kChallenge, std::nullopt,
                                                              row.expected, F::kOperation, s.api.sessionToken(),
                                                              std::nullopt, s.api.userId()));
    }),
              row.authorized ? "ok" : "409 expired_onboarding_unavailable");
  }
}

TEST(Z7OnboardingResumeHttp, AnAbandonmentIsAuthorizedAbandonedAtTheKeyAuthorityAndFinalized) {
  struct Row {
    const char* name;
    const char* state;
    bool preparedAtKeyAuthority;
    std::string outcome;
  };
  // The outcome in the receipt follows from what the Key Authority holds: ABSENT where it has no
  // candidate for the operation, PRECOMMIT_ABORTED where it has a prepared one to drop.
  const std::vector<Row> rows = {
      {"reserved only", "RESERVED", false, "ABSENT"},
      {"prepared", "KA_CANDIDATE_PREPARED", true, "PRECOMMIT_ABORTED"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    s.operation()["state"] = row.state;
    s.operation()["revision"] = 1;
    // The state set on the app server's operation adds nothing at the Key Authority, so the
    // prepared row needs its candidate entered there as well.
    if (row.preparedAtKeyAuthority) s.ka.fake.owner(kKaOwnerId).candidates[F::kOperation].state = row.state;
    const ZelvaneZ7OnboardingAbandonmentAuthorization authorization = runToCompletion(
        s.api.client.authorizeZ7OnboardingAbandonment(F::bytesOf(64, 0x07), kChallenge, std::nullopt, 1, F::kOperation,
                                                      s.api.sessionToken(), std::nullopt, s.api.userId()));
    const Json receipt = s.ka.run(s.ka.client->abandonOnboardingCandidateCanonical(
        kKaBearer, authorization.binding(), authorization.keyAuthorityRequest().bodyBytes(),
        authorization.keyAuthorityRequest().bodySha256()));
    const std::string challenge = authorization.binding().at("authorization_challenge_id").get<std::string>();
    const ZelvaneZ7OnboardingAbandonment abandonment = runToCompletion(s.api.client.finalizeZ7OnboardingAbandonment(
        challenge, receipt, s.api.sessionToken(), std::nullopt, s.api.userId()));
    EXPECT_EQ(abandonment.operationId(), F::kOperation);
    EXPECT_EQ(receipt.at("payload").at("outcome"), row.outcome);
    // Both sides must have let go: the candidate at the Key Authority and the operation at the app
    // server.
    EXPECT_FALSE(s.ka.fake.owner(kKaOwnerId).candidates.contains(F::kOperation));
    EXPECT_FALSE(s.routes.operations().contains(F::kOperation)) << "the operation is gone";
  }
}

TEST(Z7OnboardingResumeHttp, AnAbandonmentOfACommittedOrMovedOperationIsRefusedAsUnavailable) {
  struct Row {
    const char* name;
    const char* state;
    std::int64_t expected;
  };
  // The committed row expects the stored revision 1, so its state is the reason for the refusal.
  // The other has a state that can be abandoned, as the test above shows, but expects 0 where 1 is
  // stored.
  const std::vector<Row> rows = {{"committed", "COMMITTED", 1}, {"another revision", "KA_CANDIDATE_PREPARED", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    s.operation()["state"] = row.state;
    s.operation()["revision"] = 1;
    // Stays null if the authorization goes through, in which case the classifier below is asked
    // about a null exception.
    std::exception_ptr failure;
    try {
      runToCompletion(s.api.client.authorizeZ7OnboardingAbandonment(F::bytesOf(64, 0x07), kChallenge, std::nullopt,
                                                                    row.expected, F::kOperation, s.api.sessionToken(),
                                                                    std::nullopt, s.api.userId()));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isZ7OnboardingAbandonmentRefusal(failure));
  }
}

}  // namespace
}  // namespace zelvane
