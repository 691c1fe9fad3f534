// The store error texts, one case per row of the table and per branch of a
// row, each raised as the failure type the outbox, the API client or the
// store itself throws; the stage labels; the form's two predicates.
#include "app/vault/write/vault_encrypted_package_store_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/core/errors.h"
#include "app/vault/vault_document_attachment_error.h"
#include "app/vault/write/vault_encrypted_package_store.h"

namespace zelvane {
namespace {

// Passed to the API exceptions as their request path. The expected sentences never contain it, so
// one fixed value serves the rows that need a path.
constexpr char kPath[] = "/v1/users/u/encrypted-packages";

// Turns a concrete exception into the pointer form the functions under test take. The static type
// E becomes the stored type, because std::make_exception_ptr copies what it is given by that type.
// Call it with the concrete class: through a reference to a base class the object would be sliced,
// and the row would exercise another branch.
template <typename E>
std::exception_ptr failed(E e) {
  return std::make_exception_ptr(std::move(e));
}

// Wraps a cause as the store does, giving a failure with another failure inside it. perPackageKey
// matters for a transient "HTTP 503" at flush: with true the text is the short pending message of
// row 7, with false it is the longer "temporarily unavailable" sentence of row 16.
std::exception_ptr atStage(std::string_view stage, std::exception_ptr cause, bool perPackageKey = false) {
  return failed(EncryptedPackageStoreFailure(std::string(stage), std::move(cause), perPackageKey));
}

// The message carries either a code such as "device_id_missing" or a status as text such as "HTTP
// 503". The two optional reasons are independent: row 5 has a case with both and one with neither,
// and the last case of row 8 sets waitReason alone. The other constructor arguments stay fixed, so
// a difference between two rows comes from these four parameters.
ZelvaneSyncException syncFailure(std::string message, bool transient, std::optional<std::string> escrowReason = {},
                                 std::optional<std::string> waitReason = {}) {
  return ZelvaneSyncException("storeEncryptedPackage", std::move(message), 2, transient, false, std::move(escrowReason),
                              std::move(waitReason));
}

// Short names for the four stages, taken from the store's own constants so that the cases follow a
// renamed stage. TheTextFormsOfTheStoreFailures spells two of them out instead and so pins their
// literal values.
constexpr std::string_view kConfirm = kStoreStageConfirmReleaseMaterials;
constexpr std::string_view kRestore = kStoreStageRestoreOfflineSync;
constexpr std::string_view kEnqueue = kStoreStageEnqueueStore;
constexpr std::string_view kFlush = kStoreStageFlushSync;

// Expected by rows 6, 7 and 8, where waiting is enough and the owner has nothing to do.
const char kPendingRetry[] = "Upload pending: we will retry automatically.";
// Expected by rows 4 and 5, where the upload resumes only after the owner unlocks the vault.
const char kPendingUnlock[] = "Upload pending: unlock the vault to complete it.";

// One failure with the English sentence it must give. The exception pointer can be examined
// repeatedly, which lets the language test put the same row through every language.
struct Row {
  // Begins with the number of the table row and is printed when an expectation fails, since the
  // loops give no other hint of which case broke.
  const char* name;
  std::exception_ptr failure;
  std::string text;
};

// Several cases exist to fix which row wins when more than one could match. Escrow reason
// "owner_absent" does not reach the unlock text of row 4 and ends in the general sentence of row
// 15. "HTTP 503" with wait reason "z7_uploads_disabled" stops at row 8, although the same failure
// without that reason is row 16. A 404 means missing release materials at the confirm stage only;
// at flush it is row 15. Changing the order of the checks shows up here first.
std::vector<Row> rows() {
  // Rows 9, 10 and 16 come in pairs because the stage changes the promise made to the owner. At
  // flush the asset is already saved and sending resumes by itself; at an earlier stage nothing
  // was queued, so the sentence must ask for a retry. Rows 9 and 10 also differ in the source of
  // the failure: a sync code at flush, an exact configuration message before it.
  return {
      // 1
      {"1 too large, rejected",
       atStage(kFlush, failed(EncryptedPackageRejectedByServer("encrypted_package_file_too_large"))),
       "File too large: Zelvane accepts up to 25 MB per asset."},
      {"1 too large, attachment", failed(VaultDocumentAttachmentException(kAttachmentTooLargeCode)),
       "File too large: Zelvane accepts up to 25 MB per asset."},
      // 2
      {"2 quota at restore",
       atStage(kRestore, failed(ZelvaneApiException(413, "encrypted_package_storage_quota_exceeded", kPath))),
       "Zelvane storage is full: the total limit is 5 GB per user. Delete an asset and try again."},
      {"2 quota rejected",
       atStage(kFlush, failed(EncryptedPackageRejectedByServer("encrypted_package_storage_quota_exceeded"))),
       "Zelvane storage is full: the total limit is 5 GB per user. Delete an asset and try again."},
      // 3
      {"3 rejected", atStage(kFlush, failed(EncryptedPackageRejectedByServer("HTTP 400"))),
       "Upload rejected by the server: you can retry or discard it from the Vault screen."},
      // 4
      {"4 escrow unavailable",
       atStage(kFlush, failed(ZelvaneOwnerKeyEscrowUnavailableException("package_key_unavailable"))), kPendingUnlock},
      {"4 escrow owner absent falls through",
       atStage(kFlush, failed(ZelvaneOwnerKeyEscrowUnavailableException("owner_absent"))),
       "An unexpected error occurred during remote service delivery. Your encrypted data stays on this device; "
       "retry."},
      // 5
      {"5 sync escrow locked",
       atStage(kFlush, failed(syncFailure("owner_key_escrow_unavailable", false, "vault_locked", "vault_locked"))),
       kPendingUnlock},
      {"5 sync escrow without reason", atStage(kEnqueue, failed(syncFailure("owner_key_escrow_unavailable", false))),
       kPendingUnlock},
      // 6
      {"6 deferred", atStage(kFlush, failed(EncryptedPackageUploadDeferred())), kPendingRetry},
      {"6 z7 uploads disabled, any api kind",
       atStage(kConfirm, failed(KycProviderException(503, "Z7 package uploads are not enabled", kPath, std::nullopt))),
       kPendingRetry},
      // 7
      {"7 z7 transient 503", atStage(kFlush, failed(syncFailure("HTTP 503", true)), true), kPendingRetry},
      // 8
      {"8 wait without unlock",
       atStage(kFlush, failed(syncFailure("owner_key_escrow_unavailable", false, "owner_absent", "owner_absent"))),
       kPendingRetry},
      {"8 wait for the server",
       atStage(kFlush, failed(syncFailure("HTTP 503", true, std::nullopt, "z7_uploads_disabled"))), kPendingRetry},
      // 9
      {"9 proof missing at flush", atStage(kFlush, failed(syncFailure("device_bound_proof_missing", false))),
       "The asset is saved on this device but not sent yet. Device proof is missing: sign in again on this device; "
       "sending resumes automatically."},
      {"9 proof missing before",
       atStage(kConfirm, failed(ZelvaneApiConfigurationException("Device-bound Z2 session key is unavailable."))),
       "Sync was not queued. Device proof is missing: sign in again on this device and retry."},
      // 10
      {"10 device id at flush", atStage(kFlush, failed(syncFailure("device_id_missing", false))),
       "The asset is saved on this device but not sent yet. The device identity is incomplete: sign in again; "
       "sending resumes automatically."},
      {"10 device id before",
       atStage(kRestore, failed(ZelvaneApiConfigurationException("Request proof device id is missing."))),
       "Sync was not queued. The device identity is incomplete: sign in again and retry."},
      // 11
      {"11 configuration", atStage(kRestore, failed(ZelvaneApiConfigurationException("Invalid API base URL."))),
       "Sync service configuration is unavailable during local queue restoration. Your encrypted data stays on this "
       "device; restart and retry."},
      // 12
      {"12 remote mismatch",
       atStage(kConfirm,
               failed(VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::remoteKeyMismatch))),
       "Sync was blocked: the local vault key does not match the remote release materials. Unlock or rehydrate the "
       "vault on this device and retry."},
      {"12 local mismatch",
       atStage(kConfirm,
               failed(VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::localKeyMismatch))),
       "Sync was blocked because the local vault key changed during preparation. Unlock or rehydrate the vault on "
       "this device and retry."},
      // 13
      {"13 api 401", atStage(kConfirm, failed(ZelvaneApiException(401, "invalid_session", kPath))),
       "The server rejected sync because the device session is invalid. Sign in again and retry."},
      {"13 sync HTTP 403", atStage(kFlush, failed(syncFailure("HTTP 403", false))),
       "The server rejected sync because the device session is invalid. Sign in again and retry."},
      // 14
      {"14 materials missing", atStage(kConfirm, failed(ZelvaneApiException(404, "not_found", kPath))),
       "Remote release materials were not found. Complete vault initialization or rehydration and retry."},
      {"14 404 elsewhere", atStage(kFlush, failed(syncFailure("HTTP 404", false))),
       "An unexpected error occurred during remote service delivery. Your encrypted data stays on this device; "
       "retry."},
      // 15
      {"15 restore", atStage(kRestore, failed(StateError("unreadable"))),
       "The local sync queue could not be read. Restart Zelvane and retry; your encrypted data stays on this "
       "device."},
      {"15 enqueue", atStage(kEnqueue, failed(FormatException("bad item"))),
       "Your data was encrypted on this device but not queued for sync. Check its free space and retry."},
      {"15 confirm", atStage(kConfirm, failed(StateError("Legacy package key is unavailable."))),
       "An unexpected error occurred during release-material confirmation. Your encrypted data stays on this "
       "device; retry."},
      {"15 outside the store", failed(StateError("Z7 package write binding is invalid.")),
       "An unexpected error occurred during remote synchronization. Your encrypted data stays on this device; "
       "retry."},
      {"15 not an app failure", atStage(kFlush, failed(std::runtime_error("boom"))),
       "An unexpected error occurred during remote service delivery. Your encrypted data stays on this device; "
       "retry."},
      // 16
      {"16 transient at flush", atStage(kFlush, failed(syncFailure("HTTP 502", true))),
       "The asset is saved on this device but not sent yet: the sync service is temporarily unavailable. We will "
       "retry automatically."},
      {"16 legacy 503 at flush", atStage(kFlush, failed(syncFailure("HTTP 503", true)), false),
       "The asset is saved on this device but not sent yet: the sync service is temporarily unavailable. We will "
       "retry automatically."},
      {"16 unavailable before", atStage(kConfirm, failed(ZelvaneApiException(504, "gateway timeout", kPath))),
       "Sync was not queued because the service is temporarily unavailable. Retry shortly."},
      {"16 transient without status", atStage(kEnqueue, failed(syncFailure("Sync operation failed", true))),
       "Sync was not queued because the service is temporarily unavailable. Retry shortly."},
  };
}

