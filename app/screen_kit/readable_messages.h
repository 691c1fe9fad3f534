// The app's short outcome messages (a refused form, a failed attachment, an
// account being closed) as snack bars with one behaviour: a message stays 60 s
// so that it can be read (one that offers an action stays until it is closed
// or its action taken), it has a close icon except inside a dialog (there
// the bar lies under the dialog's barrier, out of reach), a text already
// waiting on a messenger is not queued again, and the queue can be cleared
// when the signed-in account's notices must go.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {

// Where a screen shows its messages: the snack-bar messenger of its window,
// and what the screen's place on the navigator answers.
class ReadableMessageContext {
 public:
  virtual ~ReadableMessageContext() = default;
  // The window's messenger; null when the screen has none.
  virtual ZdsSnackBarMessenger* messenger() const = 0;
  // The screen is still shown.
  virtual bool isMounted() const = 0;
  // The screen's nearest route is a popup route (a dialog, a menu).
  virtual bool isInsidePopupRoute() const = 0;
};

// The readable messages of one messenger: the texts queued on it and not yet
// shown, and the close icon of each of its bars. One per messenger, made on
// first use and deleted when the messenger is destroyed.
class ReadableMessageQueue final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Readable-message queues belong to their messenger: ReadableMessages.queueOf(messenger).")
  // Whether the bar the messenger shows now asked for a close icon (false for
  // a bar queued on the messenger by other means).
  Q_PROPERTY(bool showCloseIcon READ showCloseIcon NOTIFY changed)

 public:
  // The messenger's queue, made on first use; null for a null messenger.
  static ReadableMessageQueue* of(ZdsSnackBarMessenger* messenger);
  // The messenger's queue when it has one, else null.
  static ReadableMessageQueue* find(const ZdsSnackBarMessenger* messenger);
  // How many messengers have a queue now.
  static int count();

  ~ReadableMessageQueue() override;

  // Queues the text unless it already waits here; it lasts as long as `reach` says.
  void show(const QString& text, bool showCloseIcon, ZdsSnackBarReach reach = ZdsSnackBarReach::page);
  // The same with an action: its label and what it does (both set).
  void show(const QString& text, bool showCloseIcon, const QString& actionLabel, std::function<void()> onAction,
            ZdsSnackBarReach reach = ZdsSnackBarReach::page);
  // Closes the bar shown and drops every queued bar of the messenger, and
  // forgets the waiting texts.
  void clear();

  // The texts queued and not yet shown, in the order they were queued.
  QStringList waitingTexts() const;
  bool showCloseIcon() const;

 signals:
  void changed();

 private:
  explicit ReadableMessageQueue(ZdsSnackBarMessenger* messenger);
  // Follows the messenger: a bar that starts showing, or that has left its
  // queue without showing, no longer waits.
  void follow();

  struct Bar {
    QString text;
    bool showCloseIcon = true;
    bool waiting = true;
  };
  ZdsSnackBarMessenger* messenger_;
  // The bars of this queue the messenger still holds, by the messenger's id
  // (ids rise in the order the bars were asked for, which is the order they show in).
  std::map<int, Bar> bars_;
  QSet<QString> waiting_;
};

// The queues for QML: a window's snack bar reads the close icon of the bar it
// shows from its messenger's queue.
class ReadableMessages final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit ReadableMessages(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE zelvane::ReadableMessageQueue* queueOf(zelvane::ZdsSnackBarMessenger* messenger) const;
};

// Queues the text as a 60 s snack bar on the messenger, with a close icon as
// asked, unless the same text already waits there to be shown. It goes with
// the page shown now unless `reach` says otherwise.
void showReadableMessageOn(ZdsSnackBarMessenger& messenger, const QString& text, bool showCloseIcon = true,
                           ZdsSnackBarReach reach = ZdsSnackBarReach::page);

// The same for the outcome of what the owner just did (a save, an edit, a
// deletion): it takes the place of the plain bars shown or queued before
// (ZdsSnackBarMessenger::dropPlainBars), so it shows at once.
void showReadableOutcomeOn(ZdsSnackBarMessenger& messenger, const QString& text);

// The same with an action (label and what it does); the bar stays until it
// is closed or its action taken.
void showReadableMessageOn(ZdsSnackBarMessenger& messenger, const QString& text, const QString& actionLabel,
                           std::function<void()> onAction, bool showCloseIcon = true);

// The same on the context's messenger, with a close icon unless the context
// is inside a popup route; nothing without a messenger.
void showReadableMessage(const ReadableMessageContext& context, const QString& text);

// Removes every queued snack bar of the messenger and the one shown, at once,
// and forgets the messenger's waiting texts.
void clearSessionNotices(ZdsSnackBarMessenger& messenger);

// The application root's sign-out, started without a credential to reopen.
using SignOutAction = std::function<QCoro::Task<void>()>;

// Starts the sign-out; when the context is still mounted right after it
// started, shows the text there, for the window (it tells of the leaving, so
// it outlives the page it was asked from). Answers the sign-out, for the caller to await.
QCoro::Task<void> signOutLeavingMessage(const ReadableMessageContext& context, const QString& text,
                                        const SignOutAction& signOut);

}  // namespace zelvane
