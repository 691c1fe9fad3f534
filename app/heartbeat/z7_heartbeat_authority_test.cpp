// The mounted check-in port forwards to the app server and the Key Authority
// callbacks with the arguments given and hands back what they answer or the
// failure they raise.
#include "app/heartbeat/z7_heartbeat_authority.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/core/secure_random.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// Differs from the user id, so that swapped arguments would show in the recorded calls.
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";

// Answers the two reads the port makes and writes each call with its arguments into one log, in
// order of arrival.
class HeartbeatStateServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId) override {
    calls.push_back("heartbeat " + sessionToken + " " + userId);
    // Thrown inside a coroutine, so the failure travels in the returned task and comes out at the
    // port's co_await. The call is logged before this, so failed calls count too.
    if (failure) std::rethrow_exception(failure);
    co_return state;
  }
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> getZ7HeartbeatFinalReadback(std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId) override {
    calls.push_back("readback " + operationId + " " + sessionToken + " " + userId);
    if (failure) std::rethrow_exception(failure);
    ZelvaneZ7HeartbeatFinalReadback readback;
    // Echoes the id it was asked for, which lets a test see that the operation reached the server.
    readback.operationId = operationId;
    readback.ownerReleaseGeneration = 8;
    co_return readback;
  }
  ZelvaneHeartbeatState state;
  // Null lets the reads succeed; once set, it fails every later read until it is cleared.
  std::exception_ptr failure;
  std::vector<std::string> calls;
};

// Answers with fixed credentials that differ from the given ones, so a test can tell a resolved
// answer from a passed-through one.
class RecordingResolver final : public Z7HeartbeatRunCredentialsResolver {
 public:
  QCoro::Task<Z7HeartbeatRunCredentials> resolve(std::string userId, Z7HeartbeatRunCredentials current,
                                                 Duration minimumSessionValidity,
                                                 Duration minimumStepUpValidity) override {
    // Durations are logged in whole seconds, so minimums of 480 and 900 seconds end the entry with
    // "480 900".
    calls.push_back(userId + " " + current.sessionToken + " " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(minimumSessionValidity).count()) +
                    " " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(minimumStepUpValidity).count()));
    // Against the fake clock's 1000, these expiries leave 1000 and 2000 seconds, more than the
    // minimums of 480 and 900 the test asks for.
    co_return Z7HeartbeatRunCredentials{"renewed-session", "renewed-step-up", UtcInstant::fromSeconds(2000),
                                        UtcInstant::fromSeconds(3000)};
  }
  std::vector<std::string> calls;
};

struct Stack {
  VirtualScheduler scheduler;
  FakeClock clock{UtcInstant::fromSeconds(1000)};
  SystemSecureRandom random;
  std::shared_ptr<HeartbeatStateServer> server = std::make_shared<HeartbeatStateServer>();
  std::shared_ptr<RecordingResolver> resolver = std::make_shared<RecordingResolver>();

  // Each call builds new callbacks over the same server and resolver, so the calls of several
  // ports land in the same logs.
  std::shared_ptr<MountedZ7HeartbeatAuthority> port(bool withResolver) {
    Z7KeyAuthorityCallbacks::Options options;
    if (withResolver) options.heartbeatRunCredentialsResolver = resolver;
    // The null is the Key Authority client: these tests use only app server reads and credential
    // resolution.
    auto callbacks = Z7KeyAuthorityCallbacks::create(server, nullptr, clock, scheduler, random, std::move(options));
    return std::make_shared<MountedZ7HeartbeatAuthority>(server, callbacks);
  }
  template <typename T>
  T run(QCoro::Task<T> task) {
    // Runs the task on virtual time and gives back its value; a failure in the task is raised
    // here, which the failure test relies on.
    return scheduler.runTaskUntilIdle(std::move(task));
  }
};

