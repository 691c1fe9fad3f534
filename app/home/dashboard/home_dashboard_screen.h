// The Home destination of the signed-in shell: one scrolling overview of the
// account (how much of the vault is protected, the last and the next
// check-in, the vault's estimated total, the authorized devices, the first
// beneficiaries) and shortcuts to the other destinations. It only reads the
// view model and calls back into the shell; the only state of its own is
// whether the narrow layout shows the total (hidden at first). Narrow below
// 760 px, wide from 760 px. Its view binds to HomeDashboardScreenController.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/home/dashboard/home_dashboard_copy.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/beneficiary.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/heartbeat_status.h"
#include "app/records/vault_asset.h"

namespace zelvane {

// What the dashboard reads of the signed-in account's view model.
class HomeDashboardModel {
 public:
  virtual ~HomeDashboardModel() = default;
  virtual std::vector<VaultAsset> vaultAssets() const = 0;
  virtual std::vector<Beneficiary> beneficiaries() const = 0;
  virtual std::vector<AuthorizedDevice> authorizedDevices() const = 0;
  virtual HeartbeatStatus heartbeatStatus() const = 0;
  // Calls `changed` (while `context` lives) whenever the model changes.
  virtual void followChanges(QObject* context, std::function<void()> changed) = 0;
};

// The model over a view model type with vaultAssets(), beneficiaries(),
// authorizedDevices(), heartbeatStatus() and a changed() signal; once the
// view model is gone it reads an empty account.
template <typename AppState>
class HomeDashboardAppStateModel final : public HomeDashboardModel {
 public:
  explicit HomeDashboardAppStateModel(AppState& state) : state_(&state) {}
  std::vector<VaultAsset> vaultAssets() const override {
    return state_ ? state_->vaultAssets() : std::vector<VaultAsset>{};
  }
  std::vector<Beneficiary> beneficiaries() const override {
    return state_ ? state_->beneficiaries() : std::vector<Beneficiary>{};
  }
  std::vector<AuthorizedDevice> authorizedDevices() const override {
    return state_ ? state_->authorizedDevices() : std::vector<AuthorizedDevice>{};
  }
  HeartbeatStatus heartbeatStatus() const override { return state_ ? state_->heartbeatStatus() : HeartbeatStatus{}; }
  void followChanges(QObject* context, std::function<void()> changed) override {
    if (state_) QObject::connect(state_.data(), &AppState::changed, context, std::move(changed));
  }

 private:
  QPointer<AppState> state_;
};

// The figures of one build of the page.
struct HomeDashboardFigures {
  struct Person {
    std::string name;
    QString share;  // "40%", or "—" for 0
  };
  int itemCount = 0;
  int protectedCount = 0;     // assets that are not drafts
  double protectedRatio = 0;  // 0..1, 0 for an empty vault
  bool allProtected = true;
  std::int64_t totalWealthEur = 0;  // an asset without a value adds nothing
  int activeDevices = 0;            // devices that are not revoked
  std::vector<Person> previewed;    // the first two beneficiaries
  std::optional<QDateTime> lastVerification;
  std::optional<QDateTime> nextVerification;

