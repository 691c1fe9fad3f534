// How level-2 refusals of the server are read and classified.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <QRegularExpression>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/iso8601.h"
#include "app/recovery/z7_level2_refusals.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Each error gets the same path, so a case built with this helper can differ from another one only
// in its status and message. The readers take an exception_ptr, which is why the exception is
// wrapped and not thrown.
std::exception_ptr api(int status, std::string message) {
  return std::make_exception_ptr(ZelvaneApiException(status, std::move(message), "/v1/level2"));
}

// The text must be a valid instant, because the parse result is dereferenced without a check.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// The expected value keeps two answers apart: an empty map means the refusal was recognised but
// had no parameters, while nullopt means the error is some other one.
TEST(Z7Level2Refusals, ReadsParameters) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<Map> expected;
  };
  // In the long case " a = 1 " is stored as a=1, "novalue" has no "=" and "=x" has no key, so both
  // are dropped. Then a=2 replaces a=1, and "b= " stays with an empty value, leaving {a: "2", b:
  // ""}. The null pointer in the last case must be sorted out before any rethrow, since
  // std::rethrow_exception requires a non-null one.
  const Case cases[] = {
      {"code alone, spaces around", api(409, "  level2_recovery_in_progress \n"), Map{}},
      {"code with letters appended", api(409, "level2_recovery_in_progressX"), std::nullopt},
      {"other status", api(400, "level2_recovery_in_progress"), std::nullopt},
      {"parameters trimmed, malformed parts ignored, later key wins",
       api(409, "level2_recovery_in_progress; a = 1 ;novalue;=x; a=2 ;b= "), Map{{"a", "2"}, {"b", ""}}},
      {"not an API error", std::make_exception_ptr(std::runtime_error("level2_recovery_in_progress")), std::nullopt},
      {"no error", std::exception_ptr(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z7Level2RefusalParameters(c.error, "level2_recovery_in_progress"), c.expected) << c.name;
  }
}

TEST(Z7Level2Refusals, NotMatureRefusalKeepsItsDatesAndIgnoresMalformedParts) {
  // The spaces around the first key, its value and the following ";" must not reach the date
  // parser. The last two parts, one without "=" and one without a key, must not disturb the dates
  // read before them.
  const auto refusal = z7Level2NotYetAvailableFromApiError(
      api(409,
          "level2_share_a_not_mature; matures_at = 2027-01-02T03:04:05Z ;check_in_due_at=2027-01-01T00:00:00+01:00;"
          "garbage;=2027-01-01T00:00:00Z"));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->maturesAt(), at("2027-01-02T03:04:05Z"));
  // The deadline was sent with an offset: midnight on 1 January at +01:00 is 23:00 UTC on 31
  // December, so the day and the year both change.
  EXPECT_EQ(refusal->checkInDueAt(), at("2026-12-31T23:00:00Z"));
  // The message names no third date, so this one stays empty while the refusal as a whole is still
  // read.
  EXPECT_EQ(refusal->resumeExpiresAt(), std::nullopt);
  EXPECT_FALSE(refusal->sameAttemptCanResume());
  EXPECT_EQ(refusal->text(), "Z7Level2NotYetAvailableException");

  // A date that cannot be parsed costs only that date. The refusal is still recognised, so the
  // caller can still tell the user it is too early.
  const auto undated = z7Level2NotYetAvailableFromApiError(api(409, "level2_share_a_not_mature;matures_at=soon"));
  ASSERT_TRUE(undated.has_value());
  EXPECT_EQ(undated->maturesAt(), std::nullopt);
}

