// The profile destination of the signed-in shell: the hero (avatar,
// identity-verification badge, name, e-mail and on wide pages the stats),
// then the nine sections in their fixed order, in one column or, from 760
// px of width, in two (see profile_page_rules.h). Four small sections are
// the page's own (authorized devices, contacts and recovery, quick app
// unlock, synchronization and export); the other five are hosted: each is a
// slot with its view and controller factory, and an empty slot is skipped.
//
// The page keeps no state of its own beyond the app-lock group's busy flag:
// it reads the view model again at every refresh (the shell's rebuild) and
// its view binds to what it read. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// moc cannot read what the shell's inputs pull in (platform headers); it
// needs none of it.
#ifndef Q_MOC_RUN
#include "app/home/home_shell_controller.h"
#include "app/home/shell_chrome_status.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/vault_export_artifact.h"
#include "app/settings/profile/profile_app_lock_section.h"
#include "app/settings/profile/profile_page_rules.h"
#endif

namespace zelvane {

// The part of the view model the page reads.
class ProfilePageModel {
 public:
  virtual ~ProfilePageModel() = default;
  // The shell's values: sync counts and observation, offline, device count,
  // display name, identity-verification status.
  virtual ShellChromeInputs chromeInputs() const = 0;
  virtual std::optional<std::string> email() const = 0;
  virtual std::optional<std::string> residence() const = 0;
  virtual std::int64_t vaultAssetCount() const = 0;
  virtual std::int64_t beneficiaryCount() const = 0;
  virtual std::vector<AuthorizedDevice> authorizedDevices() const = 0;
  virtual void setBiometricLockEnabled(bool enabled) = 0;
};

// The page's model over the app's view model; reads empty values and writes
// nothing once the view model is gone.
template <typename AppState>
class ProfilePageAppStateModel final : public ProfilePageModel {
 public:
  explicit ProfilePageAppStateModel(AppState& state) : state_(&state), shell_(state) {}
  ShellChromeInputs chromeInputs() const override { return shell_.chromeInputs(); }
  std::optional<std::string> email() const override { return state_ ? state_->profileEmail() : std::nullopt; }
  std::optional<std::string> residence() const override { return state_ ? state_->profileResidence() : std::nullopt; }
  std::int64_t vaultAssetCount() const override {
    return state_ ? static_cast<std::int64_t>(state_->vaultAssets().size()) : 0;
  }
  std::int64_t beneficiaryCount() const override {
    return state_ ? static_cast<std::int64_t>(state_->beneficiaries().size()) : 0;
  }
  std::vector<AuthorizedDevice> authorizedDevices() const override {
    return state_ ? state_->authorizedDevices() : std::vector<AuthorizedDevice>{};
  }
  void setBiometricLockEnabled(bool enabled) override {
    if (state_) state_->setBiometricLockEnabled(enabled);
  }

