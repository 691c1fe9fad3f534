// The one list of the languages the app offers, and the rules that turn any
// language tag (a stored choice, the hint of a sign-in route, a menu entry)
// into one of them. Constant data and pure functions; any thread may call them.
#pragma once

#include <optional>
#include <span>

#include <QList>
#include <QString>

#include "app/l10n/zelvane_locale.h"

namespace zelvane {

struct ZelvaneLocaleDescriptor {
  // Canonical language tag: the form in which a language choice is stored and compared.
  QString tag;
  // Language code and, where the tag has one, country code; no script code.
  ZelvaneLocale locale;
  // The language's name in itself, shown in language menus.
  QString autonym;
  bool isRightToLeft = false;
  bool enabled = true;
};

class ZelvaneLocaleRegistry {
 public:
  ZelvaneLocaleRegistry() = delete;

  // The 11 offered languages, Italian first; every list and search follows this order.
  static std::span<const ZelvaneLocaleDescriptor> descriptors();
  // The locale of every enabled descriptor, in table order.
  static QList<ZelvaneLocale> enabledLocales();
  // The normalised tag form of the locale; when normalisation refuses it, the
  // locale's language code in lower case.
  static QString toLanguageTag(const ZelvaneLocale& locale);
  // The tag of the offered language the text names, or nothing.
  static std::optional<QString> resolveKnownLocaleTag(const std::optional<QString>& text);
  // The known tag when its descriptor is enabled, or nothing.
  static std::optional<QString> resolveEnabledLocaleTag(const std::optional<QString>& text);
  // The locale of the descriptor whose tag resolveEnabledLocaleTag gives, or nothing.
  static std::optional<ZelvaneLocale> resolveEnabledLocale(const std::optional<QString>& text);
  // The autonym to show for the locale, searched over all descriptors.
  static QString autonym(const ZelvaneLocale& locale);

 private:
  friend struct ZelvaneLocaleRegistryTestAccess;

  // The well-formed BCP 47 language tag (or private-use tag) in canonical case,
  // or nothing. Deprecated and grandfathered tags are not mapped.
  static std::optional<QString> normalizeTag(const std::optional<QString>& text);
  // Four characters starting with a digit, or five to eight letters and digits.
  static bool isValidVariant(const QString& subtag);
};

}  // namespace zelvane
