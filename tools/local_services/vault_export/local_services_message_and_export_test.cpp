// A beneficiary's personal message and the decrypted vault export through
// the real program: a sign-up through the screens to the home shell, three
// assets saved through the asset form's controller (the first one
// unassigned, the other two for the beneficiary, the last a document with an
// attachment), a beneficiary with an allocation and a personal message
// through the people tab's form, typed and pressed as the owner does (the
// owner-change code the child printed typed into its dialog), then
// - the package preview, opened from the detail page, names her assigned
//   item by its title;
// - the beneficiary's edit form, opened from the people tab's detail page in
//   the same session, reads the message back from the server's package; a
//   new relationship and message are saved and the new message read back
//   from the server; the beneficiary is then deleted after its question;
// - the message is read back also when a token rotation for an activity of
//   the owner is installed while the read runs;
// - the export, from the vault screen's button after its password dialog,
//   holds three assets and one message, the finished notice counts them by
//   kind, and the archive is checked entry by entry: exactly the files the
//   manifest names, every asset.json with the status and the beneficiary the
//   vault screen shows, every secret, note and attachment as saved, and the
//   message with its digest.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/beneficiaries/people/beneficiary_detail_page.h"
#include "app/beneficiaries/preview/beneficiary_preview_controller.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/json.h"
#include "app/design/components/zds_snack_bar.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kMessage[] = "The keys are in the garden shed.";
constexpr char kEditedMessage[] = "The keys are with Marco now.";
constexpr char kBeneficiaryName[] = "Anna Rossi";
constexpr char kAttachmentName[] = "seed-phrase.pdf";

