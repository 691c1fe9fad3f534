/*
 * Runs the two release-material questions to completion over a real key store on in-memory
 * backings. One test walks a table of account states, the other checks that a stored key answers
 * only for its own user.
 */
#include "app/root/session/hydration/root_release_materials.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "user-a";

// A key store with all it stands on. The members are built in the order written, and storage and
// keys refer to those above them, so the order must stay.
struct Keys {
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  SecureVaultKeyStore keys{storage, preferences, random};

  void storeLegacyKey(const std::string& user) {
    runToCompletion(keys.writePackageKey(keys.generateVaultLocalPackageKey(), user));
  }
};

TEST(RootReleaseMaterials, TheAccountStateDecidesAndOnlyPreCutoverAsksForTheLegacyKey) {
  // The rows for the blocked states set both the flag and the stored key, so a false answer there
  // can only come from the state; the current row sets neither, for the opposite reason.
  struct Case {
    std::string name;
    ZelvaneZ7AccountState state;
    bool legacyReleaseMaterial;
    bool legacyKeyStored;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"current", ZelvaneZ7AccountState::current, false, false, true},
      {"pre-cutover with material and key", ZelvaneZ7AccountState::preCutover, true, true, true},
      {"pre-cutover without the material flag", ZelvaneZ7AccountState::preCutover, false, true, false},
      {"pre-cutover without a stored key", ZelvaneZ7AccountState::preCutover, true, false, false},
      {"onboarding required", ZelvaneZ7AccountState::onboardingRequired, true, true, false},
      {"legacy cutover required", ZelvaneZ7AccountState::legacyCutoverRequired, true, true, false},
      {"operation pending", ZelvaneZ7AccountState::operationPending, true, true, false},
      {"safety hold", ZelvaneZ7AccountState::safetyHold, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each row, so a key stored for one row cannot answer for the next.
    Keys keys;
    if (c.legacyKeyStored) keys.storeLegacyKey(kUser);
    ZelvaneZ7RuntimeReadback readback;
    readback.accountState = c.state;
    readback.legacyReleaseMaterialPresent = c.legacyReleaseMaterial;
    EXPECT_EQ(runToCompletion(localReleaseMaterialsUsable(readback, keys.keys, kUser)), c.usable);
  }
}

TEST(RootReleaseMaterials, TheLegacyKeyIsThatOfTheUser) {
  Keys keys;
  // Only another user has a key, so a lookup that ignored the id would wrongly return true for
  // user-a.
  keys.storeLegacyKey("user-b");
  EXPECT_FALSE(runToCompletion(hasLegacyPackageKey(keys.keys, kUser)));
  EXPECT_TRUE(runToCompletion(hasLegacyPackageKey(keys.keys, "user-b")));
  // Reading leaves the stored key in place.
  EXPECT_TRUE(runToCompletion(hasLegacyPackageKey(keys.keys, "user-b")));
}

}  // namespace
}  // namespace zelvane
