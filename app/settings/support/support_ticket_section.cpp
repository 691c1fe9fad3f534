/*
 * Each user action starts a coroutine that checks its input, wraps the server request in a lambda
 * and hands it to runStep with a flag setter and the messages for a missing session and for a
 * failure. Inside the lambda, state is written only after the request has returned and mounted()
 * has passed. The view reads the outcome through texts(), rows() and detail() when changed is
 * emitted. A ticket read stays suspended until closeDetails() or dispose() emits detailClosed.
 */
#include "app/settings/support/support_ticket_section.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/settings/profile_kit/section_session.h"

namespace zelvane {

namespace {

// Used by the list rows and the dialog alike, so a ticket has one heading in both, such as
// "#T-0007 · open".
QString titleOf(const ZelvaneSupportTicket& ticket) {
  return QString::fromStdString(ticket.displayNumber()) + QStringLiteral(" · ") + QString::fromStdString(ticket.status);
}

}  // namespace

QString supportReplyTime(UtcInstant at, const QTimeZone& zone) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millisecondsSinceEpoch(), zone);
  QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  // QDateTime holds milliseconds only, so the rest is worked out here: 1772373909123456 µs gives
  // 1772373909123 ms and a remainder of 456, which turns ".123" into ".123456".
  const std::int64_t micros = at.microsecondsSinceEpoch() - at.millisecondsSinceEpoch() * 1000;
  // Padding to three digits keeps the decimal places right: 7 µs is appended as "007".
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

SupportTicketSection::SupportTicketSection(SupportTicketSectionInputs inputs, QObject* parent)
    : QObject(parent), SettingsSectionCore(std::move(inputs), "The support page has no API client.") {
  // A failure of the first load shows nothing.
  loadOnStart([this] { return loadTickets(/*showErrors=*/false); }, "support first load");
}

// Runs while the members still exist, so the fields can be cleared and detailClosed emitted; after
// an earlier dispose() it does nothing.
SupportTicketSection::~SupportTicketSection() { dispose(); }

void SupportTicketSection::dispose() {
  if (disposed_) return;
  // Set before detailClosed goes out, so that code resumed by the signal already finds the section
  // disposed.
  disposed_ = true;
  subject_.clear();
  details_.clear();
  // A read waiting on its dialog ends (it changes nothing once disposed).
  if (detail_) emit detailClosed();
}

// ---- What the view shows

QVariantMap SupportTicketSection::texts() const {
  // Texts missing from this map are used on this side: noSubject in rows() and detail(), the
  // others as snacks.
  const SupportTicketCopy& c = copy_;
  return {
      {QStringLiteral("pageTitle"), c.pageTitle},
      {QStringLiteral("ticketBadge"), c.ticketBadge},
      {QStringLiteral("subjectLabel"), c.subjectLabel},
      {QStringLiteral("subjectHint"), c.subjectHint},
      {QStringLiteral("detailsLabel"), c.detailsLabel},
      {QStringLiteral("detailsHint"), c.detailsHint},
      {QStringLiteral("openTicketAction"), c.openTicketAction},
      {QStringLiteral("sendingLabel"), c.sendingLabel},
      {QStringLiteral("trackedTitle"), c.trackedTitle},
      {QStringLiteral("noTickets"), c.noTickets},
      {QStringLiteral("refreshTooltip"), c.refreshTooltip},
      {QStringLiteral("requestHeading"), c.requestHeading},
      {QStringLiteral("repliesLabel"), c.repliesLabel},
      {QStringLiteral("noReplies"), c.noReplies},
  };
}

QVariantList SupportTicketSection::rows() const {
  QVariantList shown;
  // A row's index equals its index in tickets_; openTicket() relies on that, so rows must not be
  // filtered or reordered here.
  for (std::size_t i = 0; i < tickets_.size() && i < static_cast<std::size_t>(kShownTickets); ++i) {
    const ZelvaneSupportTicket& ticket = tickets_[i];
    shown.append(QVariantMap{
        {QStringLiteral("title"), titleOf(ticket)},
        {QStringLiteral("subtitle"), ticket.subject ? QString::fromStdString(*ticket.subject) : copy_.noSubject},
        {QStringLiteral("replyCount"), QString::number(ticket.replyCount)},
        {QStringLiteral("latestReply"),
         ticket.latestReply ? QString::fromStdString(ticket.latestReply->body) : QString()},
        {QStringLiteral("canOpen"), ticket.ticketId.has_value()},
    });
  }
  return shown;
}

QVariantMap SupportTicketSection::detail() const {
  if (!detail_) return {};
  const ZelvaneSupportTicket& ticket = *detail_;
  QVariantList replies;
  for (const ZelvaneSupportTicketReply& reply : ticket.replies) {
    replies.append(QVariantMap{
        {QStringLiteral("meta"), QString::fromStdString(reply.author) + QStringLiteral(" · ") +
                                     supportReplyTime(reply.createdAt, inputs_.replyTimeZone)},
        {QStringLiteral("body"), QString::fromStdString(reply.body)},
    });
  }
  return {
      {QStringLiteral("title"), titleOf(ticket)},
      {QStringLiteral("subject"), ticket.subject ? QString::fromStdString(*ticket.subject) : copy_.noSubject},
      {QStringLiteral("body"), ticket.body ? QString::fromStdString(*ticket.body) : QString()},
      {QStringLiteral("replies"), replies},
  };
}

