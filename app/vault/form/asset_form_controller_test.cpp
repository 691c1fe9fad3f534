// The asset form's submission and suggestion, on both package paths, against
// the fake app server and real package crypto: what a save stores and
// returns, each local stage's failure text (with the Z7 abort before it),
// the package store's refusals, the durably queued upload, the five
// beneficiary outcomes, the attachment checks and the wiping of secrets.
#include "app/vault/form/asset_form_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/async/run_to_completion.h"
#include "app/vault/form/asset_form_report.h"
#include "app/vault/form/asset_form_rig_fake.h"

namespace zelvane {
namespace {

// Expected for a save that reached the server, whether the asset stayed unassigned, was assigned
// now or was already assigned. The comparison is exact, so a change of wording in the form's texts
// has to be made here too.
constexpr char kSaved[] = "Asset saved. Available on all your devices; for beneficiaries from the next sealing.";
// Three stages share this text: preparing the Z7 package, staging its key material and the legacy
// encryption. The tests therefore tell them apart by the stage name in the log, not by the
// message.
constexpr char kEncryptFailed[] = "Could not encrypt your data on this device. Check this device and try again.";
// Expected twice for a queued upload: alone as the submission's pendingUploadMessage, then as the
// start of the text the opener shows.
constexpr char kQueuedText[] = "en: Saved on this device; the upload resumes when you are online.";

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// differ. A third protocol would fall into the legacy branch and clash with it, so it needs a
// branch of its own.
std::string protocolName(const testing::TestParamInfo<VaultPackageWriteProtocol>& info) {
  return info.param == VaultPackageWriteProtocol::z7 ? "z7" : "legacyPreCutover";
}

// The part has to lie within a single line; text spread over two log entries isn't found. An empty
// log answers false, which is why the tests that expect a line to be absent also check for one
// that must be present.
bool anyLineContains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Lists the text on show first, then the waiting ones in queue order. The queue may still hold the
// text on show, so entries equal to the first text are dropped: showing A with A and B waiting
// gives A, B. A real repeat of the first text is therefore not visible here, while repeats of
// later texts are kept.
std::vector<std::string> snackTexts(ZdsSnackBarMessenger& messenger) {
  std::vector<std::string> texts;
  if (messenger.showing()) texts.push_back(messenger.message().toStdString());
  if (ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger)) {
    for (const QString& text : queue->waitingTexts()) {
      if (texts.empty() || text.toStdString() != texts.front()) texts.push_back(text.toStdString());
    }
  }
  return texts;
}

// Holds no state: every test builds its own rig, so stores, logs and recorded calls don't carry
// over from one test or protocol to the next.
class AssetFormSubmitTest : public testing::TestWithParam<VaultPackageWriteProtocol> {};

// Runs each TEST_P of this fixture once per protocol. Expectations that differ between the two
// paths branch on GetParam() inside the tests.
INSTANTIATE_TEST_SUITE_P(Protocols, AssetFormSubmitTest,
                         testing::Values(VaultPackageWriteProtocol::z7, VaultPackageWriteProtocol::legacyPreCutover),
                         protocolName);

TEST_P(AssetFormSubmitTest, SavesAnUnassignedAssetThenReportsSavedAndAsksForABeneficiary) {
  AssetFormTestRig rig(GetParam());
  AssetFormController controller(rig.inputs());
  const Bytes document(1536, 0x2c);
  // The blanks around the marker are deliberate: the value has to be trimmed before it is
  // compared, or this save would go looking for a beneficiary with that id.
  VaultAssetDraftPayload payload = rig.payload(" __unassigned__ ", document);
  // Keeps a handle on the same buffer the payload carries, so that its disposal can still be seen
  // after submit() has taken the payload.
  const auto secret = payload.secretValue;
  const auto attachment = payload.attachment->bytes;

  const AssetFormSubmitResult result = rig.submit(controller, payload, VaultCatalogCategory::properties);

  ASSERT_TRUE(result.submission.has_value());
  EXPECT_FALSE(result.message.has_value());
  const AssetFormSubmission& submission = *result.submission;
  EXPECT_EQ(submission.beneficiaryAssignmentOutcome, AssetBeneficiaryAssignmentOutcome::notRequested);
  EXPECT_TRUE(submission.promptBeneficiaryAssignment);
  EXPECT_FALSE(submission.pendingUploadMessage.has_value());
  const VaultAsset& asset = submission.asset;
  EXPECT_EQ(asset.title, "Family house deed");
  // The owner picks properties, which the category table turns into document; the asset keeps both
  // the coarse category and the catalog one.
  EXPECT_EQ(asset.category, VaultAssetCategory::document);
  EXPECT_EQ(asset.catalogCategory, VaultCatalogCategory::properties);
  EXPECT_EQ(asset.status, VaultAssetStatus::draft);
  EXPECT_EQ(asset.beneficiaryName, "Unassigned");
  EXPECT_EQ(asset.estimatedValueEur, 250000);
  EXPECT_EQ(asset.attachmentName, "deed.pdf");
  EXPECT_EQ(asset.attachmentSizeBytes, 1536);
  // The id the store answers with is copied into the asset. It is present only when the store
  // returns normally; a queued upload leaves it empty.
  EXPECT_EQ(asset.pendingOperationId, "op-1");
  ASSERT_TRUE(asset.assetRef.has_value());
  EXPECT_EQ(asset.assetRef->rfind("z1.asset.", 0), 0u);
  // The prefix "z1.asset." is 9 characters long and 32 more follow it, 41 in all.
  EXPECT_EQ(asset.assetRef->size(), 9u + 32u);
  ASSERT_TRUE(rig.storedPackage.has_value());
  // The digest field carries the package's reference, which is also the key the encrypted draft is
  // read back with below.
  EXPECT_EQ(asset.attachmentDigest, rig.storedPackage->metadata.packageRef);

  // The call lists below compare the whole order. Z7 prepares and stages its material before the
  // store; legacy reads the existing key before it asks for read-or-create. On both paths the
  // session comes first and the recount last, after the owner change has been counted.
  const bool z7 = GetParam() == VaultPackageWriteProtocol::z7;
  EXPECT_EQ(rig.storedPackage->metadata.packageRef.rfind(z7 ? "z7.vaultpkg.v1." : "z1.vaultpkg.v1.", 0), 0u);
  // The outbox is counted again once the stored change is noted.
  EXPECT_EQ(rig.calls, z7 ? (std::vector<std::string>{"session", "prepare", "stage", "store", "recount after 1 change"})
                          : (std::vector<std::string>{"session", "read-key", "read-or-create", "store",
                                                      "recount after 1 change"}));
  ASSERT_EQ(rig.storeRequests.size(), 1u);
  EXPECT_EQ(rig.storeRequests[0].assetRef, *asset.assetRef);
  EXPECT_EQ(rig.storeRequests[0].protocol, GetParam());
  const std::string legacyId = vaultKeyIdOf(rig.legacyKeyBytes);
  // Two key slots are recorded per request. Z7 passes neither key; legacy passes the same key in
  // both, because the key used for this save already existed before it.
  EXPECT_EQ(rig.storeKeys[0], z7 ? "- -" : legacyId + " " + legacyId);

  // The encrypted draft is on the device, and the package opens to what was typed.
  const std::optional<OpaqueVaultPayload> draft =
      runToCompletion(rig.offline.store.readEncryptedDraft(rig.storedPackage->metadata.packageRef, rig.api.userId()));
  ASSERT_TRUE(draft.has_value());
  // The draft must be the very payload that went to the store, not a second encryption of the same
  // data.
  EXPECT_EQ(*draft, rig.storedPackage->payload);
  OpenedVaultOpaquePackage opened = rig.openStored();
  // The trailing blank here and the leading one in the notes must survive: secrets and notes are
  // packed exactly as typed, while the beneficiary value is trimmed.
  EXPECT_EQ(opened.secretValue(), "safe code 4-8-15 ");
  EXPECT_EQ(opened.notesValue(), " top drawer");
  EXPECT_EQ(Bytes(opened.attachmentBytes().begin(), opened.attachmentBytes().end()), document);
  ASSERT_TRUE(opened.assetManifest().has_value());
  EXPECT_EQ(opened.assetManifest()->assetRef, asset.assetRef);
  EXPECT_EQ(opened.assetManifest()->beneficiaryName, "Unassigned");
  EXPECT_EQ(opened.assetManifest()->status, VaultAssetStatus::draft);
  // The opened package holds the decrypted texts and the document, so it is disposed as soon as
  // the comparisons are done.
  opened.dispose();

  // Secrets wiped; one owner change; no beneficiary read.
  EXPECT_TRUE(secret->isDisposed());
  // The document is wiped too because the save ended with a submission. After a failed save the
  // same check is reversed.
  EXPECT_TRUE(attachment->isDisposed());
  // The store accounts for this one change. An assignment would add a second, as the beneficiary
  // test checks.
  EXPECT_EQ(rig.model->ownerChanges, 1);
  EXPECT_EQ(rig.beneficiaryReads, 0);

  // The opener's report: the asset in the view model, the saved text, then the prompt.
  AssetFormOpenerInputs opener;
  opener.model = rig.model;
  opener.messenger = &rig.messenger;
  opener.locale = ZelvaneLocale(QStringLiteral("en"));
  runToCompletion(reportAssetFormSubmission(opener, false, submission));
  ASSERT_EQ(rig.model->assets.size(), 1u);
  EXPECT_EQ(rig.model->assets[0], asset);
  EXPECT_EQ(snackTexts(rig.messenger), (std::vector<std::string>{kSaved, "Assign it to who should receive it."}));
}

// Each row breaks one local stage and checks that the flow stops there: one message, no store
// request, no beneficiary read, no owner change. Rows for the other protocol are skipped, so the
// Z7 run covers four rows and the legacy run six; the session row belongs to both.
TEST_P(AssetFormSubmitTest, EachLocalStageFailsWithItsTextAndNothingIsStored) {
  struct Case {
    VaultPackageWriteProtocol protocol;
    // The rig step that is made to throw. "utf8" is handled by this test itself through the
    // payload, and an empty value means that the failure comes from keyExists or purgeStore.
    std::string failing;
    // Decides how far the legacy path gets. The rows that must reach read-or-create or encryption
    // set it to true; the row with no key and this flag false ends at read-existing-key.
    bool confirmed;
    bool keyExists;
    bool purgeStore;
    // The stage name expected in the log line. It is needed beside the text because several stages
    // show the same message.
    std::string stage;
    std::string text;
    // True only for Z7 failures after preparation. When preparing itself fails there is no package
    // to abort, and the legacy path stages no material.
    bool aborts;
  };
  const std::string draftText =
      "Your data was encrypted but could not be saved on this device. Check its free space and try again.";
  const std::vector<Case> cases = {
      {GetParam(), "session", false, true, false, "resolve-device-session",
       "The device session is unavailable: sign in again on this device and retry.", false},
      {VaultPackageWriteProtocol::z7, "prepare", false, true, false, "prepare-z7-package", kEncryptFailed, false},
      {VaultPackageWriteProtocol::z7, "stage", false, true, false, "stage-z7-package-material", kEncryptFailed, true},
      {VaultPackageWriteProtocol::z7, "", false, true, true, "save-local-draft", draftText, true},
      {VaultPackageWriteProtocol::legacyPreCutover, "", false, false, false, "read-existing-key",
       "Local vault key is unavailable: unlock or rehydrate the vault on this device and try again.", false},
      {VaultPackageWriteProtocol::legacyPreCutover, "read-key", false, true, false, "read-existing-key",
       "Local vault key is unavailable: unlock or rehydrate the vault on this device and try again.", false},
      {VaultPackageWriteProtocol::legacyPreCutover, "read-or-create", true, true, false, "read-or-create-key",
       "Unable to read or create the local vault key. Check protected device storage and try again.", false},
      {VaultPackageWriteProtocol::legacyPreCutover, "utf8", true, true, false, "encrypt-package", kEncryptFailed,
       false},
      {VaultPackageWriteProtocol::legacyPreCutover, "", true, true, true, "save-local-draft", draftText, false},
  };
  for (const Case& c : cases) {
    if (c.protocol != GetParam()) continue;
    SCOPED_TRACE(c.stage + " " + c.failing);
    // A fresh rig for each row, since the checks below read recorded calls, logs and counters as
    // totals.
    AssetFormTestRig rig(GetParam());
    rig.failing = c.failing;
    rig.model->confirmed = c.confirmed;
    rig.legacyKeyExists = c.keyExists;
    // Purging the account's offline data beforehand makes the later draft write fail, so the flow
    // gets through encryption and stops at save-local-draft.
    if (c.purgeStore) runToCompletion(rig.offline.store.purgeOfflineDataForAccount(rig.api.userId()));
    AssetFormController controller(rig.inputs());
    // Beneficiary A is chosen so that the zero reads checked below mean something: without a
    // failure this payload would lead to an assignment.
    VaultAssetDraftPayload payload = rig.payload(kRigBeneficiaryA, Bytes(512, 0x01));
    // The bytes 0xff and 0xfe can't occur in valid UTF-8, so the failure arises in the real
    // encryption step and not in a stubbed callback.
    if (c.failing == "utf8") payload.secretValue = std::make_shared<SensitiveBytes>(Bytes{0xff, 0xfe});
    // Taken after the replacement above; an earlier handle would watch the buffer that was swapped
    // out.
    const auto secret = payload.secretValue;
    const auto attachment = payload.attachment->bytes;

    const AssetFormSubmitResult result = rig.submit(controller, payload);

    EXPECT_FALSE(result.submission.has_value());
    EXPECT_EQ(result.message, QString::fromStdString(c.text));
    EXPECT_EQ(snackTexts(rig.messenger), std::vector<std::string>{c.text});
    EXPECT_TRUE(rig.storeRequests.empty());
    EXPECT_EQ(rig.beneficiaryReads, 0);
    EXPECT_EQ(rig.model->ownerChanges, 0);
    EXPECT_TRUE(rig.model->assets.empty());
    // The abort of the prepared package comes before the message.
    const auto abort = std::find_if(rig.calls.begin(), rig.calls.end(),
                                    [](const std::string& call) { return call.rfind("abort ", 0) == 0; });
    // Checks both directions: an abort has to be there when the row expects one and must be
    // missing otherwise.
    EXPECT_EQ(abort != rig.calls.end(), c.aborts);
    // The expectation above doesn't stop the test when it fails, so the iterator is checked again
    // before it is dereferenced.
    if (c.aborts && abort != rig.calls.end()) {
      EXPECT_EQ(*abort, "abort " + rig.api.userId() + " " + rig.z7Keys.keys.begin()->first);
      EXPECT_EQ(rig.calls.back(), "message");
      // The abort must lie before the final message entry. With five recorded calls the message is
      // at index 4, so an abort at index 3 passes.
      EXPECT_LT(abort - rig.calls.begin(), static_cast<long>(rig.calls.size()) - 1);
    }
    EXPECT_TRUE(anyLineContains(rig.logs, "Zelvane asset package failure stage=" + c.stage + " type="));
    EXPECT_FALSE(anyLineContains(rig.logs, "stack"));
    // "safe code" is how the rig's typed secret begins; a failure may log its stage and type but
    // nothing of the content.
    EXPECT_FALSE(anyLineContains(rig.logs, "safe code"));
    // The typed texts are gone; the document stays with the details step.
    EXPECT_TRUE(secret->isDisposed());
    // The document must outlive a failed attempt so that the owner can press save again without
    // selecting the file once more.
    EXPECT_FALSE(attachment->isDisposed());
  }
}

// Both refusals carry status 403, so the status alone can't choose the text: only the "kyc
// approval required" message leads to the identity verification text, and the other one goes
// through the store's errorText.
TEST_P(AssetFormSubmitTest, StoreRefusalsShowTheirTextAndKeepTheSheetOpen) {
  struct Case {
    std::string name;
    // Stands in for the store: it returns the pending operation id or none, or throws the failure
    // under test.
    std::function<std::optional<std::string>(const AssetPackageStoreRequest&)> behavior;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"kyc",
       [](const AssetPackageStoreRequest&) -> std::optional<std::string> {
         throw ZelvaneApiException(403, "kyc approval required", "/v1/users/u/encrypted-packages");
       },
       "Complete identity verification first, then try again."},
      {"other 403",
       [](const AssetPackageStoreRequest&) -> std::optional<std::string> {
         throw ZelvaneApiException(403, "forbidden", "/v1/users/u/encrypted-packages");
       },
       "en: The server did not take the package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetFormTestRig rig(GetParam());
    rig.storeBehavior = c.behavior;
    AssetFormController controller(rig.inputs());
    const AssetFormSubmitResult result = rig.submit(controller, rig.payload(kRigBeneficiaryA));
    EXPECT_FALSE(result.submission.has_value());
    EXPECT_EQ(result.message, QString::fromStdString(c.text));
    EXPECT_EQ(snackTexts(rig.messenger), std::vector<std::string>{c.text});
    // The assignment comes after the store, so a refused package must not even cause the
    // beneficiaries to be read.
    EXPECT_EQ(rig.beneficiaryReads, 0);
    EXPECT_EQ(rig.model->ownerChanges, 0);
    EXPECT_TRUE(rig.patches.empty());
    // The encrypted draft stays on the device.
    EXPECT_TRUE(
        runToCompletion(rig.offline.store.readEncryptedDraft(rig.storedPackage->metadata.packageRef, rig.api.userId()))
            .has_value());
  }
}

// Once the package is stored, nothing in the assignment can undo the save. Every row therefore
// expects a submission, and the outcome only changes the asset's status and name, the owner
// changes and the reported text.
TEST_P(AssetFormSubmitTest, EachBeneficiaryOutcome) {
  struct Case {
    std::string name;
    std::string value;
    // The beneficiary who already holds the new asset on the server; none means it is free. The
    // same id as the chosen one gives alreadyAssigned, another id gives conflict.
    std::optional<std::string> holder;
    bool readFails;
    // The local view model rejects the update although the server took the assignment. The outcome
    // stays assigned, and the skipped update is only logged.
    bool modelRefuses;
    AssetBeneficiaryAssignmentOutcome outcome;
    // Whether a write to the server is expected. Only a new assignment sends one; alreadyAssigned,
    // conflict and failed leave the beneficiary records alone.
    bool patched;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"assigned", kRigBeneficiaryA, std::nullopt, false, false, AssetBeneficiaryAssignmentOutcome::assigned, true,
       kSaved},
      {"assigned, model refuses", kRigBeneficiaryA, std::nullopt, false, true,
       AssetBeneficiaryAssignmentOutcome::assigned, true, kSaved},
      {"already assigned", kRigBeneficiaryA, std::string(kRigBeneficiaryA), false, false,
       AssetBeneficiaryAssignmentOutcome::alreadyAssigned, false, kSaved},
      {"conflict", kRigBeneficiaryA, std::string(kRigBeneficiaryB), false, false,
       AssetBeneficiaryAssignmentOutcome::conflict, false,
       "Asset saved, but it is already assigned to another beneficiary: check the Beneficiaries tab."},
      {"not on the server", "c0000000-0000-4000-8000-00000000000c", std::nullopt, false, false,
       AssetBeneficiaryAssignmentOutcome::failed, false,
       "Asset saved but not assigned: assign it from the Beneficiaries tab."},
      {"read fails", kRigBeneficiaryB, std::nullopt, true, false, AssetBeneficiaryAssignmentOutcome::failed, false,
       "Asset saved but not assigned: assign it from the Beneficiaries tab."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetFormTestRig rig(GetParam());
    rig.holderOfNewAsset = c.holder;
    rig.beneficiaryReadFails = c.readFails;
    rig.model->refuseUpdates = c.modelRefuses;
    AssetFormController controller(rig.inputs());
    const AssetFormSubmitResult result = rig.submit(controller, rig.payload(c.value));
    ASSERT_TRUE(result.submission.has_value());
    const AssetFormSubmission& submission = *result.submission;
    EXPECT_EQ(submission.beneficiaryAssignmentOutcome, c.outcome);
    // The prompt is for saves without a choice. Here the owner did choose, so even a failed or
    // conflicting assignment doesn't ask again; the report text points to the Beneficiaries tab
    // instead.
    EXPECT_FALSE(submission.promptBeneficiaryAssignment);
    EXPECT_EQ(rig.beneficiaryReads, 1);
    // An asset that was already assigned to the chosen person counts as a success, so it becomes
    // ready and takes the name just as a new assignment does.
    const bool assigned = c.outcome == AssetBeneficiaryAssignmentOutcome::assigned ||
                          c.outcome == AssetBeneficiaryAssignmentOutcome::alreadyAssigned;
    EXPECT_EQ(submission.asset.status, assigned ? VaultAssetStatus::ready : VaultAssetStatus::draft);
    EXPECT_EQ(submission.asset.beneficiaryName, assigned ? "Anna" : "Unassigned");
    // The count is asserted, not merely expected, because the first patch is read below.
    ASSERT_EQ(rig.patches.size(), c.patched ? 1u : 0u);
    if (c.patched) {
      // The chosen beneficiary's record with the new asset at 100 per cent.
      const Json expected = Json::parse(R"({"name":"Anna","allocation_bps":5000,"allocations":[{"asset_ref":")" +
                                        *submission.asset.assetRef + R"(","allocation_bps":10000}]})");
      // The body is compared as a whole. The new asset gets 10000 basis points, which is 100 per
      // cent, while the record's own 5000 is sent back unchanged.
      EXPECT_EQ(rig.patches[0], expected);
      EXPECT_EQ(rig.model->updates.size(), c.modelRefuses ? 0u : 1u);
      EXPECT_EQ(rig.model->ownerChanges, 2);  // the store and the assignment
    } else {
      EXPECT_TRUE(rig.model->updates.empty());
      EXPECT_EQ(rig.model->ownerChanges, 1);
    }
    EXPECT_EQ(anyLineContains(rig.logs, "Zelvane asset beneficiary local update skipped type=StateError"),
              c.modelRefuses);
    // Only the failed read is logged. An id that is missing from the server's list also ends as
    // failed, but without a log line, since nothing threw.
    EXPECT_EQ(anyLineContains(rig.logs, "Zelvane asset beneficiary assignment failure type="), c.readFails);
    EXPECT_EQ(assetFormReportText("en", submission), c.report);
  }
}

