/*
 * Answers the lock screen's questions live from the controller and runs the unlock steps as
 * coroutines around callbacks the owner supplies. Both coroutines share busy_, so a step started
 * while another is pending returns without effect. The callbacks do not report success: an attempt
 * counts as failed when locked() still holds at its end. This object may be destroyed while a step
 * waits, so code after an await touches members only if the alive token still holds.
 */
#include "app/root/app_lock_gate.h"

#include <exception>
#include <optional>
#include <span>

#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/core/async/launch_detached.h"
#include "app/core/crypto/secure_memory.h"
#include "app/root/app_lock_gate_copy.h"

namespace zelvane {

namespace {

// Overwrites before clear(), which only sets the length to zero: the characters would stay in the
// buffer, and size() would no longer tell how many to wipe.
void wipeText(std::string& text) {
  if (!text.empty()) wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

void wipeText(QString& text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

}  // namespace

AppLockGateState::AppLockGateState(ZelvaneAppLockController* lock, UsePassword usePassword,
                                   BeginPasswordFallback beginFallback, Unlock unlock,
                                   ZelvaneLocalizations localizations, QObject* parent)
    : QObject(parent),
      lock_(lock),
      usePassword_(std::move(usePassword)),
      beginFallback_(std::move(beginFallback)),
      unlock_(std::move(unlock)),
      localizations_(std::move(localizations)) {
  // The lambda captures this, so the destructor has to remove the listener; listener_ stays 0 when
  // there is no controller to register with.
  if (lock_ != nullptr) listener_ = lock_->addListener([this] { emit changed(); });
}

AppLockGateState::~AppLockGateState() {
  // Each running step holds its own shared_ptr to the token, so it can still ask isAlive() after
  // this object is gone.
  alive_->end();
  if (lock_ != nullptr && listener_ != 0) lock_->removeListener(listener_);
  wipeText(password_);
}

bool AppLockGateState::initialized() const { return lock_ != nullptr && lock_->isInitialized(); }
bool AppLockGateState::locked() const { return lock_ != nullptr && lock_->isLocked(); }
bool AppLockGateState::quickUnlockAvailable() const { return lock_ != nullptr && lock_->canQuickUnlock(); }

QString AppLockGateState::body() const {
  return localizations_.text(quickUnlockAvailable() ? QStringLiteral("appLockBody")
                                                    : QStringLiteral("appLockPasswordBody"));
}

QString AppLockGateState::failureText() const {
  const AppLockGateCopy& copy = AppLockGateCopy::fromLanguage(localizations_.locale().languageCode().toStdString());
  // failure_ keeps its last value when failed_ goes back to false, so this text has meaning only
  // while failed() is true.
  switch (failure_) {
    case LocalUnlockFailure::wrongPassword:
      return QString::fromUtf8(copy.wrongPassword.data(), static_cast<qsizetype>(copy.wrongPassword.size()));
    case LocalUnlockFailure::serverUnreachable:
      return localizations_.text(QStringLiteral("serverUnreachable"));
    case LocalUnlockFailure::other:
      break;
  }
  return localizations_.text(QStringLiteral("authVaultUnlockError"));
}

void AppLockGateState::setRetainsApp(bool retains) {
  if (retainsApp_ == retains) return;
  retainsApp_ = retains;
  emit changed();
}

void AppLockGateState::setPassword(const QString& text) {
  // Equal text emits nothing, which ends the echo when a bound field writes back the value it was
  // just given.
  if (password_ == text) return;
  wipeText(password_);
  password_ = text;
  emit passwordChanged();
}

void AppLockGateState::setLocalizations(ZelvaneLocalizations localizations) {
  localizations_ = std::move(localizations);
  emit changed();
}

void AppLockGateState::clearField() {
  if (password_.isEmpty()) return;
  wipeText(password_);
  emit passwordChanged();
}

void AppLockGateState::beginPassword() { launchDetached(runBeginPassword(), "Opening the password field"); }
void AppLockGateState::attemptQuick() { launchDetached(runAttempt(true), "Quick unlock"); }
void AppLockGateState::attemptPassword() { launchDetached(runAttempt(false), "Password unlock"); }

void AppLockGateState::cancelPassword() {
  clearField();
  showPassword_ = false;
  failed_ = false;
  emit changed();
}

QCoro::Task<void> AppLockGateState::runBeginPassword() {
  if (busy_) co_return;
  busy_ = true;
  failed_ = false;
  emit changed();
  const auto alive = alive_;
  std::exception_ptr failure;
  try {
    const bool open = beginFallback_ ? co_await beginFallback_() : false;
    if (alive->isAlive()) showPassword_ = open;
  } catch (...) {
    // Kept instead of rethrown here, so that busy_ is released first; otherwise every later step
    // would return at the guard.
    failure = std::current_exception();
  }
  if (alive->isAlive()) {
    busy_ = false;
    emit changed();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AppLockGateState::runAttempt(bool quick) {
  if (busy_) co_return;
  busy_ = true;
  failed_ = false;
  emit changed();
  const auto alive = alive_;
  std::exception_ptr failure;
  // Stands when the callback is missing or throws, or when the password is empty: these end with
  // the general text.
  LocalUnlockFailure kind = LocalUnlockFailure::other;
  if (quick) {
    try {
      if (unlock_) kind = co_await unlock_();
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    QByteArray utf8 = password_.toUtf8();
    std::string entered(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0');
    clearField();
    try {
      if (!entered.empty() && usePassword_) {
        kind = co_await usePassword_(entered);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    wipeText(entered);
  }
  if (alive->isAlive()) {
    busy_ = false;
    failed_ = locked();
    failure_ = kind;
    emit changed();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvane
