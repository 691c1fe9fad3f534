// The root's CURRENT owner-key work end to end on virtual time: an owner key
// made by a real onboarding (the real wrap and Argon2id over the fake Key
// Authority), then the root restoring it with the password through its own
// mount, the e-mail code asked through the root's dialog when the challenge
// asks for one, and the password check that only unwraps it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/rigs/root_owner_key_rig.h"

namespace zelvane {
namespace {

using test::RootOwnerKeyRig;

constexpr char kWrongPassword[] = "correct horse battery stapler";

// The failure's type and text, "ok" for none.
std::string failureOf(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(typeid(e).name()) + " " + e.what();
  }
}

ZelvaneEmailCodeDialogController* shownDialog(testing::DialogStage& stage) {
  const auto& top = stage.navigator().top();
  return top ? qobject_cast<ZelvaneEmailCodeDialogController*>(top->controller()) : nullptr;
}

// The CURRENT restore of the root's rehydration for the rig's session, its
// Key Authority codes asked through the root's dialog for vault access.
QCoro::Task<void> rehydrate(RootOwnerKeyRig& rig, std::string password,
                            std::optional<ZelvaneSupabaseAuthSession> recoverySession = std::nullopt) {
  ZelvaneAppRootState& root = rig.root();
  RootReleaseMaterialRehydrationRequest request(root.authenticationGeneration(), *rig.initial);
  if (recoverySession) {
    request.onboardingRecoverySession = std::move(recoverySession);
    request.onboardingRecoveryHasVerifiedMfaFactor = true;
  }
  request.keyAuthorityEmailOtpResolver =
      root.keyAuthorityMount().resolveZ7EmailOtpFor(ZelvaneEmailCodeReason::vaultAccess);
  request.password = std::move(password);
  co_await root.vaultUnlock().releaseMaterialRehydration().rehydrateVaultReleaseMaterialsForProtocol(
      std::move(request));
}

TEST(RootOwnerKeyRestore, TheRightPasswordRestoresTheCommittedOwnerKeyThroughTheRootsMount) {
  struct Case {
    const char* name;
    bool emailCode;
    // The vault locked first (a paired device's unlock restores that way).
    bool vaultLocked;
    // Run with an onboarding recovery's session and no remembered one: its
    // token is the step-up token.
    bool recovery;
  };
  for (const Case& c : {Case{"no e-mail code asked", false, false, false},
                        Case{"the challenge asks for an e-mail code", true, false, false},
                        Case{"the runtime's vault locked", false, true, false},
                        Case{"an onboarding recovery's session", false, false, true}}) {
    SCOPED_TRACE(c.name);
    RootOwnerKeyRig rig;
    ASSERT_EQ(rig.onboarded, "ok") << rig.flow.h.fake.lastRefusal();
    ASSERT_TRUE(rig.committedKey.has_value());
    ASSERT_TRUE(rig.initial.has_value());
    if (!c.recovery) rig.rememberHostedSession();
    testing::DialogStage stage;
    stage.mountWithoutView();
    rig.root().setNavigator(&stage.navigator());
    rig.server->emailConfirmationRequired = c.emailCode;
    if (c.vaultLocked) {
      rig.scheduler().runTaskUntilIdle(rig.runtime->requireVaultUnlock(test::kKaOwnerId));
      ASSERT_FALSE(rig.runtime->currentSession().has_value());
    }
    ASSERT_FALSE(rig.storedCurrentKey().has_value()) << "nothing stored before the restore";
    const std::size_t leasesBefore = rig.server->factorLeaseCodes.size();

    const std::optional<ZelvaneSupabaseAuthSession> recovery =
        c.recovery ? std::optional<ZelvaneSupabaseAuthSession>(rig.recoverySession()) : std::nullopt;
    auto outcome =
        rig.start(rehydrate(rig, test::kZ7FlowPassword, recovery), [&stage] { return shownDialog(stage) != nullptr; });
    if (c.emailCode) {
      ASSERT_FALSE(outcome->done) << failureOf(outcome->error);
      ZelvaneEmailCodeDialogController* dialog = shownDialog(stage);
      ASSERT_NE(dialog, nullptr);
      dialog->confirm(" 246810 ");
      rig.driveUntil([outcome] { return outcome->done; });
      EXPECT_EQ(rig.root().keyAuthorityMount().emailOtpPromptAttempts().size(), 1u);
    } else {
      EXPECT_EQ(shownDialog(stage), nullptr);
    }
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(failureOf(outcome->error), "ok") << rig.flow.h.fake.lastRefusal();

    // The owner key the onboarding committed, stored as CURRENT generation 1.
    EXPECT_EQ(rig.storedCurrentKey(), rig.committedKey);
    // One factor lease, for the exact session, with the code the dialog took.
    ASSERT_EQ(rig.server->factorLeaseCodes.size(), leasesBefore + 1);
    EXPECT_EQ(rig.server->factorLeaseCodes.back(),
              c.emailCode ? std::optional<std::string>("246810") : std::optional<std::string>());
    EXPECT_EQ(rig.server->factorLeaseSessionTokens.back(), RootOwnerKeyRig::kBearer);
    EXPECT_EQ(rig.server->factorLeaseStepUpTokens.back(),
              std::optional<std::string>(c.recovery ? rig.recoverySession().accessToken() : rig.stepUpToken()));
    EXPECT_EQ(rig.readbackReads.size(), 2u) << "the rehydration's readback, then the mount's";
    EXPECT_EQ(rig.bridge->openCalls, 1);
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, 1);
  }
}

