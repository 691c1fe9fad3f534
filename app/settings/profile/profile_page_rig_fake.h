// Test fakes of the profile page: a view model whose values a test sets, an
// app-lock controller whose answers wait on virtual time, and a rig that
// builds the page over both and records its snack bars and navigation.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/settings/profile/profile_page.h"

namespace zelvane::test {

class FakeProfilePageModel final : public ProfilePageModel {
 public:
  ShellChromeInputs chrome;
  std::optional<std::string> emailValue = std::string("ada@example.test");
  std::optional<std::string> residenceValue;
  std::int64_t assets = 0;
  std::int64_t people = 0;
  std::vector<AuthorizedDevice> devices;
  std::vector<bool> recordedLockChoices;

  ShellChromeInputs chromeInputs() const override { return chrome; }
  std::optional<std::string> email() const override { return emailValue; }
  std::optional<std::string> residence() const override { return residenceValue; }
  std::int64_t vaultAssetCount() const override { return assets; }
  std::int64_t beneficiaryCount() const override { return people; }
  std::vector<AuthorizedDevice> authorizedDevices() const override { return devices; }
  void setBiometricLockEnabled(bool enabled) override { recordedLockChoices.push_back(enabled); }
};

// Answers every setEnabled after one virtual second.
class FakeProfileAppLock final : public ProfileAppLock {
 public:
  explicit FakeProfileAppLock(VirtualScheduler& scheduler) : scheduler_(scheduler) {}

  bool isInitialized = true;
  bool isSupported = true;
  bool isEnabled = false;
  // What setEnabled answers (a refusal leaves the flag as it was).
  bool accepts = true;
  int initializeCalls = 0;
  std::vector<std::pair<bool, std::string>> requests;

  bool initialized() const override { return isInitialized; }
  bool supported() const override { return isSupported; }
  bool enabled() const override { return isEnabled; }
  void startInitialize() override { ++initializeCalls; }
  QCoro::Task<bool> setEnabled(bool enable, std::string reason) override {
    requests.emplace_back(enable, reason);
    co_await scheduler_.sleepFor(std::chrono::seconds(1));
    if (accepts) isEnabled = enable;
    if (listener_) listener_();
    co_return accepts;
  }
  std::shared_ptr<void> listen(std::function<void()> listener) override {
    listener_ = std::move(listener);
    return nullptr;
  }

 private:
  VirtualScheduler& scheduler_;
  std::function<void()> listener_;
};

// "Badge <status number>": the identity section's wording is not the page's.
inline QString fakeKycBadge(const ZelvaneLocalizations&, ZelvaneKycOperationalStatus status) {
  return QStringLiteral("Badge %1").arg(static_cast<int>(status));
}

struct ProfilePageRig {
  explicit ProfilePageRig(QString language = QStringLiteral("en")) : locale(std::move(language)) {}

  VirtualScheduler scheduler;
  std::shared_ptr<FakeProfilePageModel> model = std::make_shared<FakeProfilePageModel>();
  std::shared_ptr<FakeProfileAppLock> appLock = std::make_shared<FakeProfileAppLock>(scheduler);
  ZelvaneLocale locale;
  std::vector<QString> snacks;
  int devicesOpened = 0;
  int pairingOpened = 0;
  int channelsOpened = 0;
  // What the export step does: answers an artifact or none, or throws.
  std::function<std::optional<VaultExportArtifact>()> exportOutcome = [] {
    return std::optional<VaultExportArtifact>();
  };
  std::unique_ptr<ProfilePage> page;

  ProfilePageInputs inputs() {
    ProfilePageInputs in;
    in.model = model;
    in.locale = locale;
    in.kycBadgeLabel = fakeKycBadge;
    in.appLock = appLock;
    in.exportVault = [this]() -> QCoro::Task<std::optional<VaultExportArtifact>> {
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return exportOutcome();
    };
    in.exportReadyText = [](const VaultExportArtifact& artifact, const QString& code) {
      return QStringLiteral("ready[%1] %2 in %3")
          .arg(code)
          .arg(artifact.exportedAssetCount)
          .arg(QString::fromStdString(artifact.fileName));
    };
    in.openDevices = [this] { ++devicesOpened; };
    in.openPairing = [this] { ++pairingOpened; };
    in.openChannels = [this] { ++channelsOpened; };
    in.showSnack = [this](QString text) { snacks.push_back(std::move(text)); };
    return in;
  }
  ProfilePage& open(ProfilePageInputs in) {
    page = std::make_unique<ProfilePage>(std::move(in), nullptr);
    return *page;
  }
  ProfilePage& open() { return open(inputs()); }
};

}  // namespace zelvane::test
