// The texts of a beneficiary's claim page in the app's eleven languages.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelvane {

// The page's texts; a key outside them does not compile.
enum class PublicClaimCopyKey {
  loading,                  // title while the link is checked
  loadingBody,              // body while the link is checked
  unavailable,              // title once the link cannot be used here
  unavailableBody,          // body of a handoff or malformed link
  unavailableRecoveryBody,  // body of a claim link
  requestReplacement,       // the button that asks for a new link
  replacementRequested,     // the notice after the request, whatever its outcome
};

inline constexpr std::size_t kPublicClaimCopyKeyCount = 7;

// The key's name ("loading", "loadingBody", ...).
std::string_view publicClaimCopyKeyName(PublicClaimCopyKey key);

// The languages of the table: it, en, fr, de, es, pt, zh, ja, ko, ru, ar.
const std::array<std::string_view, 11>& publicClaimCopyLanguages();

// The text of `key` in `language` (a locale's language code, in any letter
// case); a language outside the table gives English.
std::string_view publicClaimCopy(std::string_view language, PublicClaimCopyKey key);

}  // namespace zelvane