// The failure of the owner-key service for a wrong password, run alone into
// a store of its own over the rig's server and Key Authority.
std::string directWrongPasswordFailure(RootOwnerKeyRig& rig) {
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  const Z7OwnerKeyOrchestrationService direct(rig.server, rig.flow.callbacks, createZ7AuthorizedOwnerKeyStore(storage),
                                              rig.timeLock, rig.random);
  auto failed = rig.start(direct.restoreCurrentPackageKeys(
      {}, kWrongPassword, [] {}, "session", rig.stepUpToken(), test::kKaOwnerId));
  return failed->done ? failureOf(failed->error) : "not finished";
}

TEST(RootOwnerKeyRestore, ARestoreThatFailsStoresNothingAndItsFailurePassesUnchanged) {
  enum class Way { wrongPassword, codeCancelled, logoutDuringTheCode };
  struct Case {
    const char* name;
    Way way;
  };
  for (const Case& c :
       {Case{"a wrong password", Way::wrongPassword}, Case{"the e-mail code dialog cancelled", Way::codeCancelled},
        Case{"a logout while the e-mail code dialog is open", Way::logoutDuringTheCode}}) {
    SCOPED_TRACE(c.name);
    RootOwnerKeyRig rig;
    ASSERT_EQ(rig.onboarded, "ok") << rig.flow.h.fake.lastRefusal();
    rig.rememberHostedSession();
    testing::DialogStage stage;
    stage.mountWithoutView();
    rig.root().setNavigator(&stage.navigator());
    rig.server->emailConfirmationRequired = c.way != Way::wrongPassword;
    const std::map<std::string, std::string> entriesBefore = rig.secureBacking->entries;
    const std::size_t postsBefore = rig.flow.h.fake.posts().size();

    auto outcome = rig.start(rehydrate(rig, c.way == Way::wrongPassword ? kWrongPassword : test::kZ7FlowPassword),
                             [&stage] { return shownDialog(stage) != nullptr; });
    if (c.way != Way::wrongPassword) {
      ZelvaneEmailCodeDialogController* dialog = shownDialog(stage);
      ASSERT_NE(dialog, nullptr);
      if (c.way == Way::codeCancelled) {
        dialog->cancel();
      } else {
        rig.root().advanceAuthenticationGeneration();
        dialog->confirm("246810");
      }
      rig.driveUntil([outcome] { return outcome->done; });
    }
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_FALSE(rig.storedCurrentKey().has_value());
    EXPECT_EQ(rig.secureBacking->entries, entriesBefore) << "no byte written to the secure store";
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, 1);
    switch (c.way) {
      case Way::wrongPassword:
        // The service's own failure, type and text.
        EXPECT_EQ(failureOf(outcome->error), directWrongPasswordFailure(rig));
        break;
      case Way::codeCancelled:
        EXPECT_EQ(failureOf(outcome->error),
                  failureOf(std::make_exception_ptr(ZelvaneApiConfigurationException(kZ7LiveFactorEmailCodeRequired))));
        EXPECT_TRUE(rig.server->factorLeaseCodes.empty()) << "no authorization without a code";
        EXPECT_EQ(rig.flow.h.fake.posts().size(), postsBefore) << "nothing reached the Key Authority";
        break;
      case Way::logoutDuringTheCode:
        EXPECT_EQ(failureOf(outcome->error),
                  failureOf(std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException())));
        EXPECT_EQ(rig.flow.h.fake.posts().size(), postsBefore) << "nothing reached the Key Authority";
        break;
    }
  }
}

