// The screen a signed-in owner sees until identity verification is done:
// start a verification with the provider (the server's hosted page opens in
// the browser), then learn the result by polling the server's KYC profile
// every 15 s for 600 s after the latest start. When the identity is verified
// the screen completes onboarding in the view model and the root shows the
// home shell. Every server call runs inside a continuation pinned to one
// device-bound session: a sign-out or session change during a step makes its
// late result void, silently. The controller holds the state the view
// (ZelvaneKycOnboardingScreen.qml) binds to. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/async/scheduler.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

class FrameScheduler;
class KycIntentIdempotencyStore;
class ZelvaneKycOnboardingGateway;
class ZelvaneKycSessionContinuation;
struct KycProviderSession;

// The parts of the view model the screen reads and writes.
class ZelvaneOnboardingModel {
 public:
  virtual ~ZelvaneOnboardingModel() = default;
  virtual ZelvaneKycProfileState kycProfile() const = 0;
  // Adopts a newer profile of the same user; true when it changed.
  virtual bool updateKycProfile(const ZelvaneKycProfileState& profile) = 0;
  // Marks onboarding complete when the status is verified or complete.
  virtual void completeOnboarding() = 0;
  virtual bool onboardingComplete() const = 0;
  virtual std::uint64_t addChangeListener(std::function<void()> listener) = 0;
  virtual void removeChangeListener(std::uint64_t id) = 0;
};

// The purpose the screen's intent key is kept under.
inline constexpr const char* kZelvaneOnboardingKycPurpose = "ONBOARDING";

// Whether a verification address from the server may be opened: absolute
// https with a host and no user-info.
bool isOpenableVerificationUrl(const std::string& text);

struct ZelvaneKycOnboardingInputs {
  std::shared_ptr<ZelvaneOnboardingModel> model;
  std::shared_ptr<ZelvaneKycOnboardingGateway> gateway;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The root's submission of a pending referral before a start; may be empty.
  std::function<QCoro::Task<void>()> retryPendingReferralBeforeKyc;
  // The controller of the referral section the view shows in its referral
  // slot (the route builder's); may be null.
  QObject* referralSection = nullptr;
  // Opens the address in the external browser; true when it opened.
  std::function<bool(const QUrl&)> launchVerification;
  // A new random UUID version 4.
  std::function<std::string()> newIdempotencyKey;
  // Must outlive the screen.
  KycIntentIdempotencyStore* idempotencyStore = nullptr;
  Scheduler* scheduler = nullptr;
  FrameScheduler* frames = nullptr;
  Duration pollInterval = std::chrono::seconds(15);
  Duration pollTimeout = std::chrono::seconds(600);
};

class ZelvaneKycOnboardingScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString dataNotice READ dataNotice NOTIFY changed)
  Q_PROPERTY(QString referralLabel READ referralLabel NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool verified READ verified NOTIFY changed)
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  Q_PROPERTY(bool warning READ warning NOTIFY changed)
  Q_PROPERTY(bool providerOpened READ providerOpened NOTIFY changed)
  Q_PROPERTY(bool showReferral READ showReferral NOTIFY changed)
  Q_PROPERTY(QObject* referralSection READ referralSection CONSTANT)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString readyText READ readyText NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  Q_PROPERTY(bool showsContinue READ showsContinue NOTIFY changed)
  Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY changed)
  Q_PROPERTY(bool showsStatusCard READ showsStatusCard NOTIFY changed)

 public:
  enum class PrimaryAction { start, refresh };

  explicit ZelvaneKycOnboardingScreen(ZelvaneKycOnboardingInputs inputs, QObject* parent = nullptr);
  ~ZelvaneKycOnboardingScreen() override;

  QString localeTag() const;
  bool rightToLeft() const;
  QString title() const { return texts_.kycProviderTitle(); }
  QString body() const { return texts_.kycProviderBody(); }
  QString dataNotice() const { return texts_.kycProviderDataNotice(); }
  QString referralLabel() const { return texts_.referralTitle(); }
  bool busy() const { return busy_; }
  bool verified() const;
  bool verificationFailed() const;
  bool waiting() const;
  bool warning() const;
  bool providerOpened() const { return providerOpened_; }
  bool showReferral() const { return showReferral_; }
  QObject* referralSection() const { return inputs_.referralSection; }
  bool startFailed() const { return startFailed_; }
  bool statusError() const { return statusError_; }
  QString message() const;
  QString readyText() const { return texts_.kycProviderReady(); }
  PrimaryAction primaryAction() const;
  QString primaryLabel() const;
  bool showsContinue() const;
  QString continueLabel() const { return texts_.continueKycProvider(); }
  bool showsStatusCard() const;
  bool isPolling() const;
  std::optional<std::string> cachedIntentKey() const { return intentKey_; }

  // The primary button (start or refresh, as its label says).
  Q_INVOKABLE void primary();
  // "Continue verification": starts again with the same intent key.
  Q_INVOKABLE void continueVerification();
  Q_INVOKABLE void toggleReferral();
  Q_INVOKABLE void changeLocale(const QString& tag);

  // The root rebuilt the screen.
  void setLocale(const ZelvaneLocale& locale);
  // A rebuild with another view model: the listener moves to it and runs once.
  void setModel(std::shared_ptr<ZelvaneOnboardingModel> model);

  // The steps, for tests.
  QCoro::Task<void> startVerification();
  QCoro::Task<void> refreshStatus();

 signals:
  void changed();

 private:
  using Self = QPointer<ZelvaneKycOnboardingScreen>;
  using Continuation = std::shared_ptr<ZelvaneKycSessionContinuation>;

  static QCoro::Task<void> runStart(Self self);
  static QCoro::Task<void> runRefresh(Self self);
  static QCoro::Task<void> runComplete(Self self, Continuation continuation,
                                       std::optional<KycProviderSession> verifiedStart);
  static QCoro::Task<std::string> idempotencyKeyFor(Self self, Continuation continuation, std::string userId);
  static QCoro::Task<void> clearKycIntent(Self self, Continuation continuation, std::string userId);
  // A verification that ended without success: its key goes and polling stops
  // (also when the key could not be cleared; that failure then goes on).
  static QCoro::Task<void> endVerification(Self self, Continuation continuation, std::string userId);
  static void requireSession(const Self& self, const Continuation& continuation);

  void applyStartStatus(const KycProviderSession& session, const std::string& userId);
  void scheduleVerifiedOnboarding();
  void startPolling();
  void cancelPolling();
  void pollTick();
  void listenTo(const std::shared_ptr<ZelvaneOnboardingModel>& model);

  ZelvaneKycOnboardingInputs inputs_;
  ZelvaneLocalizations texts_;
  std::uint64_t listener_ = 0;
  bool busy_ = false;
  bool providerOpened_ = false;
  bool showReferral_ = false;
  bool startFailed_ = false;
  std::optional<QString> providerError_;
  bool statusError_ = false;
  bool completionScheduled_ = false;
  bool completing_ = false;
  ScheduledCall pollTimer_;
  ScheduledCall pollStopTimer_;
  std::optional<std::string> intentKey_;
  std::optional<std::string> intentUser_;
};

}  // namespace zelvane
