// The referral section: the owner's own invite (a personal code and link to
// copy or share, with the count of people who signed up with it) and a field
// to apply somebody else's invite code until identity verification locks the
// attribution. In onboarding only the field is offered, and nothing once the
// attribution is locked.
//
// Every request is bound to the authentication generation the section was
// built with and to the device-bound session its last load resolved; a
// result that arrives after either changed is dropped (the request counter
// and the generation getter decide). All work runs on the UI thread; one
// load or change runs at a time.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/account/zelvane_referral_state.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class Clipboard;
class ReferralPendingCodeStore;
class ShareSheet;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneInitializationSessionContinuation;

// The error of a request whose section, authentication or session ended.
inline constexpr const char* kReferralSessionEnded = "The referral request session has ended.";

// The invite link: the origin (scheme, host and port) of the public web
// app's address followed by "/register?ref=" and the code. The address
// setting names the app's sign-in return page, so only its origin is kept.
std::string referralInviteLink(const std::string& publicAppAddress, const std::string& code);

struct ReferralSectionInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  ZelvaneDeviceBoundSessionRuntime* runtime = nullptr;
  // The runtime's bootstrap; empty: the runtime's own ensureBootstrapped.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  ReferralPendingCodeStore* pendingCodes = nullptr;
  Clipboard* clipboard = nullptr;
  ShareSheet* shareSheet = nullptr;
  Scheduler* scheduler = nullptr;
  // The public web app's address (ZELVANE_PUBLIC_APP_URL); see referralInviteLink.
  std::string publicAppAddress;
  bool onboarding = false;
  // The account's identity verification is complete: the server takes no
  // invite code any more, so the section offers no field for one.
  bool identityVerified = false;
  ZelvaneLocale locale{QStringLiteral("en")};
};

// The last issue: a failed load, or a code the server refused (unknown,
// the owner's own, or no longer accepted because identity verification
// locked the attribution and there is no applied code to show instead).
enum class ReferralIssue { loadFailed, unknownCode, ownCode, attributionClosed };

class ReferralSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(bool showsOwnInvite READ showsOwnInvite NOTIFY changed)
  Q_PROPERTY(bool hasOwnCode READ hasOwnCode NOTIFY changed)
  Q_PROPERTY(QString ownCode READ ownCode NOTIFY changed)
  Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY changed)
  Q_PROPERTY(QString invitedCount READ invitedCount NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(bool showsLockedCode READ showsLockedCode NOTIFY changed)
  Q_PROPERTY(QString lockedCode READ lockedCode NOTIFY changed)
  Q_PROPERTY(bool showsCodeForm READ showsCodeForm NOTIFY changed)
  Q_PROPERTY(bool showsCodeClosed READ showsCodeClosed NOTIFY changed)
  Q_PROPERTY(QString closedText READ closedText NOTIFY changed)
  Q_PROPERTY(QString codeText READ codeText NOTIFY codeTextReset)
  Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
  Q_PROPERTY(QString issueText READ issueText NOTIFY changed)
  Q_PROPERTY(QString appliedText READ appliedText NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString generateLabel READ generateLabel NOTIFY changed)
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY changed)
  Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY changed)
  Q_PROPERTY(QString invitedLabel READ invitedLabel NOTIFY changed)
  Q_PROPERTY(QString enterCodeLabel READ enterCodeLabel NOTIFY changed)
  Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY changed)
  Q_PROPERTY(QString fieldHelper READ fieldHelper NOTIFY changed)
  Q_PROPERTY(QString applyLabel READ applyLabel NOTIFY changed)
  Q_PROPERTY(QString lockedText READ lockedText NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)

 public:
  // Each request and the bootstrap wait are limited to 120 s.
  static constexpr Duration kRequestLimit = std::chrono::seconds(120);

  // Starts loading at once.
  explicit ReferralSection(ReferralSectionInputs inputs, QObject* parent = nullptr);
  ~ReferralSection() override;
  ReferralSection(const ReferralSection&) = delete;
  ReferralSection& operator=(const ReferralSection&) = delete;

  // The section rebuilt with new arguments: a new generation or other
  // services, or the loss of the loaded session, resets it and loads again.
  void setInputs(ReferralSectionInputs inputs);
  void setLocale(const ZelvaneLocale& locale);
  // The section is gone: the continuation closes and every result is dropped.
  void dispose();

  bool shown() const;
  bool busy() const { return busy_; }
  bool rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }
  bool showsOwnInvite() const;
  bool hasOwnCode() const { return showsOwnInvite() && state_->code.has_value(); }
  QString ownCode() const;
  QString inviteLink() const;
  QString invitedCount() const;
  bool copied() const { return copied_; }
  bool showsLockedCode() const;
  QString lockedCode() const;
  bool showsCodeForm() const { return state_.has_value() && !showsLockedCode() && !inputs_.identityVerified; }
  // No applied code, and identity verification closed the attribution: the
  // section says so instead of offering the form (whose helper tells of a
  // verification still to come). A refusal told as an issue says it already.
  bool showsCodeClosed() const {
    return state_.has_value() && !showsLockedCode() && inputs_.identityVerified &&
           issue_ != ReferralIssue::attributionClosed;
  }
  QString codeText() const { return codeText_; }
  QString codeError() const { return codeError_; }
  QString issueText() const;
  bool showsRetry() const { return issue_ == ReferralIssue::loadFailed; }
  // "Invite code applied." after the server accepted the code typed here,
  // until the next load, change or edit of the field; else empty.
  QString appliedText() const { return applied_ ? text("referralCodeApplied") : QString(); }
  std::optional<ReferralIssue> issue() const { return issue_; }
  const std::optional<ZelvaneReferralState>& state() const { return state_; }

  QString title() const { return text("referralTitle"); }
  QString body() const { return text("referralBody"); }
  QString generateLabel() const { return text("referralGenerate"); }
  QString copyLabel() const { return text(copied_ ? "referralLinkCopied" : "referralCopyLink"); }
  QString shareLabel() const { return text("referralShare"); }
  QString invitedLabel() const { return text("referralInvited"); }
  QString enterCodeLabel() const { return text("referralEnterCode"); }
  QString fieldLabel() const { return text("referralCodeFieldLabel"); }
  QString fieldHelper() const { return text("referralCodeFieldHelper"); }
  QString applyLabel() const { return text("referralApply"); }
  QString lockedText() const { return text("referralCodeLocked"); }
  QString closedText() const { return text("referralCodeClosed"); }
  QString retryLabel() const { return text("retryKycProvider"); }

  // The field as typed (also clears a shown validation error).
  Q_INVOKABLE void setCodeText(const QString& text);
  Q_INVOKABLE void createLink();
  Q_INVOKABLE void applyCode();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void shareLink();
  Q_INVOKABLE void retry();

  // The same steps as awaitable tasks, for tests.
  QCoro::Task<void> load();
  QCoro::Task<void> change(std::optional<std::string> code);
  QCoro::Task<void> share();

 signals:
  void changed();
  // The controller set the field's text (a load or a reset); the view takes it.
  void codeTextReset();

 private:
  QString text(const char* key) const { return texts_.text(QString::fromLatin1(key)); }
  bool currentAuthentication() const;
  std::optional<ZelvaneRuntimeSession> currentSession() const;
  bool isCurrentRequest(std::uint64_t request) const;
  // The current session while `request` is current, else none.
  std::optional<ZelvaneRuntimeSession> requestSession(std::uint64_t request) const;
  std::function<std::string()> sessionTokenResolver(std::uint64_t request);
  QCoro::Task<void> readState(std::uint64_t request);
  QCoro::Task<ZelvaneReferralState> fetchState(std::uint64_t request);
  QCoro::Task<void> createCode(std::uint64_t request);
  QCoro::Task<void> submitCode(std::uint64_t request, std::string code, std::shared_ptr<bool> accepted);
  void copyLinkNow();
  void closeContinuation();
  void resetAndLoad();
  void setCodeFromController(QString text);

  ReferralSectionInputs inputs_;
  ZelvaneLocalizations texts_;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation_;
  std::optional<ZelvaneRuntimeSession> session_;
  std::optional<ZelvaneReferralState> state_;
  std::optional<ReferralIssue> issue_;
  QString codeText_;
  QString codeError_;
  bool keepTypedCode_ = false;
  bool busy_ = false;
  bool copied_ = false;
  bool applied_ = false;
  bool disposed_ = false;
  std::uint64_t requestCounter_ = 0;
};

}  // namespace zelvane
