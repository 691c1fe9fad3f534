// The signed-out page a beneficiary's claim link ("/claim/<id>") or claim
// handoff link ("/claim-handoff/<id>") opens. No claim session can be loaded
// or received in this app, so the page leaves "loading" for "unavailable" at
// once (a handoff link after the session store answered that it holds
// none). On a well-formed claim link it offers one thing: a request for a
// replacement link to the claim's designated mailbox. Whatever becomes of
// that request (accepted, refused, unreachable), the page shows the same
// neutral notice and the button is gone for the rest of the page's life, so
// the page tells nobody whether the claim exists. The page owns its public
// API client and closes it when it goes away. The controller holds the state
// the view (qml/ZelvanePublicClaimScreen.qml) binds to. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/client/zelvane_api_config.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/public_claim/public_claim_copy.h"
#include "app/recovery/public_claim/public_claim_route.h"
#include "app/recovery/public_claim/public_claim_session_store.h"

namespace zelvane {

class HttpClient;
class ZelvanePublicClaimApiClient;

// What the root's route builder gives the page.
struct ZelvanePublicClaimScreenInputs {
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The route that opened the page (may be empty).
  std::optional<std::string> routeName;
  // The API client's configuration; none: the build's (ZelvaneApiConfig::fromValues).
  std::optional<ZelvaneApiConfig> apiConfig;
  // The platform HTTP client the page's API client sends with. Required.
  std::shared_ptr<HttpClient> httpClient;
  // The session store's handoff; unset: receivePublicClaimHandoff.
  std::function<QCoro::Task<std::optional<PublicClaimBrowserSession>>()> receiveHandoff;
};

class ZelvanePublicClaimScreen final : public QObject {
  Q_OBJECT
  // "loading" or "unavailable".
  Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // The hero card's particle energy and the particles' opacity.
  Q_PROPERTY(double particleIntensity READ particleIntensity NOTIFY changed)
  Q_PROPERTY(double particleOpacity READ particleOpacity NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(bool showsReplacement READ showsReplacement NOTIFY changed)
  Q_PROPERTY(bool replacementEnabled READ replacementEnabled NOTIFY changed)
  Q_PROPERTY(QString replacementLabel READ replacementLabel NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  enum class ViewState { loading, unavailable };

  // Starts at once: the API client is made, the route read, and the page
  // moves to "unavailable" (a handoff link once the store answered).
  explicit ZelvanePublicClaimScreen(ZelvanePublicClaimScreenInputs inputs, QObject* parent = nullptr);
  // Closes the API client; a request in flight finishes and updates nothing.
  ~ZelvanePublicClaimScreen() override;

  ViewState viewState() const { return viewState_; }
  const PublicClaimRoute& route() const { return route_; }
  const std::string& claimSessionId() const { return claimSessionId_; }
  bool replacementInFlight() const { return inFlight_; }
  bool replacementRequested() const { return requested_; }
  // The page's own API client (closed once the page is gone).
  const std::shared_ptr<ZelvanePublicClaimApiClient>& apiClient() const { return apiClient_; }

  QString stateName() const;
  QString title() const;
  QString body() const;
  double particleIntensity() const { return viewState_ == ViewState::loading ? 0.6 : 0.4; }
  double particleOpacity() const { return viewState_ == ViewState::loading ? 1.0 : 0.4; }
  bool hasNotice() const { return noticeKey_.has_value(); }
  QString notice() const { return noticeKey_ ? text(*noticeKey_) : QString(); }
  bool showsReplacement() const;
  bool replacementEnabled() const { return !inFlight_; }
  QString replacementLabel() const { return text(PublicClaimCopyKey::requestReplacement); }
  QString localeTag() const;
  bool rightToLeft() const;

  // "Send a new link": one request per page, whatever its outcome.
  Q_INVOKABLE void requestReplacementLink();
  Q_INVOKABLE void changeLocale(const QString& tag);
  // The root's active locale changed.
  void setLocale(const ZelvaneLocale& locale);

  // The request of "Send a new link"; completes when it ended (also when the
  // page went away meanwhile). Nothing unless the route is a claim link and
  // no request was made from this page yet.
  QCoro::Task<void> requestReplacement();

 signals:
  void changed();

 private:
  static QCoro::Task<void> receiveHandoff(QPointer<ZelvanePublicClaimScreen> self);
  static QCoro::Task<void> runReplacementRequest(QPointer<ZelvanePublicClaimScreen> self);
  // No claim session can be loaded here: the page becomes unavailable.
  void loadStatus();
  QString text(PublicClaimCopyKey key) const;

  ZelvanePublicClaimScreenInputs inputs_;
  std::shared_ptr<ZelvanePublicClaimApiClient> apiClient_;
  PublicClaimRoute route_;
  std::string claimSessionId_;
  ViewState viewState_ = ViewState::loading;
  std::optional<PublicClaimCopyKey> noticeKey_;
  bool inFlight_ = false;
  bool requested_ = false;
};

}  // namespace zelvane
