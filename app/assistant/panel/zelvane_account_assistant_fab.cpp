/*
 * Keeps the assistant open or closed and stands between the panel model and a controller that
 * lives for one opening. Commands reach the controller only while there is one, and its change
 * signal brings back a view that is shown in the panel. Opening creates the controller and closing
 * disposes of it; a lock or a new gateway generation forces the close. A flag set on sending ties
 * the question field to the end of its turn.
 */
#include "app/assistant/panel/zelvane_account_assistant_fab.h"

#include <optional>
#include <string>
#include <utility>

#include "app/assistant/panel/account_assistant_panel_rules.h"

namespace zelvane {

ZelvaneAccountAssistantFab::ZelvaneAccountAssistantFab(AccountAssistantGateway& gateway,
                                                       AccountAssistantControllerFactory makeController,
                                                       const QString& languageTag, QObject* parent)
    : QObject(parent),
      gateway_(gateway),
      makeController_(std::move(makeController)),
      languageTag_(languageTag),
      panel_(new AccountAssistantPanelModel(languageTag, this)),
      generation_(gateway.lifecycleGeneration()) {
  // The listener holds a guarded pointer, so a call that comes after this object is gone does
  // nothing.
  QPointer<ZelvaneAccountAssistantFab> self(this);
  listener_ = gateway_.addLifecycleListener([self] {
    if (self) self->lifecycleChanged();
  });
}

// The factory keeps a reference to services, which therefore must outlive this object.
ZelvaneAccountAssistantFab::ZelvaneAccountAssistantFab(AccountAssistantServices& services, const QString& languageTag,
                                                       QObject* parent)
    : ZelvaneAccountAssistantFab(
          services.gateway(),
          [&services](const QString& tag, QObject* owner) { return services.makeController(tag, owner); }, languageTag,
          parent) {}

ZelvaneAccountAssistantFab::~ZelvaneAccountAssistantFab() {
  gateway_.removeLifecycleListener(listener_);
  if (AccountAssistantController* controller = controller_.data()) {
    // Cleared and disconnected before dispose(), so that a last change signal cannot reach this
    // half-destroyed object.
    controller_ = nullptr;
    controller->disconnect(this);
    controller->dispose();
    delete controller;
  }
}

QString ZelvaneAccountAssistantFab::label() const {
  const std::string_view text = accountAssistantButtonLabel(languageTag_.toStdString());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ZelvaneAccountAssistantFab::toggle() {
  if (open_) {
    close();
  } else {
    openPanel();
  }
}

void ZelvaneAccountAssistantFab::openPanel() {
  if (open_ || !makeController_) return;
  // The raw pointer taken from the factory gets this object as its parent, which then owns it.
  AccountAssistantController* controller = makeController_(languageTag_, this).release();
  if (controller == nullptr) return;
  controller->setParent(this);
  controller_ = controller;
  connect(controller, &AccountAssistantController::changed, this, &ZelvaneAccountAssistantFab::controllerChanged);
  sending_ = false;
  open_ = true;
  // Filled before openChanged, so whoever reacts to the signal finds the current view.
  panel_->show(controller->view(), true);
  emit openChanged();
}

void ZelvaneAccountAssistantFab::close() {
  AccountAssistantController* controller = controller_.data();
  controller_ = nullptr;
  sending_ = false;
  if (controller != nullptr) {
    controller->disconnect(this);
    controller->dispose();
    // Not deleted at once: the close may come from inside one of its own
    // notifications.
    controller->deleteLater();
  }
  panel_->show(idleAccountAssistantView(), false);
  // Closing twice resets the panel again but signals only once.
  if (open_) {
    open_ = false;
    emit openChanged();
  }
}

void ZelvaneAccountAssistantFab::setLanguageTag(const QString& languageTag) {
  if (languageTag == languageTag_) return;
  languageTag_ = languageTag;
  if (controller_) controller_->updateIdleLocale(languageTag);
  panel_->setLanguage(languageTag);
  emit languageChanged();
}

void ZelvaneAccountAssistantFab::lifecycleChanged() {
  const std::int64_t generation = gateway_.lifecycleGeneration();
  // Ignores calls that change nothing. A generation going from 4 to 5 closes the panel even when
  // the gateway is unlocked.
  if (generation == generation_ && gateway_.isUnlocked()) return;
  generation_ = generation;
  // Must come before close(), which lets go of the controller.
  if (controller_) controller_->authenticationChanged();
  close();
}

void ZelvaneAccountAssistantFab::controllerChanged() {
  if (!controller_) return;
  const AccountAssistantView view = controller_->view();
  panel_->show(view, true);
  // The first view that is no longer busy ends the turn. After a failure the question stays in the
  // field, ready to be sent again.
  if (sending_ && !view.busy) {
    sending_ = false;
    if (!view.failure) panel_->setQuestion(QString());
  }
}

void ZelvaneAccountAssistantFab::startText() {
  if (controller_) controller_->create();
}

void ZelvaneAccountAssistantFab::startVoice() {
  if (controller_) controller_->startVoice();
}

void ZelvaneAccountAssistantFab::continueText() {
  if (!controller_) return;
  if (controller_->view().existing) {
    controller_->resumeText();
  } else {
    controller_->setText();
  }
}

void ZelvaneAccountAssistantFab::resumeVoice() {
  if (controller_) controller_->resumeVoice();
}

void ZelvaneAccountAssistantFab::toggleMute() {
  if (controller_) controller_->setMuted(!controller_->view().muted);
}

void ZelvaneAccountAssistantFab::stop() {
  panel_->setQuestion(QString());
  // Otherwise the stop's own change would be taken for the end of a sent question.
  sending_ = false;
  if (controller_) controller_->stop();
}

void ZelvaneAccountAssistantFab::send() {
  if (!controller_) return;
  const AccountAssistantView view = controller_->view();
  if (view.busy) return;
  const std::optional<std::string> text = accountAssistantQuestionToSend(panel_->question().toStdString());
  if (!text) return;
  // Set before the call, because the controller may signal a change from within sendText().
  sending_ = true;
  controller_->sendText(*text);
}

}  // namespace zelvane
