// The support tickets page: a form that opens a ticket with a subject and
// details, the first five tracked tickets with their status and reply count,
// and a dialog with one ticket's request and replies. Everything comes from
// the API client with the current device-bound session; nothing is stored on
// the device. Every message is a snack.
//
// UI thread only. The submitting flag keeps a second creation out; a list
// load and a ticket read share the loading flag (a read keeps it while its
// dialog is open). Nothing changes once the section is disposed.
#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "app/api/account/zelvane_support_ticket.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/l10n/zelvane_locale.h"
// moc cannot read what the session lookup pulls in (platform headers); it
// needs none of it.
#ifndef Q_MOC_RUN
#include "app/settings/profile_kit/settings_section_core.h"
#endif
#include "app/settings/support/support_ticket_copy.h"

namespace zelvane {

class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;

// A reply's creation time in `zone`: "2026-03-01 14:05:09.000", with three
// more digits of microseconds only when they are not zero.
QString supportReplyTime(UtcInstant at, const QTimeZone& zone = QTimeZone::systemTimeZone());

struct SupportTicketSectionInputs : SettingsSectionInputs {
  QTimeZone replyTimeZone = QTimeZone::systemTimeZone();
};

class SupportTicketSection final
    : public QObject,
      public SettingsSectionCore<SupportTicketSection, SupportTicketSectionInputs, SupportTicketCopy> {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool showsSpinnerOnly READ showsSpinnerOnly NOTIFY changed)
  Q_PROPERTY(bool detailOpen READ detailOpen NOTIFY changed)
  Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)
  Q_PROPERTY(QString subjectText READ subjectText NOTIFY textsReset)
  Q_PROPERTY(QString detailsText READ detailsText NOTIFY textsReset)

 public:
  static constexpr int kShownTickets = 5;
  static constexpr int kSubjectLimit = 160;
  static constexpr int kDetailsLimit = 4000;

  explicit SupportTicketSection(SupportTicketSectionInputs inputs, QObject* parent = nullptr);
  ~SupportTicketSection() override;
  SupportTicketSection(const SupportTicketSection&) = delete;
  SupportTicketSection& operator=(const SupportTicketSection&) = delete;

  // The section is gone: the typed texts are dropped, an open dialog closes
  // and nothing changes any more.
  void dispose();

  QVariantMap texts() const;
  bool loading() const { return loading_; }
  bool submitting() const { return submitting_; }
  const std::vector<ZelvaneSupportTicket>& tickets() const { return tickets_; }
  // The first five tickets as the list shows them: title, subtitle,
  // replyCount, latestReply ("" without one) and canOpen.
  QVariantList rows() const;
  bool showsSpinnerOnly() const { return loading_ && tickets_.empty(); }
  bool detailOpen() const { return detail_.has_value(); }
  // The open ticket as its dialog shows it: title, subject, body and
  // replies (each with meta and body).
  QVariantMap detail() const;
  const std::optional<ZelvaneSupportTicket>& shownTicket() const { return detail_; }
  QString subjectText() const { return subject_; }
  QString detailsText() const { return details_; }

  Q_INVOKABLE void setSubjectText(const QString& text) { subject_ = text; }
  Q_INVOKABLE void setDetailsText(const QString& text) { details_ = text; }

  // The view's actions.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void openTicket(int row);
  Q_INVOKABLE void closeDetails();

  // The same steps as awaitable tasks (a read waits until its dialog closes).
  QCoro::Task<void> loadTickets(bool showErrors = true);
  QCoro::Task<void> submitTicket();
  QCoro::Task<void> openTicketDetails(ZelvaneSupportTicket ticket);

 signals:
  void changed();
  // The controller cleared the fields (after a creation); the view takes it.
  void textsReset();
  void detailClosed();

 private:
  // The setter of the loading or the submitting flag, each with a change.
  std::function<void(bool)> flagSetter(bool SupportTicketSection::*flag);

  QString subject_;
  QString details_;
  std::vector<ZelvaneSupportTicket> tickets_;
  bool loading_ = false;
  bool submitting_ = false;
  std::optional<ZelvaneSupportTicket> detail_;
};

}  // namespace zelvane