// A store failure that still left the package queued on the device counts as a save: the sheet
// closes, the assignment runs as usual, and the pending text replaces the saved one.
TEST_P(AssetFormSubmitTest, ADurablyQueuedUploadClosesWithThePendingTextAndTheOutcomesSuffix) {
  struct Case {
    std::string value;
    std::optional<std::string> holder;
    AssetBeneficiaryAssignmentOutcome outcome;
    // Appended straight to the pending text, which is why it begins with a blank. It is empty when
    // no beneficiary was requested.
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"__unassigned__", std::nullopt, AssetBeneficiaryAssignmentOutcome::notRequested, ""},
      {kRigBeneficiaryA, std::nullopt, AssetBeneficiaryAssignmentOutcome::assigned,
       " Beneficiary designated: they will receive it after the upload and the next sealing."},
      {kRigBeneficiaryA, std::string(kRigBeneficiaryA), AssetBeneficiaryAssignmentOutcome::alreadyAssigned,
       " Beneficiary designated: they will receive it after the upload and the next sealing."},
      {kRigBeneficiaryA, std::string(kRigBeneficiaryB), AssetBeneficiaryAssignmentOutcome::conflict,
       " It is already assigned to another beneficiary: check the Beneficiaries tab."},
      {"c0000000-0000-4000-8000-00000000000c", std::nullopt, AssetBeneficiaryAssignmentOutcome::failed,
       " It is not assigned yet: assign it from the Beneficiaries tab."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    AssetFormTestRig rig(GetParam());
    rig.holderOfNewAsset = c.holder;
    rig.storeBehavior = [](const AssetPackageStoreRequest&) -> std::optional<std::string> {
      throw RigQueuedUploadFailure();
    };
    AssetFormController controller(rig.inputs());
    const AssetFormSubmitResult result = rig.submit(controller, rig.payload(c.value));
    ASSERT_TRUE(result.submission.has_value());
    EXPECT_FALSE(result.message.has_value());
    const AssetFormSubmission& submission = *result.submission;
    EXPECT_EQ(submission.beneficiaryAssignmentOutcome, c.outcome);
    EXPECT_EQ(submission.pendingUploadMessage, std::string(kQueuedText));
    // The store threw instead of returning, so there is no operation id to put into the asset.
    EXPECT_FALSE(submission.asset.pendingOperationId.has_value());
    // No owner change for the queued store itself, and no recount for it (the
    // queue's own count saw it).
    EXPECT_EQ(rig.model->ownerChanges, c.outcome == AssetBeneficiaryAssignmentOutcome::assigned ? 1 : 0);
    EXPECT_TRUE(std::none_of(rig.calls.begin(), rig.calls.end(),
                             [](const std::string& call) { return call.starts_with("recount"); }));

    AssetFormOpenerInputs opener;
    opener.model = rig.model;
    opener.messenger = &rig.messenger;
    opener.locale = ZelvaneLocale(QStringLiteral("en"));
    runToCompletion(reportAssetFormSubmission(opener, false, submission));
    // The pending text and the assignment's result are shown as one message; only the prompt for
    // an unassigned asset comes as a second one.
    std::vector<std::string> expected{std::string(kQueuedText) + c.suffix};
    if (c.outcome == AssetBeneficiaryAssignmentOutcome::notRequested) {
      expected.push_back("Assign it to who should receive it.");
    }
    EXPECT_EQ(snackTexts(rig.messenger), expected);
  }
}

