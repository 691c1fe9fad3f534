// The home shell's sign-out: when the signed-in account's outbox still holds
// changes the server has not taken (queued or parked), the owner is asked
// first, with their count, whether to send them, to sign out without them, or
// to stay; with nothing queued the shell signs out at once.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <cstdint>
#include <memory>

#include "app/home/heartbeat/owner_alive_check_password_dialog.h"

namespace zelvane {

class HomeShellShared;

inline constexpr char kHomeShellSignOutDialogRoute[] = "home-shell-sign-out-dialog";

// The owner's answer; the values are the ones the dialog's view passes.
enum class HomeShellSignOutChoice { cancel = 0, sendFirst = 1, signOutAnyway = 2 };

// The dialog's texts for `count` queued changes, in the shell's language
// (English for any other).
struct HomeShellSignOutTexts {
  QString title;
  QString body;
  QString sendFirst;
  QString signOutAnyway;
  QString cancel;

  static HomeShellSignOutTexts of(const HomeShellShared& shell, std::int64_t count);
};

// The message after "send first" left `count` changes unsent.
QString homeShellSignOutUnsentText(const HomeShellShared& shell, std::int64_t count);

class HomeShellSignOutDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString sendFirstLabel READ sendFirstLabel CONSTANT)
  Q_PROPERTY(QString signOutAnywayLabel READ signOutAnywayLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  HomeShellSignOutDialogController(HomeShellSignOutTexts texts, bool rightToLeft, QObject* parent = nullptr);

  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  QString sendFirstLabel() const { return texts_.sendFirst; }
  QString signOutAnywayLabel() const { return texts_.signOutAnyway; }
  QString cancelLabel() const { return texts_.cancel; }
  bool rightToLeft() const { return rightToLeft_; }

  // Ends the dialog with a HomeShellSignOutChoice value; once only, and only
  // with one of them.
  Q_INVOKABLE void choose(int choice);

 signals:
  void finished(const QVariant& answer);

 private:
  HomeShellSignOutTexts texts_;
  bool rightToLeft_;
  bool finished_ = false;
};

// Shows the dialog through the host and answers the owner's choice; cancel
// when there is no host or the dialog goes without an answer.
QCoro::Task<HomeShellSignOutChoice> showHomeShellSignOutDialog(OwnerAliveCheckDialogHost host,
                                                               HomeShellSignOutTexts texts, bool rightToLeft);

// The sign-out of the shell's chrome. Reads the queued count (a count that
// cannot be read counts as nothing queued: the outbox is not reachable either
// way); with none, signs out. Else asks: cancel changes nothing; "sign out
// anyway" signs out with the changes left unsent; "send first" flushes the
// outbox and signs out when it emptied, else stays signed in and shows how
// many changes stayed. Stops without a word once the shell went or its
// authentication generation moved on. `running` is true while a run is under
// way; a second press meanwhile does nothing.
QCoro::Task<void> runHomeShellSignOut(std::shared_ptr<HomeShellShared> shell, std::shared_ptr<bool> running);

}  // namespace zelvane
