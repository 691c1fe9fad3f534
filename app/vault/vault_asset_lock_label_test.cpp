/*
 * Runs vaultAssetLockLabel over a table of availability, language code and expected label,
 * covering the missing label, the two texts and the English fallback.
 */
#include "app/vault/vault_asset_lock_label.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(VaultAssetLockLabel, NamesWhyAnAssetCannotBeOpenedAndFallsBackToEnglish) {
  struct Case {
    VaultAssetAvailability availability;
    const char* language;
    std::optional<std::string> label;
  };
  // The fallback is tried with an unsupported code, "nl", and with an empty one; "it" shows that a
  // supported language does not fall back.
  const Case cases[] = {
      {VaultAssetAvailability::available, "en", std::nullopt},
      {VaultAssetAvailability::available, "it", std::nullopt},
      {VaultAssetAvailability::keyUnavailable, "en", "Unlock to open"},
      {VaultAssetAvailability::unreadable, "en", "Item not readable on this device"},
      {VaultAssetAvailability::keyUnavailable, "nl", "Unlock to open"},
      {VaultAssetAvailability::unreadable, "", "Item not readable on this device"},
      {VaultAssetAvailability::keyUnavailable, "it", "Sblocca per aprire"},
  };
  for (const Case& c : cases) {
    // Comparing whole optionals also tells a missing label from an empty one.
    EXPECT_EQ(vaultAssetLockLabel(c.availability, c.language), c.label)
        << memberName(c.availability) << " " << c.language;
  }
}

}  // namespace
}  // namespace zelvane
