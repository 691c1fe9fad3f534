/*
 * Runs copyWith over the four combinations of given and absent changes and compares whole records,
 * so a stray change to another member fails as well.
 */
#include "app/records/devices/authorized_device.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

AuthorizedDevice laptop() {
  return AuthorizedDevice{
      .id = "3f0c9b7e-4b1a-4c55-9d7e-0a1b2c3d4e5f",
      .name = "Laptop",
      .platformLabel = "Windows app",
      .activityLabel = "Synced today",
      .role = AuthorizedDeviceRole::primary,
      .status = AuthorizedDeviceStatus::active,
      .isCurrent = true,
  };
}

TEST(AuthorizedDeviceTest, CopyWithReplacesNameStatusOrBoth) {
  const AuthorizedDevice device = laptop();
  struct Case {
    const char* name;
    AuthorizedDeviceChanges changes;
    std::string expectedName;
    AuthorizedDeviceStatus expectedStatus;
  };
  const Case cases[] = {
      {"nothing", {}, "Laptop", AuthorizedDeviceStatus::active},
      {"only status keeps the name",
       {.status = AuthorizedDeviceStatus::revoked},
       "Laptop",
       AuthorizedDeviceStatus::revoked},
      {"only name keeps the status", {.name = "Work laptop"}, "Work laptop", AuthorizedDeviceStatus::active},
      {"both", {.name = "Old", .status = AuthorizedDeviceStatus::revoked}, "Old", AuthorizedDeviceStatus::revoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the source means id, labels, role and isCurrent are expected back untouched.
    AuthorizedDevice expected = device;
    expected.name = c.expectedName;
    expected.status = c.expectedStatus;
    EXPECT_EQ(device.copyWith(c.changes), expected);
  }
  // copyWith is const and works on a copy, so after four calls the source still equals a fresh
  // laptop().
  EXPECT_EQ(device, laptop());
}

}  // namespace
}  // namespace zelvane
