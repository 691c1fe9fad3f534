// The full-page notice the application root shows while the vault is being
// restored on a newly paired device: a spinner, a title and a body, no
// controls. The texts come in the app's eleven languages; the view is
// qml/DevicePairingRestoreProgress.qml.
#pragma once

#include <QObject>
#include <QString>

#include <string_view>

#include "app/l10n/zelvane_locale.h"

namespace zelvane {

struct DevicePairingRestoreProgressCopy {
  std::string_view title;
  std::string_view body;

  // The texts of a language code: "it", "fr", "de", "es", "zh", "ar", "ja",
  // "pt", "ko" and "ru" select their language; any other code gives English.
  static DevicePairingRestoreProgressCopy fromLanguage(std::string_view languageCode);
};

// The panel's controller: the copy of its locale, which the root refreshes.
class DevicePairingRestoreProgress final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit DevicePairingRestoreProgress(ZelvaneLocale locale, QObject* parent = nullptr);

  QString title() const;
  QString body() const;
  bool rightToLeft() const;
  const ZelvaneLocale& locale() const { return locale_; }
  void setLocale(const ZelvaneLocale& locale);

 signals:
  void changed();

 private:
  DevicePairingRestoreProgressCopy copy() const;

  ZelvaneLocale locale_;
};

}  // namespace zelvane
