// The profile page's last section: closing the account. The owner opens it,
// reads what is deleted and continues; the server then asks for a step-up
// (an e-mail code, or none), and "Delete permanently" sends the closing
// request with a closure receipt key. Every server call and every credential
// wait has its own 120 s limit. When the answer to a request is lost, the
// section asks the closure markers whether the server recorded the closure; a
// recorded closure is finished like a successful one: the account's local
// material is purged, the outcome is told (by the section's dialog, or by the
// root when the section is gone) and the user is signed out.
//
// The view (qml/AccountDeletionSection.qml) binds to this controller. Its
// services are callbacks the root binds. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/account/account_closure_records.h"
#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class ZelvaneApiClient;

// What the section shows.
enum class AccountDeletionStep {
  entry,         // only the entry row
  explained,     // the explanation and Continue
  codeRequired,  // the e-mail code field, Send a new code and Delete permanently
  confirmReady,  // Delete permanently without a code
};

// What the root gives the section. All of them are required.
struct AccountDeletionServices {
  // The runtime's session, bootstrapped when needed; none without one.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  // A fresh hosted-authentication step-up access token, or none.
  std::function<QCoro::Task<std::optional<std::string>>()> resolveAccountDeletionStepUp;
  // The API client's closure calls.
  std::function<QCoro::Task<AccountClosureStepUpChallenge>(std::string sessionToken, std::string stepUpAccessToken,
                                                           std::string userId, bool newCode)>
      createStepUpChallenge;
  std::function<QCoro::Task<AccountClosureStepUpToken>(std::string challengeId, std::string code,
                                                       std::string sessionToken, std::string stepUpAccessToken,
                                                       std::string userId)>
      verifyStepUpChallenge;
  std::function<QCoro::Task<AccountClosureReceipt>(std::string closureReceiptKey, std::string sessionToken,
                                                   std::string stepUpAccessToken,
                                                   std::optional<std::string> closureStepUpToken, std::string userId)>
      closeOwnAccount;
  // The shared closure markers.
  std::function<QCoro::Task<std::string>(std::string userId)> closureReceiptKeyForSend;
  std::function<QCoro::Task<AccountClosureAnswer>(std::string userId)> askClosure;
  std::function<QCoro::Task<void>(std::string userId)> markClosureTold;
  // The root's purge of a closed account's local material.
  std::function<QCoro::Task<void>(std::string userId)> purgeLocalAccountAfterDeletion;
  // The root's sign-out.
  std::function<QCoro::Task<void>()> handleSignOut;
  // The root tells the outcome when the section is gone; true when it did.
  std::function<QCoro::Task<bool>(std::string userId, QString text)> showClosureOutcomeOffScreen;
  // Times the request limits and the new-code wait; outlives the section.
  Scheduler* scheduler = nullptr;
};

// Fills the closure calls and the marker callbacks from the API client and
// the markers, which outlive every section built with them.
void bindAccountDeletionApi(AccountDeletionServices& services, const ZelvaneApiClient& api,
                            AccountClosureMarkers& markers);