TEST(Z7Level2Refusals, ReadsEachCodeOnlyAsAConflict) {
  // The readers return different types, so each is reduced to a yes or no and can go through the
  // same checks.
  struct Reader {
    const char* code;
    std::function<bool(const std::exception_ptr&)> recognises;
  };
  // The terminal entry carries a state because its reader yields nothing without a known one, even
  // when the code matches.
  const Reader readers[] = {
      {"level2_share_a_not_mature", [](auto& e) { return z7Level2NotYetAvailableFromApiError(e).has_value(); }},
      {"level2_recovery_deadline_conflict",
       [](auto& e) { return z7Level2DeadlineConflictFromApiError(e).has_value(); }},
      {"level2_recovery_in_progress", [](auto& e) { return isZ7Level2RecoveryInProgressError(e); }},
      {"level2_client_update_required", [](auto& e) { return isZ7Level2ClientUpdateRequiredError(e); }},
      {"level2_recovery_terminal;state=EXPIRED",
       [](auto& e) { return z7Level2TerminalStateFromApiError(e).has_value(); }},
      {"level2_kyc_timing_pending", [](auto& e) { return z7Level2KycTimingRefusal(e).has_value(); }},
  };
  // One accepted form is followed by four near misses: the wrong status, another code with the
  // right status, and the right text in two exception types that are not API errors. The last two
  // make sure that a reader goes by the type of the error and not just by its text.
  for (const Reader& reader : readers) {
    EXPECT_TRUE(reader.recognises(api(409, reader.code))) << reader.code;
    EXPECT_FALSE(reader.recognises(api(400, reader.code))) << reader.code;
    EXPECT_FALSE(reader.recognises(api(409, "level2_other_code"))) << reader.code;
    EXPECT_FALSE(reader.recognises(std::make_exception_ptr(std::runtime_error(reader.code)))) << reader.code;
    EXPECT_FALSE(reader.recognises(std::make_exception_ptr(StateError(reader.code)))) << reader.code;
  }
}

TEST(Z7Level2Refusals, TerminalStatesAreComparedExactly) {
  struct Case {
    const char* message;
    std::optional<std::string> state;
  };
  // Trimming happens before the comparison, so " state = SAFETY_HOLD " is accepted. Letter case is
  // not folded, so "expired" yields nothing, just like the unknown "ACTIVE" or a missing state.
  const Case cases[] = {
      {"level2_recovery_terminal;state=CONSUMED", "CONSUMED"},
      {"level2_recovery_terminal; state = SAFETY_HOLD ", "SAFETY_HOLD"},
      {"level2_recovery_terminal;state=EXPIRED", "EXPIRED"},
      {"level2_recovery_terminal;state=expired", std::nullopt},
      {"level2_recovery_terminal;state=ACTIVE", std::nullopt},
      {"level2_recovery_terminal", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z7Level2TerminalStateFromApiError(api(409, c.message)), c.state) << c.message;
  }
}

