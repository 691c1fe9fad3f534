// The closure receipt keys this device sent with account-closure requests,
// one set per account, kept in the plain preferences store. The app later
// asks the server, by a fingerprint of the key, whether the closure was
// recorded (the answer to the closing request may have been lost), cleans up
// the closed account and tells the owner once.
//
// Storage failures never escape: a key that could not be stored is kept in
// memory as the account's pending marker for the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/account/zelvane_account_closure_endpoints.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

struct AccountClosureMarker {
  // Trimmed and lower-cased.
  std::string userId;
  // 32 random bytes as unpadded base64url (43 characters).
  std::string key;
  // The stored record's id, same form; nothing for the older marker form.
  std::optional<std::string> recordId;
  // Milliseconds since the Unix epoch when the key was last handed out.
  std::int64_t lastSentAtMs = 0;
  bool told = false;
  bool operator==(const AccountClosureMarker&) const = default;
};

enum class AccountClosureAnswer { recorded, notRecorded, unknown, noKey };

class AccountClosureMarkers {
 public:
  static constexpr char receiptPrefix[] = "zelvane.account-closure-receipt.v1.";
  static constexpr char markerPrefix[] = "zelvane.account-closure-marker.v1.";
  static constexpr Duration queryLimit = std::chrono::seconds(60);
  // A marker answered "not recorded" is forgotten once it was sent at least this long ago.
  static constexpr std::int64_t staleAfterMs = 86'400'000;

  // The services outlive this object.
  AccountClosureMarkers(ZelvaneClosureReceiptRecordedQuery query, PreferencesStore& preferences, const Clock& clock,
                        SecureRandom& random, Scheduler& scheduler);

  // The key to send with the closure request; every call stores one more
  // receipt record, all sharing the key of the first one found. Never fails.
  QCoro::Task<std::string> keyForSend(std::string userId);
  QCoro::Task<AccountClosureAnswer> askFor(std::string userId);
  QCoro::Task<AccountClosureAnswer> ask(AccountClosureMarker marker);
  // SHA-256 of key + ":" + user id, as unpadded base64url.
  static std::string fingerprintOf(const AccountClosureMarker& marker);
  // Every marker of every account; invalid stored records are deleted here.
  QCoro::Task<std::vector<AccountClosureMarker>> readAll();
  // True when any record of the account exists, valid or not, and when the store cannot be read.
  QCoro::Task<bool> holds(std::string userId);
  QCoro::Task<void> markTold(std::string userId);
  QCoro::Task<void> remove(std::string userId);

  // The name a marker is stored under.
  static std::string recordNameOf(const AccountClosureMarker& marker);
  // The marker stored under `name` with `value`, or nothing when the record is invalid.
  static std::optional<AccountClosureMarker> decodeRecord(const std::string& name, const PreferenceValue& value);
  static std::string encodeRecord(const AccountClosureMarker& marker);

 private:
  using ByName = std::map<std::string, AccountClosureMarker>;
  static void addMarker(ByName& markers, const std::string& name, AccountClosureMarker marker);
  std::vector<std::string> recordNamesOf(const std::string& userId) const;
  std::vector<AccountClosureMarker> markersIn(const std::string& userId) const;
  std::vector<AccountClosureMarker> read(const std::string& userId);
  void forgetIfStale(const AccountClosureMarker& marker);
  void reloadOrThrow();
  std::string randomText();

  ZelvaneClosureReceiptRecordedQuery query_;
  PreferencesStore& preferences_;
  const Clock& clock_;
  SecureRandom& random_;
  Scheduler& scheduler_;
  std::map<std::string, AccountClosureMarker> pending_;
};

}  // namespace zelvane
