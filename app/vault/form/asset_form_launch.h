// One asset-form launch per navigator: the vault screen's add action opens the
// form through runAssetFormLaunchSingleFlight, so a second tap while the form
// is being opened or shown is dropped instead of opening a second sheet.
#pragma once

#include <functional>

#include <QCoroTask>

class QObject;

namespace zelvane {

using AssetFormLaunch = std::function<QCoro::Task<void>()>;

// With a launch already running on `navigator`, finishes at once and leaves
// that launch alone. Otherwise runs `launch` and finishes with it (its
// failure passes on); the navigator is free again when the launch ends,
// whether it failed or not. A navigator that is destroyed drops its entry.
// UI thread only.
QCoro::Task<void> runAssetFormLaunchSingleFlight(QObject* navigator, AssetFormLaunch launch);

// Whether a launch runs on the navigator now.
bool assetFormLaunchRunning(const QObject* navigator);

}  // namespace zelvane
