// The page a recovery e-mail link opens, without sign-in. A continue link
// (recovery-requests/<trigger>/continue) tells the server that the owner is
// alive and so cancels the recovery request made in their name. A claim link
// (recovery-requests/<trigger>/claim/start) starts the identity-verified
// claim, hands the claim session to the level-2 recovery and opens the
// identity-verification provider in the browser. The link is consumed once
// after the first frame and again on "Try again". The controller holds the
// state the view (RecoveryPublicLinkScreen.qml) binds to. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/heartbeat/recovery_continue_receipt.h"
#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/current/recovery_public_link_route.h"
#include "app/recovery/recovery_public_link_copy.h"

namespace zelvane {

class FrameScheduler;

// What the link does; the route builder decides it from the route.
enum class RecoveryPublicLinkAction { continueRecovery, claimStart };

// The route the page leaves for when the claim is already approved and a
// level-2 recovery can be resumed here: the auth callback resumes it.
inline constexpr std::string_view kRecoveryLevel2ResumeRoute = "/auth/callback?type=recovery&z7_level2=1";

// What the root's route builder gives the screen.
struct RecoveryPublicLinkInputs {
  // The API client's public continuation (handle, request id, token).
  std::function<QCoro::Task<RecoveryContinueReceipt>(std::optional<std::string> handle, std::string requestId,
                                                     std::optional<std::string> token)>
      continueRecoveryWithToken;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The route as opened, with its query.
  std::optional<std::string> routeName;
  RecoveryPublicLinkAction action = RecoveryPublicLinkAction::continueRecovery;
  // The current-recovery coordinator's startClaim.
  std::function<QCoro::Task<RecoveryClaimSession>(RecoveryPublicLinkRoute)> startClaim;
  // The level-2 coordinator's persistClaimSession.
  std::function<QCoro::Task<void>(RecoveryClaimSession)> persistClaimSession;
  // True when a level-2 recovery can be resumed before sign-in or its
  // completion is in flight. Absent, or failing, counts as false.
  std::function<QCoro::Task<bool>()> level2ResumeAvailable;
  // Opens a URL in an external application; answers whether it opened.
  std::function<bool(const QUrl&)> launchVerification;
  // The app server is on a loopback host (a development build against local
  // services): a verification URL of plain http to a loopback host is taken
  // as well, the local identity stand-in's.
  bool loopbackServer = false;
  // Replaces this page with another route.
  std::function<void(const std::string& route)> replaceRoute;
  // Runs the first consumption after the first frame; without one it runs at once.
  FrameScheduler* frames = nullptr;
};

// The level-2 refusals that have a text of their own: a 409 whose message,
// trimmed, is exactly the refusal's code.
enum class RecoveryPublicLinkRefusal {
  alreadyApproved,       // "recovery claim is already approved"
  attemptUsed,           // "level2_recovery_attempt_used"
  tailInProgress,        // "recovery_tail_in_progress"
  clientUpdateRequired,  // "level2_client_update_required"
};
std::optional<RecoveryPublicLinkRefusal> recoveryPublicLinkRefusalFor(const std::exception_ptr& failure);

// The route the page leaves for on "Back to the start": the first page.
inline constexpr std::string_view kRecoveryPublicLinkStartRoute = "/";

// The identity-verification URL of a claim session as the page may open it:
// an absolute "https" URL with a host and without user info, with nothing
// around it; with `loopbackServer` also a plain "http" one whose host is
// "localhost", "127.0.0.1" or "[::1]". Any other text (another scheme such as
// "file" or a custom handler's, a relative URL, no host, "user@host", plain
// http elsewhere) fails with FormatException "Recovery verification URL is
// invalid.", since the URL comes from the server and the launcher would hand
// any scheme to a local program.
QUrl recoveryVerificationUrl(std::string_view text, bool loopbackServer = false);

class RecoveryPublicLinkScreen final : public QObject {
  Q_OBJECT
  // "working", "done" or "failed".
  Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool done READ done NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(bool showsOpen READ showsOpen NOTIFY changed)
  Q_PROPERTY(QString openLabel READ openLabel NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
  // The verification URL as plain text, for a person whose browser did not
  // open (empty until the claim started), and its label.
  Q_PROPERTY(QString verificationAddress READ verificationAddress NOTIFY changed)
  Q_PROPERTY(QString addressLabel READ addressLabel NOTIFY changed)
  // The way on once the link was consumed or failed: "Continue recovery"
  // after a started claim (to the level-2 recovery of this installation),
  // else "Back to the start".
  Q_PROPERTY(bool showsOnward READ showsOnward NOTIFY changed)
  Q_PROPERTY(QString onwardLabel READ onwardLabel NOTIFY changed)
  // The hero card's particle energy and the particles' opacity.
  Q_PROPERTY(double particleIntensity READ particleIntensity NOTIFY changed)
  Q_PROPERTY(double particleOpacity READ particleOpacity NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit RecoveryPublicLinkScreen(RecoveryPublicLinkInputs inputs, QObject* parent = nullptr);
  ~RecoveryPublicLinkScreen() override;

  QString stateName() const;
  bool busy() const { return busy_; }
  bool done() const { return done_; }
  QString title() const;
  QString body() const;
  QString errorText() const;
  bool hasError() const { return failure_.has_value(); }
  bool showsOpen() const { return verificationUrl_.has_value(); }
  QString openLabel() const { return copy(RecoveryPublicLinkCopyKey::open); }
  QString retryLabel() const { return copy(RecoveryPublicLinkCopyKey::retry); }
  QString verificationAddress() const;
  QString addressLabel() const { return texts_.recoveryVerificationAddress(); }
  bool showsOnward() const { return !busy_; }
  QString onwardLabel() const;
  double particleIntensity() const;
  double particleOpacity() const { return hasError() ? 0.4 : 1.0; }
  QString localeTag() const;
  bool rightToLeft() const;
  bool hasRoute() const { return route_.has_value(); }
  std::optional<QUrl> verificationUrl() const { return verificationUrl_; }

  // The view was built: the link is consumed after the first frame.
  Q_INVOKABLE void viewShown();
  // "Try again": the link is consumed again.
  Q_INVOKABLE void retry();
  // "Open identity verification": the provider is opened again.
  Q_INVOKABLE void openVerification();
  // The way on (see showsOnward): replaces this page with its route.
  Q_INVOKABLE void onward();
  Q_INVOKABLE void changeLocale(const QString& tag);

  // The root's active locale changed.
  void setLocale(const ZelvaneLocale& locale);

  // One consumption of the link; completes when it ended (also when the
  // screen went away meanwhile). Nothing while another one runs.
  QCoro::Task<void> consumeLink();

 signals:
  void changed();

 private:
  // What the failure notice shows; kept as its source so that a new locale
  // shows it in the new language.
  enum class FailureKind { copy, clientUpdate, wrongInstallation, provider };
  struct Failure {
    FailureKind kind = FailureKind::copy;
    RecoveryPublicLinkCopyKey key = RecoveryPublicLinkCopyKey::linkFailure;
    QString providerMessage;
  };

  static QCoro::Task<void> runConsumeLink(QPointer<RecoveryPublicLinkScreen> self);
  static Failure failureFor(const std::exception_ptr& failure);
  // Opens `url`; a launcher that did not open it leaves the launcher failure
  // on the screen when it is still there.
  static void openWith(QPointer<RecoveryPublicLinkScreen> self, const std::function<bool(const QUrl&)>& launcher,
                       const QUrl& url);
  QString copy(RecoveryPublicLinkCopyKey key) const;
  bool claimLink() const { return inputs_.action == RecoveryPublicLinkAction::claimStart; }
  bool claimStarted() const { return claimLink() && done_ && verificationUrl_.has_value(); }

  RecoveryPublicLinkInputs inputs_;
  ZelvaneLocalizations texts_;
  std::optional<RecoveryPublicLinkRoute> route_;
  bool busy_ = true;
  bool done_ = false;
  std::optional<QUrl> verificationUrl_;
  std::optional<Failure> failure_;
  bool consuming_ = false;
  bool started_ = false;
};

}  // namespace zelvane
