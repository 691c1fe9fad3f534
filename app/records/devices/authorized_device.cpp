/*
 * Returns an altered copy of a device record, where a present but empty name still replaces the
 * old one.
 */
#include "app/records/devices/authorized_device.h"

namespace zelvane {

AuthorizedDevice AuthorizedDevice::copyWith(const AuthorizedDeviceChanges& changes) const {
  AuthorizedDevice copy = *this;
  if (changes.name) copy.name = *changes.name;
  if (changes.status) copy.status = *changes.status;
  return copy;
}

}  // namespace zelvane
