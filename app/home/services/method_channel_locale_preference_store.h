// The app language the user chose, kept in the preferences store and
// mirrored, as a language code, into the host platform's own language
// preference over the method channel "zelvane/preferences"; with the pending
// profile-language entry (the language still to be sent to the user's
// server profile, and whose it is).
//
// Every operation of every store that shares one LocalePreferenceChain runs
// one at a time in call order. A host without the channel (the runner does
// not answer it) leaves the store working from the preferences alone.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/async/named_locks.h"
#include "app/platform/method_channel.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

inline constexpr const char* kPreferencesChannelName = "zelvane/preferences";
inline constexpr std::string_view kLocaleTagKey = "zelvane.locale.tag";
inline constexpr std::string_view kLocaleSnapshotKey = "zelvane.locale.legacyLanguageCodeSnapshot";
inline constexpr std::string_view kLocalePendingCodeKey = "zelvane.locale.pendingLegacyLanguageCode";
inline constexpr std::string_view kLocaleObservedCodeKey = "zelvane.locale.pendingLegacyObservedLanguageCode";
inline constexpr std::string_view kProfileLocaleSyncKey = "zelvane.locale.profileSyncPending";
inline constexpr std::string_view kPreAuthLocaleOwner = "pre-auth";
inline constexpr std::string_view kInvalidPendingProfileLocale = "Invalid pending profile language";
inline constexpr std::string_view kPendingProfileLocaleWriteRefused = "Pending profile language write refused";

// The language still to be sent to the server profile: the locale tag, and
// whose it is ("pre-auth" for a choice made before sign-in, else a user id).
struct PendingProfileLocale {
  std::string localeTag{};
  std::string owner{};

  bool operator==(const PendingProfileLocale&) const = default;
};

// {"owner":…,"localeTag":…}, or "null" for no entry.
std::string encodePendingProfileLocale(const std::optional<PendingProfileLocale>& entry);
// None for no text or JSON null; FormatException "Invalid pending profile
// language" for a text that is not JSON or not an object with non-blank
// "owner" and "localeTag" texts. The values are kept as stored.
std::optional<PendingProfileLocale> decodePendingProfileLocale(const std::optional<std::string>& text);

// The language code of a tag: the trimmed tag up to its first "-" or "_",
// lower-cased ("pt-BR" gives "pt").
std::string localeLanguageCode(std::string_view tag);

// What all stores of the process share: the one chain of operations and the
// flag that says a write of the pending entry was started and not confirmed
// (the next read then reloads the preferences before trusting them). The
// root owns one and hands it to every store.
struct LocalePreferenceChain {
  NamedLocks operations;
  bool reloadBeforeNextRead = false;
};

class MethodChannelLocalePreferenceStore {
 public:
  // The preferences and the channel must outlive the store. An operation
  // still queued on the chain when the store is destroyed never starts, and
  // one that was waiting for the channel stops where the channel answers:
  // neither touches anything, the chain goes on to the next operation, and
  // the caller is never resumed (what it awaits stays suspended).
  MethodChannelLocalePreferenceStore(std::shared_ptr<LocalePreferenceChain> chain, PreferencesStore& preferences,
                                     MethodChannel& channel);
  ~MethodChannelLocalePreferenceStore();
  MethodChannelLocalePreferenceStore(const MethodChannelLocalePreferenceStore&) = delete;
  MethodChannelLocalePreferenceStore& operator=(const MethodChannelLocalePreferenceStore&) = delete;

  // The saved tag, reconciled with the native preference.
  QCoro::Task<std::optional<std::string>> readLocaleTag();
  // Saves the tag and mirrors its language code to the native preference.
  QCoro::Task<void> saveLocaleTag(std::string tag);

  QCoro::Task<bool> isProfileLocaleSyncInitialized();
  QCoro::Task<std::optional<PendingProfileLocale>> readPendingProfileLocale();
  // StateError "Pending profile language write refused" when the store refuses the write.
  QCoro::Task<void> savePendingProfileLocale(PendingProfileLocale entry);
  // Writes the entry (or "null") only when nothing was written yet.
  QCoro::Task<void> initializeProfileLocaleSync(std::optional<PendingProfileLocale> entry);
  // Writes the replacement (none: initialised with nothing pending) only when
  // the stored entry equals the expected one.
  QCoro::Task<bool> replacePendingProfileLocale(PendingProfileLocale expected,
                                                std::optional<PendingProfileLocale> replacement);

 private:
  template <typename Step>
  auto serialize(Step step);

  QCoro::Task<std::optional<std::string>> reconcileLocaleTag();
  QCoro::Task<void> writeLocaleTag(std::string tag);
  std::optional<std::string> readRawEntry();
  void writeEntry(const std::optional<PendingProfileLocale>& entry);
  void adoptNative(const std::string& native);

  std::shared_ptr<LocalePreferenceChain> chain_;
  PreferencesStore& preferences_;
  MethodChannel& channel_;
  // True until the store is destroyed. The chain may give a queued operation
  // its turn after the store that queued it is gone, and a channel may
  // answer after that: the operations read this flag (through their own
  // copy of the pointer) as they start and after each channel call.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace zelvane
