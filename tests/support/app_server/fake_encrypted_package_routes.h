// The encrypted-package endpoints of the fake app server, with scripted
// server-side state: the packages of each user (one current package per
// asset, deleted ones kept as tombstones), the applied operations (replayed
// idempotently by operation id), the revision of each user's package set,
// the one-item listing pages with their cursors, the base checks of stores
// and deletes and the owner-key escrow check of Z7 uploads.
//
//   FakeAppServer server;
//   FakeEncryptedPackageRoutes packages(server);   // installs the routes
//   packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 503, "Z7 package uploads are not enabled");
//   ... run the client ...
//   EXPECT_EQ(packages.current(user, "asset-1")->packageRef, "ref-2");
//
// Server rules (the answers name the refusal in "error"):
//   POST   /v1/users/{user}/encrypted-packages           201 receipt
//   DELETE /v1/users/{user}/encrypted-packages/{asset}   204
//   GET    /v1/users/{user}/encrypted-packages?...       200 page
// - A body that breaks the request form: 400 "invalid_request" (unknown or
//   missing keys, a malformed operation id, base, envelope or identity, a
//   "remove_message"/"withdraw_sealed_versions" that is not true, a message
//   identity without "message_base", a store with neither asset ref nor
//   content identity).
// - An operation id seen before: the same body (compared as JSON) gets the
//   first answer again and changes nothing; another body gets 409
//   "package_operation_mismatch".
// - A base names what the asset's current package must be: "absent" (none,
//   or a deleted one), "package" (that id, not deleted) or "operation" (what
//   that earlier applied operation left: its stored package, or nothing after
//   a delete). An unknown operation: 409 "package_predecessor_unresolved";
//   any other mismatch: 409 "package_stale_base". No base: no check. A
//   message package is also checked against "message_base": the package ref
//   of the message's current package (null when it has none).
// - A Z7 upload (key id "z7.kpack.v1.…", no "remove_message") needs an
//   "owner_key_escrow": missing: 409 "Z7 package upload requires an owner key
//   escrow"; not {"version":"z7pke1","blob_base64url": canonical unpadded
//   base64url of 345 bytes}: 400 "invalid_owner_key_escrow". The blob is kept
//   and reported as "owner_key_escrow_base64url".
// - Every applied store or delete raises the user's revision by one.
// - The listing is newest first (created_at, then package id, descending),
//   one package a page; pages always carry the current revision (a client
//   that walks across a change sees the revision move).
// - Every answer refused by the fake app server itself (session, proof) never
//   reaches these routes; scripted failures apply after those checks.
//
// The routes capture this object: it must outlive every request the server
// answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/core/utc_instant.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeEncryptedPackageRoutes {
 public:
  enum class Kind { store, remove, list };

  struct StoredPackage {
    std::string packageId;  // a random UUID
    std::string userId;
    std::string packageRef;
    std::optional<std::string> assetRef;
    std::optional<Json> contentIdentity;  // as received
    Json envelope;                        // as received
    std::optional<std::string> ownerKeyEscrowBase64Url;
    std::int64_t cipherSize = 0;  // decoded ciphertext bytes
    bool isDeleted = false;
    bool removeMessage = false;
    bool withdrawSealedVersions = false;
    UtcInstant createdAt;
    std::string operationId;  // the store that made it (empty for seeded packages)
    // The envelope's JSON text, written when the store's receipt is answered
    // or at the first listing that shows a seeded package (an envelope runs
    // to tens of megabytes: the answers then copy its text once instead of
    // copying and writing the envelope each time).
    mutable std::shared_ptr<const std::string> envelopeText;
  };

  // One applied store or delete, and the answer it got.
  struct AppliedOperation {
    Kind kind = Kind::store;
    std::string assetKey;
    Json body;  // as received
    int status = 0;
    // The receipt of a store with its envelope written as null (null for a
    // delete), and the envelope's text that takes that null's place in the
    // answer's text.
    Json answer;
    std::shared_ptr<const std::string> answerEnvelopeText;
    // The package the asset was left with; none after a delete.
    std::optional<std::string> resultPackageId;
  };

  // An answer given instead of the route's own (after the session and proof
  // checks), to the next `count` requests of one kind.
  struct ScriptedAnswer {
    int status = 503;
    Json body = Json::object();
    // Apply the request first, then answer with this (a lost answer).
    bool afterApplying = false;
    // Never answer (the connection stays open).
    bool stall = false;
  };

  // Installs the three routes on `server`; created_at times come from `clock`
  // (the system clock when none is given; it must outlive this object).
  explicit FakeEncryptedPackageRoutes(FakeAppServer& server, const Clock* clock = nullptr);
  FakeEncryptedPackageRoutes(const FakeEncryptedPackageRoutes&) = delete;
  FakeEncryptedPackageRoutes& operator=(const FakeEncryptedPackageRoutes&) = delete;

  // ---- State

  // The current package of every asset of the user, newest first.
  std::vector<StoredPackage> packages(const std::string& userId) const;
  // Every package version ever stored for the user, oldest first.
  const std::vector<StoredPackage>& history(const std::string& userId) const;
  // The current package of the asset (possibly deleted), or none.
  std::optional<StoredPackage> current(const std::string& userId, const std::string& assetRef) const;
  const AppliedOperation* appliedOperation(const std::string& userId, const std::string& operationId) const;
  std::size_t appliedOperationCount(const std::string& userId) const;
  std::int64_t revision(const std::string& userId) const;
  void setRevision(const std::string& userId, std::int64_t revision);

  // A package put straight into the state (no request, no operation), as the
  // current package of `assetRef`; raises the revision. `envelope` as stored
  // (not checked); the creation time is the clock's unless given.
  StoredPackage& seedPackage(const std::string& userId, const std::string& assetRef, const std::string& packageRef,
                             Json envelope, std::optional<UtcInstant> createdAt = std::nullopt);

  // The receipt JSON the server sends for a package.
  static Json receiptJson(const StoredPackage& package);
  // A valid envelope JSON: version 2, "xchacha20poly1305", the key id, a
  // 24-byte nonce and `ciphertextBytes` bytes of ciphertext, all of `fill`.
  static Json envelopeJson(const std::string& keyId, std::size_t ciphertextBytes = 32, std::uint8_t fill = 0x5a);

  // ---- Scripted behaviour

  void failNext(Kind kind, int count, ScriptedAnswer answer);
  // {"error": error} with `status`.
  void failNext(Kind kind, int count, int status, const std::string& error);
  void clearScriptedAnswers();
  // Answers of this kind that have a body reach the client only after `delay`
  // (a 204 delete has no body and is answered at once).
  void setDelay(Kind kind, std::chrono::milliseconds delay);
  // Off: Z7 uploads are accepted without an escrow (a malformed one is still refused).
  void setRequireOwnerKeyEscrow(bool required) { requireOwnerKeyEscrow_ = required; }

  // Requests of this kind that reached the routes (after the server's checks).
  int requestCount(Kind kind) const;

 private:
  struct UserState;
  struct ListKey;
  UserState& userState(const std::string& userId);
  const UserState* findUser(const std::string& userId) const;
  LoopbackHttpResponse answer(Kind kind, const FakeAppServerRequest& request);
  LoopbackHttpResponse store(const std::string& userId, const FakeAppServerRequest& request);
  LoopbackHttpResponse remove(const std::string& userId, const std::string& assetRef,
                              const FakeAppServerRequest& request);
  LoopbackHttpResponse list(const std::string& userId, const FakeAppServerRequest& request);
  StoredPackage& makeCurrent(UserState& user, const std::string& assetKey, StoredPackage package);
  UtcInstant nextCreatedAt(UserState& user);

  FakeAppServer& server_;
  std::unique_ptr<SecureRandom> random_;
  std::unique_ptr<Clock> ownClock_;
  const Clock& clock_;
  std::map<std::string, std::shared_ptr<UserState>> users_;
  std::map<Kind, std::deque<ScriptedAnswer>> scripted_;
  std::map<Kind, std::chrono::milliseconds> delays_;
  std::map<Kind, int> requestCounts_;
  bool requireOwnerKeyEscrow_ = true;
};

}  // namespace zelvane
