// The newcomer run: zelvane-local-services as a child process on ports of
// its own, and the composition root with its root view built as the program
// builds them (offscreen, a real scheduler and the system clock, real HTTP
// clients to the child's addresses, in-memory secure store and preferences,
// the test build's session source: the window admission answered as the app
// rig answers it). The screens' controllers are driven in order, as a person
// would drive them: the welcome page, sign-up with the e-mail code the child
// printed, the vault's first set-up, the identity verification the child
// marks by itself, two assets saved from the Vault destination (the second
// one's upload refused once by the child, as a test scripts it on the
// child's standard input, and sent again with the vault screen's Retry),
// and a check-in from the home shell's Heartbeat screen that
// refuses a wrong password in its dialog and takes the owner from the first
// set-up's release generation G to G + 1 with the right one; then a sign-out,
// a sign-in again on the same installation and a check-in to G + 2; then the
// program starts again over the same stores, and the stored session brings
// the home shell back (the time from its start to that decided screen is
// printed). A screenshot of each screen goes into the build folder.
//
// The Key Authority client of this build takes https endpoints only, so the
// root is given the fake's https origin and its HTTP clients carry requests
// for that origin to the child's Key Authority port over plain HTTP.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/packages/encrypted_package_page.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/beneficiaries/people/beneficiaries_tab.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/design/effects/zds_particles.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_controller.h"
#include "app/key_authority/native/z7_native_key_authority_recipient.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/dialogs/file_save_dialog_fake.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/platform/url_launcher_fake.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/routes/route_builder.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_app_state.h"
#include "app/root/zelvane_root_view.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"
#include "app/signin/pre_auth/zelvane_pre_auth_pages.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/zelvane_auth_screen_controller.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault/attachment/document_attachment_picker.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault/screen/vault_notices.h"
#include "app/vault/screen_page/vault_screen_page.h"
#include "app/vault_crypto/vault_text.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/local_services_process.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/rigs/root_view_window.h"
#include "tests/support/test_scene_graph.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

constexpr char kBeneficiaryMessage[] = "Take care of the garden.";

using namespace std::chrono_literals;
using test::LocalServicesLine;
using test::LocalServicesProcess;

constexpr std::uint16_t kFirstPort = 27400;
constexpr char kEmail[] = "newcomer@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

class NewcomerRun final : public test::LocalServicesAppRun {
 public:
  NewcomerRun() : LocalServicesAppRun(kFirstPort) {}
};

// The asset references of the packages the app server holds for the user.
QCoro::Task<std::vector<std::string>> serverAssetRefs(const ZelvaneApiClient& client, std::string token,
                                                      std::string userId) {
  std::vector<std::string> refs;
  QCoro::AsyncGenerator<EncryptedPackagePage> pages = client.listEncryptedPackages(token, userId);
  for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
    for (const EncryptedPackageReceipt& receipt : (*it).items) {
      if (receipt.assetRef) refs.push_back(*receipt.assetRef);
    }
  }
  co_return refs;
}

// A new asset saved through the asset form's controller as the vault
// screen's form saves it: encrypted on the device under its own package key,
// queued and flushed.
AssetFormSubmitResult saveThroughTheForm(NewcomerRun& run, VaultCatalogCategory category,
                                         VaultAssetDraftPayload payload) {
  ZelvaneAppRootState& root = run.app().rootState();
  const HomeShellInputs shellInputs = homeShellInputsOf(root, ZelvaneDialogContext{});
  AssetFormController form(assetFormInputsOf(root, shellInputs, VaultPackageWriteProtocol::z7));
  return runToCompletion(form.submit(category, std::move(payload)), 60s);
}

// The asset references of the packages the app server holds for the
// signed-in user, as the root's client lists them; none without a session.
std::optional<std::vector<std::string>> heldAssetRefs(NewcomerRun& run) {
  const HomeShellInputs shellInputs = homeShellInputsOf(run.app().rootState(), ZelvaneDialogContext{});
  const std::optional<ZelvaneRuntimeSession> session =
      runToCompletion(shellInputs.ensureDeviceBoundSessionForUserAction(), 20s);
  if (!session) return std::nullopt;
  return runToCompletion(serverAssetRefs(*shellInputs.apiClient, session->sessionToken(), session->userId()), 20s);
}

