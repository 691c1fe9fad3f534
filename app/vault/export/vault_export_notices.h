// What a vault export left out, in one short text: the items whose keys are
// not on this device, those that failed their integrity checks and those
// still being uploaded, for a finished export (its artifact) or for one of
// the two refusals. The vault screen appends the text to its snack bar.
//
// Held in eleven languages and picked by the bare language code compared
// exactly: "it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar" give
// their language, any other code (a region form like "pt-BR" included) gives
// English. Counts are written in decimal; Italian, French, German, Spanish,
// Portuguese and English have a form for one pending item and one for every
// other count, the other five languages one form for every count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/vault_export_artifact.h"

namespace zelvane {

// The locked, unreadable and pending sentences, in this order, of the counts
// above 0, joined by one blank; none when every count is 0 or below.
std::optional<std::string> vaultExportWithheldCountsMessage(std::string_view languageCode, std::int64_t unreadableCount,
                                                            std::int64_t lockedCount, std::int64_t pendingCount = 0);

// "<count> items are still being uploaded and will be exportable after sync."
// (the form for exactly one where the language has it).
std::string vaultExportPendingUploadsMessage(std::string_view languageCode, std::int64_t count);

// "Vault export was not completed: the items are locked on this device (<count>)."
std::string vaultExportKeysUnavailableMessage(std::string_view languageCode, std::int64_t count);

// The counts message of the artifact's unreadable, locked and pending counts.
std::optional<std::string> vaultExportWithheldNotice(std::string_view languageCode,
                                                     const VaultExportArtifact& artifact);

// The keys-unavailable sentence of the refusal's locked count, then (after
// one blank) the counts message of its unreadable and pending counts when
// there is one.
std::string vaultExportKeysUnavailableNotice(std::string_view languageCode,
                                             const VaultExportKeysUnavailableException& refusal);

// The pending sentence of the refusal's pending count, then (after one blank)
// the unreadable sentence when it counts unreadable items.
std::string vaultExportPendingUploadsNotice(std::string_view languageCode,
                                            const VaultExportPendingUploadsException& refusal);

}  // namespace zelvane