TEST(MountedZ7HeartbeatAuthorityTest, TheKeyAuthorityStatusIsThePartOfTheHeartbeatState) {
  Stack s;
  auto port = s.port(false);
  // The state starts without a Key Authority part, and the port reports that as none instead of
  // raising.
  EXPECT_FALSE(s.run(port->readKeyAuthorityHeartbeatStatus("session-1", kUser)).has_value());
  s.server->state.keyAuthorityHeartbeat = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", true};
  const auto status = s.run(port->readKeyAuthorityHeartbeatStatus("session-1", kUser));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "BLOCKED");
  EXPECT_TRUE(status->keyAuthorityAheadSuspected);
  // Two entries for two reads: the port asks the server each time and keeps no earlier answer.
  EXPECT_EQ(s.server->calls, (std::vector<std::string>{"heartbeat session-1 " + std::string(kUser),
                                                       "heartbeat session-1 " + std::string(kUser)}));
}

TEST(MountedZ7HeartbeatAuthorityTest, ReadsPassTheServerFailureOnUnchanged) {
  Stack s;
  auto port = s.port(false);
  // Succeeds while no failure is set, so the failures below come from the server and not from the
  // setup.
  s.run(port->confirmSessionIsCurrent("session-1", kUser));
  // The path holds "u" and not the test's user id, so a match shows the server's own exception and
  // not one rebuilt from the arguments.
  s.server->failure = std::make_exception_ptr(ZelvaneApiException(401, "session_expired", "/v1/users/u/heartbeat"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    try {
      if (i == 0) s.run(port->confirmSessionIsCurrent("session-1", kUser));
      if (i == 1) s.run(port->readKeyAuthorityHeartbeatStatus("session-1", kUser));
      if (i == 2) s.run(port->readFinalHeartbeat(kOperation, "session-1", kUser));
      // Reached only if the read returned normally; it ends the test at once, and the trace names
      // which of the three reads it was.
      FAIL() << "nothing raised";
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.text(), "ZelvaneApiException(401) /v1/users/u/heartbeat: session_expired");
    }
  }
}

TEST(MountedZ7HeartbeatAuthorityTest, TheFinalReadbackIsTheServersForTheOperation) {
  Stack s;
  auto port = s.port(false);
  const ZelvaneZ7HeartbeatFinalReadback readback = s.run(port->readFinalHeartbeat(kOperation, "session-1", kUser));
  EXPECT_EQ(readback.operationId, kOperation);
  // The echoed id alone would not show which session and user were sent; the log entry does.
  EXPECT_EQ(s.server->calls,
            std::vector<std::string>{"readback " + std::string(kOperation) + " session-1 " + std::string(kUser)});
}

TEST(MountedZ7HeartbeatAuthorityTest, RunCredentialsComeFromTheResolverOrStayAsGiven) {
  Stack s;
  // The expiries are left empty so that the pass-through case can show that nothing filled them
  // in.
  const Z7HeartbeatRunCredentials given{"session-1", "step-up-1", std::nullopt, std::nullopt};
  const Z7HeartbeatRunCredentials unchanged =
      s.run(s.port(false)->resolveRunCredentials(given, std::chrono::seconds(480), std::chrono::seconds(900), kUser));
  EXPECT_EQ(unchanged.sessionToken, "session-1");
  EXPECT_EQ(unchanged.stepUpAccessToken, "step-up-1");
  EXPECT_FALSE(unchanged.sessionExpiresAt.has_value());
  const Z7HeartbeatRunCredentials renewed =
      s.run(s.port(true)->resolveRunCredentials(given, std::chrono::seconds(480), std::chrono::seconds(900), kUser));
  EXPECT_EQ(renewed.sessionToken, "renewed-session");
  EXPECT_EQ(renewed.stepUpExpiresAt, UtcInstant::fromSeconds(3000));
  // One entry although two ports resolved credentials: the port without a resolver never reached
  // it.
  EXPECT_EQ(s.resolver->calls, std::vector<std::string>{std::string(kUser) + " session-1 480 900"});
}

}  // namespace
}  // namespace zelvane