// ---- Steps

std::function<void(bool)> SupportTicketSection::flagSetter(bool SupportTicketSection::*flag) {
  // The member pointer lets one function serve both flags. The returned setter holds a plain this,
  // so it may be called only while the section exists.
  return [this, flag](bool on) {
    this->*flag = on;
    emit changed();
  };
}

QCoro::Task<void> SupportTicketSection::loadTickets(bool showErrors) {
  if (disposed_) co_return;
  ServerCall list = [this](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                           QPointer<SupportTicketSection> self) -> QCoro::Task<void> {
    std::vector<ZelvaneSupportTicket> listed =
        co_await client.listSupportTickets(current.sessionToken(), current.userId());
    // The section may have gone during the request, so this check must come before any member is
    // touched.
    if (!mounted(self)) co_return;
    // Reached only on success: a request that throws leaves the former list in place. The changed
    // signal comes from the loading flag's setter.
    tickets_ = std::move(listed);
  };
  // Without a session the load stops quietly, whoever asked for it.
  std::function<void(bool)> setLoading = flagSetter(&SupportTicketSection::loading_);
  // An empty optional tells runStep to show no snack for that case.
  std::optional<QString> failure;
  if (showErrors) failure = copy_.ticketFailed;
  co_await runStep(std::move(setLoading), std::optional<QString>(), std::move(failure), std::move(list));
}

QCoro::Task<void> SupportTicketSection::submitTicket() {
  if (disposed_ || submitting_) co_return;
  // Copied before the first suspension, so the request carries what was typed at the moment of
  // submitting.
  const QString subject = subject_.trimmed();
  const QString details = details_.trimmed();
  // Counted in UTF-16 code units, as the field counts them.
  if (subject.size() < 3 || details.isEmpty()) {
    snack(copy_.ticketIncomplete);
    co_return;
  }
  // The captures live in the lambda object, not in the coroutine's frame, so the object has to
  // outlive the task it returns.
  ServerCall create = [this, subject, details](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                                               QPointer<SupportTicketSection> self) -> QCoro::Task<void> {
    const ZelvaneSupportTicket created =
        co_await client.createSupportTicket(details.toStdString(), inputs_.locale.languageCode().toStdString(),
                                            current.sessionToken(), subject.toStdString(), current.userId());
    if (!mounted(self)) co_return;
    // A failed request never gets here, which is why the typed texts survive it. The text setters
    // emit nothing, so the view learns of the clearing through textsReset.
    subject_.clear();
    details_.clear();
    emit textsReset();
    // Awaited inside the creation, so submitting stays set until the reload ends; being silent, a
    // failed reload adds no error snack to a ticket that was created.
    co_await loadTickets(/*showErrors=*/false);
    if (!mounted(self)) co_return;
    snack(copy_.createdSnack(QString::fromStdString(created.displayNumber())));
  };
  std::function<void(bool)> setSubmitting = flagSetter(&SupportTicketSection::submitting_);
  std::optional<QString> noSession(copy_.supportSessionUnavailable);
  std::optional<QString> failure(copy_.ticketFailed);
  co_await runStep(std::move(setSubmitting), std::move(noSession), std::move(failure), std::move(create));
}

// Taken by value, so the coroutine keeps its own ticket even if a reload replaces tickets_.
QCoro::Task<void> SupportTicketSection::openTicketDetails(ZelvaneSupportTicket ticket) {
  if (disposed_ || !ticket.ticketId) co_return;
  const std::string ticketId = *ticket.ticketId;
  ServerCall read = [this, ticketId](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                                     QPointer<SupportTicketSection> self) -> QCoro::Task<void> {
    ZelvaneSupportTicket full = co_await client.getSupportTicket(current.sessionToken(), ticketId, current.userId());
    if (!mounted(self)) co_return;
    // The dialog stays until it is closed; loading stays set meanwhile.
    detail_ = std::move(full);
    // Must precede the wait: nothing else would tell the view that detail_ is filled while the
    // read is suspended.
    emit changed();
    // The section may be going away when this resumes, so code added below would need another
    // mounted(self) check first.
    co_await qCoro(this, &SupportTicketSection::detailClosed);
  };
  std::function<void(bool)> setLoading = flagSetter(&SupportTicketSection::loading_);
  std::optional<QString> noSession(copy_.supportSessionUnavailable);
  std::optional<QString> failure(copy_.ticketFailed);
  co_await runStep(std::move(setLoading), std::move(noSession), std::move(failure), std::move(read));
}

// ---- The view's actions

void SupportTicketSection::submit() { launchDetached(submitTicket(), "support ticket"); }

void SupportTicketSection::refresh() { launchDetached(loadTickets(/*showErrors=*/true), "support refresh"); }

void SupportTicketSection::openTicket(int row) {
  // The same limits as in rows(): with eight tickets row 4 opens and row 5 is ignored, with two
  // tickets row 2 is ignored.
  if (row < 0 || row >= kShownTickets || static_cast<std::size_t>(row) >= tickets_.size()) return;
  launchDetached(openTicketDetails(tickets_[static_cast<std::size_t>(row)]), "support ticket read");
}

void SupportTicketSection::closeDetails() {
  if (!detail_) return;
  // Cleared before the signals, so the view already sees no open ticket when detailClosed resumes
  // the read and loading is released.
  detail_.reset();
  emit changed();
  emit detailClosed();
}

}  // namespace zelvane