TEST(RootOwnerKeyRestore, ThePasswordCheckUnwrapsTheOwnerKeyAndKeepsNoCopy) {
  struct Case {
    const char* name;
    const char* password;
    // Checked for an export instead of a device revocation, the challenge
    // asking for an e-mail code.
    bool forExport;
    bool answer;
  };
  for (const Case& c :
       {Case{"the vault password", test::kZ7FlowPassword, false, true},
        Case{"another password", kWrongPassword, false, false},
        Case{"the vault password for an export, with an e-mail code", test::kZ7FlowPassword, true, true}}) {
    SCOPED_TRACE(c.name);
    RootOwnerKeyRig rig;
    ASSERT_EQ(rig.onboarded, "ok") << rig.flow.h.fake.lastRefusal();
    rig.rememberHostedSession();
    testing::DialogStage stage;
    stage.mountWithoutView();
    rig.root().setNavigator(&stage.navigator());
    rig.server->emailConfirmationRequired = c.forExport;
    rig.preferences.setBool(std::string(kVaultReleaseDebugFlagKey), true);
    const std::map<std::string, std::string> entriesBefore = rig.secureBacking->entries;

    RootVaultUnlock& unlock = rig.root().vaultUnlock();
    auto outcome = rig.start(c.forExport ? unlock.verifyVaultPasswordOnlyForExport(*rig.initial, c.password)
                                         : unlock.verifyVaultPasswordOnly(*rig.initial, c.password),
                             [&stage] { return shownDialog(stage) != nullptr; });
    if (c.forExport) {
      ZelvaneEmailCodeDialogController* dialog = shownDialog(stage);
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(rig.server->lastChallenge.has_value());
      const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(*rig.server->lastChallenge, 1);
      EXPECT_EQ(dialog->title(),
                zelvaneEmailCodeDialogTexts(ZelvaneLocale("it"), request, ZelvaneEmailCodeReason::exportVault).title);
      EXPECT_NE(dialog->title(),
                zelvaneEmailCodeDialogTexts(ZelvaneLocale("it"), request, ZelvaneEmailCodeReason::revokeDevice).title);
      dialog->confirm("135790");
      rig.driveUntil([outcome] { return outcome->done; });
      EXPECT_EQ(rig.server->factorLeaseCodes.back(), std::optional<std::string>("135790"));
    } else {
      EXPECT_EQ(shownDialog(stage), nullptr);
    }
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(failureOf(outcome->error), "ok");
    EXPECT_EQ(*outcome->value, c.answer);
    // A password that does not open the key is recorded for the developer by
    // the unwrap's own failure, without the password.
    const auto record = rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey));
    if (c.answer) {
      EXPECT_FALSE(record.has_value());
    } else {
      ASSERT_TRUE(record.has_value());
      EXPECT_NE(record->find("device-revocation-password-fallback"), std::string::npos) << *record;
      EXPECT_NE(record->find("Owner key envelope failed integrity checks."), std::string::npos) << *record;
      EXPECT_EQ(record->find(c.password), std::string::npos) << *record;
    }
    // The key was unwrapped live: one factor lease opened on one mount.
    EXPECT_EQ(rig.bridge->openCalls, 1);
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, 1);
    EXPECT_FALSE(rig.storedCurrentKey().has_value());
    EXPECT_EQ(rig.secureBacking->entries, entriesBefore) << "no byte written to the secure store";
  }
}

