/*
 * Checks status normalisation, the building of profile states, the expiry notice, and the
 * equality, hashing and field names of the identity records. Most tests build an expected value by
 * hand or run a table of cases, and compare with the defaulted operator==, so a field that changes
 * unexpectedly fails the whole comparison. Times come from ISO 8601 texts through at(), and
 * withExpiry() supplies identities that differ in their document expiry alone. The current time is
 * passed in as a fixed instant, so results do not depend on the day the tests run.
 */
#include "app/records/zelvane_kyc_profile_state.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/core/iso8601.h"

namespace zelvane {
namespace {

using Status = ZelvaneKycOperationalStatus;
using Notice = OwnerIdentityExpiryNotice;

// A text that does not parse marks the test as failed and prints the text. The default instant is
// then returned, so the test runs on instead of reading an empty optional.
UtcInstant at(const char* iso) {
  auto instant = parseIso8601(iso);
  EXPECT_TRUE(instant.has_value()) << iso;
  return instant.value_or(UtcInstant());
}

TEST(ZelvaneKycProfileStateTest, NormalizeBackendStatus) {
  struct Case {
    const char* text;
    Status expected;
  };
  // Covers each word of the table at least once through varied case, blanks and hyphens, then
  // words that must fall through to unknown. "in - review" works because blank, hyphen, blank is a
  // single run and yields one "_"; "in__review" keeps both underscores and so matches no entry.
  const Case cases[] = {
      {"pending", Status::pending},
      {"created", Status::pending},
      {"Not Started", Status::pending},
      {"not-submitted", Status::pending},
      {"In Review", Status::inReview},
      {"in-review", Status::inReview},
      {"  IN_REVIEW  ", Status::inReview},
      {"in - review", Status::inReview},  // one run of blanks and hyphens
      {"in\t\nreview", Status::inReview},
      {"REVIEW", Status::inReview},
      {"reviewing", Status::inReview},
      {"processing", Status::inReview},
      {"submitted", Status::inReview},
      {"verified", Status::verified},
      {"Approved", Status::verified},
      {"complete", Status::complete},
      {"COMPLETED", Status::complete},
      {"rejected", Status::rejected},
      {"declined", Status::rejected},
      {"denied", Status::rejected},
      {"expired", Status::expired},
      {"failed", Status::failed},
      {"ERROR", Status::failed},
      {"cancelled", Status::unknown},
      {"in__review", Status::unknown},  // underscores are not collapsed
      {"inreview", Status::unknown},
      {"", Status::unknown},
      {"   ", Status::unknown},
  };
  for (const auto& c : cases) {
    // Adds the case text to a failure message, since all cases share one EXPECT line.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelvaneKycProfileState::normalizeBackendStatus(c.text), c.expected);
  }
}

TEST(ZelvaneKycProfileStateTest, PendingStartingState) {
  const auto state = ZelvaneKycProfileState::pending();
  // Comparing with a hand-filled state also proves that pending() sets nothing beyond these two
  // fields.
  ZelvaneKycProfileState expected;
  expected.status = Status::pending;
  expected.backendStatus = "PENDING";
  EXPECT_EQ(state, expected);
  EXPECT_FALSE(state.userId.has_value());
  EXPECT_FALSE(state.ownerIdentity.current.has_value());
  EXPECT_FALSE(state.ownerIdentity.pending.has_value());
}

TEST(ZelvaneKycProfileStateTest, FromBackendFieldsNormalisesTextsAndKeepsTheRest) {
  OwnerIdentityProfileState identity;
  // Designated initialisers must follow the declaration order. versionState and archiveSyncState
  // are skipped and stay absent.
  identity.pending = OwnerIdentityPendingCandidateState{.purpose = "PROFILE_UPDATE",
                                                        .generation = 2,
                                                        .intentState = "PROCESSING",
                                                        .updatedAt = at("2024-05-01T10:00:00Z")};
  // Mixes the three kinds of input: padded texts to be trimmed, blank texts to be dropped, and
  // checks, times and identity to be passed through untouched.
  const auto state = ZelvaneKycProfileState::fromBackendFields(std::string("  stripe_identity "), "  In Review ",
                                                               std::string("user-1"),
                                                               {
                                                                   .assuranceLevel = " high ",
                                                                   .documentType = "   ",
                                                                   .expiresAt = at("2026-01-01T00:00:00+02:00"),
                                                                   .ownerIdentity = identity,
                                                                   .routingCountryCode = " it ",
                                                                   .source = "",
                                                                   .updatedAt = at("2024-05-01T12:00:00Z"),
                                                                   .verificationCheckDocument = true,
                                                                   .verificationCheckIdNumber = false,
                                                                   .verificationCheckSelfie = std::nullopt,
                                                                   .verificationCountry = "IT",
                                                                   .verifiedAt = at("2024-04-30T08:00:00.123456Z"),
                                                               });
  ZelvaneKycProfileState expected;
  expected.userId = "user-1";
  expected.status = Status::inReview;
  // Trimmed but not lower-cased, unlike the word used for the status lookup.
  expected.backendStatus = "In Review";
  expected.provider = "stripe_identity";
  // The input was "", which becomes absent; the all-blank documentType below ends the same way.
  expected.source = std::nullopt;
  expected.assuranceLevel = "high";
  expected.verificationCountry = "IT";
  expected.documentType = std::nullopt;
  expected.verificationCheckDocument = true;
  // A check reported as false must stay false and not turn into an absent one.
  expected.verificationCheckIdNumber = false;
  expected.verificationCheckSelfie = std::nullopt;
  expected.verifiedAt = at("2024-04-30T08:00:00.123456Z");
  // The same instant as the input: midnight at +02:00 on 1 January 2026 is 22:00 UTC on the day
  // before.
  expected.expiresAt = at("2025-12-31T22:00:00Z");
  expected.updatedAt = at("2024-05-01T12:00:00Z");
  expected.routingCountryCode = "IT";
  expected.ownerIdentity = identity;
  EXPECT_EQ(state, expected);
}

TEST(ZelvaneKycProfileStateTest, FromBackendFieldsBlankCases) {
  // Blank status text has two effects: the status is unknown, not pending, and backendStatus is
  // absent.
  const auto blank =
      ZelvaneKycProfileState::fromBackendFields(std::string(" "), "  ", std::nullopt, {.routingCountryCode = "  "});
  EXPECT_EQ(blank.status, Status::unknown);
  EXPECT_FALSE(blank.backendStatus.has_value());
  EXPECT_FALSE(blank.provider.has_value());
  EXPECT_FALSE(blank.routingCountryCode.has_value());
  EXPECT_FALSE(blank.userId.has_value());
  EXPECT_EQ(blank.ownerIdentity, OwnerIdentityProfileState{});  // empty when not given

  // Leaves out the last argument, so the default empty fields are used, and passes no provider at
  // all instead of a blank one.
  const auto verified = ZelvaneKycProfileState::fromBackendFields(std::nullopt, "VERIFIED", std::string("u"));
  EXPECT_EQ(verified.status, Status::verified);
  EXPECT_EQ(verified.backendStatus, "VERIFIED");
  EXPECT_FALSE(verified.provider.has_value());
}

// Builds an identity with a current version whose document expiry is the one given, or absent for
// nullopt. state and archiveSyncState keep their defaults.
OwnerIdentityProfileState withExpiry(std::optional<UtcInstant> expiry) {
  OwnerIdentityProfileState identity;
  identity.current = OwnerIdentityCurrentState{
      .versionId = "v1",
      .generation = 1,
      .archiveReconciledAt = at("2024-01-01T00:00:00Z"),
      .verifiedAt = at("2024-01-01T00:00:00Z"),
      .documentExpiresAt = expiry,
  };
  return identity;
}

TEST(OwnerIdentityProfileStateTest, ExpiryNoticeAt) {
  // Noon, so that a count of elapsed 24-hour spans would differ from the calendar-day count in
  // some of the cases.
  const UtcInstant now = at("2024-06-10T12:00:00Z");
  struct Case {
    const char* name;
    OwnerIdentityProfileState identity;
    Notice expected;
  };
  // Each limit is tested on both sides: 7 and 8, 30 and 31, 90 and 91 days. 2024-07-10T23:00 is 30
  // days and 11 hours after now but still counts as 30. 2024-06-11T00:00 is 12 hours away but on
  // the next day, so it gives days7. The last case, 01:00 at +02:00, is 23:00 UTC on 10 June and
  // therefore still today.
  const Case cases[] = {
      {"no current version", OwnerIdentityProfileState{}, Notice::none},
      {"no document expiry", withExpiry(std::nullopt), Notice::none},
      {"expiry at the current instant", withExpiry(now), Notice::reverificationDue},
      {"expiry passed", withExpiry(at("2024-01-01T00:00:00Z")), Notice::reverificationDue},
      {"one second later today", withExpiry(at("2024-06-10T12:00:01Z")), Notice::days0},
      {"last microsecond of today", withExpiry(at("2024-06-10T23:59:59.999999Z")), Notice::days0},
      {"next UTC day, minutes away", withExpiry(at("2024-06-11T00:00:00Z")), Notice::days7},
      {"7 days", withExpiry(at("2024-06-17T00:00:00Z")), Notice::days7},
      {"8 days", withExpiry(at("2024-06-18T00:00:00Z")), Notice::days30},
      {"30 days", withExpiry(at("2024-07-10T23:00:00Z")), Notice::days30},
      {"31 days", withExpiry(at("2024-07-11T00:00:00Z")), Notice::days90},
      {"90 days", withExpiry(at("2024-09-08T06:00:00Z")), Notice::days90},
      {"91 days", withExpiry(at("2024-09-09T00:00:00Z")), Notice::none},
      // The days are UTC calendar days, whatever zone the expiry was written in.
      {"offset text on the next UTC day", withExpiry(at("2024-06-11T01:00:00+02:00")), Notice::days0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.identity.expiryNoticeAt(now), c.expected);
  }
}

TEST(OwnerIdentityProfileStateTest, ExpiryNoticeBeforeTheEpoch) {
  // Days are counted from floor-divided UTC dates, so times before 1970 work too.
  const auto identity = withExpiry(at("1969-12-31T23:00:00Z"));
  // Both instants are negative and lie on day -1, so the difference is 0.
  EXPECT_EQ(identity.expiryNoticeAt(at("1969-12-31T01:00:00Z")), Notice::days0);
  // Now lies on day -2 and the expiry on day -1, so the difference is 1 although just over 23
  // hours remain.
  EXPECT_EQ(identity.expiryNoticeAt(at("1969-12-30T23:59:59Z")), Notice::days7);
}

TEST(KycRecordsEqualityTest, EqualityAndHashCoverEveryFieldInOrder) {
  const OwnerIdentityFieldState first{"first_name", "Anna", OwnerIdentityFieldProvenance::verified};
  const OwnerIdentityFieldState last{"last_name", "Rossi", OwnerIdentityFieldProvenance::declared};
  auto base = withExpiry(at("2030-01-01T00:00:00Z"));
  // withExpiry() always sets current, so it can be dereferenced here and below.
  base.current->fields = {first, last};
  auto reordered = base;
  reordered.current->fields = {last, first};

  ZelvaneKycProfileState a = ZelvaneKycProfileState::pending();
  a.ownerIdentity = base;
  ZelvaneKycProfileState b = a;
  EXPECT_EQ(a, b);
  // Equal values must have equal hashes. The reverse is not asserted anywhere, because different
  // values may collide.
  EXPECT_EQ(std::hash<ZelvaneKycProfileState>{}(a), std::hash<ZelvaneKycProfileState>{}(b));

  ZelvaneKycProfileState c = a;
  c.ownerIdentity = reordered;
  EXPECT_NE(a, c);  // the field lists are compared element by element, in order

  // b equals a and is not inserted again, while c differs by field order: two elements remain.
  // This needs hash and equality to agree.
  std::unordered_set<ZelvaneKycProfileState> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);

