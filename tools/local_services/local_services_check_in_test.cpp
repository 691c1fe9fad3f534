// A check-in against the local services, in process: the app's real API
// client over loopback HTTP to the app server's fixed port, the real Key
// Authority client to the Key Authority's front, the real check-in callbacks
// between them. The account's Key Authority state is scripted (owner at
// release generation 4); the run moves it to 5. Also: a lifecycle intent that
// is not a check-in's still reaches the owner-key operations, which share its
// path. And the readback of a new account names the receipt key that the
// development build pins. Each test has ports of its own (CTest runs them side by side), away
// from a developer's own local services.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_build_kind.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_device_proof.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/http_client.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"
#include "tests/support/heartbeat/z7_heartbeat_run_items.h"
#include "tools/local_services/local_services.h"

namespace zelvane {
namespace {

constexpr char kUserId[] = "7c000000-0000-4000-8000-000000000001";
constexpr char kDeviceId[] = "7c000000-0000-4000-8000-000000000002";
constexpr char kInstallId[] = "7c000000-0000-4000-8000-000000000003";
constexpr char kSessionId[] = "7c000000-0000-4000-8000-000000000004";
constexpr char kOperation[] = "7c000000-0000-4000-8000-000000000005";
constexpr char kIdempotency[] = "7c000000-0000-4000-8000-000000000006";
constexpr char kBearer[] = "local-services-step-up";
constexpr std::int64_t kDeviceGeneration = 1;

std::string developmentReceiptKey() {
  std::ifstream file(ZELVANE_LOCAL_SERVICES_RECEIPT_KEY_FILE);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The Key Authority client's posts, sent over HTTP to the local front. The
// client itself keeps the fake's https endpoint: this build takes no other.
class FrontTransport final : public KeyAuthorityTransport {
 public:
  FrontTransport(HttpClient& http, std::uint16_t port)
      : http_(http), url_("http://127.0.0.1:" + std::to_string(port) + kZ7KeyAuthorityEndpointPath) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    request.url = url_;
    co_return co_await http_.post(std::move(request));
  }

 private:
  HttpKeyAuthorityTransport http_;
  std::string url_;
};

struct LocalCheckIn {
  explicit LocalCheckIn(std::uint16_t firstPort)
      : output(std::tmpfile()),
        services(firstPort, output, developmentReceiptKey()),
        recipient(P256PrivateKey::generate(random)),
        http(std::make_shared<QtHttpClient>(scheduler)),
        client(dependencies()),
        front(*http, services.keyAuthorityPort()),
        receiptKey(services.keyAuthority().receiptSigner().publicKey(), test::FakeKeyAuthority::kReceiptKeyVersion) {
    // The device: its key bound to a session the app server issued, and
    // enrolled at the Key Authority with its recipient key.
    const std::string publicKey =
        keys->installBoundKey(kUserId, seed, kDeviceId, kDeviceGeneration, kSessionId, kInstallId);
    token = services.appServer().issueSession(kUserId, kSessionId, kDeviceId, kDeviceGeneration, publicKey);
    test::FakeKeyAuthority& ka = services.keyAuthority();
    ka.enrollDevice({kUserId, kDeviceId, kDeviceGeneration, kInstallId, ed25519PublicKey(seed), recipient.publicKey()});
    ka.acceptBearer(kBearer);
    ka.owner(kUserId).authorityGeneration = 3;
    ka.owner(kUserId).releaseGeneration = 4;

    signer = std::make_unique<CallbackKeyAuthorityDeviceProofSigner>(
        kDeviceId, kDeviceGeneration,
        [this](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
          co_return base64UrlEncodeUnpadded(ed25519Sign(seed, *transcript));
        },
        clock, random);
    kaClient = std::make_shared<KeyAuthorityClient>(test::kFakeKeyAuthorityEndpoint, front, *signer, receiptKey,
                                                    receiptKey, clock);
    apiClient = std::shared_ptr<const ZelvaneApiClient>(&client, [](const ZelvaneApiClient*) {});
    callbacks =
        Z7KeyAuthorityCallbacks::create(createZ7KeyAuthorityAppServer(apiClient), kaClient, clock, scheduler, random);
  }
  ~LocalCheckIn() {
    if (output) std::fclose(output);
  }

  ZelvaneApiClient::Dependencies dependencies() {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = http;
    d.config = ZelvaneApiConfig::fromSetting("http://127.0.0.1:" + std::to_string(services.appServerPort()) + "/");
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    d.updateGate = &gate;
    return d;
  }

  Z7HeartbeatRunRequest request(int planCount) {
    Z7HeartbeatRunRequest r;
    r.accessChainMode = ZelvaneAccessChainMode::prefer;
    r.keyAuthorityAccessToken = kBearer;
    r.commitBody = [](KeyAuthorityCanonicalBody) -> QCoro::Task<void> { co_return; };
    r.beforePrepareSend = []() -> QCoro::Task<void> { co_return; };
    for (int i = 1; i <= planCount; ++i) {
      auto generator = std::make_shared<test::OnceShareB>(test::z7RunShareB(i));
      generators.push_back(generator);
      r.plans.push_back({test::z7RunPlanItem(i), generator});
    }
    r.expectedReleaseGeneration = 4;
    r.heartbeatFrequencyDays = 30;
    r.idempotencyKey = kIdempotency;
    r.operationId = kOperation;
    r.onPrepared = [](ZelvaneZ7PreparedHeartbeat) -> QCoro::Task<void> { co_return; };
    r.sessionToken = token;
    r.stepUpAccessToken = kBearer;
    r.userId = kUserId;
    return r;
  }

  // "<method> <path after the user>" of each request the app server took.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const std::string prefix = std::string("/v1/users/") + kUserId;
    for (const FakeAppServerRecord& record : services.appServer().records()) {
      std::string path = record.request.path();
      if (path.starts_with(prefix)) path = path.substr(prefix.size());
      for (std::string id : {std::string(kOperation), test::z7RunItemId(1, 1), test::z7RunItemId(1, 2),
                             test::z7RunItemId(3, 1), test::z7RunItemId(3, 2)}) {
        for (std::size_t at = path.find(id); at != std::string::npos; at = path.find(id))
          path.replace(at, id.size(), "{id}");
      }
      out.push_back(record.request.method + " " + path + (record.refusal ? " refused " + *record.refusal : ""));
    }
    return out;
  }

