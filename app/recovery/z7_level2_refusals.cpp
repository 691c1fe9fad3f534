/*
 * Turns a caught API error into the typed level-2 recovery failures, or into yes and no answers
 * about what the refusal means, and writes dates and times for display. Most readers pass through
 * conflictFacts, which admits status 409 alone, and then through z7Level2RefusalParameters, which
 * matches a code at the front of the message and splits off its parameters. The predicates further
 * down combine these readers. A null or unrecognised error gives an empty optional or false, and
 * nothing is kept between calls.
 */
#include "app/recovery/z7_level2_refusals.h"

#include <QDateTime>
#include <QLocale>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

constexpr int kConflict = 409;

// A text the locale wrote with its own digits, with the Latin digits 0-9 in
// their place. The locale's words and signs stay as they are.
QString latinDigits(QString text, const QLocale& locale) {
  const QString zero = locale.zeroDigit();
  // Locales that already use Latin digits need no work, and a zero that takes more than one UTF-16
  // unit cannot be handled by the unit arithmetic below.
  if (zero.size() != 1 || zero.front() == u'0') return text;
  const char16_t first = zero.front().unicode();
  for (QChar& c : text) {
    const char16_t unit = c.unicode();
    // The ten digits follow one another from the locale's zero: with zero at U+0660, U+0663 is 3
    // places on and becomes '3'.
    if (unit >= first && unit <= first + 9) c = QChar(static_cast<char16_t>(u'0' + (unit - first)));
  }
  return text;
}

// What the readers need of an API error, copied out of the thrown value.
struct ApiErrorFacts {
  int status = 0;
  std::string message;
  // Filled from the fresh-verification error alone; a general API error leaves both dates empty.
  std::optional<UtcInstant> freshKycMaturesAt;
  std::optional<UtcInstant> freshKycCheckInDueAt;
};

std::optional<ApiErrorFacts> apiErrorFacts(const std::exception_ptr& error) {
  if (!error) {
    return std::nullopt;
  }
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. Handlers are tried in
    // order, so the one that keeps the two dates stands before the general one.
    std::rethrow_exception(error);
  } catch (const ZelvaneLevel2FreshKycRequiredApiException& e) {
    return ApiErrorFacts{e.statusCode(), e.message(), e.maturesAt(), e.checkInDueAt()};
  } catch (const ZelvaneApiException& e) {
    return ApiErrorFacts{e.statusCode(), e.message(), std::nullopt, std::nullopt};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ApiErrorFacts> conflictFacts(const std::exception_ptr& error) {
  auto facts = apiErrorFacts(error);
  return facts && facts->status == kConflict ? facts : std::nullopt;
}

}  // namespace

// An empty optional means a different error, while an empty map means that the code matched
// without parameters.
std::optional<std::map<std::string, std::string>> z7Level2RefusalParameters(const std::exception_ptr& error,
                                                                            std::string_view code) {
  const auto facts = conflictFacts(error);
  if (!facts) {
    return std::nullopt;
  }
  const std::string message = trimZelvaneText(facts->message);
  const std::string_view text(message);
  // The code has to be the whole message or be followed by ';'.
  // "level2_recovery_terminal;state=EXPIRED" matches, a longer word that merely begins with the
  // code does not.
  if (text != code && !(text.size() > code.size() && text.substr(0, code.size()) == code && text[code.size()] == ';')) {
    return std::nullopt;
  }
  std::map<std::string, std::string> parameters;
  std::size_t start = code.size();
  // start stands on a ';' at each turn, or at the end. For "code;a=1;;b=2" the parts are "a=1", an
  // empty one that is skipped, and "b=2".
  while (start < text.size()) {
    const std::size_t partStart = start + 1;
    std::size_t end = text.find(';', partStart);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view part = text.substr(partStart, end - partStart);
    const std::size_t equals = part.find('=');
    // A part without '=' or with nothing before it is dropped. Only the first '=' splits, so a
    // value may contain more of them, and a repeated name keeps its last value.
    if (equals != std::string_view::npos && equals != 0) {
      parameters[trimZelvaneText(part.substr(0, equals))] = trimZelvaneText(part.substr(equals + 1));
    }
    start = end;
  }
  return parameters;
}

std::optional<UtcInstant> z7Level2Date(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return parseIso8601(*text, {.allowLocalTime = true});
}

