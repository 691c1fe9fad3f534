/*
 * Connects a settings switch to the app lock through a small interface, with an adapter that
 * forwards to the real controller. The section subscribes to lock changes, starts initialisation
 * if needed, and re-emits each change as its own signal so that the view reads the state again. A
 * toggle runs as a detached coroutine that may outlive the section, so it holds a guarded pointer
 * and checks it again after waiting.
 */
#include "app/settings/profile/profile_app_lock_section.h"

#include <utility>

#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/core/async/launch_detached.h"
#include "app/settings/identity/identity_texts.h"

namespace zelvane {

namespace {

// Keeps a plain reference, so the controller must outlive both this adapter and any handle
// returned by listen().
class ControllerAppLock final : public ProfileAppLock {
 public:
  explicit ControllerAppLock(ZelvaneAppLockController& controller) : controller_(controller) {}

  bool initialized() const override { return controller_.isInitialized(); }
  bool supported() const override { return controller_.biometricCapability().supported; }
  bool enabled() const override { return controller_.isEnabled(); }
  void startInitialize() override { launchDetached(controller_.initialize(), "app lock initialisation"); }
  QCoro::Task<bool> setEnabled(bool enable, std::string reason) override {
    return controller_.setEnabled(enable, std::move(reason));
  }
  std::shared_ptr<void> listen(std::function<void()> listener) override {
    ZelvaneAppLockController* controller = &controller_;
    const int id = controller->addListener(std::move(listener));
    // The pointer is null but the deleter still runs when the last copy is released, which removes
    // the listener. Callers must keep the handle to stay subscribed, and testing it as a bool
    // gives false.
    return std::shared_ptr<void>(nullptr, [controller, id](void*) { controller->removeListener(id); });
  }

 private:
  ZelvaneAppLockController& controller_;
};

}  // namespace

std::shared_ptr<ProfileAppLock> profileAppLockOver(ZelvaneAppLockController& controller) {
  return std::make_shared<ControllerAppLock>(controller);
}

ProfileAppLockSection::ProfileAppLockSection(ProfileAppLockSectionInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {
  if (!inputs_.appLock) return;
  QPointer<ProfileAppLockSection> self(this);
  listening_ = inputs_.appLock->listen([self] {
    if (self) emit self->changed();
  });
  // Runs after subscribing, so a change reported during initialisation is not missed.
  if (!inputs_.appLock->initialized()) inputs_.appLock->startInitialize();
}

ProfileAppLockSection::~ProfileAppLockSection() = default;

void ProfileAppLockSection::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

// Support is asked for only once initialisation is done; until then the lock counts as
// unavailable.
bool ProfileAppLockSection::available() const {
  return inputs_.appLock && inputs_.appLock->initialized() && inputs_.appLock->supported();
}

bool ProfileAppLockSection::enabled() const { return inputs_.appLock && inputs_.appLock->enabled(); }

QString ProfileAppLockSection::unavailableLabel() const {
  // The identity section's "Not available", in the page's language.
  return identityUnavailableLabel(texts_);
}

void ProfileAppLockSection::toggle(bool enable) {
  launchDetached(toggleAppLock(QPointer<ProfileAppLockSection>(this), enable), "profile app lock switch");
}

QCoro::Task<void> ProfileAppLockSection::toggleAppLock(QPointer<ProfileAppLockSection> self, bool enable) {
  // A second toggle while one is pending is dropped, not queued.
  if (!self || self->busy_ || !self->available()) co_return;
  self->busy_ = true;
  emit self->changed();
  // This copy keeps the adapter alive across the wait even if the section is destroyed.
  const std::shared_ptr<ProfileAppLock> appLock = self->inputs_.appLock;
  const std::string reason =
      (enable ? self->texts_.appLockEnableReason() : self->texts_.appLockUnlockReason()).toStdString();
  bool stored = false;
  try {
    stored = co_await appLock->setEnabled(enable, reason);
  } catch (...) {
    // An exception is treated like a refusal, so the code below still clears the busy flag.
    stored = false;
  }
  // The section may have been destroyed during the wait; nothing of it may be touched before this
  // check.
  if (!self) co_return;
  if (stored) {
    // The choice is recorded only after the lock accepted it.
    if (self->inputs_.recordChoice) self->inputs_.recordChoice(enable);
  } else if (self->inputs_.showSnack) {
    self->inputs_.showSnack(self->texts_.appLockUnavailable());
  }
  self->busy_ = false;
  emit self->changed();
}

}  // namespace zelvane