  std::FILE* output;
  LocalServices services;
  SystemClock clock;
  RealScheduler scheduler;
  SystemSecureRandom random;
  Bytes seed = Bytes(32, 0x6c);
  P256PrivateKey recipient;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<QtHttpClient> http;
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient client;
  FrontTransport front;
  test::PinnedKeyAuthorityReceiptKey receiptKey;
  std::unique_ptr<CallbackKeyAuthorityDeviceProofSigner> signer;
  std::shared_ptr<KeyAuthorityClient> kaClient;
  std::shared_ptr<const ZelvaneApiClient> apiClient;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::vector<std::shared_ptr<test::OnceShareB>> generators;
  std::string token;
};

TEST(LocalServicesCheckInTest, ACheckInMovesTheReleaseGenerationFromGToGPlusOne) {
  LocalCheckIn f(27330);
  // What the Heartbeat screen reads first: generation 4, no check-in yet.
  const ZelvaneHeartbeatState before = runToCompletion(f.client.getUserHeartbeat(f.token, kUserId));
  EXPECT_EQ(before.ownerReleaseGeneration, 4);
  EXPECT_EQ(before.heartbeatFrequencyDays, 30);
  EXPECT_FALSE(before.lastCheckInAt.has_value());
  EXPECT_FALSE(before.nextCheckInAt.has_value());
  // The check-in's first read: no beneficiaries yet, the Key Authority's generation.
  const ZelvaneZ7PackAssignments assignments = runToCompletion(f.client.getZ7PackAssignments(f.token, kUserId));
  EXPECT_EQ(assignments.ownerReleaseGeneration, 4);
  EXPECT_TRUE(assignments.assignments.empty());
  const ZelvaneZ7PackAssignments prepared = runToCompletion(f.client.prepareZ7PackAssignments(f.token, kUserId));
  EXPECT_EQ(prepared.ownerReleaseGeneration, 4);

  const Z7HeartbeatExecutionResult result =
      runToCompletion(f.callbacks->runHeartbeat(f.request(2)), std::chrono::seconds(30));
  EXPECT_EQ(result.finalReadback.operationId, kOperation);
  EXPECT_EQ(result.finalReadback.expectedReleaseGeneration, 4);
  EXPECT_EQ(result.finalReadback.ownerReleaseGeneration, 5);
  EXPECT_EQ(f.services.keyAuthority().owner(kUserId).releaseGeneration, 5);
  EXPECT_EQ(f.services.checkIns().checkIns().at(kOperation).state, "COMMITTED");
  ASSERT_EQ(f.services.keyAuthority().owner(kUserId).deathShares.size(), 2u);
  // The screen's read afterwards: generation 5, checked in now.
  const ZelvaneHeartbeatState after = runToCompletion(f.client.getUserHeartbeat(f.token, kUserId));
  EXPECT_EQ(after.ownerReleaseGeneration, 5);
  ASSERT_TRUE(after.lastCheckInAt.has_value());
  EXPECT_EQ(formatIso8601Utc(*after.lastCheckInAt), f.services.checkIns().checkIns().at(kOperation).confirmedAt);

  // The server side answered the check-in's requests in order, each with a
  // request proof that held; the intents went to the check-in routes.
  EXPECT_EQ(f.requests(), (std::vector<std::string>{
                              "GET /heartbeat",
                              "GET /key-authority/pack-assignments",
                              "POST /key-authority/pack-assignments/prepare",
                              "POST /key-authority/challenges",
                              "POST /key-authority/heartbeats",
                              "POST /key-authority/intents",
                              "POST /key-authority/heartbeats/{id}/commit",
                              "POST /key-authority/intents",
                              "POST /key-authority/operations/{id}/death-materials/{id}/share-b",
                              "POST /key-authority/intents",
                              "POST /key-authority/operations/{id}/death-materials/{id}/share-b",
                              "GET /key-authority/heartbeats/{id}",
                              "GET /heartbeat",
                          }));
  for (const FakeAppServerRecord& record : f.services.appServer().records()) EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(f.services.checkIns().intents(),
            (std::vector<std::string>{std::string("commit_heartbeat_generation:") + kOperation,
                                      "prepare_death_share_b:" + test::z7RunItemId(1, 1),
                                      "prepare_death_share_b:" + test::z7RunItemId(1, 2)}));
}

// Before the owner has a release generation the heartbeat state is that of a
// new account (the generation its first set-up makes, no check-in, 30 days:
// the set-up reads its frequency there), then it follows the Key Authority,
// the preferences and the last committed check-in.
TEST(LocalServicesCheckInTest, TheHeartbeatStateFollowsTheCheckIns) {
  LocalCheckIn f(27355);
  f.services.keyAuthority().owner(kUserId).releaseGeneration = 0;
  const ZelvaneHeartbeatState fresh = runToCompletion(f.client.getUserHeartbeat(f.token, kUserId));
  EXPECT_EQ(fresh.ownerReleaseGeneration, 1);
  EXPECT_EQ(fresh.heartbeatFrequencyDays, 30);
  EXPECT_FALSE(fresh.lastCheckInAt);
  EXPECT_FALSE(fresh.nextCheckInAt);

  f.services.keyAuthority().owner(kUserId).releaseGeneration = 4;
  Json preferences = Json::object();
  preferences["user_id"] = kUserId;
  preferences["heartbeat_frequency_days"] = 60;
  preferences["owner_phone_e164"] = nullptr;
  f.services.appServer().state().preferences[kUserId] = preferences;
  runToCompletion(f.callbacks->runHeartbeat(f.request(1)), std::chrono::seconds(30));
  const ZelvaneHeartbeatState after = runToCompletion(f.client.getUserHeartbeat(f.token, kUserId));
  EXPECT_EQ(after.ownerReleaseGeneration, 5);
  EXPECT_EQ(after.heartbeatFrequencyDays, 60);
  ASSERT_TRUE(after.lastCheckInAt.has_value());
  ASSERT_TRUE(after.nextCheckInAt.has_value());
  EXPECT_EQ(formatIso8601Utc(*after.lastCheckInAt), f.services.checkIns().checkIns().at(kOperation).confirmedAt);
  EXPECT_EQ(after.nextCheckInAt->secondsSinceEpoch() - after.lastCheckInAt->secondsSinceEpoch(), 60 * 86'400);
}

// An intent of another action goes past the check-in routes to the
// owner-key operations, which know no such operation; a check-in's intent of
// an unknown check-in is the check-in routes' refusal.
TEST(LocalServicesCheckInTest, LifecycleIntentsGoToTheRoutesOfTheirAction) {
  LocalCheckIn f(27335);
  const auto refusalOf = [&f](ZelvaneZ7LifecycleAction action) -> std::string {
    Json publicRequest = Json::object();
    publicRequest["action"] = std::string(wireValue(action));
    publicRequest["operation_id"] = kOperation;
    publicRequest["expected_release_generation"] = 4;
    ZelvaneZ7LifecycleIntentRequest::Fields fields;
    fields.action = action;
    fields.operationId = kOperation;
    fields.bodySha256 = test::z7RunDigestOf("body");
    fields.publicRequest = publicRequest;
    try {
      runToCompletion(f.client.registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest(std::move(fields)), f.token,
                                                         std::string(kBearer), kUserId));
    } catch (const ZelvaneApiException& error) {
      return std::to_string(error.statusCode()) + " " + error.message();
    }
    return "accepted";
  };
  EXPECT_EQ(refusalOf(ZelvaneZ7LifecycleAction::advanceCandidate), "404 operation_not_found");
  EXPECT_EQ(refusalOf(ZelvaneZ7LifecycleAction::activateCandidate), "404 operation_not_found");
  EXPECT_EQ(refusalOf(ZelvaneZ7LifecycleAction::commitHeartbeatGeneration), "404 lifecycle_operation_not_found");
  EXPECT_EQ(refusalOf(ZelvaneZ7LifecycleAction::prepareDeathShareB), "404 lifecycle_operation_not_found");
}

// The development build trusts the receipt key of the local services: the
// runtime readback of a new account, read through the real client, names a
// key whose thumbprint the development pin holds at the readback's version.
TEST(LocalServicesReceiptKeyTest, ANewAccountsReadbackNamesTheKeyTheDevelopmentBuildPins) {
  LocalCheckIn f(27340);
  const Z7ReceiptVerificationPins pins = Z7ReceiptVerificationPins::parse(ZELVANE_LOCAL_SERVICES_RECEIPT_PINS);
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(f.services.receiptKeyPin(), ZELVANE_LOCAL_SERVICES_RECEIPT_PINS);

  // The account's first request makes it known; its readback follows.
  EXPECT_THROW(runToCompletion(f.client.getUser(f.token, kUserId)), ZelvaneApiException);
  std::optional<ZelvaneZ7RuntimeReadback> readback;
  QElapsedTimer timer;
  timer.start();
  while (!readback && timer.elapsed() < 5000) {
    try {
      readback = runToCompletion(f.client.getZ7RuntimeReadback(f.token, kUserId));
    } catch (const ZelvaneApiException& error) {
      ASSERT_EQ(error.statusCode(), 404) << error.what();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }
  ASSERT_TRUE(readback.has_value());
  ASSERT_TRUE(readback->receiptVerificationPublicJwk.has_value());
  ASSERT_TRUE(readback->receiptVerificationKeyVersion.has_value());
  EXPECT_TRUE(pins.contains(*readback->receiptVerificationKeyVersion,
                            api::z7P256PublicJwkThumbprint(*readback->receiptVerificationPublicJwk)));

  // Without the key file the Key Authority signs with a fresh key, which no
  // build pins.
  LocalServices fresh(27345, f.output);
  EXPECT_NE(fresh.receiptKeyPin(), ZELVANE_LOCAL_SERVICES_RECEIPT_PINS);
}

// The build's own pins: only the development build trusts the key of the
// local services; the standard build (this one, unless configured with
// ZELVANE_DEVELOPMENT_BUILD) never does, whatever pins it was given.
TEST(LocalServicesReceiptKeyTest, OnlyTheDevelopmentBuildPinsTheLocalServicesKey) {
  const Z7ReceiptVerificationPins& pins = Z7ReceiptVerificationPins::fromBuildSetting();
  const std::string pin = ZELVANE_LOCAL_SERVICES_RECEIPT_PINS;
  const std::string thumbprint = pin.substr(pin.find(':') + 1);
  if (zelvaneBuildKind() == ZelvaneBuildKind::development) {
    EXPECT_TRUE(pins.contains(1, thumbprint));
  } else {
    EXPECT_FALSE(pins.contains(1, thumbprint));
  }
}

TEST(LocalServicesReceiptKeyTest, AKeyFileOfAnotherKindIsRefused) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not PEM", "receipt key"},
      {"Ed25519",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VwBCIEIJo0T6BdgksibiJquGT9Ta333BwpvzxNk72j43E4VKjO\n"
       "-----END PRIVATE KEY-----\n"},
      {"P-384",
       "-----BEGIN PRIVATE KEY-----\n"
       "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAO+sOvU+CECGNOHf5X\n"
       "aKD0MnGkgZnZxj7HUO1K6tVmXgoGcYTACpwhUohXMhZhoqihZANiAAQTVpDM9QHA\n"
       "h6pydQ5I6FXWQJY7ENFRnTdwjoLAsXl4rw3BuGELaYimuxz+k1WxvjRPmhWpEYmw\n"
       "4NHZHxevMdvP/q35wnNcDmZ61+fAVL9huvahrzKkVedgfupMlzJm6Oo=\n"
       "-----END PRIVATE KEY-----\n"},
      {"a public key only",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEIn+ocDRIbZqjSTVMV64yGRbtB97B\n"
       "Bge9RVZmXj+8nvTUCXdRL52VEJya4j/PeDIQCNy+VuaTbNanQ+zDGUCLtQ==\n"
       "-----END PUBLIC KEY-----\n"},
  };
  std::FILE* output = std::tmpfile();
  for (const auto& [name, pem] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(LocalServices(27350, output, pem), std::runtime_error);
  }
  std::fclose(output);
}

}  // namespace
}  // namespace zelvane