namespace {

// Keeps a missing name apart from one that is present with an empty value.
std::optional<std::string> parameter(const std::map<std::string, std::string>& parameters, const char* key) {
  const auto found = parameters.find(key);
  return found == parameters.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace

std::optional<Z7Level2NotYetAvailableException> z7Level2NotYetAvailableFromApiError(const std::exception_ptr& error) {
  const auto parameters = z7Level2RefusalParameters(error, "level2_share_a_not_mature");
  if (!parameters) {
    return std::nullopt;
  }
  // The refusal is not read for whether the same attempt can resume, so that flag is false here.
  return Z7Level2NotYetAvailableException(z7Level2Date(parameter(*parameters, "matures_at")),
                                          z7Level2Date(parameter(*parameters, "check_in_due_at")),
                                          z7Level2Date(parameter(*parameters, "resume_expires_at")), false);
}

std::optional<Z7Level2DeadlineConflictException> z7Level2DeadlineConflictFromApiError(const std::exception_ptr& error) {
  const auto parameters = z7Level2RefusalParameters(error, "level2_recovery_deadline_conflict");
  if (!parameters) {
    return std::nullopt;
  }
  // The check-in deadline is part of the refusal but not of the failure.
  static_cast<void>(z7Level2Date(parameter(*parameters, "check_in_due_at")));
  return Z7Level2DeadlineConflictException();
}

bool isZ7Level2RecoveryInProgressError(const std::exception_ptr& error) {
  return z7Level2RefusalParameters(error, "level2_recovery_in_progress").has_value();
}

bool isZ7Level2ClientUpdateRequiredError(const std::exception_ptr& error) {
  return z7Level2RefusalParameters(error, "level2_client_update_required").has_value();
}

std::optional<std::string> z7Level2TerminalStateFromApiError(const std::exception_ptr& error) {
  const auto parameters = z7Level2RefusalParameters(error, "level2_recovery_terminal");
  if (!parameters) {
    return std::nullopt;
  }
  auto state = parameter(*parameters, "state");
  // An unknown state reads as no state, so isTerminalProbeCandidate does not rule the error out on
  // that account.
  if (state && (*state == "CONSUMED" || *state == "EXPIRED" || *state == "SAFETY_HOLD")) {
    return state;
  }
  return std::nullopt;
}

std::optional<Z7Level2KycTimingRefusal> z7Level2KycTimingRefusal(const std::exception_ptr& error) {
  const auto facts = conflictFacts(error);
  if (!facts) {
    return std::nullopt;
  }
  // Compared exactly, without trimming or parameters: here the dates come from the exception's own
  // fields and not from the message.
  if (facts->message == "level2_fresh_kyc_required") {
    return Z7Level2FreshKycRequiredException(facts->freshKycMaturesAt, facts->freshKycCheckInDueAt);
  }
  if (facts->message == "level2_kyc_timing_pending") {
    return Z7Level2KycTimingPendingException();
  }
  return std::nullopt;
}

bool isCapabilityStateError(const std::exception_ptr& error) {
  const auto facts = apiErrorFacts(error);
  if (!facts) {
    return false;
  }
  switch (facts->status) {
    case 401:
    case 403:
      return true;
    case kConflict:
      // A 409 about verification timing says nothing against the capability; every other 409
      // counts, the maturity refusals included.
      return !z7Level2KycTimingRefusal(error).has_value();
    default:
      return false;
  }
}

bool isMaturityRefusal(const std::exception_ptr& error) {
  return z7Level2NotYetAvailableFromApiError(error).has_value() ||
         z7Level2DeadlineConflictFromApiError(error).has_value();
}

bool isTerminalProbeCandidate(const std::exception_ptr& error) {
  const auto facts = apiErrorFacts(error);
  // A 401 is no candidate, although isCapabilityStateError accepts it. A 403 passes all the checks
  // below, because those readers require 409.
  if (!facts || (facts->status != 403 && facts->status != kConflict)) {
    return false;
  }
  return !isZ7Level2RecoveryInProgressError(error) && !isMaturityRefusal(error) &&
         !z7Level2KycTimingRefusal(error).has_value() && !z7Level2TerminalStateFromApiError(error).has_value();
}

bool isPasswordNotYetRotated(const std::exception_ptr& error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneSupabaseAuthException& e) {
    // Both the path and the status have to fit, so a 400 from another auth path is not taken for a
    // password that has yet to change.
    return e.path() == "/auth/v1/token" && (e.statusCode() == 400 || e.statusCode() == 401);
  } catch (...) {
    return false;
  }
}

QString zelvaneFullDate(const QDateTime& local, const ZelvaneLocale& locale) {
  const QLocale qlocale = locale.toQLocale();
  return latinDigits(qlocale.toString(local.date(), QLocale::LongFormat), qlocale);
}

QString zelvaneLevel2Moment(UtcInstant moment, const ZelvaneLocale& locale, bool use24HourTime) {
  // The instant is shown in the device's time zone, and the date is taken from the same local
  // value, so the two agree around midnight.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(moment.millisecondsSinceEpoch(), Qt::LocalTime);
  const QLocale qlocale = locale.toQLocale();
  // The fixed pattern gives "14:05" for five past two in the afternoon; the locale's short form
  // may bring its own digits, which are replaced.
  const QString time = use24HourTime ? local.time().toString(QStringLiteral("HH:mm"))
                                     : latinDigits(qlocale.toString(local.time(), QLocale::ShortFormat), qlocale);
  return zelvaneFullDate(local, locale) + QStringLiteral(", ") + time;
}

}  // namespace zelvane