TEST(VaultEncryptedPackageStoreError, EachRowOfTheTableInEnglish) {
  for (const Row& row : rows()) {
    // Compares the whole sentence, so a change of wording must be made here too. EXPECT_EQ does
    // not stop the loop, and one run reports all broken rows.
    EXPECT_EQ(localizedStoreEncryptedPackageError("en", row.failure), row.text) << row.name;
  }
}

// The search for a status must go on past a malformed one. Stopping at the first "HTTP " would
// find no 401, and the session sentence of row 13 would be lost. The second half sends the same
// kind of text in a std::runtime_error and expects the general sentence, because only known
// failure types have their message read for a status.
TEST(VaultEncryptedPackageStoreError, TheStatusOfASyncFailureIsTheFirstHttpStatusInItsMessage) {
  // "HTTP 40" is no status; the later "HTTP 401" is.
  EXPECT_EQ(
      localizedStoreEncryptedPackageError("en", atStage(kFlush, failed(syncFailure("HTTP 40x, then HTTP 401", false)))),
      "The server rejected sync because the device session is invalid. Sign in again and retry.");
  // A status of an unknown failure type is not read from its text.
  EXPECT_EQ(localizedStoreEncryptedPackageError("en", atStage(kFlush, failed(std::runtime_error("HTTP 401")))),
            "An unexpected error occurred during remote service delivery. Your encrypted data stays on this device; "
            "retry.");
}

