// The owner alive check and the public recovery continue, against the fake
// app server.
#include "app/api/heartbeat/zelvane_owner_alive_endpoints.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
constexpr const char* kUser = FakeAccountRoutes::kUser;
// Doubles as the trigger id of the alive check and the request id of the recovery continue. It
// stands both in the paths and in the fake receipts, so a receipt matches its call unless a case
// changes it on purpose.
constexpr char kTrigger[] = "3c2b1a0f-9e8d-4c7b-a6f5-e4d3c2b1a0f9";
constexpr char kIdempotencyKey[] = "7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a";

// Each call builds the same values. confirm() sends one instance and the body check serialises
// another, so a field that varied between calls would break that comparison.
VaultReleaseMaterialsPayload materials() {
  VaultReleaseMaterialsPayload payload;
  payload.passwordWrappedVaultKey = "wrapped";
  payload.passwordKdfSaltB64 = "c2FsdA==";
  payload.passwordKdfParams = Json{{"m", 65536}, {"t", 3}};
  payload.timeLockCiphertext = "age-armored";
  payload.timeLockRound = 657413;
  payload.drandNetwork = "quicknet";
  return payload;
}

HeartbeatReencryptedPackage package() {
  EncryptedPackageEnvelope::Fields fields;
  fields.keyId = "key-1";
  // 32 base64 characters stand for 24 bytes (32 / 4 * 3), so the nonce text needs no padding.
  fields.nonceB64 = std::string(32, 'A');
  fields.ciphertextB64 = "AAAAAAAAAAAAAAAAAAAAAA==";
  return HeartbeatReencryptedPackage{"pkg-1", EncryptedPackageEnvelope(fields)};
}

// Gives a valid receipt, or one with a single edit: the first occurrence of `replace` becomes
// `with`, and an empty `with` cuts the text out, which is how a case drops a whole field. An empty
// `replace` leaves the receipt as it is. Text that does not occur makes std::string::replace throw
// std::out_of_range, so a case whose pattern has gone stale fails loudly instead of testing the
// valid receipt.
std::string aliveReceipt(const std::string& replace = "", const std::string& with = "") {
  std::string text = std::string(R"({"trigger_id":")") + kTrigger + R"(","user_id":")" + kUser +
                     R"(","confirmed_at":"2024-05-01T08:00:00Z","next_check_in_at":"2024-05-31T08:00:00Z",)"
                     R"("heartbeat_frequency_days":30,"state":"ALIVE","owner_release_generation":4})";
  if (!replace.empty()) text.replace(text.find(replace), replace.size(), with);
  return text;
}

// The token and the key are taken by value so that they live in the coroutine frame until the call
// ends. The client is only referenced and has to outlive the task.
QCoro::Task<OwnerAliveCheckReceipt> confirm(const ZelvaneApiClient& client, std::string token, std::int64_t generation,
                                            std::int64_t frequency, std::string idempotencyKey) {
  // A named local rather than a temporary list: it stays in the frame while the call is suspended.
  std::vector<HeartbeatReencryptedPackage> packages = {package()};
  co_return co_await client.confirmOwnerAliveCheck(generation, frequency, idempotencyKey, packages, token, kTrigger,
                                                   kUser, materials());
}

