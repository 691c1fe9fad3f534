// Test harness of the offline sync: the real API client against the fake app
// server with its encrypted-package routes (real HTTP on 127.0.0.1), the
// real offline store over in-memory platform stores (or, after
// `useFileStores`, over the real file stores), and fakes of the root's
// callbacks (session tokens, owner-key escrow resolvers). Time comes
// from a VirtualScheduler: nothing in the sync waits, so virtual time must
// not move during a flush.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/packages/zelvane_encrypted_package_endpoints.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/file_offline_store_harness.h"
#include "tests/support/offline_store_harness.h"

namespace zelvane::sync_test {

inline constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
inline constexpr char kSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
inline constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
inline constexpr char kZ7KeyId[] = "z7.kpack.v1.key-1";
inline constexpr char kPlainKeyId[] = "vault.pkey.v2.key-1";

// The endpoint group over the client's request operations.
struct EndpointsClient final : ZelvaneEncryptedPackageEndpoints {
  explicit EndpointsClient(ZelvaneApiRequests requests) : r(std::move(requests)) {}
  ZelvaneApiRequests r;
  const ZelvaneApiRequests& apiRequests() const override { return r; }
};

class FakeSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  std::map<std::string, std::string> tokens;
  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    auto it = tokens.find(userId);
    if (it == tokens.end()) co_return std::nullopt;
    co_return std::optional<std::string>(it->second);
  }
};

inline EncryptedPackageOwnerKeyEscrow testEscrow(std::uint8_t fill = 0x31) {
  return EncryptedPackageOwnerKeyEscrow(base64UrlEncodeUnpadded(Bytes(kEncryptedPackageOwnerKeyEscrowBlobBytes, fill)));
}

// Answers with `escrow` (none when unset) or fails with `failReason`.
class FakeEscrowResolver final : public ZelvaneOwnerKeyEscrowResolver {
 public:
  std::optional<EncryptedPackageOwnerKeyEscrow> escrow = testEscrow();
  std::optional<std::string> failReason;
  std::vector<ZelvaneOwnerKeyEscrowRequest> requests;

  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest request) override {
    requests.push_back(request);
    if (failReason) throw ZelvaneOwnerKeyEscrowUnavailableException(*failReason);
    co_return std::optional<EncryptedPackageOwnerKeyEscrow>(escrow);
  }
};

inline EncryptedPackageEnvelope testEnvelope(const std::string& keyId = kZ7KeyId, std::uint8_t fill = 0x5a) {
  return EncryptedPackageEnvelope::fromJson(FakeEncryptedPackageRoutes::envelopeJson(keyId, 32, fill));
}

// An offline store that forwards every call to another one; the stores below
// change only the calls they stand in for.
class ForwardingOfflineStore : public OfflineStore {
 public:
  explicit ForwardingOfflineStore(OfflineStore& inner) : inner_(inner) {}

  QCoro::Task<std::vector<std::string>> pendingSyncItems(std::string userId) override {
    return inner_.pendingSyncItems(std::move(userId));
  }
  QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items, std::vector<std::string> expectedItems,
                                                std::string userId) override {
    return inner_.replaceSyncItemsIfUnchanged(std::move(items), std::move(expectedItems), std::move(userId));
  }
  QCoro::Task<std::optional<OpaqueVaultPayload>> readEncryptedDraft(std::string key, std::string userId) override {
    return inner_.readEncryptedDraft(std::move(key), std::move(userId));
  }
  QCoro::Task<void> saveEncryptedDraft(std::string key, OpaqueVaultPayload payload, std::string userId) override {
    return inner_.saveEncryptedDraft(std::move(key), std::move(payload), std::move(userId));
  }
  QCoro::Task<std::optional<std::string>> readPackageWriteProtocol(std::string userId) override {
    return inner_.readPackageWriteProtocol(std::move(userId));
  }
  QCoro::Task<void> savePackageWriteProtocol(std::optional<std::string> protocol, std::string userId) override {
    return inner_.savePackageWriteProtocol(std::move(protocol), std::move(userId));
  }
  QCoro::Task<void> purgeOfflineDataForAccount(std::string userId) override {
    return inner_.purgeOfflineDataForAccount(std::move(userId));
  }

 protected:
  OfflineStore& inner_;
};