class AccountDeletionSection final : public QObject {
  Q_OBJECT
  // "entry", "explained", "codeRequired" or "confirmReady".
  Q_PROPERTY(QString stepName READ stepName NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool newCodeAllowed READ newCodeAllowed NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool outcomeShown READ outcomeShown NOTIFY changed)
  Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
  Q_PROPERTY(QString entryLabel READ entryLabel NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY changed)
  Q_PROPERTY(QString newCodeLabel READ newCodeLabel NOTIFY changed)
  Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY changed)
  Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  static constexpr Duration requestLimit = std::chrono::seconds(120);
  static constexpr Duration newCodeWait = std::chrono::seconds(60);

  AccountDeletionSection(AccountDeletionServices services, ZelvaneLocale locale, QObject* parent = nullptr);
  ~AccountDeletionSection() override;

  AccountDeletionStep step() const { return step_; }
  QString stepName() const;
  bool busy() const { return busy_; }
  bool newCodeAllowed() const { return newCodeAllowed_; }
  QString code() const { return code_; }
  void setCode(const QString& code);
  // The catalogue key of the message under the controls, empty when none.
  const QString& messageKey() const { return messageKey_; }
  QString message() const;
  bool outcomeShown() const { return outcomeShown_; }
  QString outcomeText() const;
  const std::optional<std::string>& challengeId() const { return challengeId_; }
  bool holdsClosureStepUpToken() const { return closureStepUpToken_.has_value(); }
  const std::optional<std::string>& closingUserId() const { return closingUserId_; }
  QString entryLabel() const { return texts_.accountDeletionEntry(); }
  QString title() const { return texts_.accountDeletionTitle(); }
  QString body() const { return texts_.accountDeletionBody(); }
  QString codeLabel() const { return texts_.accountDeletionCodeLabel(); }
  QString newCodeLabel() const { return texts_.accountDeletionNewCode(); }
  QString continueLabel() const { return texts_.accountDeletionContinue(); }
  QString confirmLabel() const { return texts_.accountDeletionConfirm(); }
  bool rightToLeft() const { return texts_.locale().textDirection() == Qt::RightToLeft; }

  void setLocale(const ZelvaneLocale& locale);

  // The entry row: shows the explanation.
  Q_INVOKABLE void open();
  // Continue: asks the server for the step-up challenge.
  Q_INVOKABLE void proceed();
  // Send a new code: a new challenge that asks for a fresh code.
  Q_INVOKABLE void requestNewCode();
  // Delete permanently: verifies the code when one is needed, then closes the account.
  Q_INVOKABLE void confirm();
  // The outcome dialog was closed: the outcome counts as told and the user is signed out.
  Q_INVOKABLE void closeOutcome();
  // A view shows the section: results update it again. The page makes its
  // views afresh (each visit, each layout) over the same section.
  Q_INVOKABLE void attachView();
  // A view went away: while none shows the section, later results leave its
  // step and message as they are (a request still ends: busy clears), and a
  // finished closure is told by the root.
  Q_INVOKABLE void detachView();

 signals:
  void changed();

 private:
  enum class Request { proceed, newCode, confirm };
  // What a request started from; it keeps going when the section goes.
  struct Attempt {
    Request request = Request::proceed;
    AccountDeletionStep step = AccountDeletionStep::entry;
    std::optional<std::string> challengeId;
    std::optional<std::string> closureStepUpToken;
    std::string code;
    std::optional<std::string> closingUserId;
    ZelvaneLocalizations texts{ZelvaneLocalizations::italian()};
  };
  using Services = std::shared_ptr<const AccountDeletionServices>;
  using Self = QPointer<AccountDeletionSection>;

  void start(Request request);
  static QCoro::Task<void> runRequest(Self self, Services services, Attempt attempt);
  static QCoro::Task<void> withoutCredentials(Self self, Services services, Attempt attempt,
                                              std::optional<std::string> closingUserId);
  static QCoro::Task<void> afterFailure(Self self, Services services, Attempt attempt, std::exception_ptr failure,
                                        std::optional<std::string> sessionUserId,
                                        std::optional<std::string> closingUserId, std::optional<std::string> heldToken,
                                        bool closureSent);
  static QCoro::Task<AccountClosureAnswer> askClosure(Services services, std::optional<std::string> closingUserId);
  static QCoro::Task<void> finish(Self self, Services services, ZelvaneLocalizations texts, QString key,
                                  std::string userId);
  static QCoro::Task<void> signOutAfterOutcome(Services services, std::string userId);
  static QCoro::Task<void> tellOffScreen(Services services, std::string userId, QString text);
  // The outcome dialog goes with its last view or the section: the root tells the outcome instead.
  void handOverOutcome();
  static bool isShown(const Self& self) { return self && self->shown_; }

  void applyChallenge(const AccountClosureStepUpChallenge& challenge, bool askedForNewCode);
  void startNewCodeWait();
  void stopNewCodeWait();
  void restartEmailStepUp();
  void reopenCode();
  void dropClosureStepUpToken();
  void show(const QString& key);
  void endRequest();

  Services services_;
  ZelvaneLocalizations texts_;
  AccountDeletionStep step_ = AccountDeletionStep::entry;
  QString code_;
  std::optional<std::string> challengeId_;
  std::optional<std::string> closureStepUpToken_;
  QString messageKey_;
  bool busy_ = false;
  std::optional<std::string> closingUserId_;
  ScheduledCall newCodeTimer_;
  bool newCodeAllowed_ = false;
  bool shown_ = true;
  int views_ = 0;
  bool outcomeShown_ = false;
  QString outcomeKey_;
  std::optional<std::string> outcomeUserId_;
};

}  // namespace zelvane