 private:
  QPointer<AppState> state_;
  HomeShellAppStateModel<AppState> shell_;
};

// The hosted sections' slots; an absent one is not shown.
struct ProfileHostedSections {
  std::optional<HomeShellPage> identityDocuments;
  std::optional<HomeShellPage> multiFactor;
  std::optional<HomeShellPage> passwordRekey;
  std::optional<HomeShellPage> referral;
  std::optional<HomeShellPage> accountDeletion;
};

struct ProfilePageInputs {
  std::shared_ptr<ProfilePageModel> model;
  ZelvaneLocale locale{QStringLiteral("en")};
  // The hero's identity-verification badge.
  ProfileKycBadgeLabel kycBadgeLabel;
  // Absent: the quick-unlock group shows as unavailable.
  std::shared_ptr<ProfileAppLock> appLock;
  // The shell's export step: none when the owner cancelled or the password
  // was not confirmed; failures are thrown.
  std::function<QCoro::Task<std::optional<VaultExportArtifact>>()> exportVault;
  // The vault screen's ready text for an export with nothing skipped, in
  // the language of `languageCode`.
  std::function<QString(const VaultExportArtifact& artifact, const QString& languageCode)> exportReadyText;
  std::function<void()> openDevices;
  std::function<void()> openPairing;
  std::function<void()> openChannels;
  std::function<void(QString message)> showSnack;
  ProfileHostedSections hosted;
};

class ProfilePage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QStringList sections READ sections CONSTANT)
  Q_PROPERTY(QStringList leftSections READ leftSections CONSTANT)
  Q_PROPERTY(QStringList rightSections READ rightSections CONSTANT)
  Q_PROPERTY(bool verified READ verified NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(int badgeTone READ badgeTone NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString initials READ initials NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString wideMeta READ wideMeta NOTIFY changed)
  Q_PROPERTY(QVariantList stats READ stats NOTIFY changed)
  Q_PROPERTY(QString devicesTitle READ devicesTitle NOTIFY changed)
  Q_PROPERTY(QVariantList deviceRows READ deviceRows NOTIFY changed)
  Q_PROPERTY(QString contactsTitle READ contactsTitle NOTIFY changed)
  Q_PROPERTY(QString channelsHint READ channelsHint NOTIFY changed)
  Q_PROPERTY(QVariantMap syncRows READ syncRows NOTIFY changed)
  // The fixed labels of the page's own groups by catalogue key, in the
  // page's language (a binding to one follows a change of language).
  Q_PROPERTY(QVariantMap labels READ labels NOTIFY changed)
  Q_PROPERTY(QObject* appLock READ appLockObject CONSTANT)

 public:
  // Builds the hosted sections' controllers with `shell` (none without a shell).
  ProfilePage(ProfilePageInputs inputs, HomeShellController* shell, QObject* parent = nullptr);
  ~ProfilePage() override;

  // The shell rebuilt: read the view model again.
  void refresh();
  void setLocale(const ZelvaneLocale& locale);

  bool rightToLeft() const { return texts_.locale().textDirection() == Qt::RightToLeft; }
  // The names of the shown sections (see profileSectionName), in the page's
  // order, and split into the wide page's columns.
  QStringList sections() const;
  QStringList leftSections() const;
  QStringList rightSections() const;
  bool verified() const { return hero_.verified; }
  QString badge() const { return hero_.badge; }
  int badgeTone() const { return static_cast<int>(hero_.badgeTone); }
  QString displayName() const { return hero_.displayName; }
  QString initials() const { return hero_.initials; }
  // Empty without an account e-mail.
  QString email() const { return hero_.email.value_or(QString()); }
  QString wideMeta() const { return hero_.wideMeta.value_or(QString()); }
  QVariantList stats() const;
  QString devicesTitle() const;
  const std::vector<ProfileDeviceRow>& deviceRowValues() const { return devices_; }
  QVariantList deviceRows() const;
  QString contactsTitle() const { return texts_.profileRecoveryContactsTitle(); }
  QString channelsHint() const { return recoveryAddViaChannelsLabel(texts_.locale().languageCode()); }
  const ProfileSyncRows& syncRowValues() const { return sync_; }
  QVariantMap syncRows() const;
  QVariantMap labels() const { return labels_; }
  ProfileAppLockSection* appLock() const { return appLock_; }
  QObject* appLockObject() const { return appLock_; }

  // A hosted section's view and controller; empty and null for the page's
  // own sections and for absent slots.
  Q_INVOKABLE QUrl sectionView(const QString& name) const;
  Q_INVOKABLE QObject* sectionController(const QString& name) const;
  Q_INVOKABLE bool isWide(double availableWidth) const { return profilePageIsWide(availableWidth); }

  Q_INVOKABLE void openDevices();
  Q_INVOKABLE void openPairing();
  Q_INVOKABLE void openChannels();
  Q_INVOKABLE void runExport();
  // The export as an awaitable task, for tests: a message only while the
  // page lives; a cancelled export shows nothing.
  static QCoro::Task<void> runProfileExport(QPointer<ProfilePage> self);

 signals:
  void changed();

 private:
  struct Hosted {
    QUrl view;
    QPointer<QObject> controller;
  };
  const Hosted* hostedOf(const QString& name) const;
  bool shows(ProfileSection section) const;
  QStringList namesOf(const std::vector<ProfileSection>& sections) const;
  void read();

  ProfilePageInputs inputs_;
  ZelvaneLocalizations texts_;
  QVariantMap labels_;
  std::array<std::optional<Hosted>, kProfileSectionCount> hosted_{};
  ProfileAppLockSection* appLock_ = nullptr;
  ProfileHeroTexts hero_;
  ShellChromeInputs chrome_;
  std::int64_t vaultCount_ = 0;
  std::int64_t peopleCount_ = 0;
  std::vector<ProfileDeviceRow> devices_;
  ProfileSyncRows sync_;
};

}  // namespace zelvane