TEST(VaultEncryptedPackageStoreError, EveryLanguageHasItsOwnSentenceForEveryRow) {
  // The ten languages besides English. A new translation has to be added here to be covered; "en"
  // must stay out, since its text is already in the set and would count as a duplicate.
  const char* languages[] = {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"};
  for (const Row& row : rows()) {
    const std::string english = localizedStoreEncryptedPackageError("en", row.failure);
    // Starts with the English text, so a translation that was forgotten and fell back to English
    // fails like one copied from another language. The set is rebuilt for each row, so different
    // rows may share a sentence, as rows 4 and 5 do.
    std::set<std::string> seen{english};
    for (const char* language : languages) {
      const std::string text = localizedStoreEncryptedPackageError(language, row.failure);
      // A remaining "{label}" means the stage name was not put into that language's sentence.
      EXPECT_EQ(text.find("{label}"), std::string::npos) << row.name << " " << language;
      // insert().second is false when the text is already present, which makes the insertion
      // itself the uniqueness check.
      EXPECT_TRUE(seen.insert(text).second) << row.name << " " << language << ": " << text;
    }
    // Any other language reads English.
    EXPECT_EQ(localizedStoreEncryptedPackageError("nl", row.failure), english) << row.name;
  }
}

// Checks whole sentences because the stage name sits in a different place in each language: late
// in the Italian one, at the start of the Japanese and German ones. Article and case must fit the
// words around it, which looking for the label alone would not show.
TEST(VaultEncryptedPackageStoreError, EachLanguagePlacesTheStageLabelInItsOwnSentence) {
  // A configuration message other than the two that rows 9 and 10 recognize, so the failure
  // reaches row 11, whose sentence names the stage.
  const std::exception_ptr configuration =
      atStage(kEnqueue, failed(ZelvaneApiConfigurationException("Invalid API base URL.")));
  EXPECT_EQ(localizedStoreEncryptedPackageError("it", configuration),
            "La configurazione del servizio di sincronizzazione non è disponibile durante l’accodamento locale. I tuoi "
            "dati cifrati restano su questo dispositivo; riavvia e riprova.");
  EXPECT_EQ(localizedStoreEncryptedPackageError("ja", configuration),
            "ローカルでのキュー追加中は同期サービスの設定を利用できません。暗号化されたデータはこのデバイスに残ります。"
            "再起動してやり直してください。");
  EXPECT_EQ(localizedStoreEncryptedPackageError("de", atStage(kFlush, failed(StateError("x")))),
            "Während der Übermittlung an den Server ist ein unerwarteter Fehler aufgetreten. Ihre verschlüsselten "
            "Daten bleiben auf diesem Gerät; versuchen Sie es erneut.");
}

TEST(VaultEncryptedPackageStoreError, StageLabels) {
  struct Case {
    std::string_view stage;
    const char* label;
  };
  // The last two cases share the fallback: the store's own marker for a failure outside it, and a
  // stage name that the function does not know.
  const Case cases[] = {
      {kConfirm, "release-material confirmation"},
      {kRestore, "local queue restoration"},
      {kEnqueue, "local queueing"},
      {kFlush, "remote service delivery"},
      {kStoreStageOutsideStore, "remote synchronization"},
      {"resolve-device-session", "remote synchronization"},
  };
  for (const Case& c : cases) EXPECT_EQ(localizedStoreStageLabel("en", c.stage), c.label) << c.stage;
  // The French label brings its own article, so a sentence template must not add another.
  EXPECT_EQ(localizedStoreStageLabel("fr", kFlush), "la transmission au service distant");
}

// The text of a store failure gives the stage and the type of the cause, never the cause's
// message: neither "secret detail" nor "HTTP 503" appears. A type from outside the application is
// named with its namespace, as in std::runtime_error. EncryptedPackageRejectedByServer differs and
// does print its reason.
TEST(VaultEncryptedPackageStoreError, TheTextFormsOfTheStoreFailures) {
  EXPECT_EQ(EncryptedPackageStoreFailure("enqueue-store", failed(StateError("secret detail")), false).text(),
            "EncryptedPackageStoreFailure(stage: enqueue-store, cause: StateError)");
  EXPECT_EQ(EncryptedPackageStoreFailure("flush-sync", failed(syncFailure("HTTP 503", true)), true).text(),
            "EncryptedPackageStoreFailure(stage: flush-sync, cause: ZelvaneSyncException)");
  EXPECT_EQ(EncryptedPackageStoreFailure("flush-sync", failed(std::runtime_error("x")), true).text(),
            "EncryptedPackageStoreFailure(stage: flush-sync, cause: std::runtime_error)");
  EXPECT_EQ(EncryptedPackageRejectedByServer("HTTP 400").text(), "EncryptedPackageRejectedByServer(HTTP 400)");
  EXPECT_EQ(EncryptedPackageUploadDeferred().text(), "EncryptedPackageUploadDeferred");
  EXPECT_EQ(VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::localKeyMismatch).text(),
            "VaultReleaseMaterialsConfirmationException: localKeyMismatch");
  EXPECT_EQ(VaultReleaseMaterialsConfirmationException(VaultReleaseMaterialsFailure::remoteKeyMismatch).text(),
            "VaultReleaseMaterialsConfirmationException: remoteKeyMismatch");
}

