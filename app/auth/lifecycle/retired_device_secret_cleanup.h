// Clears the device secrets of an older app version that nothing reads any
// more: the device id and the user-scoped proof secret, per account and in
// their older unscoped form.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

namespace zelvane {

class PreferencesStore;
class ZelvaneSecureStorage;

class RetiredDeviceSecretCleanup {
 public:
  virtual ~RetiredDeviceSecretCleanup() = default;
  // With a non-empty user id clears that account's entries; with
  // `clearLegacy` also the unscoped ones. Errors reach the caller.
  virtual QCoro::Task<void> clear(bool clearLegacy, std::optional<std::string> userId) = 0;
};

// Over the secure storage facade and the preferences; both outlive it.
class NativeRetiredDeviceSecretCleanup final : public RetiredDeviceSecretCleanup {
 public:
  NativeRetiredDeviceSecretCleanup(ZelvaneSecureStorage& storage, PreferencesStore& preferences);
  QCoro::Task<void> clear(bool clearLegacy, std::optional<std::string> userId) override;

 private:
  ZelvaneSecureStorage& storage_;
  PreferencesStore& preferences_;
};

}  // namespace zelvane
