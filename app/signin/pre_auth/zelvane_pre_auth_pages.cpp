/*
 * Supplies the texts and presses of the welcome and trust pages from one class, with the kind
 * given at construction choosing the wording. Presses go straight to the caller's callbacks, and
 * an unset callback makes the press do nothing. A language choice also goes out through a
 * callback; the page's own texts change only when setLocale() is called.
 */
#include "app/signin/pre_auth/zelvane_pre_auth_pages.h"

#include <QVariantMap>

#include "app/core/clock.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/signin/pre_auth/zelvane_pre_auth_preference_store.h"

namespace zelvane {

// The later initializers read `inputs_`, not the moved-from parameter, so `inputs_` must stay
// declared before `texts_` and `pendingRecovery_`. The notice is a child of the page, which
// deletes it.
ZelvanePreAuthPage::ZelvanePreAuthPage(Kind kind, ZelvanePreAuthPageInputs inputs, QObject* parent)
    : QObject(parent),
      kind_(kind),
      inputs_(std::move(inputs)),
      texts_(ZelvaneLocalizations::lookup(inputs_.locale)),
      pendingRecovery_(new ZelvanePendingRecoveryNotice(inputs_.pendingRecovery, this)) {}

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
  // The welcome page has no rows and gets an empty list.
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
  // A tag that resolves to no enabled locale is dropped without a call.
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvanePreAuthPage::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  // The notice keeps its own locale and texts, so it has to be told separately.
  pendingRecovery_->setLocale(locale);
  // Emitted last, so bindings that read again find the new texts.
  emit changed();
}

}  // namespace zelvane
