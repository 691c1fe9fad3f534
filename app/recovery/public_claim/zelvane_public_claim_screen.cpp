/*
 * Takes the claim page from its route to its final state and serves the texts and flags the view
 * binds to. The constructor makes the API client, reads the route and settles the view state, and
 * the getters work out their answer from the current state at each call. The handoff and the
 * replacement request run as coroutines that hold the page only through a QPointer and test it
 * again after their co_await, since the page may be destroyed while they wait. State is changed
 * first and changed() emitted afterwards, so bound properties read the new values.
 */
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"

#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/recovery/public_claim/zelvane_public_claim_api_client.h"

namespace zelvane {

ZelvanePublicClaimScreen::ZelvanePublicClaimScreen(ZelvanePublicClaimScreenInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  // The parameter has been moved from by now, so everything here reads inputs_.
  apiClient_ = std::make_shared<ZelvanePublicClaimApiClient>(
      inputs_.apiConfig ? *inputs_.apiConfig : ZelvaneApiConfig::fromValues(), inputs_.httpClient);
  route_ = PublicClaimRoute::fromRouteName(inputs_.routeName);
  claimSessionId_ = route_.claimSessionId;
  if (route_.isHandoffLink) {
    // The coroutine runs up to its first real suspension inside this call: with a handoff that
    // answers without waiting, the page is "unavailable" before the constructor returns.
    launchDetached(receiveHandoff(QPointer(this)), "Public claim handoff");
  } else {
    loadStatus();
  }
}

ZelvanePublicClaimScreen::~ZelvanePublicClaimScreen() { apiClient_->close(); }

void ZelvanePublicClaimScreen::loadStatus() {
  viewState_ = ViewState::unavailable;
  emit changed();
}

QCoro::Task<void> ZelvanePublicClaimScreen::receiveHandoff(QPointer<ZelvanePublicClaimScreen> self) {
  if (!self) co_return;
  // A lambda coroutine reaches its captures through the function object it was called on. The copy
  // in this frame keeps that object alive when the page and its inputs_ are destroyed during the
  // wait.
  std::function<QCoro::Task<std::optional<PublicClaimBrowserSession>>()> receive = self->inputs_.receiveHandoff;
  if (!receive) receive = receivePublicClaimHandoff;
  std::optional<PublicClaimBrowserSession> session;
  try {
    session = co_await receive();
  } catch (...) {
    session.reset();
  }
  // A handed-over session would be loaded here; this app never receives one.
  if (!self) co_return;
  self->viewState_ = ViewState::unavailable;
  emit self->changed();
}

QString ZelvanePublicClaimScreen::text(PublicClaimCopyKey key) const {
  const std::string language = inputs_.locale.languageCode().toStdString();
  const std::string_view copy = publicClaimCopy(language, key);
  return QString::fromUtf8(copy.data(), static_cast<qsizetype>(copy.size()));
}

QString ZelvanePublicClaimScreen::stateName() const {
  return viewState_ == ViewState::loading ? QStringLiteral("loading") : QStringLiteral("unavailable");
}

QString ZelvanePublicClaimScreen::title() const {
  return text(viewState_ == ViewState::loading ? PublicClaimCopyKey::loading : PublicClaimCopyKey::unavailable);
}

QString ZelvanePublicClaimScreen::body() const {
  if (viewState_ == ViewState::loading) return text(PublicClaimCopyKey::loadingBody);
  return text(route_.isClaimLink ? PublicClaimCopyKey::unavailableRecoveryBody : PublicClaimCopyKey::unavailableBody);
}

bool ZelvanePublicClaimScreen::showsReplacement() const {
  return viewState_ == ViewState::unavailable && route_.isClaimLink && !requested_;
}

QString ZelvanePublicClaimScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }

bool ZelvanePublicClaimScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

void ZelvanePublicClaimScreen::requestReplacementLink() {
  launchDetached(runReplacementRequest(QPointer(this)), "Public claim replacement link");
}

QCoro::Task<void> ZelvanePublicClaimScreen::requestReplacement() { return runReplacementRequest(QPointer(this)); }

QCoro::Task<void> ZelvanePublicClaimScreen::runReplacementRequest(QPointer<ZelvanePublicClaimScreen> self) {
  if (!self || !self->route_.isClaimLink || self->inFlight_ || self->requested_) co_return;
  // Set before the signal and the wait, so that a second press, even one from a changed() handler,
  // stops at the guard above.
  self->inFlight_ = true;
  self->noticeKey_.reset();
  emit self->changed();

  // The client stays alive in this frame when the page goes away meanwhile.
  const std::shared_ptr<ZelvanePublicClaimApiClient> client = self->apiClient_;
  const std::string claimSessionId = self->claimSessionId_;
  try {
    co_await client->requestReplacementLink(claimSessionId);
  } catch (...) {
    // Every outcome reads the same to the person at the page: the notice
    // neither confirms nor denies that the claim or its mailbox exists.
  }
  if (!self) co_return;
  self->inFlight_ = false;
  // Both flags and the notice change before the one signal: the button goes from disabled to
  // hidden, and is never seen enabled in between.
  self->requested_ = true;
  self->noticeKey_ = PublicClaimCopyKey::replacementRequested;
  emit self->changed();
}

void ZelvanePublicClaimScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  // The page keeps its own locale here; its texts change only once the root calls setLocale().
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvanePublicClaimScreen::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  emit changed();
}

}  // namespace zelvane