// The vault screen's notice of that key, or none.
std::optional<VaultNotice> vaultNotice(const VaultScreenPage& page, const QString& key) {
  for (const VaultNotice& notice : page.screen().noticeList()) {
    if (notice.key == key) return notice;
  }
  return std::nullopt;
}

// Whether the Heartbeat hero's particle mark circles its ring (in window
// coordinates, to a pixel): the mark never lies over the texts beside it.
::testing::AssertionResult markCirclesTheRing(QQuickItem* hero, QQuickItem* ring) {
  if (hero == nullptr || ring == nullptr) return ::testing::AssertionFailure() << "no ring hero shown";
  auto* particles = qobject_cast<ZdsParticles*>(testing::findQuickItem(hero, QStringLiteral("particles")));
  if (particles == nullptr || !particles->field().markRect) return ::testing::AssertionFailure() << "no mark";
  const QPointF mark = particles->mapRectToScene(*particles->field().markRect).center();
  const QPointF centre = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height())).center();
  if (std::abs(mark.x() - centre.x()) > 1 || std::abs(mark.y() - centre.y()) > 1)
    return ::testing::AssertionFailure() << "mark at " << mark.x() << "," << mark.y() << ", ring at " << centre.x()
                                         << "," << centre.y();
  return ::testing::AssertionSuccess();
}

