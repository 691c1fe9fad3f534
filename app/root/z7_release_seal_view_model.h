// What the release-seal coordinator reads and writes of the account's view
// model: the two vault-change counters, the offline flag, the last release
// seal and the notification after every change. ZelvaneAppState implements it.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/records/zelvane_z7_release_seal.h"

namespace zelvane {

class Z7ReleaseSealViewModel {
 public:
  virtual ~Z7ReleaseSealViewModel() = default;

  // Raised by one at every change of the owner's vault.
  virtual std::int64_t ownerVaultChangeCount() const = 0;
  // Raised by one at every change the owner made himself or herself.
  virtual std::int64_t ownerInitiatedVaultChangeCount() const = 0;
  virtual bool isOffline() const = 0;
  virtual std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const = 0;
  // Stores the seal; listeners are told only when it differs from the stored one.
  virtual void setReleaseSeal(const ZelvaneZ7ReleaseSeal& seal) = 0;

  // Runs `listener` synchronously after every notifying change, once the new
  // values are in place, until the connection is disconnected or `context`
  // is destroyed.
  virtual QMetaObject::Connection connectChanged(QObject* context, std::function<void()> listener) = 0;
};

}  // namespace zelvane
