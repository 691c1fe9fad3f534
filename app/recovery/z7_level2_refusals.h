// How the app reads the level-2 recovery server's refusals. A refusal is a
// ZelvaneApiException with status 409 whose message, trimmed, is a code or the
// code followed by parameters, each introduced by ";" as key "=" value. The
// readers take any thrown value; everything else yields nothing or false.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <QDateTime>
#include <QString>

#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/recovery/z7_level2_recovery_exception.h"

namespace zelvane {

// The parameters of a refusal with `code` (possibly none), or nothing when
// the error is not that refusal. A part without "=" or starting with "=" is
// ignored; keys and values are trimmed; a later key overwrites an earlier one.
std::optional<std::map<std::string, std::string>> z7Level2RefusalParameters(const std::exception_ptr& error,
                                                                            std::string_view code);

// A date-time text as a UTC instant; nothing for nothing or any other text.
std::optional<UtcInstant> z7Level2Date(const std::optional<std::string>& text);

// "level2_share_a_not_mature" with its three dates; resuming is not offered.
std::optional<Z7Level2NotYetAvailableException> z7Level2NotYetAvailableFromApiError(const std::exception_ptr& error);
// "level2_recovery_deadline_conflict" (its check-in date is read, not kept).
std::optional<Z7Level2DeadlineConflictException> z7Level2DeadlineConflictFromApiError(const std::exception_ptr& error);
// "level2_recovery_in_progress"; the sign-in screens use it on their own requests too.
bool isZ7Level2RecoveryInProgressError(const std::exception_ptr& error);
// "level2_client_update_required".
bool isZ7Level2ClientUpdateRequiredError(const std::exception_ptr& error);
// The "state" of "level2_recovery_terminal" when it is exactly "CONSUMED",
// "EXPIRED" or "SAFETY_HOLD".
std::optional<std::string> z7Level2TerminalStateFromApiError(const std::exception_ptr& error);

// The message exactly "level2_fresh_kyc_required" (with the error's own dates
// when it carries them) or exactly "level2_kyc_timing_pending".
using Z7Level2KycTimingRefusal = std::variant<Z7Level2FreshKycRequiredException, Z7Level2KycTimingPendingException>;
std::optional<Z7Level2KycTimingRefusal> z7Level2KycTimingRefusal(const std::exception_ptr& error);

// The coordinator's predicates. A capability refused because its server state
// moved on: 401, 403, or a 409 that is no identity-verification timing refusal.
bool isCapabilityStateError(const std::exception_ptr& error);
// A not-mature or deadline-conflict refusal.
bool isMaturityRefusal(const std::exception_ptr& error);
// A 403 or 409 that none of the readers above recognises.
bool isTerminalProbeCandidate(const std::exception_ptr& error);
// A password sign-in the hosted-auth service rejected: 400 or 401 on
// "/auth/v1/token".
bool isPasswordNotYetRotated(const std::exception_ptr& error);

// The locale's full date of a local date-time, its weekday and month in the
// locale's words, written with Latin digits like every other date and number
// the app shows (Arabic's own digits would put two digit systems on a screen).
QString zelvaneFullDate(const QDateTime& local, const ZelvaneLocale& locale);

// A level-2 moment (a maturity, a check-in deadline) in local time as the
// screens show it: the locale's full date, ", ", the time of day (24-hour
// when asked, else the locale's own form), all with Latin digits.
QString zelvaneLevel2Moment(UtcInstant moment, const ZelvaneLocale& locale, bool use24HourTime);

}  // namespace zelvane
