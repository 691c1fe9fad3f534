/*
 * Keeps one map entry per navigator while its launch runs and turns further launches on that
 * navigator away. The entry goes through forget, called either by the launch's end or by the
 * navigator's destroyed signal, whichever comes first.
 */
#include "app/vault/form/asset_form_launch.h"

#include <QObject>

#include <exception>
#include <map>
#include <memory>

namespace zelvane {
namespace {

struct LaunchEntry {
  QMetaObject::Connection destroyed;
};

// Navigator -> its running launch. The entry goes when the launch ends or the
// navigator is destroyed (the map never keeps a navigator alive).
std::map<const QObject*, std::shared_ptr<LaunchEntry>>& launches() {
  static std::map<const QObject*, std::shared_ptr<LaunchEntry>> map;
  return map;
}

void forget(const QObject* navigator, const std::shared_ptr<LaunchEntry>& entry) {
  auto& map = launches();
  const auto it = map.find(navigator);
  // A new navigator may get the address of a destroyed one, so an old launch that ends late must
  // not remove the newer entry.
  if (it == map.end() || it->second != entry) return;
  QObject::disconnect(entry->destroyed);
  map.erase(it);
}

}  // namespace

bool assetFormLaunchRunning(const QObject* navigator) { return launches().contains(navigator); }

QCoro::Task<void> runAssetFormLaunchSingleFlight(QObject* navigator, AssetFormLaunch launch) {
  if (navigator == nullptr || launches().contains(navigator)) co_return;
  auto entry = std::make_shared<LaunchEntry>();
  launches()[navigator] = entry;
  entry->destroyed = QObject::connect(navigator, &QObject::destroyed, [navigator, weak = std::weak_ptr(entry)] {
    if (auto held = weak.lock()) forget(navigator, held);
  });
  // The failure waits here until forget has run, so a caller that catches it can launch again.
  std::exception_ptr failure;
  try {
    co_await launch();
  } catch (...) {
    failure = std::current_exception();
  }
  forget(navigator, entry);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvane
