/*
 * Copies what the page shows out of the view model and hands it to the view as strings, lists and
 * maps. The constructor builds the hosted controllers and the app-lock group once, then read()
 * fills the hero, counts, device rows and sync rows. refresh() and setLocale() run read() again
 * before they emit changed(), so the getters format stored values and do not touch the model. The
 * export runs as a detached coroutine that may outlive the page.
 */
#include "app/settings/profile/profile_page.h"

#include <QVariantMap>

#include <exception>
#include <utility>

#include "app/core/async/launch_detached.h"

namespace zelvane {

namespace {

// Used as an unchecked index into hosted_, so each section's number must stay below
// kProfileSectionCount.
std::size_t positionOf(ProfileSection section) { return static_cast<std::size_t>(section); }

QVariantMap statOf(const QString& label, std::int64_t value, const QString& unit) {
  return QVariantMap{{QStringLiteral("label"), label},
                     {QStringLiteral("value"), QString::number(value)},
                     {QStringLiteral("unit"), unit}};
}

// The labels the page's own groups show as they are.
QVariantMap labelsOf(const ZelvaneLocalizations& texts) {
  // Each key serves both as the catalogue lookup and as the map key, so a label the view reads by
  // name has to be listed here.
  static const char* const kKeys[] = {
      "profileAddAction",
      "profileAddDeviceSubtitle",
      "profileCompleteDeviceAccessAction",
      "profileEncryptedKitSubtitle",
      "profileEncryptedKitTitle",
      "profileManageAction",
      "profilePrimaryEmailTitle",
      "profileRecoveryEmailTitle",
      "profileSyncStateTitle",
      "profileSyncTitle",
      "profileTelegramTitle",
      "profileVerifiedFeminineBadge",
  };
  QVariantMap labels;
  for (const char* key : kKeys) {
    const QString name = QString::fromLatin1(key);
    labels.insert(name, texts.text(name));
  }
  return labels;
}

}  // namespace

// The initialisers build on each other: texts_ reads inputs_.locale and labels_ reads texts_. The
// header must keep declaring these three members in that order.
ProfilePage::ProfilePage(ProfilePageInputs inputs, HomeShellController* shell, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      texts_(ZelvaneLocalizations::lookup(inputs_.locale)),
      labels_(labelsOf(texts_)) {
  // The slots point into inputs_, because the parameter `inputs` has already been moved from.
  const std::pair<ProfileSection, std::optional<HomeShellPage>*> hostedSlots[] = {
      {ProfileSection::identityDocuments, &inputs_.hosted.identityDocuments},
      {ProfileSection::multiFactor, &inputs_.hosted.multiFactor},
      {ProfileSection::passwordRekey, &inputs_.hosted.passwordRekey},
      {ProfileSection::referral, &inputs_.hosted.referral},
      {ProfileSection::accountDeletion, &inputs_.hosted.accountDeletion},
  };
  for (const auto& [section, slot] : hostedSlots) {
    // The entry in hosted_ stays empty when the slot, the shell, the factory or its controller is
    // missing, and shows() then leaves the section out. has_value() must be tested before the slot
    // is dereferenced.
    if (!slot->has_value() || shell == nullptr || !(*slot)->controller) continue;
    QObject* controller = (*slot)->controller(*shell);
    if (controller == nullptr) continue;
    // The shell owns what its factories make; the page outlives none of it.
    hosted_[positionOf(section)] = Hosted{(*slot)->view, controller};
  }
  ProfileAppLockSectionInputs lock;
  lock.appLock = inputs_.appLock;
  // The callback captures the model itself instead of the page, so it stays valid after the page
  // is destroyed.
  std::shared_ptr<ProfilePageModel> model = inputs_.model;
  lock.recordChoice = [model](bool enabled) {
    if (model) model->setBiometricLockEnabled(enabled);
  };
  lock.showSnack = inputs_.showSnack;
  lock.locale = inputs_.locale;
  // The page is the QObject parent and deletes the group, which is why appLock_ can be a plain
  // pointer.
  appLock_ = new ProfileAppLockSection(std::move(lock), this);
  read();
}

ProfilePage::~ProfilePage() = default;

void ProfilePage::refresh() {
  read();
  emit changed();
}

// texts_ has to change first, since the labels and everything read() words come from it. The
// signal goes out last, through refresh(), so the view never sees two languages mixed by this
// call.
void ProfilePage::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  labels_ = labelsOf(texts_);
  appLock_->setLocale(locale);
  refresh();
}

void ProfilePage::read() {
  // Without a model the counts are zero and the device list is empty. The sync rows are still
  // computed below, from a default chrome_.
  if (!inputs_.model) {
    hero_ = profileHeroTexts(texts_, inputs_.kycBadgeLabel, ZelvaneKycOperationalStatus::pending, {}, {}, {});
    devices_.clear();
    chrome_ = {};
    vaultCount_ = 0;
    peopleCount_ = 0;
  } else {
    const ProfilePageModel& model = *inputs_.model;
    chrome_ = model.chromeInputs();
    hero_ = profileHeroTexts(texts_, inputs_.kycBadgeLabel, chrome_.kycStatus, chrome_.displayName, model.email(),
                             model.residence());
    vaultCount_ = model.vaultAssetCount();
    peopleCount_ = model.beneficiaryCount();
    devices_ = profileDeviceRows(model.authorizedDevices(), texts_);
  }
  // Needs the chrome_ assigned just above; the phase and its label are derived from it, not read
  // from the model.
  const ShellChromeStatus status = ShellChromeStatus::of(chrome_, texts_);
  sync_ = profileSyncRows(texts_, status.phase, status.syncLabel, chrome_.offline, chrome_.pendingOperationCount);
}

// The page's own four groups are shown unconditionally. A hosted section depends on whether the
// constructor obtained a controller, so the answer does not change later.
bool ProfilePage::shows(ProfileSection section) const {
  switch (section) {
    case ProfileSection::authorizedDevices:
    case ProfileSection::recoveryContacts:
    case ProfileSection::appLock:
    case ProfileSection::syncAndExport:
      return true;
    default:
      return hosted_[positionOf(section)].has_value();
  }
}

QStringList ProfilePage::namesOf(const std::vector<ProfileSection>& sections) const {
  QStringList names;
  for (ProfileSection section : sections) {
    if (shows(section)) names << profileSectionName(section);
  }
  return names;
}

QStringList ProfilePage::sections() const {
  const auto& order = profileSectionOrder();
  return namesOf(std::vector<ProfileSection>(order.begin(), order.end()));
}

QStringList ProfilePage::leftSections() const { return namesOf(profileColumnSections(ProfileColumn::left)); }

QStringList ProfilePage::rightSections() const { return namesOf(profileColumnSections(ProfileColumn::right)); }

// The device figure is chrome_.activeDeviceCount and not the size of devices_, because
// profileDeviceRows() stops at a maximum number of rows.
QVariantList ProfilePage::stats() const {
  return QVariantList{
      statOf(texts_.profileVaultStatLabel(), vaultCount_, texts_.profileVaultStatUnit()),
      statOf(texts_.peopleTab(), peopleCount_, texts_.profilePeopleStatUnit()),
      statOf(texts_.profileDevicesStatLabel(), chrome_.activeDeviceCount, texts_.profileDevicesStatUnit()),
  };
}

QString ProfilePage::devicesTitle() const { return texts_.profileAuthorizedDevicesCount(chrome_.activeDeviceCount); }

QVariantList ProfilePage::deviceRows() const {
  QVariantList rows;
  for (const ProfileDeviceRow& row : devices_) {
    rows << QVariantMap{
        {QStringLiteral("id"), row.id},       {QStringLiteral("glyph"), row.glyph},
        {QStringLiteral("title"), row.title}, {QStringLiteral("subtitle"), row.subtitle},
        {QStringLiteral("badge"), row.badge}, {QStringLiteral("tone"), static_cast<int>(row.badgeTone)}};
  }
  return rows;
}

QVariantMap ProfilePage::syncRows() const {
  return QVariantMap{{QStringLiteral("stateSubtitle"), sync_.stateSubtitle},
                     {QStringLiteral("statePill"), sync_.statePill},
                     {QStringLiteral("stateTone"), static_cast<int>(sync_.stateTone)},
                     {QStringLiteral("networkTitle"), sync_.networkTitle},
                     {QStringLiteral("networkSubtitle"), sync_.networkSubtitle},
                     {QStringLiteral("networkPill"), sync_.networkPill},
                     {QStringLiteral("networkTone"), static_cast<int>(sync_.networkTone)}};
}

// Gives null for an unknown name as well as for a section without a hosted entry. The pointer
// refers into hosted_, so it is valid only while the page lives.
const ProfilePage::Hosted* ProfilePage::hostedOf(const QString& name) const {
  for (ProfileSection section : profileSectionOrder()) {
    if (profileSectionName(section) != name) continue;
    const std::optional<Hosted>& hosted = hosted_[positionOf(section)];
    return hosted ? &*hosted : nullptr;
  }
  return nullptr;
}

QUrl ProfilePage::sectionView(const QString& name) const {
  const Hosted* hosted = hostedOf(name);
  return hosted ? hosted->view : QUrl();
}

// The QPointer turns null once the controller is destroyed, so this can return null while
// sectionView() still returns the section's URL.
QObject* ProfilePage::sectionController(const QString& name) const {
  const Hosted* hosted = hostedOf(name);
  return hosted ? hosted->controller.data() : nullptr;
}

void ProfilePage::openDevices() {
  if (inputs_.openDevices) inputs_.openDevices();
}

void ProfilePage::openPairing() {
  if (inputs_.openPairing) inputs_.openPairing();
}

void ProfilePage::openChannels() {
  if (inputs_.openChannels) inputs_.openChannels();
}

void ProfilePage::runExport() { launchDetached(runProfileExport(QPointer<ProfilePage>(this)), "profile vault export"); }

QCoro::Task<void> ProfilePage::runProfileExport(QPointer<ProfilePage> self) {
  if (!self || !self->inputs_.exportVault) co_return;
  // Copied into the coroutine's frame: if the page dies during the wait, inputs_ goes with it, but
  // the running function must survive.
  const auto exportVault = self->inputs_.exportVault;
  std::optional<VaultExportArtifact> artifact;
  bool failed = false;
  try {
    artifact = co_await exportVault();
  } catch (...) {
    // Kept apart from the empty artifact, which means a cancelled export: a failure shows a
    // message, a cancellation stays silent.
    failed = true;
  }
  // The page may have gone during the wait, so it is checked again before anything is read from
  // it. The reference to texts_ below is usable because no further suspension follows.
  if (!self || !self->inputs_.showSnack) co_return;
  const ZelvaneLocalizations& texts = self->texts_;
  if (failed) {
    self->inputs_.showSnack(texts.profileEncryptedKitFailed());
    co_return;
  }
  if (!artifact) co_return;
  const QString code = texts.locale().languageCode();
  const QString ready = self->inputs_.exportReadyText ? self->inputs_.exportReadyText(*artifact, code)
                                                      : texts.profileEncryptedKitQueued();
  self->inputs_.showSnack(profileExportSnackText(texts, *artifact, ready));
}

}  // namespace zelvane
