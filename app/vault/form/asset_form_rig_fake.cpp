/*
 * Wires the asset form's inputs to in-process fakes so that a whole submission can run on virtual
 * time. The constructor seeds the model and the server's beneficiary routes, and inputs() supplies
 * callbacks that write their step to calls and then answer, or fail when failing names them. What
 * the store callback receives is kept: beneficiariesText uses it to name the new asset's holder,
 * and openStored decrypts it. A package must therefore have been stored before openStored is
 * called.
 */
#include "app/vault/form/asset_form_rig_fake.h"

#include "app/core/async/run_to_completion.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {

namespace {

// Builds the JSON by joining strings without escaping, so ids, names and refs must not contain
// quotes or backslashes. An empty heldAssetRef gives an empty allocations list; otherwise there is
// one entry of 10000 bps.
std::string beneficiaryLine(const std::string& id, const std::string& name, const std::string& heldAssetRef) {
  const std::string allocations =
      heldAssetRef.empty() ? "[]" : R"([{"asset_ref":")" + heldAssetRef + R"(","allocation_bps":10000}])";
  return R"({"beneficiary_id":")" + id + R"(","name":")" + name +
         R"(","relationship":null,"allocation_bps":5000,"email":null,"phone":null,"allocations":)" + allocations + "}";
}

}  // namespace

AssetFormTestRig::AssetFormTestRig(VaultPackageWriteProtocol protocol) : protocol(protocol) {
  using Access = FakeAppServer::Access;
  // Anna's id has a blank on either side here but none in the server's list, so the two are equal
  // only after trimming. Carla is in the model alone; the server's list does not name her.
  model->list = {Beneficiary{.name = "Anna", .beneficiaryId = std::string(" ") + kRigBeneficiaryA + " "},
                 Beneficiary{.name = "Bruno", .beneficiaryId = std::string(kRigBeneficiaryB)},
                 Beneficiary{.name = "Carla", .beneficiaryId = std::string("c0000000-0000-4000-8000-00000000000c")}};
  api.server.route("GET", "/v1/users/[^/]+/beneficiaries", Access::session, [this](const FakeAppServerRequest&) {
    // Counted before the failure check, so refused reads count too.
    ++beneficiaryReads;
    if (beneficiaryReadFails) return FakeAppServer::error(500, "internal");
    return FakeAppServer::json(200, Json::parse(beneficiariesText()));
  });
  api.server.route("PATCH", "/v1/users/[^/]+/beneficiaries/([^/]+)", Access::session,
                   [this](const FakeAppServerRequest& request) {
                     patches.push_back(*request.body);
                     Json answer = *request.body;
                     // Echoes the patch with the id from the path; the user segment has no capture
                     // group, so the beneficiary is captures[0]. A patch does not change later
                     // reads, which depend on holderOfNewAsset.
                     answer["beneficiary_id"] = request.captures[0];
                     return FakeAppServer::json(200, answer);
                   });
}

std::string AssetFormTestRig::beneficiariesText() const {
  // Uses the ref of the latest store request. Before the first store it is empty, and then nobody
  // holds anything, even with holderOfNewAsset set.
  const std::string ref = storeRequests.empty() ? std::string() : storeRequests.back().assetRef;
  const std::string heldByA = holderOfNewAsset == std::string(kRigBeneficiaryA) ? ref : std::string();
  const std::string heldByB = holderOfNewAsset == std::string(kRigBeneficiaryB) ? ref : std::string();
  return "[" + beneficiaryLine(kRigBeneficiaryA, "Anna", heldByA) + "," +
         beneficiaryLine(kRigBeneficiaryB, "Bruno", heldByB) + "]";
}

ZelvaneRuntimeSession AssetFormTestRig::session() const {
  const UtcInstant later = UtcInstant::fromSeconds(4102444800);  // 2100-01-01
  return ZelvaneRuntimeSession(api.userId(), api.sessionId(), api.deviceId(), api.deviceGeneration(), "zelvane-api",
                               api.token, later, later);
}

