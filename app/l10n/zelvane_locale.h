// A locale as the views and the localization see it: a language code, an
// optional script code and an optional country code. Its getters give the
// preferred value of the IANA language subtag registry for a deprecated code
// ("iw" reads "he", "BU" reads "MM"), so two spellings of one language compare
// equal and reach the same message table.
#pragma once

#include <QLocale>
#include <QString>

namespace zelvane {

class ZelvaneLocale {
 public:
  ZelvaneLocale() = default;
  explicit ZelvaneLocale(QString languageCode, QString countryCode = {}, QString scriptCode = {});

  // The language code with a deprecated code replaced.
  QString languageCode() const;
  // The script code as given (empty when none).
  QString scriptCode() const { return scriptCode_; }
  // The country code with a deprecated code replaced (empty when none).
  QString countryCode() const;

  // Language, script and country joined by "-", the parts that are present.
  QString tagForm() const;

  // The toolkit's locale of the same language and country, whose text
  // direction lays out the views (right to left for Arabic).
  QLocale toQLocale() const;
  Qt::LayoutDirection textDirection() const;

  // Equal when language, script and country codes are equal (deprecated codes replaced).
  friend bool operator==(const ZelvaneLocale& a, const ZelvaneLocale& b);

 private:
  QString languageCode_;
  QString countryCode_;
  QString scriptCode_;
};

}  // namespace zelvane