  static HomeDashboardFigures of(const HomeDashboardModel& model);
};

struct HomeDashboardInputs {
  std::shared_ptr<HomeDashboardModel> model;
  ZelvaneLocalizations texts{ZelvaneLocalizations::italian()};
  const Clock* clock = nullptr;  // the system's when null
  std::function<void()> onOpenVault;
  std::function<void()> onOpenBeneficiaries;
  std::function<void()> onOpenHeartbeat;
  std::function<void()> onOpenProfile;
  std::function<void()> onManageDevices;
};

class HomeDashboardScreenController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString pageTitle READ pageTitle CONSTANT)
  Q_PROPERTY(QString breadcrumb READ breadcrumb CONSTANT)
  Q_PROPERTY(QString heroPillLabel READ heroPillLabel NOTIFY changed)
  Q_PROPERTY(int heroPillTone READ heroPillTone NOTIFY changed)
  Q_PROPERTY(QString lastCheckInLine READ lastCheckInLine NOTIFY changed)
  Q_PROPERTY(QString itemLine READ itemLine NOTIFY changed)
  Q_PROPERTY(QString itemCountText READ itemCountText NOTIFY changed)
  Q_PROPERTY(double protectedRatio READ protectedRatio NOTIFY changed)
  Q_PROPERTY(double heroProgress READ heroProgress NOTIFY changed)
  Q_PROPERTY(QString wealthLabel READ wealthLabel CONSTANT)
  Q_PROPERTY(QString totalWealthText READ totalWealthText NOTIFY changed)
  Q_PROPERTY(QString totalWealthTitle READ totalWealthTitle CONSTANT)
  Q_PROPERTY(bool totalShown READ totalShown NOTIFY changed)
  Q_PROPERTY(QString shownAmount READ shownAmount NOTIFY changed)
  Q_PROPERTY(QString toggleLabel READ toggleLabel NOTIFY changed)
  Q_PROPERTY(QString toggleGlyph READ toggleGlyph NOTIFY changed)
  Q_PROPERTY(QString devicesTitle READ devicesTitle CONSTANT)
  Q_PROPERTY(QString devicesBody READ devicesBody CONSTANT)
  Q_PROPERTY(QString devicesAction READ devicesAction CONSTANT)
  Q_PROPERTY(QString activeDevicesText READ activeDevicesText NOTIFY changed)
  Q_PROPERTY(QString yourVault READ yourVault CONSTANT)
  Q_PROPERTY(QString viewAll READ viewAll CONSTANT)
  Q_PROPERTY(QVariantList navigationEntries READ navigationEntries CONSTANT)
  Q_PROPERTY(QString yourCircle READ yourCircle CONSTANT)
  Q_PROPERTY(QString emptyBeneficiaries READ emptyBeneficiaries CONSTANT)
  Q_PROPERTY(QVariantList previewedBeneficiaries READ previewedBeneficiaries NOTIFY changed)
  Q_PROPERTY(QString nextVerificationTitle READ nextVerificationTitle CONSTANT)
  Q_PROPERTY(QString nextVerificationLine READ nextVerificationLine NOTIFY changed)
  Q_PROPERTY(QString verifyAction READ verifyAction CONSTANT)

 public:
  explicit HomeDashboardScreenController(HomeDashboardInputs inputs, QObject* parent = nullptr);

  const HomeDashboardFigures& figures() const { return figures_; }
  const HomeDashboardCopy& copy() const { return *copy_; }

  bool rightToLeft() const;
  QString pageTitle() const { return QString::fromUtf8(copy_->pageTitle); }
  // The fixed breadcrumb under the wide heading; not translated.
  QString breadcrumb() const { return QStringLiteral("Dashboard / Home"); }
  QString heroPillLabel() const;
  int heroPillTone() const;  // the design system's success (2) or warning (3) tone
  QString lastCheckInLine() const;
  QString itemLine() const;
  QString itemCountText() const { return texts_.itemsInVault(figures_.itemCount); }
  double protectedRatio() const { return figures_.protectedRatio; }
  // The hero card's progress: the ratio, or 1 for an empty vault.
  double heroProgress() const { return figures_.itemCount == 0 ? 1.0 : figures_.protectedRatio; }
  QString wealthLabel() const { return QString::fromUtf8(copy_->wealthLabel); }
  QString totalWealthText() const { return texts_.formatEuro(figures_.totalWealthEur); }
  QString totalWealthTitle() const { return texts_.totalWealth(); }
  bool totalShown() const { return totalShown_; }
  QString shownAmount() const;
  QString toggleLabel() const { return totalShown_ ? texts_.hideTotal() : texts_.showTotal(); }
  QString toggleGlyph() const { return totalShown_ ? QStringLiteral("eyeOff") : QStringLiteral("eye"); }
  QString devicesTitle() const { return QString::fromUtf8(copy_->devicesTitle); }
  QString devicesBody() const { return QString::fromUtf8(copy_->devicesBody); }
  QString devicesAction() const { return QString::fromUtf8(copy_->devicesAction); }
  QString activeDevicesText() const { return QString::number(figures_.activeDevices); }
  QString yourVault() const { return texts_.yourVault(); }
  QString viewAll() const { return texts_.viewAll(); }
  // Six entries of title, subtitle and glyph, in their order.
  QVariantList navigationEntries() const;
  QString yourCircle() const { return texts_.yourCircle(); }
  QString emptyBeneficiaries() const { return texts_.emptyBeneficiaries(); }
  // name, share and the announced label ("name, share") of each.
  QVariantList previewedBeneficiaries() const;
  QString nextVerificationTitle() const { return texts_.nextVerification(); }
  QString nextVerificationLine() const;
  QString verifyAction() const { return QString::fromUtf8(copy_->verifyNow); }

  // Layout rules of the view.
  Q_INVOKABLE static bool wide(double width) { return width >= 760; }
  Q_INVOKABLE static int gridColumns(double sectionWidth) { return sectionWidth >= 720 ? 3 : 2; }
  Q_INVOKABLE static double tileWidth(double sectionWidth, int columns) {
    return (sectionWidth - (columns - 1) * 8.0) / columns;
  }
  Q_INVOKABLE static bool wealthBeside(double cardWidth) { return cardWidth >= 520; }

  Q_INVOKABLE void toggleTotal();
  Q_INVOKABLE void openVault();
  Q_INVOKABLE void openBeneficiaries();
  Q_INVOKABLE void openHeartbeat();
  Q_INVOKABLE void openProfile();
  Q_INVOKABLE void manageDevices();
  // The navigation entry at `index` (0..5).
  Q_INVOKABLE void activateEntry(int index);

 signals:
  void changed();

 private:
  void rebuild();
  static void call(const std::function<void()>& action);

  HomeDashboardInputs inputs_;
  ZelvaneLocalizations texts_;
  const HomeDashboardCopy* copy_;
  HomeDashboardFigures figures_;
  bool totalShown_ = false;
};

}  // namespace zelvane