TEST(LocalServicesNewcomerTest, ANewcomerSignsUpGetsVerifiedChecksInSignsOutAndBackInAndChecksInAgain) {
  NewcomerRun run;
  ASSERT_TRUE(run.open());

  // 1. The welcome page, then "create account": the sign-up screen.
  ASSERT_TRUE(run.until([&] { return run.screenName() == "preAuthWelcome" && !run.loading(); }))
      << run.screenName().toStdString();
  run.grab("newcomer_1_welcome.png");
  ZelvanePreAuthPage* welcome = run.screen<ZelvanePreAuthPage>();
  ASSERT_NE(welcome, nullptr);
  welcome->primary();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "preAuthTrust"; })) << run.screenName().toStdString();
  run.grab("newcomer_2_trust.png");
  run.screen<ZelvanePreAuthPage>()->primary();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "auth"; })) << run.screenName().toStdString();
  ZelvaneAuthScreenController* auth = run.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr);
  EXPECT_FALSE(auth->signInMode());
  run.grab("newcomer_3_sign_up.png");

  const std::size_t before = run.services().lines().size();
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  // The device registration asks for the e-mail code the child printed.
  ASSERT_TRUE(run.until([&] { return run.dialog<ZelvaneEmailCodeDialogController>() != nullptr; }, 30s))
      << run.screenName().toStdString() << "\n"
      << run.printed();
  const std::optional<LocalServicesLine> code = run.services().waitForLine(
      [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
  ASSERT_TRUE(code) << run.printed();
  run.grab("newcomer_4_email_code.png");
  run.dialog<ZelvaneEmailCodeDialogController>()->confirm(QString::fromStdString(code->code));

  // 2. The vault's first set-up runs on from the sign-up: the owner key at
  // generation 1 at the Key Authority, and the screen says the sign-in is complete.
  // The route leaves the sign-in screen once the account is signed in.
  ASSERT_TRUE(run.until(
      [&] {
        ZelvaneAuthScreenController* signingIn = run.screen<ZelvaneAuthScreenController>();
        return signingIn == nullptr || !signingIn->busy();
      },
      60s))
      << run.printed();
  const std::string userId = code->subject;
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text == "owner key of user " + userId + " at generation 1"; },
      before))
      << run.printed();
  EXPECT_TRUE(run.printed().find("vault set-up:") == std::string::npos) << run.printed();
  run.grab("newcomer_5_vault_set_up.png");
  EXPECT_EQ(run.popupsShown(), 0);

  // Signed in, the sign-up route decides again: the account's next screen,
  // without a navigation.
  EXPECT_EQ(run.routeNames(), "/register(onboarding row 15) ");
  // 3. The identity-verification onboarding: start it, the child marks the
  // user verified after 5 s and the screen's polling sees it.
  ASSERT_TRUE(run.until([&] { return run.screenName() == "onboarding" && !run.loading(); }, 30s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("newcomer_6_identity_verification.png");
  ZelvaneKycOnboardingScreen* onboarding = run.screen<ZelvaneKycOnboardingScreen>();
  ASSERT_NE(onboarding, nullptr);
  const std::size_t beforeVerification = run.services().lines().size();
  onboarding->primary();
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text.rfind("identity verification started for user " + userId, 0) == 0;
      },
      beforeVerification, 20s))
      << run.printed();
  run.grab("newcomer_7_identity_verification_started.png");
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.kind == LocalServicesLine::Kind::identityVerification && line.subject == userId;
      },
      beforeVerification, 20s))
      << run.printed();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 60s)) << run.routeNames() << "\n"
                                                                               << run.printed();

  // 4. The home shell: Heartbeat, a check-in from generation G to G + 1.
  run.grab("newcomer_8_home.png");

  // A first asset with a 1 MiB document, saved through the asset form's
  // controller as the vault screen's form saves it: read from its file,
  // encrypted on the device under its own package key, queued and flushed;
  // the app server then holds a package for the new asset's reference.
  std::string firstAssetRef;
  {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("passport.pdf")).toStdString();
    {
      Bytes content(1024 * 1024);
      for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131 + 7);
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    VaultAssetDraftPayload payload;
    payload.title = "Passport";
    payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("YA1234567"));
    payload.notesValue = std::make_shared<SensitiveBytes>(bytesView("In the blue folder."));
    payload.attachment = runToCompletion(readDocumentAttachmentFile(path, "passport.pdf"), 20s);
    const AssetFormSubmitResult saved = saveThroughTheForm(run, VaultCatalogCategory::documents, std::move(payload));
    ASSERT_TRUE(saved.submission.has_value()) << saved.message.value_or(QString()).toStdString() << "\n"
                                              << run.printed();
    EXPECT_FALSE(saved.submission->pendingUploadMessage.has_value());
    ASSERT_TRUE(saved.submission->asset.assetRef.has_value());
    EXPECT_EQ(saved.submission->asset.attachmentSizeBytes, 1024 * 1024);
    firstAssetRef = *saved.submission->asset.assetRef;
    const std::optional<std::vector<std::string>> held = heldAssetRefs(run);
    ASSERT_TRUE(held.has_value());
    EXPECT_NE(std::find(held->begin(), held->end(), firstAssetRef), held->end()) << firstAssetRef;
    // As the form's opener does: the saved asset joins the view model.
    run.app().appState().addVaultAsset(saved.submission->asset);
  }
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  // The Vault destination is the vault screen, listing the saved asset.
  shell->selectDestination(kHomeShellVaultIndex);
  auto* vaultPage = qobject_cast<VaultScreenPage*>(shell->pageController(kHomeShellVaultIndex));
  ASSERT_NE(vaultPage, nullptr);
  ASSERT_TRUE(run.until([&] { return !vaultPage->presentation().tableRows().isEmpty(); }, 20s));
  const QVariantList listed = vaultPage->presentation().tableRows();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Passport"));
  run.grab("newcomer_8_vault.png");

  // A second asset whose package store the app server refuses once (422,
  // a permanent rejection): the form says the server rejected the upload, the
  // server holds no package for it, the operation stays parked in the outbox
  // and the vault screen shows the rejected change with its Retry. Retry
  // sends it again and flushes: the server holds it, nothing is parked and
  // the notice is gone.
  ASSERT_TRUE(run.services().command("fail-next package-store 1 422 invalid_request")) << run.printed();
  {
    VaultAssetDraftPayload payload;
    payload.title = "Mail account";
    payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("Blue-Harbour-Lantern-3"));
    const AssetFormSubmitResult rejected =
        saveThroughTheForm(run, VaultCatalogCategory::passwordsAndAccess, std::move(payload));
    EXPECT_FALSE(rejected.submission.has_value());
    EXPECT_EQ(rejected.message.value_or(QString()).toStdString(),
              "Caricamento rifiutato dal server: puoi riprovare o scartarlo dalla schermata Cassaforte.");
  }
  const QString parkedKey = QStringLiteral("vault-notice-parked-operations");
  EXPECT_EQ(run.app().appState().parkedSyncOperationCount(), 1);
  EXPECT_EQ(heldAssetRefs(run), std::optional(std::vector<std::string>{firstAssetRef}));
  ASSERT_TRUE(run.until([&] { return vaultNotice(*vaultPage, parkedKey).has_value(); }, 10s));
  const VaultNotice parked = *vaultNotice(*vaultPage, parkedKey);
  EXPECT_EQ(parked.tone, VaultNoticeTone::critical);
  EXPECT_EQ(parked.text.toStdString(), "1 modifica rifiutata dal server.");
  ASSERT_EQ(parked.actions.size(), 2u);
  EXPECT_EQ(parked.actions[0].action, VaultNoticeActionKind::retryParked);
  EXPECT_EQ(parked.actions[0].label.toStdString(), "Riprova");
  EXPECT_TRUE(parked.actions[0].enabled);
  run.grab("newcomer_8b_vault_rejected.png");
  vaultPage->screen().runNoticeAction(QStringLiteral("retryParked"));
  ASSERT_TRUE(run.until(
      [&] {
        return !vaultPage->screen().outboxBusy() && run.app().appState().parkedSyncOperationCount() == 0 &&
               !vaultNotice(*vaultPage, parkedKey).has_value();
      },
      30s))
      << run.app().appState().parkedSyncOperationCount() << "\n"
      << run.printed();
  const std::optional<std::vector<std::string>> retried = heldAssetRefs(run);
  ASSERT_TRUE(retried.has_value());
  ASSERT_EQ(retried->size(), 2u);
  EXPECT_NE(std::find(retried->begin(), retried->end(), firstAssetRef), retried->end());
  run.grab("newcomer_8c_vault_retried.png");

  // The decrypted export of both assets, through the shell's export step
  // after its password (the save dialog answers a temporary path): the
  // archive is written there, read back, and unzip finds it sound.
  {
    QTemporaryDir exportFolder;
    ASSERT_TRUE(exportFolder.isValid());
    const std::string exportPath = exportFolder.filePath(QStringLiteral("vault.zip")).toStdString();
    run.saveDialog().answers.push_back(exportPath);
    const HomeShellInputs shellInputs = homeShellInputsOf(run.app().rootState(), ZelvaneDialogContext{});
    const std::optional<ZelvaneRuntimeSession> session =
        runToCompletion(shellInputs.ensureDeviceBoundSessionForUserAction(), 20s);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(runToCompletion(shellInputs.verifyVaultPasswordOnlyForExport(*session, kPassword), 30s));
    double progress = 0;
    const std::optional<VaultExportArtifact> artifact =
        runToCompletion(shellInputs.saveVaultExport(*session, [&progress](double share) { progress = share; }), 60s);
    ASSERT_TRUE(artifact.has_value()) << run.printed();
    EXPECT_EQ(artifact->path, exportPath);
    EXPECT_EQ(artifact->fileName, "vault.zip");
    EXPECT_EQ(artifact->exportedCount, 2);
    EXPECT_EQ(artifact->skippedCount + artifact->lockedCount + artifact->unreadableCount, 0);
    EXPECT_EQ(progress, 1.0);
    ASSERT_EQ(run.saveDialog().suggestedNames.size(), 1u);
    EXPECT_TRUE(run.saveDialog().suggestedNames[0].starts_with("zelvane-vault-")) << run.saveDialog().suggestedNames[0];
    const std::string test = "unzip -tq '" + exportPath + "'";
    EXPECT_EQ(std::system(test.c_str()), 0) << test;
    // The manifest first, then each asset's directory.
    const std::string listing = exportFolder.filePath(QStringLiteral("listing.txt")).toStdString();
    const std::string list = "unzip -Z1 '" + exportPath + "' > '" + listing + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    std::ifstream names(listing);
    std::vector<std::string> entries;
    for (std::string line; std::getline(names, line);) entries.push_back(line);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "manifest.json");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "assets/002-passport/secret.txt"), entries.end())
        << ::testing::PrintToString(entries);
  }
  // A beneficiary with a personal message through the people tab's form: the
  // server asks for the owner-change code the child printed; the message is
  // stored as an encrypted package and the row names it.
  shell->selectDestination(kHomeShellBeneficiariesIndex);
  auto* people = qobject_cast<BeneficiariesTabController*>(shell->pageController(kHomeShellBeneficiariesIndex));
  ASSERT_NE(people, nullptr);
  people->addBeneficiary();
  ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryFormController>() != nullptr; }, 10s)) << run.routeNames();
  {
    BeneficiaryFormController* form = run.dialog<BeneficiaryFormController>();
    form->setFirstName(QStringLiteral("Anna"));
    form->setSurname(QStringLiteral("Rossi"));
    form->setRelationship(QStringLiteral("Sorella"));
    form->setEmail(QStringLiteral("anna@example.com"));
    form->next();
    form->setAssetSelected(QString::fromStdString(firstAssetRef), true);
    form->next();
    form->setShare(QString::fromStdString(firstAssetRef), 40);
    form->next();
    ASSERT_EQ(form->stepIndex(), 3) << form->allocationValidationText().toStdString();
    form->editMessage(QString::fromUtf8(kBeneficiaryMessage));
    run.grab("newcomer_8d_beneficiary_form.png");
    const std::size_t beforeAdd = run.services().lines().size();
    form->submit();
    ASSERT_TRUE(run.until([&] { return run.dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr; }, 30s))
        << run.routeNames() << "\n"
        << run.printed();
    const std::optional<LocalServicesLine> code = run.services().waitForLine(
        [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::ownerChangeCode; }, beforeAdd);
    ASSERT_TRUE(code) << run.printed();
    run.dialog<ZelvaneOwnerChangeCodeDialogController>()->confirm(QString::fromStdString(code->code));
  }
  ASSERT_TRUE(run.until(
      [&] {
        const std::vector<Beneficiary> listed = run.app().appState().beneficiaries();
        return listed.size() == 1 && !listed[0].personalMessageEncrypted.empty() &&
               run.dialog<BeneficiaryFormController>() == nullptr;
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  const Beneficiary anna = run.app().appState().beneficiaries()[0];
  EXPECT_EQ(anna.name, "Anna Rossi");
  EXPECT_TRUE(anna.hasRecoverableMessageReference()) << anna.personalMessageEncrypted;
  ASSERT_EQ(people->rows().size(), 1);
  run.grab("newcomer_8e_beneficiaries.png");

  shell->selectDestination(kHomeShellHeartbeatIndex);
  ASSERT_TRUE(run.until([&] { return shell->heartbeat() != nullptr && shell->heartbeat()->checkInEnabled(); }, 30s))
      << run.printed();
  const std::int64_t generation = run.app().appState().ownerReleaseGeneration();
  EXPECT_GE(generation, 1);
  run.grab("newcomer_9_heartbeat.png");
  // The check-in: the account password through its dialog, checked before
  // anything is sent (the owner key opens with it at the Key Authority): a
  // wrong one leaves the dialog open with its error and the generation where
  // it was; then the right one takes G to G + 1 at the Key Authority and in
  // the view model.
  const std::size_t beforeCheckIn = run.services().lines().size();
  shell->heartbeat()->recordHeartbeat();
  ASSERT_TRUE(run.until([&] { return run.dialog<OwnerAliveCheckPasswordDialogController>() != nullptr; }, 30s))
      << run.printed();
  run.grab("newcomer_10_check_in_password.png");
  EXPECT_EQ(run.popupsShown(), 1);
  run.dialog<OwnerAliveCheckPasswordDialogController>()->confirm(QStringLiteral("Wrong-Horse-Battery-9"));
  ASSERT_TRUE(run.until(
      [&] {
        OwnerAliveCheckPasswordDialogController* dialog = run.dialog<OwnerAliveCheckPasswordDialogController>();
        return dialog != nullptr && !dialog->busy() && !dialog->errorText().isEmpty();
      },
      30s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("newcomer_10b_check_in_wrong_password.png");
  EXPECT_EQ(run.popupsShown(), 1);
  EXPECT_EQ(run.app().appState().ownerReleaseGeneration(), generation);
  EXPECT_FALSE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text.rfind("release generation of user " + userId, 0) == 0; },
      beforeCheckIn, 1s))
      << run.printed();
  run.dialog<OwnerAliveCheckPasswordDialogController>()->confirm(QString::fromUtf8(kPassword));
  ASSERT_TRUE(run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation + 1; }, 60s))
      << shell->heartbeat()->feedbackText().toStdString() << "\n"
      << run.printed();
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text == "release generation of user " + userId + ": " + std::to_string(generation + 1);
      },
      beforeCheckIn))
      << run.printed();
  ASSERT_TRUE(
      run.until([&] { return shell->heartbeat()->feedbackText() == QStringLiteral("Verifica registrata."); }, 10s))
      << shell->heartbeat()->feedbackText().toStdString();
  run.grab("newcomer_11_checked_in.png");
  EXPECT_EQ(run.popupsShown(), 0);

  // 5. Sign out, then sign in again on this installation: the vault opens
  // (the owner key is unwrapped live with a factor the Key Authority seals to
  // this installation's recipient key) and a check-in takes G + 1 to G + 2.
  shell->signOut();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "auth" && !run.loading(); }, 30s)) << run.routeNames();
  run.grab("newcomer_12_signed_out.png");
  // The screen shown once the root has settled after the sign-out (it
  // decides the route again as it rebuilds).
  auth = run.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr) << run.routeNames();
  if (!auth->signInMode()) auth->selectMode(true);
  const std::size_t beforeSignIn = run.services().lines().size();
  auth = run.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr) << run.routeNames();
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  ASSERT_TRUE(run.until(
      [&] {
        if (auto* code = run.dialog<ZelvaneEmailCodeDialogController>()) {
          const std::optional<LocalServicesLine> sent = run.services().waitForLine(
              [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; },
              beforeSignIn, 1s);
          if (sent) code->confirm(QString::fromStdString(sent->code));
        }
        return run.screenName() == "homeShell" && !run.loading();
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("newcomer_13_signed_in_again.png");
  shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->selectDestination(kHomeShellHeartbeatIndex);
  ASSERT_TRUE(run.until([&] { return shell->heartbeat() != nullptr && shell->heartbeat()->checkInEnabled(); }, 30s))
      << run.printed();
  ASSERT_EQ(run.app().appState().ownerReleaseGeneration(), generation + 1);
  const std::size_t beforeSecondCheckIn = run.services().lines().size();
  shell->heartbeat()->recordHeartbeat();
  ASSERT_TRUE(run.until([&] { return run.dialog<OwnerAliveCheckPasswordDialogController>() != nullptr; }, 30s))
      << run.printed();
  run.dialog<OwnerAliveCheckPasswordDialogController>()->confirm(QString::fromUtf8(kPassword));
  ASSERT_TRUE(run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation + 2; }, 60s))
      << shell->heartbeat()->feedbackText().toStdString() << "\n"
      << run.printed();
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text == "release generation of user " + userId + ": " + std::to_string(generation + 2);
      },
      beforeSecondCheckIn))
      << run.printed();
  EXPECT_TRUE(run.printed().find("unknown_recipient") == std::string::npos) << run.printed();
  // The mark's particles travel from the compact card's slot to the ring for
  // about a second.
  run.turn(1500ms);
  const QImage italian = run.grab("newcomer_14_checked_in_again.png");
  EXPECT_TRUE(markCirclesTheRing(run.shownItem("heartbeat-hero-card"), run.shownItem("heartbeat-ring")));

  // The account's own screens in Arabic: the shell is mirrored, its sidebar
  // (the blank band below its destinations) moves to the window's right edge,
  // on Home and on Heartbeat.
  // Between the sidebar's last destination and its sync status.
  const int band = 470;
  const QColor sidebar = italian.pixelColor(100, band);
  ASSERT_FALSE(testing::nearColour(italian.pixelColor(italian.width() - 100, band), sidebar, 3));
  shell->chooseLocale(QStringLiteral("ar"));
  ASSERT_TRUE(run.until([&] { return run.view().rightToLeft(); }, 10s));
  for (const auto& [destination, file] : {std::pair{kHomeShellHomeIndex, "newcomer_14b_home_arabic.png"},
                                          std::pair{kHomeShellHeartbeatIndex, "newcomer_14c_heartbeat_arabic.png"}}) {
    shell = run.screen<HomeShellController>();
    ASSERT_NE(shell, nullptr);
    shell->selectDestination(destination);
    run.turn(1500ms);
    const QImage arabic = run.grab(file);
    EXPECT_TRUE(testing::nearColour(arabic.pixelColor(arabic.width() - 100, band), sidebar, 3)) << file;
    EXPECT_FALSE(testing::nearColour(arabic.pixelColor(100, band), sidebar, 3)) << file;
    if (destination == kHomeShellHeartbeatIndex) {
      EXPECT_TRUE(markCirclesTheRing(run.shownItem("heartbeat-hero-card"), run.shownItem("heartbeat-ring")));
    }
  }
  shell->chooseLocale(QStringLiteral("it"));
  ASSERT_TRUE(run.until([&] { return !run.view().rightToLeft(); }, 10s));

  // 6. The program starts again on the same device: the stored session
  // restores the account, and the first screen it decides is the account's.
  run.close();
  ASSERT_TRUE(run.open());
  ASSERT_TRUE(run.until([&] { return run.decidedAfter().has_value(); }, 30s)) << run.routeNames();
  run.grab("newcomer_15_restarted.png");
  EXPECT_EQ(run.view().decidedScreen().toStdString(), "homeShell") << run.routeNames();
  std::printf("stored-session start to decided screen: %lld ms\n", static_cast<long long>(run.decidedAfter()->count()));

  // The new root reads the beneficiary back from the server with its message
  // reference, and the message opens from the server's package.
  ASSERT_TRUE(run.until([&] { return run.app().appState().beneficiaries().size() == 1; }, 30s)) << run.printed();
  const Beneficiary readBack = run.app().appState().beneficiaries()[0];
  EXPECT_EQ(readBack.beneficiaryId, anna.beneficiaryId);
  EXPECT_EQ(readBack.personalMessageEncrypted, anna.personalMessageEncrypted);
  const HomeShellInputs again = homeShellInputsOf(run.app().rootState(), ZelvaneDialogContext{});
  const LoadedBeneficiaryMessage loaded = runToCompletion(again.beneficiaryMessageActions.load(readBack), 30s);
  EXPECT_EQ(loaded.text, std::optional<std::string>(kBeneficiaryMessage));
  EXPECT_FALSE(loaded.unavailable());

  // An edit of the message keeps its id and raises its revision; the removal
  // of the message answers an empty reference.
  const Beneficiary edited =
      runToCompletion(again.beneficiaryMessageActions.save(readBack, "Water the roses.", loaded), 60s);
  EXPECT_NE(edited.personalMessageEncrypted, readBack.personalMessageEncrypted);
  const LoadedBeneficiaryMessage second = runToCompletion(again.beneficiaryMessageActions.load(edited), 30s);
  EXPECT_EQ(second.text, std::optional<std::string>("Water the roses."));
  ASSERT_TRUE(second.identity && loaded.identity);
  EXPECT_EQ(second.identity->messageId(), loaded.identity->messageId());
  EXPECT_EQ(second.identity->revision(), loaded.identity->revision() + 1);
  const Beneficiary cleared = runToCompletion(again.beneficiaryMessageActions.save(edited, "", second), 60s);
  EXPECT_EQ(cleared.personalMessageEncrypted, "");
}

}  // namespace
}  // namespace zelvane