TEST(Z7Level2Refusals, KycTimingRefusalsAreExactMessages) {
  const auto matures = at("2027-02-01T00:00:00Z");
  const auto due = at("2027-01-15T12:00:00Z");
  // Here the dates travel as typed values on a dedicated exception, not as parameters in the
  // message, and must come through unchanged.
  const auto dated = z7Level2KycTimingRefusal(
      std::make_exception_ptr(ZelvaneLevel2FreshKycRequiredApiException("/v1/level2", matures, due)));
  ASSERT_TRUE(dated.has_value());
  // std::get throws if the variant holds the other alternative, so this line also checks which
  // refusal was read.
  const auto& fresh = std::get<Z7Level2FreshKycRequiredException>(*dated);
  EXPECT_EQ(fresh.maturesAt(), matures);
  EXPECT_EQ(fresh.checkInDueAt(), due);

  // A plain API error with the same message has no dates to give, yet it must still count as the
  // fresh-KYC refusal.
  const auto plain = z7Level2KycTimingRefusal(api(409, "level2_fresh_kyc_required"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::get<Z7Level2FreshKycRequiredException>(*plain).maturesAt(), std::nullopt);

  const auto pending = z7Level2KycTimingRefusal(api(409, "level2_kyc_timing_pending"));
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(std::holds_alternative<Z7Level2KycTimingPendingException>(*pending));

  // Unlike the parameter reader, this one neither splits at ";" nor trims. One added parameter or
  // one leading space is enough to make it yield nothing.
  EXPECT_FALSE(z7Level2KycTimingRefusal(api(409, "level2_fresh_kyc_required;matures_at=x")).has_value());
  EXPECT_FALSE(z7Level2KycTimingRefusal(api(409, " level2_kyc_timing_pending")).has_value());
}

TEST(Z7Level2Refusals, CoordinatorPredicates) {
  // The three verdicts are independent, so one error can be true for two predicates at once, as a
  // plain 403 is.
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool capabilityState;
    bool maturity;
    bool terminalProbe;
  };
  // The fresh-KYC pair shows how exact matching decides: the bare message makes all three false,
  // while the same code with ";x=1" is an unrecognised 409 and so both a capability error and a
  // probe candidate. The terminal pair turns on the state: CONSUMED is recognised and needs no
  // probe, NEW is not and does. A deadline conflict counts as a maturity refusal even though its
  // date "x" is unreadable.
  const Case cases[] = {
      {"401", api(401, "expired"), true, false, false},
      {"403 plain", api(403, "forbidden"), true, false, true},
      {"409 other message", api(409, "conflict"), true, false, true},
      {"409 fresh KYC with parameters", api(409, "level2_fresh_kyc_required;x=1"), true, false, true},
      {"409 fresh KYC exact", api(409, "level2_fresh_kyc_required"), false, false, false},
      {"409 KYC timing", api(409, "level2_kyc_timing_pending"), false, false, false},
      {"409 in progress", api(409, "level2_recovery_in_progress"), true, false, false},
      {"409 not mature", api(409, "level2_share_a_not_mature"), true, true, false},
      {"409 deadline conflict", api(409, "level2_recovery_deadline_conflict;check_in_due_at=x"), true, true, false},
      {"409 terminal", api(409, "level2_recovery_terminal;state=CONSUMED"), true, false, false},
      {"409 terminal with unknown state", api(409, "level2_recovery_terminal;state=NEW"), true, false, true},
      {"400", api(400, "bad"), false, false, false},
      {"500", api(500, "down"), false, false, false},
      {"not an API error", std::make_exception_ptr(std::runtime_error("x")), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCapabilityStateError(c.error), c.capabilityState) << c.name;
    EXPECT_EQ(isMaturityRefusal(c.error), c.maturity) << c.name;
    EXPECT_EQ(isTerminalProbeCandidate(c.error), c.terminalProbe) << c.name;
  }
}

TEST(Z7Level2Refusals, PasswordNotYetRotatedIsARejectedPasswordSignIn) {
  // The text is the same in each auth error, so status and path alone decide the result.
  const auto auth = [](int status, const char* path) {
    return std::make_exception_ptr(ZelvaneSupabaseAuthException(status, "Invalid login credentials", path));
  };
  EXPECT_TRUE(isPasswordNotYetRotated(auth(400, "/auth/v1/token")));
  EXPECT_TRUE(isPasswordNotYetRotated(auth(401, "/auth/v1/token")));
  EXPECT_FALSE(isPasswordNotYetRotated(auth(403, "/auth/v1/token")));
  EXPECT_FALSE(isPasswordNotYetRotated(auth(400, "/auth/v1/user")));
  // The status and text match an accepted case, but this is the app's own API error with another
  // path, so it is not a rejected sign-in.
  EXPECT_FALSE(isPasswordNotYetRotated(api(400, "Invalid login credentials")));
}

