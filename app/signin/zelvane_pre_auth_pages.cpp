/*
 * Supplies the welcome and trust pages shown before sign-in, decides which view a route gets, and
 * records how a person left those pages. A page object only turns its kind and locale into texts
 * and passes actions on to callbacks. The flow holds the state behind the routing choice: whether
 * the pages were seen, and whether that is known yet. Leaving through either completion writes the
 * visit, marks the pages as seen and then replaces the route stack, in that order; storage errors
 * never stop it.
 */
#include "app/signin/zelvane_pre_auth_pages.h"

#include <QVariantMap>

#include "app/core/clock.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/signin/zelvane_pre_auth_preference_store.h"

namespace zelvane {

ZelvanePreAuthPage::ZelvanePreAuthPage(Kind kind, ZelvanePreAuthPageInputs inputs, QObject* parent)
    : QObject(parent), kind_(kind), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {}

QString ZelvanePreAuthPage::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }
bool ZelvanePreAuthPage::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

QString ZelvanePreAuthPage::title() const {
  return kind_ == Kind::welcome ? texts_.onboardingTitle() : texts_.preAuthTrustTitle();
}
QString ZelvanePreAuthPage::body() const {
  return kind_ == Kind::welcome ? texts_.preAuthWelcomeBody() : texts_.preAuthTrustBody();
}
QString ZelvanePreAuthPage::primaryLabel() const {
  return kind_ == Kind::welcome ? texts_.start() : texts_.authUseTrial();
}
QString ZelvanePreAuthPage::signInLabel() const {
  return kind_ == Kind::welcome ? texts_.alreadyAccount() : texts_.authUseExisting();
}

QVariantList ZelvanePreAuthPage::trustSignals() const {
  if (kind_ != Kind::trust) return {};
  auto row = [](const char* glyph, const QString& title, const QString& text) {
    return QVariantMap{{"glyph", QString::fromLatin1(glyph)}, {"title", title}, {"text", text}};
  };
  return {
      row("lock", texts_.preAuthTrustEncryptionTitle(), texts_.preAuthTrustEncryptionBody()),
      row("eyeOff", texts_.preAuthTrustPrivacyTitle(), texts_.preAuthTrustPrivacyBody()),
      row("shieldCheck", texts_.preAuthTrustEidasTitle(), texts_.preAuthTrustEidasBody()),
  };
}

void ZelvanePreAuthPage::primary() {
  if (inputs_.onPrimary) inputs_.onPrimary();
}
void ZelvanePreAuthPage::signIn() {
  if (inputs_.onSignIn) inputs_.onSignIn();
}
void ZelvanePreAuthPage::skip() {
  if (inputs_.onSkip) inputs_.onSkip();
}

void ZelvanePreAuthPage::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  // A tag that resolves to no enabled locale is ignored. The page does not switch itself here; its
  // texts change in setLocale.
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvanePreAuthPage::setLocale(const ZelvaneLocale& locale) {
  // Locale and texts are both replaced before the signal, so whoever rereads the properties on it
  // gets a matching pair.
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

ZelvanePreAuthView zelvanePreAuthViewFor(std::string_view routePath, const ZelvanePreAuthRouteState& state) {
  if (routePath != "/" && routePath != "/register" && routePath != "/register/trust") return ZelvanePreAuthView::none;
  if (state.deviceSessionLive || state.vaultUnlockGateSet || !state.hostedSignInRequired) {
    return ZelvanePreAuthView::none;
  }
  // Asked before seen, whose value means nothing until it is loaded; otherwise a returning person
  // could be shown the welcome page first.
  if (!state.seenLoaded) return ZelvanePreAuthView::progress;
  if (state.seen) return ZelvanePreAuthView::signIn;
  return routePath == "/register/trust" ? ZelvanePreAuthView::trust : ZelvanePreAuthView::welcome;
}

ZelvanePreAuthFlow::ZelvanePreAuthFlow(ZelvanePreAuthPreferenceStore& store, const Clock& clock)
    : store_(store), clock_(clock) {}

QCoro::Task<void> ZelvanePreAuthFlow::loadSeenPrequel() {
  bool seen = false;
  try {
    seen = co_await store_.readSeenPrequel();
  } catch (...) {
    // A failed read counts as not seen and still ends the loading, so the view cannot stay on
    // progress.
    seen = false;
  }
  seen_ = seen;
  seenLoaded_ = true;
}

void ZelvanePreAuthFlow::pageShown(const std::string& routeName) {
  if (!start_) start_ = clock_.now();
  // The first route is kept, except that "/" gives way to the next other one: "/", "/register",
  // "/register/trust" records "/register".
  if (!entryRoute_ || (*entryRoute_ == "/" && routeName != "/")) entryRoute_ = routeName;
}

QCoro::Task<void> ZelvanePreAuthFlow::completeToLogin(ReplaceStack replaceStack) {
  return complete("login", "/login", std::move(replaceStack));
}

QCoro::Task<void> ZelvanePreAuthFlow::completeToRegister(ReplaceStack replaceStack) {
  return complete("register", "/register", std::move(replaceStack));
}

QCoro::Task<void> ZelvanePreAuthFlow::complete(std::string outcome, std::string route, ReplaceStack replaceStack) {
  co_await recordDwell(std::move(outcome));
  // Precedes the stack change so that "/register" already yields the sign-in view, not welcome
  // again.
  co_await markSeen();
  if (replaceStack) replaceStack(route);
}

QCoro::Task<void> ZelvanePreAuthFlow::recordDwell(std::string outcome) {
  const UtcInstant now = clock_.now();
  ZelvanePreAuthDwellEvent event;
  // If no page was reported, start and end are the same instant and the visit has zero length.
  event.startedAtUtc = start_.value_or(now);
  event.endedAtUtc = now;
  event.entryRoute = entryRoute_.value_or("/register");
  event.outcome = std::move(outcome);
  // Cleared before the write is awaited, so a page shown meanwhile starts a new visit that is not
  // wiped afterwards.
  start_.reset();
  entryRoute_.reset();
  try {
    co_await store_.appendDwellEvent(std::move(event));
  } catch (...) {
    // A lost record changes nothing the person sees.
  }
}

QCoro::Task<void> ZelvanePreAuthFlow::markSeen() {
  // Set before saving, so the pages count as seen for this run even if the save fails.
  seen_ = true;
  seenLoaded_ = true;
  try {
    co_await store_.saveSeenPrequel();
  } catch (...) {
    // The pages come back on the next start; nothing else depends on it.
  }
}

}  // namespace zelvane
