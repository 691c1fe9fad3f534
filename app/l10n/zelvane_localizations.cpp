/*
 * Serves texts for one locale from message tables that are loaded and completed once per process.
 * A request goes from an accessor through text() to textIn(), which tries the active language,
 * then Italian, then gives back the key. Inline messages bypass the tables: pick() chooses among
 * the texts the caller passes in. lookup() turns a requested locale into an enabled one before it
 * builds an object.
 */
#include "app/l10n/zelvane_localizations.h"

#include <stdexcept>

#include "app/l10n/zelvane_locale_registry.h"

namespace zelvane {
namespace {

const QString kItalian = QStringLiteral("it");
const QString kEnglish = QStringLiteral("en");

// The languages completed over English, in the order they are completed.
constexpr std::string_view kCompletedOverEnglish[] = {"es", "zh", "ar", "ja", "pt", "ko", "ru"};

}  // namespace

// Keeps the locale as given and does not check that it is enabled; lookup() does that.
ZelvaneLocalizations::ZelvaneLocalizations(ZelvaneLocale locale) : locale_(std::move(locale)) {}

ZelvaneLocale ZelvaneLocalizations::italian() { return ZelvaneLocale(kItalian); }

ZelvaneLocalizations ZelvaneLocalizations::lookup(const ZelvaneLocale& locale) {
  if (std::optional<ZelvaneLocale> resolved = ZelvaneLocaleRegistry::resolveEnabledLocale(locale.tagForm())) {
    return ZelvaneLocalizations(std::move(*resolved));
  }
  return ZelvaneLocalizations(italian());
}

const QList<ZelvaneLocale>& ZelvaneLocalizations::supportedLocales() {
  static const QList<ZelvaneLocale> locales = ZelvaneLocaleRegistry::enabledLocales();
  return locales;
}

ZelvaneMessageTables ZelvaneLocalizations::completeLocaleValues(const ZelvaneMessageTables& raw) {
  const auto english = raw.constFind(kEnglish);
  if (english == raw.constEnd()) throw std::logic_error("The message catalogue has no English table");
  // Reads stay on raw while writes go to this copy, so the iterators into raw stay valid through
  // the loop.
  ZelvaneMessageTables result = raw;
  for (const std::string_view language : kCompletedOverEnglish) {
    const QString code = QString::fromLatin1(language.data(), static_cast<qsizetype>(language.size()));
    ZelvaneMessageTable completed = *english;
    const auto own = raw.constFind(code);
    if (own != raw.constEnd()) {
      for (auto entry = own->constBegin(); entry != own->constEnd(); ++entry)
        completed.insert(entry.key(), entry.value());
    }
    // Replaces the raw table, or adds one where there was none: a missing "ja" becomes a full
    // English table here.
    result.insert(code, std::move(completed));
  }
  return result;
}

const ZelvaneMessageTables& ZelvaneLocalizations::values() {
  // If loading or completing throws, the static stays uninitialised and the next call tries again.
  static const ZelvaneMessageTables tables = completeLocaleValues(loadZelvaneMessageCatalogue());
  return tables;
}

QString ZelvaneLocalizations::textIn(const ZelvaneMessageTables& tables, const ZelvaneLocale& locale,
                                     const QString& key) {
  auto table = tables.constFind(locale.languageCode());
  if (table == tables.constEnd()) table = tables.constFind(kItalian);
  if (table != tables.constEnd()) {
    const auto found = table->constFind(key);
    if (found != table->constEnd()) return *found;
  }
  const auto italianTable = tables.constFind(kItalian);
  if (italianTable != tables.constEnd()) {
    const auto found = italianTable->constFind(key);
    if (found != italianTable->constEnd()) return *found;
  }
  return key;
}

QString ZelvaneLocalizations::text(const QString& key) const { return textIn(values(), locale_, key); }

QString ZelvaneLocalizations::pickFor(const ZelvaneLocale& locale, std::initializer_list<ZelvaneInlineText> texts) {
  const QByteArray language = locale.languageCode().toUtf8();
  // This view points into the bytes of language, which must outlive the loop below.
  const std::string_view wanted(language.constData(), static_cast<std::size_t>(language.size()));
  const ZelvaneInlineText* italianText = nullptr;
  for (const ZelvaneInlineText& entry : texts) {
    if (entry.language == wanted) {
      return QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
    }
    if (entry.language == "it") italianText = &entry;
  }
  // With neither the wanted language nor Italian in the list, the result is an empty string.
  if (italianText == nullptr) return {};
  return QString::fromUtf8(italianText->text.data(), static_cast<qsizetype>(italianText->text.size()));
}

QString ZelvaneLocalizations::pick(std::initializer_list<ZelvaneInlineText> texts) const {
  return pickFor(locale_, texts);
}

// The spelling of a key is both method name and catalogue key, so renaming it in the list changes
// the lookup too.
#define ZELVANE_DEFINE_MESSAGE_ACCESSOR(key) \
  QString ZelvaneLocalizations::key() const { return text(QStringLiteral(#key)); }
ZELVANE_MESSAGE_KEYS(ZELVANE_DEFINE_MESSAGE_ACCESSOR)
#undef ZELVANE_DEFINE_MESSAGE_ACCESSOR

}  // namespace zelvane