TEST_P(AssetFormSubmitTest, AttachmentChecksRefuseBeforeAnythingIsEncrypted) {
  struct Case {
    std::string name;
    // Alters a valid draft of 64 bytes, so each row breaks only the fields it names.
    std::function<void(VaultDocumentAttachmentDraft&)> change;
    std::string text;
  };
  // The first row also has a size that doesn't match its 64 real bytes, yet it expects the "too
  // large" text, so the limit has to be checked before the match. In the last row both sizes are 0
  // and agree, so an empty document needs a check of its own.
  const std::vector<Case> cases = {
      {"one byte over", [](VaultDocumentAttachmentDraft& d) { d.sizeBytes = kVaultDocumentAttachmentMaxBytes + 1; },
       "File too large: Zelvane accepts up to 25 MB per asset."},
      {"size mismatch", [](VaultDocumentAttachmentDraft& d) { d.sizeBytes = d.byteCount + 1; },
       "File upload error: select the document again and try again."},
      {"disposed bytes", [](VaultDocumentAttachmentDraft& d) { d.bytes->dispose(); },
       "File upload error: select the document again and try again."},
      {"empty", [](VaultDocumentAttachmentDraft& d) { d.sizeBytes = d.byteCount = 0; },
       "File upload error: select the document again and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetFormTestRig rig(GetParam());
    AssetFormController controller(rig.inputs());
    VaultAssetDraftPayload payload = rig.payload(kRigBeneficiaryA, Bytes(64, 0x33));
    c.change(*payload.attachment);
    const AssetFormSubmitResult result = rig.submit(controller, payload);
    EXPECT_FALSE(result.submission.has_value());
    EXPECT_EQ(result.message, QString::fromStdString(c.text));
    // At most the message is recorded: a bad attachment is refused before the device session is
    // even asked for.
    EXPECT_TRUE(rig.calls.empty() || rig.calls == std::vector<std::string>{"message"});
  }
  // Exactly the limit passes the check (a hole-free buffer of 25 MiB).
  AssetFormTestRig rig(GetParam());
  AssetFormController controller(rig.inputs());
  const AssetFormSubmitResult result = rig.submit(
      controller,
      rig.payload("__unassigned__", Bytes(static_cast<std::size_t>(kVaultDocumentAttachmentMaxBytes), 0x7e)));
  // The limit is inclusive. This case uses a real buffer of that size, because raising only the
  // declared size would fail the match with the actual bytes.
  ASSERT_TRUE(result.submission.has_value());
  EXPECT_EQ(result.submission->asset.attachmentSizeBytes, kVaultDocumentAttachmentMaxBytes);
}

// A retry must not reuse the reference or the package of the failed attempt, although the first
// draft may still be on the device.
TEST_P(AssetFormSubmitTest, EachAttemptMakesANewAssetRefAndANewPackage) {
  AssetFormTestRig rig(GetParam());
  rig.storeBehavior = [](const AssetPackageStoreRequest&) -> std::optional<std::string> {
    throw ZelvaneApiException(500, "internal", "/v1/users/u/encrypted-packages");
  };
  AssetFormController controller(rig.inputs());
  rig.submit(controller, rig.payload());
  // Both references are copied out here because the second attempt overwrites storedPackage and
  // adds a request.
  const std::string firstRef = rig.storeRequests.back().assetRef;
  const std::string firstPackage = rig.storedPackage->metadata.packageRef;
  rig.storeBehavior = nullptr;
  const AssetFormSubmitResult second = rig.submit(controller, rig.payload());
  ASSERT_TRUE(second.submission.has_value());
  EXPECT_NE(second.submission->asset.assetRef, firstRef);
  EXPECT_NE(rig.storedPackage->metadata.packageRef, firstPackage);
}

TEST_P(AssetFormSubmitTest, ASecondPressWhileOneRunsStoresNothing) {
  AssetFormTestRig rig(GetParam());
  AssetFormController controller(rig.inputs());
  // A QCoro task starts running when it is called, so this submission is already under way before
  // the second one is made, without being awaited.
  auto first = controller.submit(VaultCatalogCategory::documents, rig.payload(kRigBeneficiaryA));
  VaultAssetDraftPayload again = rig.payload(kRigBeneficiaryA);
  const auto secret = again.secretValue;
  const AssetFormSubmitResult second = rig.submit(controller, again);
  EXPECT_FALSE(second.submission.has_value());
  // The refused press shows no message either; the first submission is still working and will
  // report for itself.
  EXPECT_FALSE(second.message.has_value());
  // The refused call still owns its payload's secret and wipes it, though nothing was packed.
  EXPECT_TRUE(secret->isDisposed());
  const AssetFormSubmitResult result = runToCompletion(std::move(first), std::chrono::seconds(30));
  ASSERT_TRUE(result.submission.has_value());
  EXPECT_EQ(rig.storeRequests.size(), 1u);
  // Free again afterwards.
  EXPECT_TRUE(rig.submit(controller, rig.payload()).submission.has_value());
}

TEST_P(AssetFormSubmitTest, ASheetThatWentReturnsNothing) {
  AssetFormTestRig rig(GetParam());
  // Held by pointer so that the controller can be destroyed while the task it returned is still
  // alive.
  auto controller = std::make_unique<AssetFormController>(rig.inputs());
  auto task = controller->submit(VaultCatalogCategory::documents, rig.payload(kRigBeneficiaryA));
  // The sheet goes while the save is under way.
  controller.reset();
  const AssetFormSubmitResult result = runToCompletion(std::move(task), std::chrono::seconds(30));
  EXPECT_FALSE(result.submission.has_value());
  // The caller gets no submission, yet the package write was requested exactly once and isn't
  // taken back.
  EXPECT_EQ(rig.storeRequests.size(), 1u);  // what was stored stays stored
}

TEST(AssetFormSuggestTest, SuggestsFromTheInjectedClientOnlyForAnIdea) {
  AssetFormTestRig rig(VaultPackageWriteProtocol::z7);
  std::vector<Json> bodies;
  // The route captures this by reference, so changing it later switches the same route from
  // success to an error.
  int status = 200;
  rig.api.server.route("POST", "/v1/users/[^/]+/asset-category-suggestion", FakeAppServer::Access::session,
                       [&](const FakeAppServerRequest& request) {
                         bodies.push_back(*request.body);
                         if (status != 200) return FakeAppServer::error(status, "unavailable");
                         return FakeAppServer::json(200, Json::parse(R"({"category":"crypto","source":"model"})"));
                       });
  AssetFormController controller(rig.inputs());
  // An idea of blanks stops before the session is requested, so neither a request body nor a rig
  // call is recorded.
  EXPECT_FALSE(runToCompletion(controller.suggest("   ")).has_value());
  EXPECT_TRUE(bodies.empty());
  EXPECT_TRUE(rig.calls.empty());

  EXPECT_EQ(runToCompletion(controller.suggest("  my hardware wallet seed ")), VaultCatalogCategory::digitalWallets);
  ASSERT_EQ(bodies.size(), 1u);
  // The idea is trimmed at both ends and sent with the language code. The whole body is compared,
  // so an additional field would fail here.
  EXPECT_EQ(bodies[0], Json::parse(R"({"title":"my hardware wallet seed","locale":"en"})"));
  EXPECT_FALSE(controller.suggesting());

  status = 503;
  EXPECT_FALSE(runToCompletion(controller.suggest("old letters")).has_value());
  // The flag must be cleared after a failure as well; if it stayed set, later suggestions would be
  // answered with none.
  EXPECT_FALSE(controller.suggesting());
  EXPECT_TRUE(anyLineContains(rig.logs, "Zelvane asset category suggestion failure type="));
  // Covers the idea that succeeded, and the next check the one that failed: neither may appear in
  // the log.
  EXPECT_FALSE(anyLineContains(rig.logs, "wallet"));
  EXPECT_FALSE(anyLineContains(rig.logs, "letters"));

  rig.failing = "session";
  EXPECT_FALSE(runToCompletion(controller.suggest("passport")).has_value());
  // Still two, the successful request and the 503: without a session the third idea never leaves
  // the device.
  EXPECT_EQ(bodies.size(), 2u);
}

TEST(AssetFormRulesTest, CategoryTablesAndBeneficiaryChoice) {
  // Several catalog categories share one asset category, so the way back can't restore them all:
  // properties becomes document, and document suggests documents.
  const std::vector<std::pair<VaultCatalogCategory, VaultAssetCategory>> rows = {
      {VaultCatalogCategory::digitalWallets, VaultAssetCategory::crypto},
      {VaultCatalogCategory::passwordsAndAccess, VaultAssetCategory::identity},
      {VaultCatalogCategory::onlineAccounts, VaultAssetCategory::identity},
      {VaultCatalogCategory::documents, VaultAssetCategory::document},
      {VaultCatalogCategory::safeDepositBoxes, VaultAssetCategory::document},
      {VaultCatalogCategory::preciousMetalsAndGems, VaultAssetCategory::document},
      {VaultCatalogCategory::artAndSkr, VaultAssetCategory::document},
      {VaultCatalogCategory::properties, VaultAssetCategory::document},
      {VaultCatalogCategory::equityHoldings, VaultAssetCategory::document},
      {VaultCatalogCategory::personalWishes, VaultAssetCategory::note},
  };
  for (const auto& [catalog, asset] : rows) EXPECT_EQ(assetCategoryForCatalogCategory(catalog), asset);
  EXPECT_EQ(catalogCategoryForSuggestion(VaultAssetCategory::crypto), VaultCatalogCategory::digitalWallets);
  EXPECT_EQ(catalogCategoryForSuggestion(VaultAssetCategory::document), VaultCatalogCategory::documents);
  // Both passwordsAndAccess and onlineAccounts map to identity; the suggestion settles on the
  // former.
  EXPECT_EQ(catalogCategoryForSuggestion(VaultAssetCategory::identity), VaultCatalogCategory::passwordsAndAccess);
  EXPECT_EQ(catalogCategoryForSuggestion(VaultAssetCategory::note), VaultCatalogCategory::personalWishes);

  // One beneficiary without an id, one whose id is only blanks and one with blanks around a real
  // id: the shapes that matching by trimmed id has to cope with.
  const std::vector<Beneficiary> list = {Beneficiary{.name = "No id"},
                                         Beneficiary{.name = "Blank", .beneficiaryId = std::string("  ")},
                                         Beneficiary{.name = "Anna", .beneficiaryId = std::string(" id-a ")}};
  // The blank id in the list also trims to an empty string, so an empty value must be answered
  // before the list is searched, or it would pick "Blank".
  EXPECT_FALSE(beneficiaryForValue(list, "").has_value());
  EXPECT_FALSE(beneficiaryForValue(list, " __unassigned__ ").has_value());
  EXPECT_FALSE(beneficiaryForValue(list, "id-b").has_value());
  // Both sides are trimmed: "id-a " and the stored " id-a " meet as "id-a".
  EXPECT_EQ(beneficiaryForValue(list, "id-a ")->name, "Anna");
}

}  // namespace
}  // namespace zelvane
