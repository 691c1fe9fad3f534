// The page that the identity-verification provider's return link opens. It
// checks that the link carries no provider error, finds this installation's
// device-bound session, then polls the server's identity-verification
// profile until the verification is complete, ends in a terminal outcome or
// runs out of time, and routes on: home after a success, the recovery flows
// when there is no session but a recovery waits, else sign-in. One run starts
// after the first frame and again from the button of `background` and
// `error`. The controller holds the state the view
// (ZelvaneKycCallbackScreen.qml) binds to. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/account/kyc_profile.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/recovery/kyc_return/kyc_callback_copy.h"

namespace zelvane {

class Clock;
class FrameScheduler;
class PreferencesStore;
class Scheduler;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneInitializationSessionContinuation;

// In declaration order; the order picks the title and the body.
enum class KycCallbackState { processing, success, background, needsSignIn, terminalFailure, error };

// "processing", "success", "background", "needsSignIn", "terminalFailure", "error".
std::string_view kycCallbackStateName(KycCallbackState state);

// The view model's identity-verification part, as the root binds it.
struct KycCallbackViewModel {
  std::function<ZelvaneKycProfileState()> kycProfile;
  // Adopts a fetched profile (the view model may keep a newer one).
  std::function<void(const ZelvaneKycProfileState&)> updateKycProfile;
  std::function<bool()> onboardingComplete;
  std::function<void()> completeOnboarding;
};

// What the root's route builder gives the screen. The services outlive it.
struct ZelvaneKycCallbackInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  ZelvaneDeviceBoundSessionRuntime* runtime = nullptr;
  // Where the pending profile update's intent is kept; null: none is.
  PreferencesStore* preferences = nullptr;
  KycCallbackViewModel viewModel;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The route that opened the page, with its query and fragment.
  std::string routeName;
  // Whether a current recovery pinned here waits for this verification.
  // Unset, failing or answering none counts as false.
  std::function<QCoro::Task<bool>()> currentRecoveryWaits;
  // Whether a level-2 recovery can be resumed before sign-in. Likewise.
  std::function<QCoro::Task<bool>()> level2ResumeAvailable;
  // Replaces this page with another route.
  std::function<void(const std::string& route)> replaceRoute;
  // The polls' and the redirect's waits, and the polls' deadline.
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
  // Runs the first run after the first frame; without one it runs at once.
  FrameScheduler* frames = nullptr;
  Duration pollInterval = std::chrono::seconds(15);
  Duration pollTimeout = std::chrono::seconds(600);
  Duration redirectDelay = std::chrono::milliseconds(900);
};

class ZelvaneKycCallbackScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString detailMessage READ detailMessage NOTIFY changed)
  Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY changed)
  Q_PROPERTY(bool showsAction READ showsAction NOTIFY changed)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
  Q_PROPERTY(QString actionGlyph READ actionGlyph NOTIFY changed)
  // The shield mark's two strengths (its energy and its particles' opacity) and urgency.
  Q_PROPERTY(double particleIntensity READ particleIntensity NOTIFY changed)
  Q_PROPERTY(double particleOpacity READ particleOpacity NOTIFY changed)
  Q_PROPERTY(int urgency READ urgency NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit ZelvaneKycCallbackScreen(ZelvaneKycCallbackInputs inputs, QObject* parent = nullptr);
  ~ZelvaneKycCallbackScreen() override;

  KycCallbackState state() const { return state_; }
  QString stateName() const;
  QString title() const;
  QString body() const;
  // The spinner shows while processing.
  bool busy() const { return state_ == KycCallbackState::processing; }
  QString detailMessage() const;
  bool hasDetail() const { return detail_.has_value(); }
  bool showsAction() const { return state_ != KycCallbackState::processing && state_ != KycCallbackState::success; }
  QString actionLabel() const;
  QString actionGlyph() const;
  double particleIntensity() const;
  double particleOpacity() const;
  int urgency() const;
  QString localeTag() const;
  bool rightToLeft() const;
  // Whether a run is under way.
  bool running() const { return running_; }

  // The view was built: the return flow runs after the first frame.
  Q_INVOKABLE void viewShown();
  // The action button: a new run in `background` and `error`, the route
  // "/login" in `needsSignIn`, "/" in `terminalFailure`.
  Q_INVOKABLE void runAction();
  Q_INVOKABLE void changeLocale(const QString& tag);

  // The root's active locale changed.
  void setLocale(const ZelvaneLocale& locale);

  // One run of the return flow; completes when it ended (also when the page
  // went away meanwhile). Nothing while another run is under way.
  QCoro::Task<void> completeCallback();

 signals:
  void changed();

 private:
  using Continuation = std::shared_ptr<ZelvaneInitializationSessionContinuation>;

  static QCoro::Task<void> runCallback(QPointer<ZelvaneKycCallbackScreen> self);
  static QCoro::Task<void> runWithSession(QPointer<ZelvaneKycCallbackScreen> self, ZelvaneKycCallbackInputs inputs,
                                          Continuation continuation);
  static QCoro::Task<std::optional<KycProfile>> pollKycProfile(QPointer<ZelvaneKycCallbackScreen> self,
                                                               ZelvaneKycCallbackInputs inputs,
                                                               Continuation continuation);
  static QCoro::Task<KycProfile> fetchWithKycSession(const ZelvaneApiClient* apiClient, Continuation continuation);
  // A result of a run with a session: dropped when the page is gone or the
  // continuation no longer resolves its session.
  static void setResult(const QPointer<ZelvaneKycCallbackScreen>& self, const Continuation& continuation,
                        KycCallbackState state);
  void show(KycCallbackState state, std::optional<KycCallbackCopyKey> detail = std::nullopt);
  void endRun(KycCallbackState state, std::optional<KycCallbackCopyKey> detail = std::nullopt);
  QString text(const char* key) const { return texts_.text(QString::fromLatin1(key)); }

  ZelvaneKycCallbackInputs inputs_;
  ZelvaneLocalizations texts_;
  KycCallbackState state_ = KycCallbackState::processing;
  // The notice below the card, kept as its key so that a new locale shows it anew.
  std::optional<KycCallbackCopyKey> detail_;
  bool running_ = false;
  bool started_ = false;
};

}  // namespace zelvane
