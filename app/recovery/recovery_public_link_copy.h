// The texts of the page a recovery e-mail link opens (the continue link that
// cancels a recovery request, the claim link that starts its identity
// verification) in the app's eleven languages.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelvane {

// The page's texts; a key outside them does not compile.
enum class RecoveryPublicLinkCopyKey {
  continueTitle,      // working or failed, continue link
  claimTitle,         // working or failed, claim link
  continueDoneTitle,  // continue link consumed
  claimDoneTitle,     // claim started
  workingBody,        // working or failed, either link
  continueDoneBody,
  claimDoneBody,
  open,             // the button that opens the verification provider
  retry,            // the button beside the failure notice
  linkFailure,      // the link could not be used
  launcherFailure,  // the provider could not be opened
  alreadyApproved,  // 409 "recovery claim is already approved"
  attemptUsed,      // 409 "level2_recovery_attempt_used"
  tailInProgress,   // 409 "recovery_tail_in_progress"
};

inline constexpr std::size_t kRecoveryPublicLinkCopyKeyCount = 14;

// The key's name ("continueTitle", "claimTitle", ...).
std::string_view recoveryPublicLinkCopyKeyName(RecoveryPublicLinkCopyKey key);

// The languages of the table: en, it, fr, de, es, pt, ja, ko, ru, ar, zh.
const std::array<std::string_view, 11>& recoveryPublicLinkCopyLanguages();

// The text of `key` in the language of `locale`: a language code or a tag
// whose first subtag is one ("pt-BR" and "pt_BR" give Portuguese), in any
// letter case. A language outside the table gives English.
std::string_view recoveryPublicLinkCopy(std::string_view locale, RecoveryPublicLinkCopyKey key);

}  // namespace zelvane