// An offline store that forwards to another one and can stand for a process
// that dies just before one of its outbox writes.
class CrashingOfflineStore final : public ForwardingOfflineStore {
 public:
  struct Crash : std::exception {
    const char* what() const noexcept override { return "simulated crash"; }
  };

  explicit CrashingOfflineStore(OfflineStore& inner) : ForwardingOfflineStore(inner) {}
  // Given the items about to be written; true: throw Crash instead of writing.
  std::function<bool(const std::vector<std::string>& items)> crashBeforeWrite;

  QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items, std::vector<std::string> expectedItems,
                                                std::string userId) override {
    if (crashBeforeWrite && crashBeforeWrite(items)) throw Crash();
    return inner_.replaceSyncItemsIfUnchanged(std::move(items), std::move(expectedItems), std::move(userId));
  }
};

// An offline store that forwards to another one, where another writer changes
// the outbox between a caller's read and its replace, a given number of
// times: each of those replaces then meets a changed outbox (a conflict).
// The other writer adds one operation item of its own each time.
class InterferingOfflineStore final : public ForwardingOfflineStore {
 public:
  explicit InterferingOfflineStore(OfflineStore& inner) : ForwardingOfflineStore(inner) {}

  int interferences = 0;           // replaces still to be interfered with
  int replaceCalls = 0;            // every replace the caller made
  std::vector<std::string> added;  // what the other writer added, in order
  std::function<std::string(int n)> otherWritersItem;

  QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items, std::vector<std::string> expectedItems,
                                                std::string userId) override {
    ++replaceCalls;
    if (interferences > 0) {
      --interferences;
      std::vector<std::string> current = co_await inner_.pendingSyncItems(userId);
      std::vector<std::string> changed = current;
      // Before any metadata item, as the queue itself would write it.
      auto metadata = std::find_if(changed.begin(), changed.end(),
                                   [](const std::string& item) { return isZelvaneSyncMetadataItem(item); });
      added.push_back(otherWritersItem(static_cast<int>(added.size())));
      changed.insert(metadata, added.back());
      co_await inner_.replaceSyncItemsIfUnchanged(std::move(changed), std::move(current), userId);
    }
    co_await inner_.replaceSyncItemsIfUnchanged(std::move(items), std::move(expectedItems), std::move(userId));
  }
};

// Forwards to the real store; draft saves under keys with `refusedPrefix` fail.
class DraftRefusingStore final : public ForwardingOfflineStore {
 public:
  explicit DraftRefusingStore(OfflineStore& inner) : ForwardingOfflineStore(inner) {}
  std::string refusedPrefix;

  QCoro::Task<void> saveEncryptedDraft(std::string key, OpaqueVaultPayload payload, std::string userId) override {
    if (!refusedPrefix.empty() && key.starts_with(refusedPrefix)) return refuse();
    return inner_.saveEncryptedDraft(std::move(key), std::move(payload), std::move(userId));
  }

 private:
  static QCoro::Task<void> refuse() {
    throw StateError("draft storage is full");
    co_return;
  }
};

// A loopback port that takes connections and never answers (as a lost
// network does: a request waits for its own timeout), or, once closed, one
// that refuses them.
class UnansweringPort {
 public:
  UnansweringPort() {
    server_.listen(QHostAddress::LocalHost);
    port_ = server_.serverPort();
    // The accepted sockets stay children of the server, never read.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (server_.nextPendingConnection() != nullptr) {
      }
    });
  }
  // From now on connections are refused.
  void close() { server_.close(); }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  QTcpServer server_;
  quint16 port_ = 0;
};