TEST(ZelvaneOwnerAliveEndpointsTest, AliveCheckSendsMaterialsAndPackagesAndReadsTheReceipt) {
  FakeAccountRoutes h;
  const std::string path = FakeAccountRoutes::userPath() + "/triggers/" + kTrigger + "/alive-check";
  // The answer is registered before the call, under session access and for this one path.
  h.answer("POST", path, Access::session, LoopbackHttpResponse::text(200, aliveReceipt(), "application/json"));
  const ZelvaneApiClient& client = h.client;
  OwnerAliveCheckReceipt receipt = runToCompletion(confirm(client, h.token, 3, 30, kIdempotencyKey));
  // 1714550400 is 2024-05-01T08:00:00Z, the receipt's confirmation time. Adding 30 days of 86400
  // seconds gives 2024-05-31T08:00:00Z, its next check-in.
  EXPECT_EQ(receipt.confirmedAt, UtcInstant::fromSeconds(1714550400));
  EXPECT_EQ(receipt.nextCheckInAt, UtcInstant::fromSeconds(1714550400 + 30 * 86400));

  const FakeAppServerRecord& record = h.lastRecord();
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, path);
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
  // The body is compared as text, so the order of the keys counts as well as their values. The one
  // package has to appear inside an array.
  EXPECT_EQ(h.lastBody(), std::string(R"({"expected_generation":3,"idempotency_key":")") + kIdempotencyKey +
                              R"(","expected_heartbeat_frequency_days":30,"vault_release_materials":)" +
                              writeJson(materials().toJson()) + R"(,"reencrypted_packages":[)" +
                              writeJson(package().toJson()) + "]}");
}

