/*
 * Takes a snapshot of the account model as figures and turns them into the texts and lists the
 * view binds to. The constructor takes the first snapshot, and each change the model reports takes
 * a new one before changed() is emitted, so the getters read stored figures and don't query the
 * model. The countdown is the exception: it also reads the clock on every call. User actions go
 * out through the callbacks in the inputs.
 */
#include "app/home/dashboard/home_dashboard_screen.h"

#include <QVariantMap>

#include <algorithm>

namespace zelvane {

HomeDashboardFigures HomeDashboardFigures::of(const HomeDashboardModel& model) {
  HomeDashboardFigures figures;
  const std::vector<VaultAsset> assets = model.vaultAssets();
  figures.itemCount = static_cast<int>(assets.size());
  for (const VaultAsset& asset : assets) {
    // Only the protected count leaves drafts out; a draft's estimated value still joins the total
    // below.
    if (asset.status != VaultAssetStatus::draft) ++figures.protectedCount;
    figures.totalWealthEur += asset.estimatedValueEur.value_or(0);
  }
  // The empty vault is split off because 0.0 / 0.0 would be NaN. One protected asset of two gives
  // 0.5.
  figures.protectedRatio =
      figures.itemCount == 0
          ? 0.0
          : std::clamp(static_cast<double>(figures.protectedCount) / static_cast<double>(figures.itemCount), 0.0, 1.0);
  // An empty vault passes as 0 >= 0, so it counts as all protected even though its ratio is 0.
  figures.allProtected = figures.protectedCount >= figures.itemCount;
  for (const AuthorizedDevice& device : model.authorizedDevices()) {
    if (device.status != AuthorizedDeviceStatus::revoked) ++figures.activeDevices;
  }
  const std::vector<Beneficiary> beneficiaries = model.beneficiaries();
  for (std::size_t i = 0; i < beneficiaries.size() && i < 2; ++i) {
    const Beneficiary& beneficiary = beneficiaries[i];
    figures.previewed.push_back({beneficiary.name, beneficiary.allocationPercent == 0
                                                       ? QStringLiteral("—")
                                                       : QString::number(beneficiary.allocationPercent) + "%"});
  }
  const HeartbeatStatus status = model.heartbeatStatus();
  figures.lastVerification = status.lastCheckIn;
  figures.nextVerification = status.nextCheckIn;
  return figures;
}

// The members are initialized in declaration order, and each of the last three steps needs the one
// before: texts_ reads inputs_, and copy_ reads the locale of texts_. The language is chosen only
// here, which is why the copy's own titles can be CONSTANT properties.
HomeDashboardScreenController::HomeDashboardScreenController(HomeDashboardInputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      texts_(inputs_.texts),
      copy_(&HomeDashboardCopy::fromLanguage(texts_.locale().languageCode())) {
  rebuild();
  if (inputs_.model) {
    // The figures must be renewed before the signal, since bindings read the getters again as soon
    // as it arrives.
    inputs_.model->followChanges(this, [this] {
      rebuild();
      emit changed();
    });
  }
}

void HomeDashboardScreenController::rebuild() {
  figures_ = inputs_.model ? HomeDashboardFigures::of(*inputs_.model) : HomeDashboardFigures{};
}

bool HomeDashboardScreenController::rightToLeft() const {
  return texts_.locale().toQLocale().textDirection() == Qt::RightToLeft;
}

QString HomeDashboardScreenController::heroPillLabel() const {
  return figures_.allProtected ? texts_.everythingProtected() : QString::fromUtf8(copy_->protectionInProgress);
}

int HomeDashboardScreenController::heroPillTone() const { return figures_.allProtected ? 2 : 3; }

QString HomeDashboardScreenController::lastCheckInLine() const {
  return texts_.lastCheckInDate(texts_.formatLastCheckIn(figures_.lastVerification));
}

QString HomeDashboardScreenController::itemLine() const {
  return itemCountText() + QStringLiteral(" · ") + QString::fromUtf8(copy_->encrypted);
}

QString HomeDashboardScreenController::shownAmount() const {
  return totalShown_ ? totalWealthText() : QString::fromUtf8(kHomeDashboardHiddenAmount);
}

// The order here is tied to activateEntry(), which receives the position in this list; moving an
// entry means moving its case there.
QVariantList HomeDashboardScreenController::navigationEntries() const {
  const struct {
    const char* title;
    const char* subtitle;
    const char* glyph;
  } entries[] = {
      {copy_->vaultTitle, copy_->vaultSubtitle, "vault"},
      {copy_->beneficiariesTitle, copy_->beneficiariesSubtitle, "heirs"},
      {copy_->heartbeatTitle, copy_->heartbeatSubtitle, "pulse"},
      {copy_->profileTitle, copy_->profileSubtitle, "user"},
      {copy_->channelsTitle, copy_->channelsSubtitle, "bellRing"},
      {copy_->supportTitle, copy_->supportSubtitle, "lifeBuoy"},
  };
  QVariantList list;
  for (const auto& entry : entries) {
    list.push_back(QVariantMap{{"title", QString::fromUtf8(entry.title)},
                               {"subtitle", QString::fromUtf8(entry.subtitle)},
                               {"glyph", QString::fromLatin1(entry.glyph)}});
  }
  return list;
}

QVariantList HomeDashboardScreenController::previewedBeneficiaries() const {
  QVariantList list;
  for (const HomeDashboardFigures::Person& person : figures_.previewed) {
    const QString name = QString::fromStdString(person.name);
    list.push_back(QVariantMap{{"name", name}, {"share", person.share}, {"label", name + ", " + person.share}});
  }
  return list;
}

QString HomeDashboardScreenController::nextVerificationLine() const {
  // Returning early keeps the dereference below valid and avoids a line that starts with a bare
  // separator, as the countdown is empty without a date.
  if (!figures_.nextVerification) return texts_.heartbeatNotScheduled();
  return copy_->countdownLabel(figures_.nextVerification, localDateTimeNow(inputs_.clock)) + QStringLiteral(" · ") +
         texts_.formatDate(*figures_.nextVerification);
}

// The amount, the label and the glyph all depend on this flag, so the view is notified although
// the figures stay the same.
void HomeDashboardScreenController::toggleTotal() {
  totalShown_ = !totalShown_;
  emit changed();
}

// Calling an empty std::function throws std::bad_function_call, so an action the shell left unset
// does nothing.
void HomeDashboardScreenController::call(const std::function<void()>& action) {
  if (action) action();
}

void HomeDashboardScreenController::openVault() { call(inputs_.onOpenVault); }
void HomeDashboardScreenController::openBeneficiaries() { call(inputs_.onOpenBeneficiaries); }
void HomeDashboardScreenController::openHeartbeat() { call(inputs_.onOpenHeartbeat); }
void HomeDashboardScreenController::openProfile() { call(inputs_.onOpenProfile); }
void HomeDashboardScreenController::manageDevices() { call(inputs_.onManageDevices); }

void HomeDashboardScreenController::activateEntry(int index) {
  switch (index) {
    case 0:
      openVault();
      break;
    case 1:
      openBeneficiaries();
      break;
    case 2:
      openHeartbeat();
      break;
    // Profile, channels and support share one destination, as the inputs carry no separate
    // callback for the last two. An index outside 0..5 is ignored.
    case 3:
    case 4:
    case 5:
      openProfile();
      break;
    default:
      break;
  }
}

}  // namespace zelvane