TEST(Z7Level2Refusals, TheTwelveFailuresShowTheirClassNames) {
  // The pairs hold strings of their own, so the temporary exceptions may be gone by the time the
  // loop compares them.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {Z7Level2NotYetAvailableException(std::nullopt, std::nullopt, std::nullopt, true).text(),
       "Z7Level2NotYetAvailableException"},
      {Z7Level2DeadlineConflictException().text(), "Z7Level2DeadlineConflictException"},
      {Z7Level2RecoveryWindowExpiredException().text(), "Z7Level2RecoveryWindowExpiredException"},
      {Z7Level2PasswordMismatchException().text(), "Z7Level2PasswordMismatchException"},
      {Z7Level2CompletionResumableException().text(), "Z7Level2CompletionResumableException"},
      {Z7Level2CompletionInFlightException().text(), "Z7Level2CompletionInFlightException"},
      {Z7Level2RecoveryEndedException().text(), "Z7Level2RecoveryEndedException"},
      {Z7Level2SessionUnavailableException().text(), "Z7Level2SessionUnavailableException"},
      {Z7Level2RecoveryInProgressException().text(), "Z7Level2RecoveryInProgressException"},
      {Z7Level2CompletionContractUnavailableException().text(), "Z7Level2CompletionContractUnavailableException"},
      {Z7Level2FreshKycRequiredException(std::nullopt, std::nullopt).text(), "Z7Level2FreshKycRequiredException"},
      {Z7Level2KycTimingPendingException().text(), "Z7Level2KycTimingPendingException"},
  };
  for (const auto& [text, expected] : forms) {
    EXPECT_EQ(text, expected);
  }
  // All of them are one family the sign-in screens can catch.
  try {
    // If the class did not derive from the caught base, the exception would leave the try block
    // and fail the test. Reading what() through the base also checks that the class name survives
    // there.
    throw Z7Level2RecoveryEndedException();
  } catch (const Z7Level2RecoveryException& e) {
    EXPECT_STREQ(e.what(), "Z7Level2RecoveryEndedException");
  }
}

// The instants of the level-2 notices: local time of the zone in force, the
// locale's words and Latin digits in every language.
TEST(Z7Level2Moment, TheLocalesFullDateAndTheTimeOfDayInTheLocalZone) {
  // 2026-03-01T09:30Z.
  constexpr std::int64_t kMarchFirst = 1772357400;
  struct Case {
    const char* zone;
    std::int64_t hoursAfter;
    const char* language;
    bool use24HourTime;
    QString shown;
  };
  // Five hours after 09:30Z is 14:30Z, which is 15:30 in Rome on winter time and 23:30 in Tokyo,
  // still Sunday. The Italian case does not ask for 24-hour time and still shows 15:30, because
  // that is the locale's own form; Arabic changes to 3:30 with a day-period mark.
  const Case cases[] = {
      {"Europe/Rome", 5, "en", true, QStringLiteral("Sunday, March 1, 2026, 15:30")},
      {"Europe/Rome", 5, "it", false, QStringLiteral("domenica 1 marzo 2026, 15:30")},
      {"Europe/Rome", 5, "ar", true, QStringLiteral("الأحد، 1 مارس 2026, 15:30")},
      {"Europe/Rome", 5, "ar", false, QStringLiteral("الأحد، 1 مارس 2026, 3:30 م")},
      {"Asia/Tokyo", 5, "en", true, QStringLiteral("Sunday, March 1, 2026, 23:30")},
      // 2026-03-02T01:30Z is already Monday morning in Tokyo.
      {"Asia/Tokyo", 16, "en", true, QStringLiteral("Monday, March 2, 2026, 10:30")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.language);
    // The zone has to be in force while the moment is formatted, so it is set before the call and
    // lives until the end of this case.
    const ScopedTimeZone zone(c.zone);
    const QString shown = zelvaneLevel2Moment(UtcInstant::fromSeconds(kMarchFirst + c.hoursAfter * 3600),
                                              ZelvaneLocale(QString::fromLatin1(c.language)), c.use24HourTime);
    EXPECT_EQ(shown, c.shown);
    // The range covers the Arabic-Indic digits, so a locale that brings in its own digits is
    // caught by this check in particular.
    EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("[\\x{0660}-\\x{0669}]"))));
  }
}

}  // namespace
}  // namespace zelvane
