/*
 * Mirrors the controller's idle-warning flag into a property, emitting changed() when the flag
 * flips or the language is replaced.
 */
#include "app/root/session_idle_warning.h"

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"

namespace zelvane {

SessionIdleWarningState::SessionIdleWarningState(ZelvaneCurrentAppSessionLifecycleController* lifecycle,
                                                 ZelvaneLocalizations localizations, QObject* parent)
    : QObject(parent), lifecycle_(lifecycle), localizations_(std::move(localizations)) {
  if (lifecycle_ == nullptr) return;
  listener_ = lifecycle_->addListener([this] { follow(); });
  // Picks up a warning that is already on; without this it would stay hidden until the next
  // notification.
  showing_ = lifecycle_->idleWarningVisible();
}

SessionIdleWarningState::~SessionIdleWarningState() {
  if (lifecycle_ != nullptr) lifecycle_->removeListener(listener_);
}

void SessionIdleWarningState::setLocalizations(ZelvaneLocalizations localizations) {
  localizations_ = std::move(localizations);
  // Emitted even while hidden, because text shares this signal with showing.
  emit changed();
}

void SessionIdleWarningState::follow() {
  const bool showing = lifecycle_->idleWarningVisible();
  // A notification that leaves the flag as it was ends here.
  if (showing == showing_) return;
  showing_ = showing;
  emit changed();
}

}  // namespace zelvane
