// The last vault-release failure, redacted, kept for support. Only when the
// developer flag "zelvane.debug.vaultReleaseAuthErrors" holds the boolean true
// (the system never sets it) do the stages that create, rehydrate or confirm
// vault-release materials write their failure under
// "zelvane.debug.vaultReleaseAuthErrors.last": one JSON object
// {"stage","type","message","recorded_at_utc"}, each write replacing the last.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <qcorotask.h>

#include "app/core/clock.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

inline constexpr std::string_view kVaultReleaseDebugFlagKey = "zelvane.debug.vaultReleaseAuthErrors";
inline constexpr std::string_view kVaultReleaseDebugRecordKey = "zelvane.debug.vaultReleaseAuthErrors.last";

// The text with web addresses, e-mail addresses, bearer credentials, z1
// session tokens, JSON web tokens and other long tokens replaced, every run
// of white space made one blank, trimmed, and cut to `limit` characters
// followed by "..." when longer. A text longer than four bytes a character of
// the limit plus 4 KiB is cut there before anything is replaced (a run of
// non-white-space characters that the cut splits is dropped whole), so the
// work does not grow with the input; "..." then follows too.
std::string sanitizeVaultReleaseDebugText(std::string_view text, std::size_t limit);

// The record's JSON text for a failure at `stage`, recorded at the clock's now.
std::string vaultReleaseDebugRecordJson(const std::exception_ptr& failure, std::string_view stage, const Clock& clock);

// Writes the record when the developer flag is set. It never fails into its
// caller: a store that does not write leaves one warning line naming the
// failure's type, never its text.
QCoro::Task<void> maybeRecordVaultReleaseDebugError(PreferencesStore& preferences, const Clock& clock,
                                                    std::exception_ptr failure, std::string stage);

}  // namespace zelvane