// The callbacks capture this rig and the inputs point at its members, so the rig must outlive the
// controller that uses them. A step is logged before it fails, so calls also shows the step that
// broke.
AssetFormInputs AssetFormTestRig::inputs() {
  AssetFormInputs in;
  in.model = model;
  in.apiClient = &api.client;
  in.protocol = protocol;
  in.locale = ZelvaneLocale(QStringLiteral("en"));
  in.ensureDeviceBoundSessionForUserAction = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    calls.push_back("session");
    // This step fails by giving no session, whereas the other named steps throw.
    if (failing == "session") co_return std::nullopt;
    co_return std::optional<ZelvaneRuntimeSession>(session());
  };
  in.prepareZ7Package = [this](Z7VaultPackageSource source) -> QCoro::Task<Z7PreparedVaultPackage> {
    calls.push_back("prepare");
    if (failing == "prepare") throw StateError("prepare refused");
    // Runs the preparation with the rig's own key store, random source and virtual clock;
    // openStored later looks the key up in z7Keys by package ref.
    co_return co_await prepareZ7VaultPackage(source, z7Keys, random, scheduler.clock());
  };
  in.stageZ7PackageMaterial = [this](Z7PreparedVaultPackage) -> QCoro::Task<void> {
    calls.push_back("stage");
    if (failing == "stage") throw StateError("stage refused");
    co_return;
  };
  in.abortZ7PackageMaterial = [this](std::string userId, Z7PreparedVaultPackage prepared) -> QCoro::Task<void> {
    calls.push_back("abort " + userId + " " + prepared.package.metadata.packageRef);
    co_return;
  };
  // Has three answers: a throw, no key, or the legacy key. Unlike readOrCreatePackageKey below, it
  // respects legacyKeyExists.
  in.readPackageKey = [this](std::string) -> QCoro::Task<std::optional<VaultLocalPackageKey>> {
    calls.push_back("read-key");
    if (failing == "read-key") throw StateError("key unreadable");
    if (!legacyKeyExists) co_return std::nullopt;
    co_return std::optional<VaultLocalPackageKey>(
        VaultLocalPackageKey::fromBytes(legacyKeyBytes, vaultKeyIdOf(legacyKeyBytes)));
  };
  in.readOrCreatePackageKey = [this](std::string) -> QCoro::Task<VaultLocalPackageKey> {
    calls.push_back("read-or-create");
    if (failing == "read-or-create") throw StateError("key store unavailable");
    co_return VaultLocalPackageKey::fromBytes(legacyKeyBytes, vaultKeyIdOf(legacyKeyBytes));
  };
  // Shares the pointer without owning it: the empty owner means that nothing is deleted when the
  // last copy goes, and the store stays a member of the rig.
  in.offlineStore = std::shared_ptr<OfflineStore>(std::shared_ptr<void>(), &offline.store);
  in.packageStore.store = [this](AssetPackageStoreRequest request) -> QCoro::Task<std::optional<std::string>> {
    calls.push_back("store");
    storedPackage = *request.package;
    // Records which keys came along, legacy first and existing second, with "-" for a missing one;
    // a request with neither gives "- -".
    storeKeys.push_back(std::string(request.legacyKey ? request.legacyKey->keyId() : "-") + " " +
                        (request.existingLegacyKey ? request.existingLegacyKey->keyId() : "-"));
    AssetPackageStoreRequest kept = request;
    // The kept request drops its package and key pointers, so later readers cannot follow them
    // after the call; the package itself was copied above.
    kept.package = nullptr;
    kept.legacyKey = nullptr;
    kept.existingLegacyKey = nullptr;
    storeRequests.push_back(kept);
    // Runs after the request is recorded, so a behaviour that throws still leaves the ref for
    // beneficiariesText.
    if (storeBehavior) co_return storeBehavior(kept);
    co_return std::optional<std::string>("op-1");
  };
  in.packageStore.recountAfterChange = [this]() -> QCoro::Task<void> {
    // Puts the model's change count into the line, so a test can tell whether the model changed
    // before the recount or after it.
    calls.push_back("recount after " + std::to_string(model->ownerChanges) + " change");
    co_return;
  };
  in.packageStore.isKycApprovalRequired = [](const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException& e) {
      // Both the status and the exact message must match; a 403 with another message is not an
      // approval case.
      return e.statusCode() == 403 && e.message() == "kyc approval required";
    } catch (...) {
    }
    return false;
  };
  in.packageStore.isDurablyQueuedUpload = [](const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const RigQueuedUploadFailure&) {
      return true;
    } catch (...) {
    }
    return false;
  };
  in.packageStore.errorText = [](const std::exception_ptr& failure, std::string_view language) {
    try {
      std::rethrow_exception(failure);
    } catch (const RigQueuedUploadFailure&) {
      // The language code leads the text, so a test can see which language was asked for.
      return std::string(language) + ": Saved on this device; the upload resumes when you are online.";
    } catch (...) {
    }
    return std::string(language) + ": The server did not take the package.";
  };
  in.random = &random;
  in.clock = &scheduler.clock();
  in.messages = std::make_shared<AssetFormTestMessages>(messenger, calls);
  in.log = [this](const std::string& line) { logs.push_back(line); };
  return in;
}

// The secret ends with a blank and the notes begin with one, which shows whether edge blanks
// survive the trip through the package.
VaultAssetDraftPayload AssetFormTestRig::payload(std::string beneficiaryValue, std::optional<Bytes> attachment) const {
  VaultAssetDraftPayload p;
  p.title = "Family house deed";
  p.estimatedValue = 250000;
  p.beneficiaryValue = std::move(beneficiaryValue);
  p.secretValue = std::make_shared<SensitiveBytes>(bytesOf("safe code 4-8-15 "));
  p.notesValue = std::make_shared<SensitiveBytes>(bytesOf(" top drawer"));
  if (attachment) {
    VaultDocumentAttachmentDraft draft;
    draft.name = "deed.pdf";
    // Both sizes come from the real byte count, so the draft's metadata agrees with its content.
    draft.sizeBytes = static_cast<std::int64_t>(attachment->size());
    draft.byteCount = draft.sizeBytes;
    draft.bytes = std::make_shared<SensitiveBytes>(*attachment);
    p.attachment = std::move(draft);
  }
  return p;
}

AssetFormSubmitResult AssetFormTestRig::submit(AssetFormController& controller, VaultAssetDraftPayload payload,
                                               VaultCatalogCategory category) {
  return runToCompletion(controller.submit(category, std::move(payload)), std::chrono::seconds(30));
}

// The protocols differ in where the key lies and how its id is derived: z7 has one key per package
// ref, and at() throws when there is none, while the legacy path uses the rig's single key for any
// package.
OpenedVaultOpaquePackage AssetFormTestRig::openStored() {
  const std::string& ref = storedPackage->metadata.packageRef;
  if (protocol == VaultPackageWriteProtocol::z7) {
    const Bytes& bytes = z7Keys.keys.at(ref);
    const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytes, z7PackageKeyIdOf(bytes));
    return runToCompletion(openVaultOpaquePackage(storedPackage->payload, key));
  }
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(legacyKeyBytes, vaultKeyIdOf(legacyKeyBytes));
  return runToCompletion(openVaultOpaquePackage(storedPackage->payload, key));
}

}  // namespace zelvane
