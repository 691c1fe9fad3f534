/*
 * Turns the outcome of one export run into the text and the optional action label of a snack bar.
 * A written artifact and a thrown failure come in through separate functions, but both take their
 * sentences from the same copy and notice helpers. Both also get the label from one function, so
 * the offer reads the same on either path. Nothing is kept between calls.
 */
#include "app/vault/screen/vault_screen_export.h"

#include <optional>

#include "app/records/vault_asset_catalog_texts.h"
#include "app/vault/export/vault_export_notices.h"
#include "app/vault/screen_view/vault_copy.h"

namespace zelvane {
namespace {

constexpr LocalizedCatalogText kUnlockAndExport{.ar = "فتح القفل وتضمين كل شيء",
                                                .de = "Entsperren und alles einschließen",
                                                .en = "Unlock and include everything",
                                                .es = "Desbloquear e incluir todo",
                                                .fr = "Déverrouiller et tout inclure",
                                                .it = "Sblocca e includi tutto",
                                                .ja = "ロックを解除してすべて含める",
                                                .ko = "잠금 해제 후 모두 포함",
                                                .pt = "Desbloquear e incluir tudo",
                                                .ru = "Разблокировать и включить всё",
                                                .zh = "解锁并包含全部内容"};

}  // namespace

std::string_view vaultUnlockAndExportLabel(std::string_view languageCode) {
  return byLocale(languageCode, kUnlockAndExport);
}

VaultExportSnackBar vaultExportFinishedSnackBar(std::string_view languageCode, const VaultExportArtifact& artifact) {
  const VaultCopy& copy = VaultCopy::fromLanguage(languageCode);
  VaultExportSnackBar bar;
  // The skipped count alone picks the sentence: 3 assets with 0 skipped and 1 locked still reads
  // as ready, then gains the locked notice and the action below.
  bar.text = artifact.skippedCount < 1
                 ? copy.exportReady(artifact.exportedAssetCount, artifact.fileName)
                 : copy.exportPartial(artifact.exportedAssetCount, artifact.skippedCount, artifact.fileName);
  // The joining space is written only together with a notice, so a bar without one has no trailing
  // blank.
  if (const std::optional<std::string> withheld = vaultExportWithheldNotice(languageCode, artifact)) {
    bar.text += ' ' + *withheld;
  }
  if (artifact.lockedCount >= 1) bar.actionLabel = std::string(vaultUnlockAndExportLabel(languageCode));
  return bar;
}

VaultExportSnackBar vaultExportFailedSnackBar(std::string_view languageCode, const std::exception_ptr& failure) {
  VaultExportSnackBar bar;
  // Rethrowing recovers the concrete type held by the pointer. A null pointer here would be
  // undefined behaviour.
  try {
    std::rethrow_exception(failure);
  } catch (const VaultExportKeysUnavailableException& refusal) {
    bar.text = vaultExportKeysUnavailableNotice(languageCode, refusal);
    bar.actionLabel = std::string(vaultUnlockAndExportLabel(languageCode));
  } catch (const VaultExportPendingUploadsException& refusal) {
    bar.text = vaultExportPendingUploadsNotice(languageCode, refusal);
  } catch (...) {
    bar.text = std::string(VaultCopy::fromLanguage(languageCode).exportFailed);
  }
  return bar;
}

}  // namespace zelvane
