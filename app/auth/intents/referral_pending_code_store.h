// The one pending referral (invite) code of this installation, kept in the
// preferences store until the invited person has an account and a
// device-bound session, with the flag that says whether it may only be
// applied to an account that has no referral yet (a code taken from a link).
//
// All operations of one store run one after another in call order; every
// writing operation takes a still-current check (the caller's authentication
// generation) that is asked again between its writes, so work begun for an
// account that has since signed out stops half-way without writing further.
// Preferences failures turn into the operation's fallback; nothing is thrown
// except by serializeSubmission, which passes on its task's error.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/async/named_locks.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

inline constexpr std::string_view kPendingReferralCodeKey = "zelvane.pendingReferralCode.v1";
inline constexpr std::string_view kPendingReferralRequiresUnattributedKey =
    "zelvane.pendingReferralCode.requiresUnattributed.v1";

// Trims, drops every white-space character and "-", upper-cases; the result
// when it is 8 characters of 2-9 and A-Z without I and O, else none.
std::optional<std::string> normalizeReferralCode(std::string_view text);

// What is wrong with a typed invite code, read as normalizeReferralCode
// reads it: a character outside the code alphabet (told first, since a
// count alone does not say which character is refused), else a length other
// than 8; none for a well-formed code. Blank text is not a code: callers
// decide about it before asking.
enum class ReferralCodeFault { notAllowedCharacter, wrongLength };
std::optional<ReferralCodeFault> referralCodeFault(std::string_view text);
// The message key that tells the fault ("referralCodeFieldCharacters" or
// "referralCodeFieldInvalid").
const char* referralCodeFaultKey(ReferralCodeFault fault);

// The normalised "ref" query parameter of a route whose path is exactly
// "/register"; none for any other route, an invalid code or a route that
// cannot be parsed.
std::optional<std::string> referralCodeFromRoute(std::string_view routeName);

struct PendingReferralCode {
  std::string code{};
  bool requiresUnattributed = false;

  bool operator==(const PendingReferralCode&) const = default;
};

// Submissions under one key run one after another.
struct ReferralSubmissionKey {
  std::int64_t authenticationGeneration = 0;
  std::string sessionId{};
  std::string userId{};
};

class ReferralPendingCodeStore {
 public:
  using StillCurrent = std::function<bool()>;

  // The preferences store must outlive this store. An operation or a
  // submission still queued when the store is destroyed never starts, and its
  // caller is never resumed.
  explicit ReferralPendingCodeStore(PreferencesStore& preferences);
  ~ReferralPendingCodeStore();

  QCoro::Task<std::optional<PendingReferralCode>> readPending();
  QCoro::Task<std::optional<std::string>> read();
  // Stores a valid code only when none is pending, marking it as requiring
  // an unattributed account; true when stored.
  QCoro::Task<bool> saveIfEmpty(std::string code, StillCurrent stillCurrent);
  // Stores a valid code in place of any pending one and clears the flag.
  QCoro::Task<void> save(std::string code, StillCurrent stillCurrent);
  // Removes the pending code (only when it equals `ifCode`, if given), then the flag.
  QCoro::Task<void> clear(StillCurrent stillCurrent, std::optional<std::string> ifCode = std::nullopt);
  // Runs `task` after every earlier task queued under the same key, also
  // after one that failed; completes and fails as the task does.
  QCoro::Task<void> serializeSubmission(ReferralSubmissionKey key, std::function<QCoro::Task<void>()> task);

  // Whether a submission is running or waiting under the key.
  bool hasSubmissionFor(const ReferralSubmissionKey& key) const;

 private:
  PreferencesStore* preferences_;
  NamedLocks operations_;
  NamedLocks submissions_;
};

}  // namespace zelvane
