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

bool mounted(const QPointer<SupportTicketSection>& self) { return self && !self->disposed(); }

const ZelvaneApiClient& clientOf(const ZelvaneApiClient* client) {
  if (client == nullptr) throw StateError("The support page has no API client.");
  return *client;
}

QString titleOf(const ZelvaneSupportTicket& ticket) {
  return QString::fromStdString(ticket.displayNumber()) + QStringLiteral(" · ") + QString::fromStdString(ticket.status);
}

}  // namespace

QString supportReplyTime(UtcInstant at, const QTimeZone& zone) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millisecondsSinceEpoch(), zone);
  QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  const std::int64_t micros = at.microsecondsSinceEpoch() - at.millisecondsSinceEpoch() * 1000;
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

SupportTicketSection::SupportTicketSection(SupportTicketSectionInputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      copy_(SupportTicketCopy::fromLanguage(inputs_.locale.languageCode())) {
  if (inputs_.loadOnStart) {
    // Once, after the first frame: a failure of this load shows nothing.
    QTimer::singleShot(0, this, [this] {
      if (!disposed_) launchDetached(loadTickets(/*showErrors=*/false), "support first load");
    });
  }
}

SupportTicketSection::~SupportTicketSection() { dispose(); }

void SupportTicketSection::dispose() {
  if (disposed_) return;
  disposed_ = true;
  subject_.clear();
  details_.clear();
  // A read waiting on its dialog ends (it changes nothing once disposed).
  if (detail_) emit detailClosed();
}

void SupportTicketSection::setLocale(const ZelvaneLocale& locale) {
  if (inputs_.locale == locale) return;
  inputs_.locale = locale;
  copy_ = SupportTicketCopy::fromLanguage(locale.languageCode());
  emit changed();
}

// ---- What the view shows

QVariantMap SupportTicketSection::texts() const {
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

// ---- Helpers

void SupportTicketSection::snack(const QString& message) {
  if (!disposed_ && inputs_.showSnack) inputs_.showSnack(message);
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> SupportTicketSection::session() {
  return sectionSession(inputs_.ensureBootstrapped, inputs_.sessionRuntime);
}

// ---- Steps

QCoro::Task<void> SupportTicketSection::loadTickets(bool showErrors) {
  if (disposed_) co_return;
  QPointer<SupportTicketSection> self(this);
  loading_ = true;
  emit changed();
  bool failed = false;
  try {
    const std::optional<ZelvaneRuntimeSession> current = co_await session();
    if (!mounted(self)) co_return;
    // Without a session the load stops quietly, whoever asked for it.
    if (current) {
      const ZelvaneApiClient& client = clientOf(inputs_.apiClient);
      std::vector<ZelvaneSupportTicket> listed =
          co_await client.listSupportTickets(current->sessionToken(), current->userId());
      if (!mounted(self)) co_return;
      tickets_ = std::move(listed);
    }
  } catch (...) {
    failed = true;
  }
  if (!mounted(self)) co_return;
  if (failed && showErrors) snack(copy_.ticketFailed);
  loading_ = false;
  emit changed();
}

QCoro::Task<void> SupportTicketSection::submitTicket() {
  if (disposed_ || submitting_) co_return;
  const QString subject = subject_.trimmed();
  const QString details = details_.trimmed();
  // Counted in UTF-16 code units, as the field counts them.
  if (subject.size() < 3 || details.isEmpty()) {
    snack(copy_.ticketIncomplete);
    co_return;
  }
  QPointer<SupportTicketSection> self(this);
  submitting_ = true;
  emit changed();
  bool failed = false;
  try {
    const std::optional<ZelvaneRuntimeSession> current = co_await session();
    if (!mounted(self)) co_return;
    if (!current) {
      snack(copy_.supportSessionUnavailable);
    } else {
      const ZelvaneApiClient& client = clientOf(inputs_.apiClient);
      const ZelvaneSupportTicket created =
          co_await client.createSupportTicket(details.toStdString(), inputs_.locale.languageCode().toStdString(),
                                              current->sessionToken(), subject.toStdString(), current->userId());
      if (!mounted(self)) co_return;
      subject_.clear();
      details_.clear();
      emit textsReset();
      co_await loadTickets(/*showErrors=*/false);
      if (!mounted(self)) co_return;
      snack(copy_.createdSnack(QString::fromStdString(created.displayNumber())));
    }
  } catch (...) {
    failed = true;
  }
  if (!mounted(self)) co_return;
  if (failed) snack(copy_.ticketFailed);
  submitting_ = false;
  emit changed();
}

QCoro::Task<void> SupportTicketSection::openTicketDetails(ZelvaneSupportTicket ticket) {
  if (disposed_ || !ticket.ticketId) co_return;
  QPointer<SupportTicketSection> self(this);
  loading_ = true;
  emit changed();
  bool failed = false;
  try {
    const std::optional<ZelvaneRuntimeSession> current = co_await session();
    if (!mounted(self)) co_return;
    if (!current) {
      snack(copy_.supportSessionUnavailable);
    } else {
      const ZelvaneApiClient& client = clientOf(inputs_.apiClient);
      ZelvaneSupportTicket full =
          co_await client.getSupportTicket(current->sessionToken(), *ticket.ticketId, current->userId());
      if (!mounted(self)) co_return;
      // The dialog stays until it is closed; loading stays set meanwhile.
      detail_ = std::move(full);
      emit changed();
      co_await qCoro(this, &SupportTicketSection::detailClosed);
      if (!mounted(self)) co_return;
    }
  } catch (...) {
    failed = true;
  }
  if (!mounted(self)) co_return;
  if (failed) snack(copy_.ticketFailed);
  loading_ = false;
  emit changed();
}

// ---- The view's actions

void SupportTicketSection::submit() { launchDetached(submitTicket(), "support ticket"); }

void SupportTicketSection::refresh() { launchDetached(loadTickets(/*showErrors=*/true), "support refresh"); }

void SupportTicketSection::openTicket(int row) {
  if (row < 0 || row >= kShownTickets || static_cast<std::size_t>(row) >= tickets_.size()) return;
  launchDetached(openTicketDetails(tickets_[static_cast<std::size_t>(row)]), "support ticket read");
}

void SupportTicketSection::closeDetails() {
  if (!detail_) return;
  detail_.reset();
  emit changed();
  emit detailClosed();
}

}  // namespace zelvane