// The attachment's content: 64 KiB of a pattern.
std::string attachmentContent() {
  std::string content(64 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
  return content;
}

// A new asset saved through the asset form's controller as the vault
// screen's form saves it, for the beneficiary of that id (or unassigned),
// and added to the view model as the form's opener adds it.
::testing::AssertionResult saveAsset(test::LocalServicesAppRun& run, const std::string& title,
                                     const std::string& beneficiaryValue, std::string& assetRef,
                                     const std::string& attachmentPath = {}) {
  ZelvaneAppRootState& root = run.app().rootState();
  const HomeShellInputs shellInputs = homeShellInputsOf(root, ZelvaneDialogContext{});
  AssetFormController form(assetFormInputsOf(root, shellInputs, VaultPackageWriteProtocol::z7));
  VaultAssetDraftPayload payload;
  payload.title = title;
  payload.beneficiaryValue = beneficiaryValue;
  payload.secretValue = std::make_shared<SensitiveBytes>(bytesView("secret of " + title));
  payload.notesValue = std::make_shared<SensitiveBytes>(bytesView("notes of " + title));
  // A document takes an attachment, read from its file as the form reads it.
  VaultCatalogCategory category = VaultCatalogCategory::passwordsAndAccess;
  if (!attachmentPath.empty()) {
    category = VaultCatalogCategory::documents;
    payload.attachment = runToCompletion(readDocumentAttachmentFile(attachmentPath, kAttachmentName), 20s);
  }
  const AssetFormSubmitResult saved = runToCompletion(form.submit(category, std::move(payload)), 60s);
  if (!saved.submission || !saved.submission->asset.assetRef) {
    return ::testing::AssertionFailure() << title << ": " << saved.message.value_or(QString()).toStdString() << "\n"
                                         << run.printed();
  }
  run.app().appState().addVaultAsset(saved.submission->asset);
  assetRef = *saved.submission->asset.assetRef;
  return ::testing::AssertionSuccess();
}

// The vault as the person of the fault had it: "Bank login" unassigned, a
// beneficiary with "Bank login" and a personal message through the people
// tab's form, then "Mail account" and "Crypto wallet" saved for that
// beneficiary.
::testing::AssertionResult fillVault(test::LocalServicesAppRun& run) {
  std::string first;
  if (::testing::AssertionResult saved = saveAsset(run, "Bank login", kVaultUnassignedBeneficiaryValue, first);
      !saved) {
    return saved;
  }
  HomeShellController* shell = run.screen<HomeShellController>();
  if (shell == nullptr) return ::testing::AssertionFailure() << "no home shell: " << run.routeNames();
  shell->selectDestination(kHomeShellBeneficiariesIndex);
  auto* people = qobject_cast<BeneficiariesTabController*>(shell->pageController(kHomeShellBeneficiariesIndex));
  if (people == nullptr) return ::testing::AssertionFailure() << "no people tab";
  if (::testing::AssertionResult pressed = run.press("people-add-beneficiary"); !pressed) return pressed;
  if (!run.until([&] { return run.dialog<BeneficiaryFormController>() != nullptr; }, 10s)) {
    return ::testing::AssertionFailure() << "no beneficiary form: " << run.routeNames();
  }
  BeneficiaryFormController* form = run.dialog<BeneficiaryFormController>();
  for (const auto& [field, text] :
       {std::pair{"beneficiary-form-first-name", "Anna"}, std::pair{"beneficiary-form-surname", "Rossi"},
        std::pair{"beneficiary-form-relationship", "Sister"},
        std::pair{"beneficiary-form-email", "anna@example.com"}}) {
    if (::testing::AssertionResult typed = run.type(field, QString::fromUtf8(text)); !typed) return typed;
  }
  if (::testing::AssertionResult pressed = run.press("beneficiary-form-next"); !pressed) return pressed;
  if (::testing::AssertionResult pressed = run.press("beneficiary-form-asset-check"); !pressed) return pressed;
  if (::testing::AssertionResult pressed = run.press("beneficiary-form-next"); !pressed) return pressed;
  form->setShare(QString::fromStdString(first), 100);
  if (::testing::AssertionResult pressed = run.press("beneficiary-form-next"); !pressed) return pressed;
  if (form->stepIndex() != 3) return ::testing::AssertionFailure() << form->allocationValidationText().toStdString();
  if (::testing::AssertionResult typed = run.type("beneficiary-form-message", QString::fromUtf8(kMessage)); !typed) {
    return typed;
  }
  const std::size_t before = run.services().lines().size();
  if (::testing::AssertionResult pressed = run.press("beneficiary-form-next"); !pressed) return pressed;
  if (::testing::AssertionResult answered = run.answerOwnerChangeCode(before); !answered) return answered;
  const bool added = run.until(
      [&] {
        const std::vector<Beneficiary> listed = run.app().appState().beneficiaries();
        return listed.size() == 1 && !listed[0].personalMessageEncrypted.empty() &&
               run.dialog<BeneficiaryFormController>() == nullptr;
      },
      60s);
  if (!added) return ::testing::AssertionFailure() << "no beneficiary with a message\n" << run.printed();
  const std::string annaId = run.app().appState().beneficiaries()[0].beneficiaryId.value_or("");
  std::string ref;
  if (::testing::AssertionResult saved = saveAsset(run, "Mail account", annaId, ref); !saved) return saved;
  QTemporaryDir folder;
  const std::string attachment = folder.filePath(QString::fromUtf8(kAttachmentName)).toStdString();
  const std::string content = attachmentContent();
  std::ofstream(attachment, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  if (::testing::AssertionResult saved = saveAsset(run, "Crypto wallet", annaId, ref, attachment); !saved) {
    return saved;
  }
  return ::testing::AssertionSuccess();
}

// The program opened, signed up to the home shell and the vault filled; the
// home shell, or null (the failure recorded).
HomeShellController* signUpAndFillVault(test::LocalServicesAppRun& run, const std::string& email) {
  if (::testing::AssertionResult opened = run.open(); !opened) {
    ADD_FAILURE() << opened.message();
    return nullptr;
  }
  if (run.signUpToHomeThroughTheScreens(email, kPassword, "message_and_export_0").empty()) {
    ADD_FAILURE() << "no sign-up\n" << run.printed();
    return nullptr;
  }
  if (::testing::AssertionResult filled = fillVault(run); !filled) {
    ADD_FAILURE() << filled.message();
    return nullptr;
  }
  return run.screen<HomeShellController>();
}

// The people tab's detail page of its one beneficiary, or null (the failure recorded).
BeneficiaryDetailController* openBeneficiaryDetail(test::LocalServicesAppRun& run, HomeShellController& shell) {
  auto* people = qobject_cast<BeneficiariesTabController*>(shell.pageController(kHomeShellBeneficiariesIndex));
  if (people == nullptr || !run.until([&] { return people->rows().size() == 1; }, 10s)) {
    ADD_FAILURE() << "no people tab with one beneficiary";
    return nullptr;
  }
  people->openDetail(0);
  if (!run.until([&] { return run.dialog<BeneficiaryDetailController>() != nullptr; }, 10s)) {
    ADD_FAILURE() << "no detail page: " << run.routeNames();
    return nullptr;
  }
  return run.dialog<BeneficiaryDetailController>();
}

// The output of a shell command, "" when it fails.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
  return ::pclose(pipe) == 0 ? output : std::string();
}

TEST(LocalServicesMessageAndExportTest, TheBeneficiaryIsEditedWithTheStoredMessageReadBackThenDeleted) {
  test::LocalServicesAppRun run(29160);
  HomeShellController* shell = signUpAndFillVault(run, "message-reader@example.com");
  ASSERT_NE(shell, nullptr);

  // The people tab's detail page of the beneficiary, then its edit form.
  auto* people = qobject_cast<BeneficiariesTabController*>(shell->pageController(kHomeShellBeneficiariesIndex));
  ASSERT_NE(people, nullptr);
  ASSERT_TRUE(run.until([&] { return people->rows().size() == 1; }, 10s));
  const Beneficiary added = run.app().appState().beneficiaries()[0];
  ASSERT_TRUE(run.press("people-row-name"));
  ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryDetailController>() != nullptr; }, 10s)) << run.routeNames();
  ASSERT_TRUE(run.press("beneficiary-detail-edit"));
  ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryFormController>() != nullptr; }, 10s)) << run.routeNames();
  BeneficiaryFormController* form = run.dialog<BeneficiaryFormController>();
  ASSERT_TRUE(run.until([&] { return !form->messageLoading(); }, 30s));
  EXPECT_FALSE(form->messageUnavailable()) << run.printed();
  EXPECT_EQ(form->messageText().toStdString(), kMessage);

  // A new relationship and a new message, through the form's steps; the
  // message step shows the stored one first.
  ASSERT_TRUE(run.type("beneficiary-form-relationship", QStringLiteral("Sister and executor")));
  for (int step = 0; step < 3; ++step) ASSERT_TRUE(run.press("beneficiary-form-next")) << step;
  ASSERT_EQ(form->stepIndex(), 3) << form->allocationValidationText().toStdString();
  EXPECT_EQ(run.topItem("beneficiary-form-message")->property("text").toString().toStdString(), kMessage);
  run.grab("message_and_export_1_edit_form_message.png");
  ASSERT_TRUE(run.type("beneficiary-form-message", QString::fromUtf8(kEditedMessage)));
  const std::size_t before = run.services().lines().size();
  ASSERT_TRUE(run.press("beneficiary-form-next"));
  ASSERT_TRUE(run.until(
      [&] {
        if (run.dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr) {
          EXPECT_TRUE(run.answerOwnerChangeCode(before));
        }
        const std::vector<Beneficiary> listed = run.app().appState().beneficiaries();
        return run.dialog<BeneficiaryFormController>() == nullptr && listed.size() == 1 &&
               listed[0].relationship == "Sister and executor";
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  const Beneficiary edited = run.app().appState().beneficiaries()[0];
  EXPECT_EQ(edited.beneficiaryId, added.beneficiaryId);
  EXPECT_EQ(edited.allocations, added.allocations);
  const HomeShellInputs inputs = homeShellInputsOf(run.app().rootState(), ZelvaneDialogContext{});
  const LoadedBeneficiaryMessage stored = runToCompletion(inputs.beneficiaryMessageActions.load(edited), 30s);
  EXPECT_EQ(stored.text, std::optional<std::string>(kEditedMessage));
  run.grab("message_and_export_2_edited.png");

  // Deleted from its detail page, after its question: the people tab is empty.
  if (run.dialog<BeneficiaryDetailController>() == nullptr) {
    ASSERT_TRUE(run.press("people-row-name"));
    ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryDetailController>() != nullptr; }, 10s));
  }
  ASSERT_TRUE(run.press("beneficiary-detail-delete"));
  const std::size_t beforeDelete = run.services().lines().size();
  ASSERT_TRUE(run.press("beneficiary-delete-confirm"));
  ASSERT_TRUE(run.until(
      [&] {
        if (run.dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr) {
          EXPECT_TRUE(run.answerOwnerChangeCode(beforeDelete));
        }
        return run.app().appState().beneficiaries().empty() && run.topItem("people-empty-state") != nullptr;
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("message_and_export_3_deleted.png");
}

// An activity of the owner asks the server for a rotated token and the
// message read starts at once, bound to the token of now: the read's
// requests wait for the rotation and the rotated token is installed while
// it runs. The stored message is read all the same.
TEST(LocalServicesMessageAndExportTest, TheStoredMessageIsReadBackWhenATokenRotationOvertakesTheRead) {
  test::LocalServicesAppRun run(29260);
  ASSERT_NE(signUpAndFillVault(run, "rotation-reader@example.com"), nullptr);
  const Beneficiary added = run.app().appState().beneficiaries()[0];
  ZelvaneDeviceBoundSessionRuntime& runtime = run.app().sessionRuntime();
  ASSERT_TRUE(runtime.currentSession());
  const std::string token = runtime.currentSession()->sessionToken();
  const HomeShellInputs inputs = homeShellInputsOf(run.app().rootState(), ZelvaneDialogContext{});
  // The server stamps a token to the second: a second later it issues another.
  std::this_thread::sleep_for(1100ms);
  run.app().sessionLifecycleController().recordHumanActivity();
  const LoadedBeneficiaryMessage loaded = runToCompletion(inputs.beneficiaryMessageActions.load(added), 30s);
  ASSERT_TRUE(runtime.currentSession());
  EXPECT_NE(runtime.currentSession()->sessionToken(), token);
  EXPECT_EQ(loaded.text, std::optional<std::string>(kMessage));
  EXPECT_FALSE(loaded.unavailable());
}

TEST(LocalServicesMessageAndExportTest, ThePackagePreviewNamesTheAssignedItemsByTheirTitles) {
  test::LocalServicesAppRun run(29040);
  HomeShellController* shell = signUpAndFillVault(run, "previewer@example.com");
  ASSERT_NE(shell, nullptr);

  // The people tab's detail page of the beneficiary, then its package preview:
  // the server lists her allocation under the asset's reference.
  BeneficiaryDetailController* detail = openBeneficiaryDetail(run, *shell);
  ASSERT_NE(detail, nullptr);
  detail->openPreview();
  ASSERT_TRUE(run.until([&] { return run.dialog<BeneficiaryPackagePreviewController>() != nullptr; }, 10s))
      << run.routeNames();
  const QStringList assigned = run.dialog<BeneficiaryPackagePreviewController>()->assignedLines();
  run.grab("message_and_export_3_package_preview.png");
  EXPECT_TRUE(assigned.contains(QStringLiteral("• Bank login (100%)"))) << assigned.join(u'|').toStdString();
  EXPECT_FALSE(assigned.join(u'|').contains(QStringLiteral("z1.asset."))) << assigned.join(u'|').toStdString();
}

TEST(LocalServicesMessageAndExportTest, TheExportCountsAssetsAndMessagesApartAndCarriesWhatTheVaultShows) {
  test::LocalServicesAppRun run(29164);
  HomeShellController* shell = signUpAndFillVault(run, "exporter@example.com");
  ASSERT_NE(shell, nullptr);

  // What the vault screen shows of each asset: its status and its beneficiaries.
  shell->chooseLocale(QStringLiteral("en"));
  shell->selectDestination(kHomeShellVaultIndex);
  auto* vaultPage = qobject_cast<VaultScreenPage*>(shell->pageController(kHomeShellVaultIndex));
  ASSERT_NE(vaultPage, nullptr);
  ASSERT_TRUE(run.until([&] { return vaultPage->presentation().tableRows().size() == 3; }, 20s));
  std::map<std::string, std::pair<std::string, std::string>> shown;
  for (const QVariant& row : vaultPage->presentation().tableRows()) {
    const QVariantMap map = row.toMap();
    shown[map.value("title").toString().toStdString()] = {map.value("status").toString().toStdString(),
                                                          map.value("designationLabel").toString().toStdString()};
  }
  run.grab("message_and_export_2_vault.png");
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"Bank login", {"ready", kBeneficiaryName}},
      {"Mail account", {"ready", kBeneficiaryName}},
      {"Crypto wallet", {"ready", kBeneficiaryName}}};
  ASSERT_EQ(shown, expected);

  // The export from the vault screen's button, after its password dialog;
  // the save dialog answers a temporary path.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath(QStringLiteral("vault.zip")).toStdString();
  run.saveDialog().answers.push_back(path);
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  while (snacks.showing()) snacks.hideCurrent();
  ASSERT_TRUE(run.press("vault-header-export"));
  ASSERT_TRUE(run.until([&] { return run.topItem("vault-export-password-field") != nullptr; }, 20s))
      << run.routeNames();
  ASSERT_TRUE(run.type("vault-export-password-field", QString::fromUtf8(kPassword)));
  ASSERT_TRUE(run.press("vault-export-password-confirm-button"));
  ASSERT_TRUE(run.until([&] { return snacks.showing() && snacks.message().startsWith("Vault export is ready"); }, 90s))
      << snacks.message().toStdString() << "\n"
      << run.printed();
  EXPECT_EQ(snacks.message().toStdString(), "Vault export is ready: 3 assets in vault.zip.");
  run.grab("message_and_export_3_exported.png");

  // Entry by entry: the manifest names every asset's files and the message,
  // and the archive holds those and nothing else, each with what was saved.
  const Json manifest = parseJson(commandOutput("unzip -p '" + path + "' manifest.json"), "manifest.json");
  EXPECT_EQ(manifest.value("assetCount", -1), 3);
  EXPECT_EQ(manifest.value("messageCount", -1), 1);
  auto entry = [&path](const std::string& name) { return commandOutput("unzip -p '" + path + "' '" + name + "'"); };
  std::set<std::string> named{"manifest.json"};
  std::map<std::string, std::pair<std::string, std::string>> exported;
  for (const Json& asset : manifest.at("assets")) {
    const std::string title = asset.at("title").get<std::string>();
    SCOPED_TRACE(title);
    const std::string directory = asset.at("directory").get<std::string>();
    const std::string file = directory + "/asset.json";
    const Json metadata = parseJson(entry(file), file);
    EXPECT_EQ(metadata.at("title").get<std::string>(), title);
    exported[title] = {metadata.at("status").get<std::string>(), metadata.at("beneficiaryName").get<std::string>()};
    EXPECT_EQ(asset.at("secret").get<std::string>(), directory + "/secret.txt");
    EXPECT_EQ(asset.at("notes").get<std::string>(), directory + "/notes.txt");
    EXPECT_EQ(entry(directory + "/secret.txt"), "secret of " + title);
    EXPECT_EQ(entry(directory + "/notes.txt"), "notes of " + title);
    named.insert({file, directory + "/secret.txt", directory + "/notes.txt"});
    const bool attached = title == "Crypto wallet";
    ASSERT_EQ(asset.contains("attachment"), attached);
    if (attached) {
      const std::string attachment = asset.at("attachment").get<std::string>();
      EXPECT_EQ(attachment, directory + "/attachment-" + kAttachmentName);
      EXPECT_TRUE(entry(attachment) == attachmentContent()) << attachment;
      named.insert(attachment);
    }
  }
  EXPECT_EQ(exported, shown);
  ASSERT_EQ(manifest.at("messages").size(), 1u);
  const Json& message = manifest.at("messages")[0];
  const std::string messagePath = message.at("path").get<std::string>();
  EXPECT_EQ(entry(messagePath), kMessage);
  EXPECT_EQ(message.at("sizeBytes").get<std::size_t>(), std::string(kMessage).size());
  EXPECT_EQ(message.at("sha256").get<std::string>(), base64UrlEncodeUnpadded(sha256(bytesView(kMessage))));
  EXPECT_EQ(message.at("beneficiary_id").get<std::string>(),
            run.app().appState().beneficiaries()[0].beneficiaryId.value_or(""));
  named.insert(messagePath);
  std::set<std::string> held;
  std::istringstream listing(commandOutput("unzip -Z1 '" + path + "'"));
  for (std::string line; std::getline(listing, line);) held.insert(line);
  EXPECT_EQ(held, named);
}

}  // namespace
}  // namespace zelvane