// The vault key unlock of the home shell: the root asks the e-mail code for
// vault access itself, restores the owner key, confirms the release
// materials in the view model and then rehydrates the packages.
TEST(RootOwnerKeyRestore, TheVaultKeyUnlockRestoresTheOwnerKeyThenConfirmsAndRehydratesThePackages) {
  RootOwnerKeyRig rig;
  ASSERT_EQ(rig.onboarded, "ok") << rig.flow.h.fake.lastRefusal();
  rig.rememberHostedSession();
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  rig.server->emailConfirmationRequired = true;

  RootServices& services = rig.root().context().services;
  ZelvaneAppState appState(rig.scheduler().clock());
  services.appState = &appState;
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = rig.mountKeys;
  dependencies.httpClient = rig.base.hostedAuth;
  dependencies.config = ZelvaneApiConfig::fromSetting("https://api.zelvane.test/");
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &rig.scheduler().clock());
  const ZelvaneApiClient apiClient(std::move(dependencies));
  services.apiClient = &apiClient;
  // The root outlives these locals: it lets go of them first, however the
  // test ends.
  struct Disconnect {
    RootServices& services;
    ~Disconnect() {
      services.rehydrateEncryptedPackages = {};
      services.apiClient = nullptr;
      services.appState = nullptr;
    }
  } disconnect{services};
  // What the package rehydration found when it ran: the release materials
  // confirmed, the session it ran for.
  std::vector<std::string> rehydrations;
  ZelvaneAppState* state = &appState;
  services.rehydrateEncryptedPackages =
      [&rehydrations, state](const ZelvaneApiClient&, std::string, std::function<void()> guard, std::string token,
                             std::string user) -> QCoro::Task<VaultPackageRehydrationResult> {
    guard();
    rehydrations.push_back(std::string(state->vaultReleaseMaterialsConfirmed() ? "confirmed " : "unconfirmed ") +
                           token + " " + user);
    co_return VaultPackageRehydrationResult{};
  };

  const std::int64_t generation = rig.root().authenticationGeneration();
  auto outcome = rig.start(rig.root().vaultUnlock().unlockVaultKeysForGeneration(generation)(test::kZ7FlowPassword),
                           [&stage] { return shownDialog(stage) != nullptr; });
  ZelvaneEmailCodeDialogController* dialog = shownDialog(stage);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(rig.server->lastChallenge.has_value());
  const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(*rig.server->lastChallenge, 1);
  EXPECT_EQ(dialog->title(),
            zelvaneEmailCodeDialogTexts(ZelvaneLocale("it"), request, ZelvaneEmailCodeReason::vaultAccess).title);
  EXPECT_FALSE(appState.vaultReleaseMaterialsConfirmed());
  dialog->confirm("112233");
  rig.driveUntil([outcome] { return outcome->done; });
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(failureOf(outcome->error), "ok") << rig.flow.h.fake.lastRefusal();

  EXPECT_EQ(rig.storedCurrentKey(), rig.committedKey);
  EXPECT_EQ(rig.server->factorLeaseCodes.back(), std::optional<std::string>("112233"));
  EXPECT_TRUE(appState.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(rehydrations,
            (std::vector<std::string>{std::string("confirmed ") + RootOwnerKeyRig::kBearer + " " + test::kKaOwnerId}));
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
}

}  // namespace
}  // namespace zelvane
