// A stand-in for the app's server in tests: an HTTP server on 127.0.0.1 that
// checks what the real server checks of each request and answers from
// scripted state.
//
// Checks, for a route that needs a device-bound session: the bearer token is
// a live Z1 session token it issued; the path's user is the session's user;
// the eight proof headers are present with version "v2" and algorithm
// "ed25519", the session's device id and generation; the body digest is the
// SHA-256 of the bytes received; the time is within five minutes of the
// server's clock; the nonce is a canonical UUID never seen before; the raw
// query is canonical; and the Ed25519 signature verifies, with the session's
// device public key, over the 13-line proof transcript that the server
// writes from its own lines (never with the client's code): the raw path and
// query as received, the header values it checked, the session's ids and
// the digest of the presented token. A refused request gets 401
// {"error":"invalid_request_proof","code":<reason>} (or
// {"error":"invalid_session"}, or 403 {"error":"forbidden"}), and the reason
// is kept in `records()`.
//
// It is built on LoopbackHttpServer rather than QHttpServer because the proof
// signs the request target byte for byte, and QHttpServer hands out an
// already decoded QUrl.
//
// Endpoints: user, preferences and devices. Later parts add theirs with `route`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/storage/device_signing_key_store.h"
#include "tests/support/loopback_http_server.h"

namespace zelvane {

// ---------------------------------------------------------------------------
// The device side of the tests: an in-memory device signing key store with
// real Ed25519 keys, so that the server can verify what the client signs.

class FakeDeviceSigningKeyStore final : public DeviceSigningKeyStore {
 public:
  struct Key {
    Bytes seed;  // 32 bytes
    DeviceSigningKeyMetadata metadata;
    std::optional<Bytes> pendingSeed;
    std::optional<PendingDeviceSigningKeyMetadata> pendingMetadata;
  };

  // A key for `userId` bound to `deviceId` at `generation` with `sessionId`.
  // Returns its public key (unpadded base64url).
  std::string installBoundKey(const std::string& userId, Bytes seed, const std::string& deviceId,
                              std::int64_t generation, const std::string& sessionId,
                              const std::string& clientInstallId = "00000000-0000-4000-8000-000000000001");
  // A key that is not bound to any device yet.
  std::string installUnboundKey(const std::string& userId, Bytes seed, const std::string& clientInstallId);
  std::optional<Key>& keyOf(const std::string& userId) { return keys_[userId]; }

  // Called at the start of every signActive, with the user id (tests rotate
  // sessions here). May throw to stand for a refused authentication guard.
  std::function<void(const std::string& userId)> onSign;
  // Replaces every signature made by signActive (tests of malformed signatures).
  std::function<std::string(std::string signature)> signatureFilter;
  int signCount() const { return signCount_; }

  QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKey(std::string clientInstallId, std::string userId) override;
  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string userId) override;
  QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> readPendingSigningKey(std::string userId) override;
  QCoro::Task<std::string> signActive(Bytes message, std::string userId) override;
  QCoro::Task<std::string> signPending(Bytes message, std::string userId) override;
  QCoro::Task<void> persistRegistrationIntent(DeviceRegistrationIntent intent,
                                              std::optional<DeviceRegistrationIntent> supersededIntent,
                                              std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSession(std::string deviceId, std::int64_t generation,
                                                                   DeviceRegistrationIntent intent,
                                                                   std::string sessionId, std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> bindDevice(std::string deviceId, std::int64_t generation,
                                                   std::string userId) override;
  QCoro::Task<DeviceSigningKeyMetadata> bindSession(std::string deviceId, std::int64_t generation,
                                                    std::string sessionId, std::string userId) override;
  QCoro::Task<void> clear(std::string userId) override;

 private:
  Key& requireKey(const std::string& userId);
  std::map<std::string, std::optional<Key>> keys_;
  int signCount_ = 0;
};

// ---------------------------------------------------------------------------

// A device-bound session as the server knows it.
struct FakeAppSession {
  std::string userId;
  std::string sessionId;
  std::string deviceId;
  std::int64_t deviceGeneration = 1;
  std::string devicePublicKey;  // unpadded base64url of 32 bytes
  std::string token;            // the Z1 bearer token
  std::int64_t issuedAt = 0;    // seconds
  std::int64_t expiresAt = 0;   // seconds
  bool revoked = false;
};

// What a handler is given.
struct FakeAppServerRequest {
  const LoopbackHttpRequest& http;
  std::vector<std::string> captures;             // the route pattern's groups, raw
  const FakeAppSession* session = nullptr;       // for session routes
  std::optional<std::string> accessTokenUserId;  // for access-token routes
  // The body when it is JSON. A handler that answers may take it (move it
  // out: an upload runs to tens of megabytes); one that declines leaves it
  // for the next route.
  mutable std::optional<Json> body;

  std::string path() const { return http.path(); }
};

// What the server decided about one request.
struct FakeAppServerRecord {
  LoopbackHttpRequest request;
  bool proofVerified = false;          // a proof was checked and holds
  std::optional<std::string> refusal;  // why it was refused before any handler ran
};

class FakeAppServer {
 public:
  enum class Access {
    session,      // Z1 session token and request proof
    accessToken,  // a hosted-auth access token given to addAccessToken
    open,         // nothing checked
    // A Z1 session token and request proof when the bearer is not a
    // hosted-auth access token given to addAccessToken, else that token.
    sessionOrAccessToken,
  };
  using Handler = std::function<LoopbackHttpResponse(const FakeAppServerRequest&)>;

  // Proof times and token times come from `clock` (must outlive the server).
  explicit FakeAppServer(const Clock& clock);
  FakeAppServer();
  ~FakeAppServer();
  FakeAppServer(const FakeAppServer&) = delete;
  FakeAppServer& operator=(const FakeAppServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  LoopbackHttpServer& http() { return *http_; }

  // ---- Sessions and tokens

  // A new Z1 session token for the device key: claims iss/aud "zelvane-api",
  // sub, sid, device_id, device_generation, iat = now, exp = now + 900, under
  // the server's HMAC-SHA256 signature.
  std::string issueSession(const std::string& userId, const std::string& sessionId, const std::string& deviceId,
                           std::int64_t deviceGeneration, const std::string& devicePublicKey);
  // The session stops being accepted.
  void revokeSession(const std::string& sessionId);
  const FakeAppSession* sessionById(const std::string& sessionId) const;
  // A hosted-auth access token for the user.
  void addAccessToken(const std::string& token, const std::string& userId, const std::string& email);

  // ---- Scripted state of the endpoints

  struct State {
    std::map<std::string, Json> users;                    // user id -> user record
    std::map<std::string, Json> preferences;              // user id -> preferences record
    std::map<std::string, std::vector<Json>> devices;     // user id -> device list
    std::map<std::string, std::string> ownerChangeCodes;  // challenge id -> code (used once)
  };
  State& state() { return state_; }
  // A device entry with every member the server sends.
  static Json deviceRecord(const std::string& deviceId, const std::string& userId, const std::string& label,
                           const std::string& publicKey, std::int64_t keyGeneration, bool active);
  // A user record with user_id, email, locale, created_at and updated_at.
  static Json userRecord(const std::string& userId, const std::string& email, const std::string& locale);

  // ---- Server signals

  // Adds "x-zelvane-update-available: 1" to every answer.
  void setUpdateAvailable(bool available) { updateAvailable_ = available; }
  // Answers 426 {"code":"client_update_required","error":"client_update_required"}
  // to every request whose "x-zelvane-client" is missing, malformed or names a
  // lower build number.
  void setMinimumClientBuild(std::optional<std::int64_t> build) { minimumClientBuild_ = build; }

  // The answer to the next request with this method and raw path, once it has
  // passed the route's checks (error bodies, unusual statuses).
  void enqueueAnswer(const std::string& method, const std::string& path, LoopbackHttpResponse response);

  // ---- Extension

  // Answers `method` on raw paths that match `pathPattern` (an ECMAScript
  // regular expression of the whole path). Later routes win over earlier ones.
  void route(const std::string& method, const std::string& pathPattern, Access access, Handler handler);

  // What a handler answers to decline a request: the next route with the
  // same method whose pattern matches the path (the one registered before
  // it) gets the request, as if the declining route were not there. The
  // checks the request already passed hold for it and are not made again (a
  // proof's nonce is taken once). With no such route the request gets the
  // 404 of an unknown route.
  static LoopbackHttpResponse decline();
  // Makes the newest route of `method` registered with exactly `pathPattern`
  // decline the requests that `takes` refuses (so that a route installed by
  // other code shares its path with another); throws StateError when there
  // is no such route.
  void declineUnless(const std::string& method, const std::string& pathPattern,
                     std::function<bool(const FakeAppServerRequest&)> takes);

  // Each record keeps its request body unless http().keepRequestBodies(false).
  const std::vector<FakeAppServerRecord>& records() const { return records_; }
  void clearRecords() { records_.clear(); }

  static LoopbackHttpResponse json(int statusCode, const Json& body);
  static LoopbackHttpResponse error(int statusCode, const std::string& error,
                                    std::optional<std::string> code = std::nullopt);

 private:
  struct Route;
  LoopbackHttpResponse answer(const LoopbackHttpRequest& request);
  LoopbackHttpResponse dispatch(const LoopbackHttpRequest& request, FakeAppServerRecord& record);
  // The refusal reason, or none when the proof holds.
  std::optional<std::string> verifyProof(const LoopbackHttpRequest& request, const FakeAppSession& session,
                                         const std::string& token);
  void start();
  void addUserEndpoints();

  std::unique_ptr<Clock> ownClock_;
  const Clock& clock_;
  std::unique_ptr<LoopbackHttpServer> http_;
  Bytes tokenKey_;
  std::vector<Route> routes_;
  std::map<std::string, FakeAppSession> sessions_;        // by session id
  std::map<std::string, std::string> accessTokens_;       // token -> user id
  std::map<std::string, std::string> accessTokenEmails_;  // user id -> email
  std::set<std::string> seenNonces_;
  std::map<std::pair<std::string, std::string>, std::vector<LoopbackHttpResponse>> enqueued_;
  std::vector<FakeAppServerRecord> records_;
  State state_;
  bool updateAvailable_ = false;
  std::optional<std::int64_t> minimumClientBuild_;
};

}  // namespace zelvane
