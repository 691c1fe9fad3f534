// The chrome's texts and flags as the views read them. The home shell sets the
// inputs and the locale at every build (setInputs); every property then
// follows at once and one `changed` tells the views. The language menu lists
// the offered locales by their own names; the selected one is the input
// locale resolved to an offered locale.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

// moc cannot parse what the status pulls in (the offline store); it needs
// none of it.
#ifndef Q_MOC_RUN
#include "app/home/shell_chrome_status.h"
#endif
#include "app/l10n/zelvane_locale.h"

namespace zelvane {

class ShellChromeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString syncLabel READ syncLabel NOTIFY changed)
  Q_PROPERTY(bool syncComplete READ syncComplete NOTIFY changed)
  // ZdsTone: success when complete, else warning.
  Q_PROPERTY(int syncTone READ syncTone NOTIFY changed)
  Q_PROPERTY(QString lastObservation READ lastObservation NOTIFY changed)
  Q_PROPERTY(QString activeDevicesLabel READ activeDevicesLabel NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString badgeLabel READ badgeLabel NOTIFY changed)
  Q_PROPERTY(int badgeTone READ badgeTone NOTIFY changed)
  Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
  Q_PROPERTY(QString signOutLabel READ signOutLabel NOTIFY changed)
  Q_PROPERTY(QString channelsLabel READ channelsLabel NOTIFY changed)
  Q_PROPERTY(QString supportLabel READ supportLabel NOTIFY changed)
  Q_PROPERTY(QString notificationsLabel READ notificationsLabel NOTIFY changed)
  Q_PROPERTY(QString userAvatarLabel READ userAvatarLabel NOTIFY changed)
  Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY changed)
  // The selected locale: its tag, its own name and its language code in upper case.
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(QString localeAutonym READ localeAutonym NOTIFY changed)
  Q_PROPERTY(QString localeCode READ localeCode NOTIFY changed)
  // One {tag, autonym} per offered locale, in the registry's order.
  Q_PROPERTY(QVariantList localeEntries READ localeEntries NOTIFY changed)

 public:
  explicit ShellChromeModel(QObject* parent = nullptr);

  void setInputs(const ShellChromeInputs& inputs, const ZelvaneLocale& locale);
  const ShellChromeStatus& status() const { return status_; }

  QString syncLabel() const { return status_.syncLabel; }
  bool syncComplete() const { return status_.syncComplete; }
  int syncTone() const { return static_cast<int>(status_.syncTone); }
  QString lastObservation() const { return status_.lastObservation; }
  QString activeDevicesLabel() const { return status_.activeDevicesLabel; }
  QString displayName() const { return status_.displayName; }
  QString badgeLabel() const { return status_.badge.label; }
  int badgeTone() const { return static_cast<int>(status_.badge.tone); }
  QString accountLabel() const { return status_.accountLabel; }
  QString signOutLabel() const { return signOutLabel_; }
  QString channelsLabel() const { return channelsLabel_; }
  QString supportLabel() const { return supportLabel_; }
  QString notificationsLabel() const { return notificationsLabel_; }
  QString userAvatarLabel() const { return userAvatarLabel_; }
  QString languageTitle() const { return languageTitle_; }
  QString localeTag() const { return localeTag_; }
  QString localeAutonym() const { return localeAutonym_; }
  QString localeCode() const { return localeCode_; }
  QVariantList localeEntries() const { return localeEntries_; }

  // The scale of the fitted sync status (shellChromeFittedSyncScale).
  Q_INVOKABLE double fittedSyncScale(double widestWordWidth, double naturalWidth, double availableWidth) const {
    return shellChromeFittedSyncScale(widestWordWidth, naturalWidth, availableWidth);
  }
  // Whether a choice of the language menu is to be passed on: an empty one is not.
  Q_INVOKABLE bool isChoice(const QString& tag) const { return !tag.trimmed().isEmpty(); }

 signals:
  void changed();

 private:
  ShellChromeStatus status_;
  QString signOutLabel_;
  QString channelsLabel_;
  QString supportLabel_;
  QString notificationsLabel_;
  QString userAvatarLabel_;
  QString languageTitle_;
  QString localeTag_;
  QString localeAutonym_;
  QString localeCode_;
  QVariantList localeEntries_;
};

}  // namespace zelvane