TEST(ZelvaneOwnerAliveEndpointsTest, AliveCheckRefusals) {
  struct Case {
    std::string name;
    std::string answer;
    std::int64_t generation;
    std::int64_t frequency;
    std::string idempotencyKey;
    std::string failure;
    // Tells a refused argument from a refused answer: false means that the client threw before any
    // request left, true that the request went out and its receipt was turned down.
    bool sent;
  };
  // The first three cases spoil one argument and keep a valid answer; the others keep the
  // arguments valid and spoil one part of the answer. The frequency rule appears on both sides
  // with the same message, 45 days as an argument and 20 days in the receipt, and only `sent`
  // separates the two.
  const Case cases[] = {
      {"generation 0", aliveReceipt(), 0, 30, kIdempotencyKey,
       "Invalid argument(s) (expectedGeneration): expectedGeneration must be positive", false},
      {"upper-case key", aliveReceipt(), 1, 30, "7D6C5B4A-3F2E-4D1C-8B0A-9F8E7D6C5B4A",
       "FormatException: idempotencyKey must be a canonical lowercase UUID.", false},
      {"45 days", aliveReceipt(), 1, 45, kIdempotencyKey,
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days.", false},
      {"answer with 20 days", aliveReceipt("\"heartbeat_frequency_days\":30", "\"heartbeat_frequency_days\":20"), 1, 30,
       kIdempotencyKey,
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days.", true},
      {"answer without state", aliveReceipt(R"("state":"ALIVE",)", ""), 1, 30, kIdempotencyKey,
       "FormatException: API response field \"state\" must be a non-empty string", true},
      {"answer with generation 0", aliveReceipt("\"owner_release_generation\":4", "\"owner_release_generation\":0"), 1,
       30, kIdempotencyKey, "FormatException: API response field \"owner_release_generation\" must be positive", true},
      {"answer without confirmation time", aliveReceipt(R"("confirmed_at":"2024-05-01T08:00:00Z",)", ""), 1, 30,
       kIdempotencyKey, "FormatException: API response field \"confirmed_at\" must be a non-empty string", true},
      {"answer for another trigger", aliveReceipt(kTrigger, "4c2b1a0f-9e8d-4c7b-a6f5-e4d3c2b1a0f9"), 1, 30,
       kIdempotencyKey, "FormatException: Owner alive check receipt does not match the request.", true},
      {"answer for another user", aliveReceipt(kUser, "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"), 1, 30, kIdempotencyKey,
       "FormatException: Owner alive check receipt does not match the request.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts the request count at zero.
    FakeAccountRoutes h;
    // The path is pinned by the test above, so any path is answered here.
    h.answer("POST", ".*", Access::session, LoopbackHttpResponse::text(200, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    // The lambda captures nothing and gets everything as parameters, since captures of a coroutine
    // lambda live in the closure and not in the coroutine frame. It also drops the receipt, which
    // leaves a Task<void>.
    auto call = [](const ZelvaneApiClient& cl, std::string token, const Case& k) -> QCoro::Task<void> {
      co_await confirm(cl, token, k.generation, k.frequency, k.idempotencyKey);
    };
    EXPECT_EQ(failureTextOf(call(client, h.token, c)), c.failure);
    // A count of exactly one also shows that a refused receipt does not make the client send
    // again.
    EXPECT_EQ(h.requestCount(), c.sent ? 1u : 0u);
  }
}

TEST(ZelvaneOwnerAliveEndpointsTest, RecoveryContinueIsPublicWithExactlyOneCredential) {
  const std::string path = std::string("/v1/recovery-requests/") + kTrigger + "/continue";
  const std::string accepted =
      std::string(R"({"trigger_id":")") + kTrigger + R"(","user_id":")" + kUser +
      R"(","accepted_at":"2024-05-01T08:00:00Z","next_check_in_at":"2024-05-31T08:00:00Z","state":"RECOVERY_CONTINUED"})";
  struct Case {
    std::string name;
    std::optional<std::string> handle;
    std::optional<std::string> token;
    std::string answer;
    // A text that starts with "{" is the expected request body of a successful call; anything else
    // is the expected failure. The checks below branch on that first character.
    std::string outcome;  // the body sent, or the failure
  };
  // Credentials are trimmed before they are counted: " link-token " is sent as "link-token", and a
  // blank token beside "handle-1" leaves the handle as the only one. Two credentials or none give
  // the same failure. The last two cases edit copies of `accepted`; 36 is the length of a UUID
  // text, so the whole trigger id is swapped.
  const Case cases[] = {
      {"token", std::nullopt, " link-token ", accepted, R"({"token":"link-token"})"},
      {"handle and blank token", "handle-1", "  ", accepted, R"({"handle":"handle-1"})"},
      {"both", "handle-1", "link-token", accepted, "FormatException: Public link credential is required"},
      {"neither", std::nullopt, std::nullopt, accepted, "FormatException: Public link credential is required"},
      {"blanks", " ", "\t", accepted, "FormatException: Public link credential is required"},
      {"answer without state", std::nullopt, "t", accepted.substr(0, accepted.find(R"(,"state")")) + "}",
       "FormatException: API response field \"state\" must be a non-empty string"},
      {"answer for another trigger", std::nullopt, "t",
       std::string(accepted).replace(accepted.find(kTrigger), 36, "4c2b1a0f-9e8d-4c7b-a6f5-e4d3c2b1a0f9"),
       "FormatException: Recovery continue receipt does not match the request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountRoutes h;
    // Open access goes with the later check that no authorization header was sent: this call
    // carries its credential in the body.
    h.answer("POST", path, Access::open, LoopbackHttpResponse::text(200, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    auto call = [](const ZelvaneApiClient& cl, const Case& k) -> QCoro::Task<void> {
      co_await cl.continueRecoveryWithToken(k.handle, kTrigger, k.token);
    };
    const std::string failure = failureTextOf(call(client, c));
    if (c.outcome.starts_with("{")) {
      EXPECT_EQ(failure, "no failure");
      EXPECT_EQ(h.lastBody(), c.outcome);
      EXPECT_EQ(h.lastRecord().request.target, path);
      EXPECT_FALSE(h.lastRecord().request.header("authorization"));
    } else {
      EXPECT_EQ(failure, c.outcome);
    }
    // Only the credential failures start with "FormatException: Public", and they come before
    // sending. A receipt failure needs an answer first, so it counts one request.
    EXPECT_EQ(h.requestCount(), c.outcome.starts_with("FormatException: Public") ? 0u : 1u);
  }

  // The request id is one path segment: a dot segment is refused before sending.
  FakeAccountRoutes h;
  // No answer is registered on this fake, because the refusal has to come before a request exists.
  const ZelvaneApiClient& client = h.client;
  auto dots = [](const ZelvaneApiClient& cl) -> QCoro::Task<void> {
    co_await cl.continueRecoveryWithToken(std::nullopt, "..", std::string("t"));
  };
  EXPECT_EQ(failureTextOf(dots(client)),
            "Invalid argument(s) (requestId): Path segment must not be empty or a dot segment.");
  EXPECT_EQ(h.requestCount(), 0u);
}

}  // namespace
}  // namespace zelvane