  // A single differing field anywhere breaks equality.
  auto provenance = base;
  // The first field was verified, so this changes its provenance and nothing else.
  provenance.current->fields[0].provenance = OwnerIdentityFieldProvenance::declared;
  EXPECT_NE(provenance, base);
  auto expiry = base;
  // One microsecond later than the base, so equality must compare times at full precision.
  expiry.current->documentExpiresAt = at("2030-01-01T00:00:00.000001Z");
  EXPECT_NE(expiry, base);
  ZelvaneKycProfileState check = a;
  // The check is absent in a; an explicit false must not compare equal to absent.
  check.verificationCheckSelfie = false;
  EXPECT_NE(check, a);

  // The repeated first field is stored once.
  std::unordered_set<OwnerIdentityFieldState> fields{first, last, first};
  EXPECT_EQ(fields.size(), 2u);
}

TEST(KycRecordsTest, IdentityFieldNames) {
  EXPECT_EQ(kOwnerIdentityFieldNames.size(), 27u);
  // The set drops duplicates, so a size of 27 shows that no name is listed twice.
  std::unordered_set<std::string_view> unique(kOwnerIdentityFieldNames.begin(), kOwnerIdentityFieldNames.end());
  EXPECT_EQ(unique.size(), 27u);
  EXPECT_TRUE(isOwnerIdentityFieldName("first_name"));
  EXPECT_TRUE(isOwnerIdentityFieldName("document_expiry_date"));
  // The lookup does not fold case, unlike the status words.
  EXPECT_FALSE(isOwnerIdentityFieldName("First_name"));
  EXPECT_FALSE(isOwnerIdentityFieldName("middle_name"));
  EXPECT_FALSE(isOwnerIdentityFieldName(""));
}

}  // namespace
}  // namespace zelvane