// Returning true closes the form, so a false positive would drop input that was never queued. The
// device proof case shows that a failure need not be transient to count as queued. The last case
// repeats the first one's cause without the store wrapper: with no stage, nothing proves that the
// operation reached the outbox.
TEST(VaultEncryptedPackageStoreError, OnlyAFlushThatWasNotRejectedIsDurablyQueued) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool queued;
  };
  const Case cases[] = {
      {"flush, transient", atStage(kFlush, failed(syncFailure("HTTP 503", true))), true},
      {"flush, deferred", atStage(kFlush, failed(EncryptedPackageUploadDeferred())), true},
      {"flush, device proof", atStage(kFlush, failed(syncFailure("device_bound_proof_missing", false))), true},
      {"flush, rejected", atStage(kFlush, failed(EncryptedPackageRejectedByServer("HTTP 400"))), false},
      {"enqueue", atStage(kEnqueue, failed(StateError("x"))), false},
      {"confirm", atStage(kConfirm, failed(ZelvaneApiException(503, "down", kPath))), false},
      {"not a store failure", failed(syncFailure("HTTP 503", true)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDurablyQueuedUpload(c.failure), c.queued) << c.name;
}

// Type, status and message must all match. One extra full stop or a 401 is enough for false, and
// so is a sync failure with the very same message, as it is not a ZelvaneApiException. The first
// two cases show that the refusal is found both inside a store failure and on its own.
TEST(VaultEncryptedPackageStoreError, TheIdentityVerificationRefusalIsA403WithItsExactMessage) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool kyc;
  };
  const Case cases[] = {
      {"wrapped", atStage(kConfirm, failed(ZelvaneApiException(403, "kyc approval required", kPath))), true},
      {"itself", failed(ZelvaneApiException(403, "kyc approval required", kPath)), true},
      {"another message", atStage(kConfirm, failed(ZelvaneApiException(403, "kyc approval required.", kPath))), false},
      {"another status", atStage(kConfirm, failed(ZelvaneApiException(401, "kyc approval required", kPath))), false},
      {"a sync failure", atStage(kFlush, failed(syncFailure("kyc approval required", false))), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isKycApprovalRequiredRefusal(c.failure), c.kyc) << c.name;
}

}  // namespace
}  // namespace zelvane