struct SyncHarness {
  SyncHarness()
      : scheduler(UtcInstant::fromMicroseconds(1'735'689'600'000'000)),  // 2025-01-01T00:00:00Z
        clock(std::shared_ptr<const Clock>(std::shared_ptr<void>(), &scheduler.clock())),
        server(scheduler.clock()),
        packages(server, &scheduler.clock()),
        apiClient(dependencies()),
        client(apiClient.requests()) {
    const std::string publicKey = keys->installBoundKey(kUser, Bytes(32, 0x42), kDevice, 2, kSession);
    tokens->tokens[kUser] = server.issueSession(kUser, kSession, kDevice, 2, publicKey);
  }

  ZelvaneApiClient::Dependencies dependencies() {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = std::make_shared<QtHttpClient>(scheduler);
    d.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    d.updateGate = &gate;
    d.clock = clock;
    return d;
  }

  // A client like the harness's own whose server is at `baseUrl`.
  std::unique_ptr<ZelvaneApiClient> apiClientAt(const std::string& baseUrl) {
    ZelvaneApiClient::Dependencies d = dependencies();
    d.config = ZelvaneApiConfig::fromSetting(baseUrl + "/");
    return std::make_unique<ZelvaneApiClient>(std::move(d));
  }

  // From here on the harness's own store is the offline store over the real
  // file stores in a temporary folder.
  void useFileStores() {
    fileStores = std::make_unique<testing_support::FileOfflineStoreHarness>();
    durable = &fileStores->store();
  }
  // As after a restart of the process: a new offline store (knowing nothing
  // of what the last one read or wrote) over the same data, and with the
  // file stores new platform stores over the same files too.
  void reopenStores() {
    if (fileStores) {
      fileStores->reopen();
      durable = &fileStores->store();
      return;
    }
    reopened = std::make_unique<SharedPreferencesOfflineStore>(stores.storage, stores.preferences);
    durable = reopened.get();
  }

  std::unique_ptr<ZelvaneOfflineSyncService> restore(OfflineStore* store = nullptr) {
    ZelvaneOfflineSyncService::Options options;
    options.ownerKeyEscrowResolver = resolver;
    options.clock = clock;
    return runToCompletion(
        ZelvaneOfflineSyncService::restore(client, store ? *store : *durable, tokens, kUser, options));
  }

  std::vector<std::string> outbox(const std::string& userId = kUser) {
    return runToCompletion(durable->pendingSyncItems(userId));
  }
  // The outbox's operation items (metadata left out), decoded.
  std::vector<ZelvaneSyncOperation> queuedOperations() {
    std::vector<ZelvaneSyncOperation> operations;
    for (const std::string& item : outbox()) {
      if (!isZelvaneSyncMetadataItem(item)) operations.push_back(ZelvaneSyncOperation::fromStorageItem(item));
    }
    return operations;
  }
  void writeOutbox(const std::vector<std::string>& items) {
    runToCompletion(durable->replaceSyncItemsIfUnchanged(items, outbox(), kUser));
  }

  // The bodies of the requests that reached the server with this operation id.
  std::vector<std::string> bodiesOf(const std::string& operationId) const {
    std::vector<std::string> bodies;
    for (const FakeAppServerRecord& record : server.records()) {
      std::string body(record.request.body.begin(), record.request.body.end());
      if (body.find("\"operation_id\":\"" + operationId + "\"") != std::string::npos) bodies.push_back(body);
    }
    return bodies;
  }

  VirtualScheduler scheduler;
  std::shared_ptr<const Clock> clock;
  FakeAppServer server;
  FakeEncryptedPackageRoutes packages;
  // Before the client, which is built from them.
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient apiClient;
  EndpointsClient client;
  testing_support::OfflineStoreHarness stores;
  std::unique_ptr<testing_support::FileOfflineStoreHarness> fileStores;
  std::unique_ptr<SharedPreferencesOfflineStore> reopened;
  // The store that restore(), outbox() and writeOutbox() use.
  OfflineStore* durable = &stores.store;
  std::shared_ptr<FakeSessionTokens> tokens = std::make_shared<FakeSessionTokens>();
  std::shared_ptr<FakeEscrowResolver> resolver = std::make_shared<FakeEscrowResolver>();
};

}  // namespace zelvane::sync_test
