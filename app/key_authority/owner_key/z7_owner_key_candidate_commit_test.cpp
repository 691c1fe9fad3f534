// The commit's state mapping and its table of undetermined advance outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/async/with_timeout.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/platform/http_client.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

// The two enums are compared through their wire text rather than their numeric values, so the
// mapping stays correct even if they list their states in different orders. The loop names nine
// states; a state added to the enum is covered here once it is also added to this list.
TEST(Z7OwnerKeyCandidateCommit, EveryServerStateMapsToTheKeyAuthorityStateOfTheSameWireValue) {
  using State = ZelvaneZ7OwnerKeyOperationState;
  for (const State state : {State::reserved, State::keyAuthorityCandidatePrepared, State::hetznerCandidateVerified,
                            State::authCommitRequired, State::authCommitted, State::keyAuthorityActivated,
                            State::hetznerActivated, State::committed, State::safetyHold}) {
    EXPECT_EQ(wireValue(Z7OwnerKeyOrchestrationService::candidateState(state)), wireValue(state));
  }
  try {
    // A number cast into the enum stands for a state that the mapping has no case for. It has to
    // throw instead of returning some default state, and ADD_FAILURE is reached when it returns.
    Z7OwnerKeyOrchestrationService::candidateState(static_cast<State>(42));
    ADD_FAILURE();
  } catch (const Z7OwnerKeyOrchestrationException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Z7OwnerKeyOrchestrationException: Z7 owner-key state is unsupported by the Key Authority.");
  }
}

TEST(Z7OwnerKeyCandidateCommit, OnlyLostAnswersAndServerSideFailuresLeaveTheAdvanceUndetermined) {
  struct Row {
    std::string name;
    std::exception_ptr failure;
    bool unknown;
  };
  // Both helpers wrap the failure in an exception_ptr because that is what the classifier takes;
  // the concrete exception type survives inside it and decides the row's result.
  const auto api = [](int status) { return std::make_exception_ptr(ZelvaneApiException(status, "x", "/v1/x")); };
  const auto ka = [](std::optional<int> status) {
    return std::make_exception_ptr(KeyAuthorityTransportException(status, std::string("error")));
  };
  // The rows sit at the edges of the rule: 499 is a definite refusal while 500 is undetermined,
  // and 408 and 429 are undetermined although they are 4xx. A Key Authority failure with no status
  // at all counts as a lost answer, whereas a local format or state error says nothing was left
  // open.
  const std::vector<Row> rows = {
      {"connection failed",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "reset")), true},
      {"HTTP time-out", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "t")),
       true},
      {"task time-out", std::make_exception_ptr(AsyncTimeoutException(std::chrono::seconds(60))), true},
      {"server 408", api(408), true},
      {"server 429", api(429), true},
      {"server 500", api(500), true},
      {"server 503", api(503), true},
      {"server 409", api(409), false},
      {"server 403", api(403), false},
      {"server 499", api(499), false},
      {"Key Authority without status", ka(std::nullopt), true},
      {"Key Authority 408", ka(408), true},
      {"Key Authority 429", ka(429), true},
      {"Key Authority 503", ka(503), true},
      {"Key Authority 409", ka(409), false},
      {"Key Authority 400", ka(400), false},
      {"a format error", std::make_exception_ptr(FormatException("bad")), false},
      {"a state error", std::make_exception_ptr(StateError("bad")), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Z7OwnerKeyOrchestrationService::isUnknownOnboardingAdvanceOutcome(row.failure), row.unknown) << row.name;
  }
}

// Answers the readback with the shared fixture operation, its state replaced by the text in
// `state`, and records each operation id asked for.
class ReadbackServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string operationId, std::string,
                                                                 std::string) override {
    reads.push_back(operationId);
    Json operation = Z7OperationFixtures::operation();
    operation["state"] = state;
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
  }
  std::string state = "HETZNER_CANDIDATE_VERIFIED";
  std::vector<std::string> reads;
};

TEST(Z7OwnerKeyCandidateCommit, TheReadbackMustShowTheExpectedState) {
  VirtualScheduler scheduler;
  SystemSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  auto server = std::make_shared<ReadbackServer>();
  // The Key Authority client is null because the readback under test is answered by the app server
  // alone.
  auto callbacks = Z7KeyAuthorityCallbacks::create(server, nullptr, scheduler.clock(), scheduler, random);
  Z7OwnerKeyOrchestrationService service(server, callbacks, nullptr, timeLock, random);
  const auto readback = scheduler.runTaskUntilIdle(
      service.readExpected(ZelvaneZ7OwnerKeyOperationState::hetznerCandidateVerified, Z7OperationFixtures::kOperation,
                           "session", Z7OperationFixtures::kUser));
  EXPECT_EQ(readback.state, ZelvaneZ7OwnerKeyOperationState::hetznerCandidateVerified);
  try {
    // The server still reports the earlier state, so asking for another one must throw. The
    // message gives the state that was found first and the expected one second.
    scheduler.runTaskUntilIdle(service.readExpected(ZelvaneZ7OwnerKeyOperationState::authCommitRequired,
                                                    Z7OperationFixtures::kOperation, "session",
                                                    Z7OperationFixtures::kUser));
    ADD_FAILURE();
  } catch (const Z7OwnerKeyOrchestrationException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Z7OwnerKeyOrchestrationException: Z7 transition readback is HETZNER_CANDIDATE_VERIFIED; expected "
              "AUTH_COMMIT_REQUIRED.");
  }
  // One read belongs to each of the two calls, which shows that a mismatch is thrown at once and
  // not polled again.
  EXPECT_EQ(server->reads.size(), 2u);
}

}  // namespace
}  // namespace zelvane
