// A rig for the asset sheets' flows on virtual time: a screen model with
// beneficiaries, a modal host that answers like the owner would (after a
// pause it acts on the shown controller through its invokables and answers
// what the controller finished with, or nothing when it did not finish), a
// scripted session and conflict review, and recorders of the mutations and
// unlocks the flows ran.
#pragma once

#include <QSignalSpy>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"
#include "app/vault/asset_sheets/vault_asset_sheets.h"
#include "app/vault/details/vault_asset_details_rig_fake.h"
#include "app/vault/screen/vault_screen_model_fake.h"

namespace zelvane::testing {

// The view model the sheets read the beneficiaries of.
using SheetsScreenModel = vault_screen_test::FakeVaultScreenModel;

// One shown route: its name, its view, its controller (kept by the rig, as a
// route keeps it until it goes) and what it answered.
struct ShownSheetRoute {
  QString name;
  QUrl view;
  std::unique_ptr<QObject> controller;
  std::optional<QVariant> answer;
};

struct SheetsRig {
  using Gesture = std::function<void(QObject* controller)>;

  SheetsRig() {
    model->beneficiaryList = {};
    inputs.model = model;
    inputs.messenger = messages.messenger();
    inputs.languageCode = QStringLiteral("en");
    inputs.beneficiaryLabel = QStringLiteral("Beneficiary");
    std::shared_ptr<bool> shown = mounted;
    inputs.mounted = [shown] { return *shown; };
    SheetsRig* rig = this;
    inputs.host = [rig](QObject* controller, QString name, QUrl view) { return rig->show(controller, name, view); };
    inputs.ensureDeviceBoundSessionForUserAction = [rig]() { return rig->session(); };
    inputs.reviewPackageConflict = [rig](ZelvaneRuntimeSession session, std::string assetRef) {
      return rig->review(std::move(session), std::move(assetRef));
    };
    inputs.saveAssetMutation = [rig](VaultAsset listed, bool isDelete, VaultAsset updated,
                                     std::optional<PackageConflictReview> review, bool withdraw) {
      return rig->save(std::move(listed), isDelete, std::move(updated), std::move(review), withdraw);
    };
    inputs.unlockVaultKeys = [rig]() { return rig->unlock(); };
  }

  QCoro::Task<std::optional<QVariant>> show(QObject* controller, QString name, QUrl view) {
    auto route = std::make_unique<ShownSheetRoute>();
    route->name = name;
    route->view = view;
    route->controller.reset(controller);
    ShownSheetRoute* shownRoute = route.get();
    routes.push_back(std::move(route));
    QSignalSpy finished(controller, SIGNAL(finished(QVariant)));
    co_await scheduler.sleepFor(std::chrono::milliseconds(500));
    if (!gestures.empty()) {
      Gesture gesture = std::move(gestures.front());
      gestures.pop_front();
      gesture(controller);
    }
    if (!finished.isEmpty()) shownRoute->answer = finished.first().first();
    co_return shownRoute->answer;
  }

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> session() {
    ++sessionCalls;
    co_await scheduler.sleepFor(std::chrono::milliseconds(10));
    if (sessionFails) throw StateError("session refused");
    if (!hasSession) co_return std::nullopt;
    co_return ZelvaneRuntimeSession("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                                    "device-1", 1, "zelvane-api", "z1.aaaa.bbbb", UtcInstant::fromSeconds(9000),
                                    UtcInstant::fromSeconds(9000));
  }

  QCoro::Task<std::optional<PackageConflictReview>> review(ZelvaneRuntimeSession session, std::string assetRef) {
    reviewedRefs.push_back(assetRef);
    reviewedUsers.push_back(session.userId());
    co_await scheduler.sleepFor(std::chrono::milliseconds(20));
    if (reviewFails) throw StateError("review refused");
    if (reviewUnreachable) {
      throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused");
    }
    co_return scriptedReview;
  }

  struct Saved {
    VaultAsset listed;
    bool isDelete = false;
    VaultAsset updated;
    std::optional<PackageConflictReview> review;
    bool withdraw = false;
  };

  QCoro::Task<void> save(VaultAsset listed, bool isDelete, VaultAsset updated,
                         std::optional<PackageConflictReview> review, bool withdraw) {
    co_await scheduler.sleepFor(std::chrono::milliseconds(30));
    Saved saved;
    saved.listed = std::move(listed);
    saved.isDelete = isDelete;
    saved.updated = std::move(updated);
    saved.review = std::move(review);
    saved.withdraw = withdraw;
    saves.push_back(std::move(saved));
  }

  QCoro::Task<void> unlock() {
    co_await scheduler.sleepFor(std::chrono::milliseconds(30));
    ++unlocks;
  }

  void run(QCoro::Task<void> task) { scheduler.runTaskUntilIdle(std::move(task)); }

  VirtualScheduler scheduler;
  std::shared_ptr<SheetsScreenModel> model = std::make_shared<SheetsScreenModel>();
  RecordingMessages messages;
  std::shared_ptr<bool> mounted = std::make_shared<bool>(true);
  VaultAssetSheetsInputs inputs;

  std::deque<Gesture> gestures;
  std::vector<std::unique_ptr<ShownSheetRoute>> routes;
  bool hasSession = true;
  bool sessionFails = false;
  bool reviewFails = false;
  // The review's server cannot be reached (the connection is refused).
  bool reviewUnreachable = false;
  std::optional<PackageConflictReview> scriptedReview;
  int sessionCalls = 0;
  std::vector<std::string> reviewedRefs;
  std::vector<std::string> reviewedUsers;
  std::vector<Saved> saves;
  int unlocks = 0;
};

}  // namespace zelvane::testing
