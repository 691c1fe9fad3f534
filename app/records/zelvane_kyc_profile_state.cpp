/*
 * Turns the raw fields of an identity check into one normalised profile state, works out the
 * document-expiry notice and hashes the records. In fromBackendFields the status word goes through
 * normalizeBackendStatus and a fixed word table, while the optional texts go through blankToNull,
 * so a blank text and a missing one end up the same. expiryNoticeAt is independent of that path:
 * it reads the current identity version and the time passed in, not the system clock. The
 * functions share constant tables and no mutable state, so they may be called in any order.
 */
#include "app/records/zelvane_kyc_profile_state.h"

#include <algorithm>

#include "app/records/record_hash.h"
#include "app/records/record_text.h"

namespace zelvane {
namespace {

// The LL suffixes make the product 64-bit: 86,400,000,000 does not fit a 32-bit int.
constexpr std::int64_t kMicrosecondsPerDay = 86400LL * 1000000LL;

struct StatusWord {
  std::string_view word;
  ZelvaneKycOperationalStatus status;
};

// Words must be stored in the form normalizeBackendStatus produces, lower case with "_" between
// parts. An entry written "In Review" or "in-review" could never match.
constexpr StatusWord kStatusWords[] = {
    {"pending", ZelvaneKycOperationalStatus::pending},     {"created", ZelvaneKycOperationalStatus::pending},
    {"not_started", ZelvaneKycOperationalStatus::pending}, {"not_submitted", ZelvaneKycOperationalStatus::pending},
    {"in_review", ZelvaneKycOperationalStatus::inReview},  {"review", ZelvaneKycOperationalStatus::inReview},
    {"reviewing", ZelvaneKycOperationalStatus::inReview},  {"processing", ZelvaneKycOperationalStatus::inReview},
    {"submitted", ZelvaneKycOperationalStatus::inReview},  {"verified", ZelvaneKycOperationalStatus::verified},
    {"approved", ZelvaneKycOperationalStatus::verified},   {"complete", ZelvaneKycOperationalStatus::complete},
    {"completed", ZelvaneKycOperationalStatus::complete},  {"rejected", ZelvaneKycOperationalStatus::rejected},
    {"declined", ZelvaneKycOperationalStatus::rejected},   {"denied", ZelvaneKycOperationalStatus::rejected},
    {"expired", ZelvaneKycOperationalStatus::expired},     {"failed", ZelvaneKycOperationalStatus::failed},
    {"error", ZelvaneKycOperationalStatus::failed},
};

// The text trimmed, or none when it is missing or blank.
std::optional<std::string> blankToNull(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimText(*text);
  // Tested after trimming, so "   " counts as missing just as "" does.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Number of the UTC day holding the instant, with day 0 at 1970-01-01. C++ division rounds toward
// zero, so a negative time with a remainder is moved one day down: -1 microsecond gives 0, then
// -1. An exact multiple such as -86,400,000,000 is already -1 and stays.
std::int64_t utcDayOf(UtcInstant instant) {
  const std::int64_t us = instant.microsecondsSinceEpoch();
  std::int64_t day = us / kMicrosecondsPerDay;
  if (us % kMicrosecondsPerDay != 0 && us < 0) --day;
  return day;
}

}  // namespace

// Exact, case-sensitive match against the fixed list; the empty string is not in it and gives
// false.
bool isOwnerIdentityFieldName(std::string_view name) {
  return std::find(kOwnerIdentityFieldNames.begin(), kOwnerIdentityFieldNames.end(), name) !=
         kOwnerIdentityFieldNames.end();
}

OwnerIdentityExpiryNotice OwnerIdentityProfileState::expiryNoticeAt(UtcInstant now) const {
  if (!current || !current->documentExpiresAt) return OwnerIdentityExpiryNotice::none;
  const UtcInstant expiry = *current->documentExpiresAt;
  // An expiry equal to now already counts as reached. Past this line the expiry is later than now,
  // so the day difference below cannot be negative.
  if (!(now < expiry)) return OwnerIdentityExpiryNotice::reverificationDue;
  // Day numbers are subtracted, not durations: from 23:59 to 00:00 the next day is one minute but
  // counts as 1 day.
  const std::int64_t days = utcDayOf(expiry) - utcDayOf(now);
  if (days == 0) return OwnerIdentityExpiryNotice::days0;
  // The limits must be tested in rising order, because 5 days would also satisfy the 30 and 90
  // checks.
  if (days <= 7) return OwnerIdentityExpiryNotice::days7;
  if (days <= 30) return OwnerIdentityExpiryNotice::days30;
  if (days <= 90) return OwnerIdentityExpiryNotice::days90;
  return OwnerIdentityExpiryNotice::none;
}

ZelvaneKycProfileState ZelvaneKycProfileState::pending() {
  ZelvaneKycProfileState state;
  state.status = ZelvaneKycOperationalStatus::pending;
  state.backendStatus = "PENDING";
  return state;
}

ZelvaneKycOperationalStatus ZelvaneKycProfileState::normalizeBackendStatus(std::string_view statusText) {
  // Trimming comes first, otherwise outer blanks would turn into underscores. "  In Review "
  // becomes "In Review", "in review", then "in_review".
  const std::string word = replaceSeparatorRuns(lowerCaseText(trimText(statusText)), '_');
  for (const auto& entry : kStatusWords) {
    if (entry.word == word) return entry.status;
  }
  return ZelvaneKycOperationalStatus::unknown;
}

ZelvaneKycProfileState ZelvaneKycProfileState::fromBackendFields(const std::optional<std::string>& provider,
                                                                 std::string_view statusText,
                                                                 const std::optional<std::string>& userId,
                                                                 const ZelvaneKycBackendFields& fields) {
  ZelvaneKycProfileState state;
  state.userId = userId;
  state.status = normalizeBackendStatus(statusText);
  // Keeps the word's own letter case, so a word outside the table is still readable: "cancelled"
  // gives status unknown and backendStatus "cancelled".
  state.backendStatus = blankToNull(std::string(statusText));
  state.provider = blankToNull(provider);
  state.source = blankToNull(fields.source);
  state.assuranceLevel = blankToNull(fields.assuranceLevel);
  state.verificationCountry = blankToNull(fields.verificationCountry);
  state.documentType = blankToNull(fields.documentType);
  state.verificationCheckDocument = fields.verificationCheckDocument;
  state.verificationCheckIdNumber = fields.verificationCheckIdNumber;
  state.verificationCheckSelfie = fields.verificationCheckSelfie;
  // Instants carry no zone: they are UTC already.
  state.verifiedAt = fields.verifiedAt;
  state.expiresAt = fields.expiresAt;
  state.updatedAt = fields.updatedAt;
  // A blank code leaves the field absent; " it " becomes "IT".
  if (auto code = blankToNull(fields.routingCountryCode)) state.routingCountryCode = upperCaseText(*code);
  // A missing identity becomes the empty value, so readers test its two parts and not the identity
  // itself.
  state.ownerIdentity = fields.ownerIdentity.value_or(OwnerIdentityProfileState{});
  return state;
}

}  // namespace zelvane

using zelvane::RecordHasher;

// Equal values must hash equally, so this may add nothing that the defaulted equality ignores. The
// same rule binds the hashes below.
std::size_t std::hash<zelvane::OwnerIdentityFieldState>::operator()(
    const zelvane::OwnerIdentityFieldState& value) const noexcept {
  return RecordHasher().add(value.name).add(value.value).add(value.provenance).value();
}

std::size_t std::hash<zelvane::OwnerIdentityCurrentState>::operator()(
    const zelvane::OwnerIdentityCurrentState& value) const noexcept {
  return RecordHasher()
      .add(value.versionId)
      .add(value.generation)
      .add(value.state)
      .add(value.archiveSyncState)
      .add(value.archiveReconciledAt)
      .add(value.verifiedAt)
      .add(value.documentExpiresAt)
      .add(value.fields)
      .value();
}

std::size_t std::hash<zelvane::OwnerIdentityPendingCandidateState>::operator()(
    const zelvane::OwnerIdentityPendingCandidateState& value) const noexcept {
  return RecordHasher()
      .add(value.purpose)
      .add(value.generation)
      .add(value.intentState)
      .add(value.versionState)
      .add(value.archiveSyncState)
      .add(value.updatedAt)
      .value();
}

std::size_t std::hash<zelvane::OwnerIdentityProfileState>::operator()(
    const zelvane::OwnerIdentityProfileState& value) const noexcept {
  return RecordHasher().add(value.current).add(value.pending).value();
}

// Covers all sixteen members that equality compares; a member added to the struct belongs here
// too, or values differing just in it will collide.
std::size_t std::hash<zelvane::ZelvaneKycProfileState>::operator()(
    const zelvane::ZelvaneKycProfileState& value) const noexcept {
  return RecordHasher()
      .add(value.userId)
      .add(value.status)
      .add(value.backendStatus)
      .add(value.provider)
      .add(value.source)
      .add(value.assuranceLevel)
      .add(value.verificationCountry)
      .add(value.documentType)
      .add(value.verificationCheckDocument)
      .add(value.verificationCheckIdNumber)
      .add(value.verificationCheckSelfie)
      .add(value.verifiedAt)
      .add(value.expiresAt)
      .add(value.updatedAt)
      .add(value.routingCountryCode)
      .add(value.ownerIdentity)
      .value();
}
