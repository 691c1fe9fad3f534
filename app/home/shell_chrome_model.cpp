/*
 * Computes every text the chrome shows in one pass from the inputs and a locale, then signals
 * once. The requested locale is first resolved to an offered one, and all labels come from that
 * result, so they share one language.
 */
#include "app/home/shell_chrome_model.h"

#include <QVariantMap>

#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

// Fills the properties with default inputs in Italian, so views can read them before the first
// real setInputs.
ShellChromeModel::ShellChromeModel(QObject* parent) : QObject(parent) {
  setInputs(ShellChromeInputs{}, ZelvaneLocalizations::italian());
}

void ShellChromeModel::setInputs(const ShellChromeInputs& inputs, const ZelvaneLocale& locale) {
  const ZelvaneLocalizations localizations = ZelvaneLocalizations::lookup(locale);
  const ZelvaneLocale& selected = localizations.locale();
  const QString code = selected.languageCode();
  status_ = ShellChromeStatus::of(inputs, localizations);
  signOutLabel_ = shellChromeSignOutLabel(code);
  channelsLabel_ = shellChromeChannelsLabel(code);
  supportLabel_ = shellChromeSupportLabel(code);
  notificationsLabel_ = localizations.notificationsLabel();
  userAvatarLabel_ = localizations.userAvatarLabel();
  languageTitle_ = localizations.profileLanguageTitle();
  localeTag_ = ZelvaneLocaleRegistry::toLanguageTag(selected);
  localeAutonym_ = ZelvaneLocaleRegistry::autonym(selected);
  // For example, "it" becomes "IT".
  localeCode_ = code.toUpper();
  // Emptied first, since each call appends the whole list again.
  localeEntries_.clear();
  for (const ZelvaneLocale& offered : ZelvaneLocalizations::supportedLocales()) {
    localeEntries_.append(QVariantMap{{QStringLiteral("tag"), ZelvaneLocaleRegistry::toLanguageTag(offered)},
                                      {QStringLiteral("autonym"), ZelvaneLocaleRegistry::autonym(offered)}});
  }
  // Emitted last, so a view that reads on the signal finds no old value.
  emit changed();
}

}  // namespace zelvane
