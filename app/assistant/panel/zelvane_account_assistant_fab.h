// The assistant's floating button and the panel it opens. The button owns the
// conversation's controller: it creates one when the panel opens and disposes
// it when the panel closes, when the session lifecycle changes (lock,
// sign-out, a new sign-in) and when the button goes away, so a closed panel
// never keeps a conversation running (disposing stops it on the server
// through the cleanup coordinator). The panel's controls call the controller
// through the button; the panel model shows the controller's view after each
// of its changes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/account_assistant_gateway.h"
#include "app/assistant/account_assistant_services.h"
#include "app/assistant/panel/account_assistant_panel_model.h"

namespace zelvane {

// Makes the controller of one open panel in a language.
using AccountAssistantControllerFactory =
    std::function<std::unique_ptr<AccountAssistantController>(const QString& languageTag, QObject* parent)>;

class ZelvaneAccountAssistantFab final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
  Q_PROPERTY(QString label READ label NOTIFY languageChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
  Q_PROPERTY(QObject* panel READ panelObject CONSTANT)

 public:
  // The gateway (whose session lifecycle the button follows) outlives the
  // button; `languageTag` is the current locale's tag.
  ZelvaneAccountAssistantFab(AccountAssistantGateway& gateway, AccountAssistantControllerFactory makeController,
                             const QString& languageTag, QObject* parent = nullptr);
  // Over the window's assistant services, which outlive the button.
  ZelvaneAccountAssistantFab(AccountAssistantServices& services, const QString& languageTag, QObject* parent = nullptr);
  // Stops listening and disposes the controller, if any.
  ~ZelvaneAccountAssistantFab() override;

  bool isOpen() const { return open_; }
  QString label() const;
  bool rightToLeft() const { return panel_->rightToLeft(); }
  AccountAssistantPanelModel& panel() const { return *panel_; }
  QObject* panelObject() const { return panel_; }
  // The controller while the panel is open, else null.
  AccountAssistantController* controller() const { return controller_; }

  // The button: closes when open, else opens.
  Q_INVOKABLE void toggle();
  // A controller in the current language (over the cleanup coordinator and
  // the gateway); the panel shows its idle view.
  Q_INVOKABLE void openPanel();
  // Disposes the controller; the panel goes.
  Q_INVOKABLE void close();
  // A new locale: the label and texts follow, and the controller's next
  // conversation is created in it.
  Q_INVOKABLE void setLanguageTag(const QString& languageTag);

  // The panel's controls, each one controller operation.
  Q_INVOKABLE void startText();
  Q_INVOKABLE void startVoice();
  // "Resume Text": continues an adopted conversation, else switches to text.
  Q_INVOKABLE void continueText();
  Q_INVOKABLE void resumeVoice();
  Q_INVOKABLE void toggleMute();
  // Empties the question and ends the conversation.
  Q_INVOKABLE void stop();
  // Sends the question's trimmed text; once the turn is over the field is
  // emptied unless it failed (the text stays for a retry).
  Q_INVOKABLE void send();

 signals:
  void openChanged();
  void languageChanged();

 private:
  void lifecycleChanged();
  void controllerChanged();

  AccountAssistantGateway& gateway_;
  AccountAssistantControllerFactory makeController_;
  QString languageTag_;
  AccountAssistantPanelModel* panel_;
  QPointer<AccountAssistantController> controller_;
  bool open_ = false;
  bool sending_ = false;
  std::int64_t generation_ = 0;
  int listener_ = -1;
};

}  // namespace zelvane
