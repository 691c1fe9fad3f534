/*
 * Reads single members of a hosted-auth JSON reply and turns them into trimmed texts, instants or
 * whole seconds. The text readers look a member up through one helper that treats a non-object
 * like an object without the key, so a misshapen reply ends as an absent field. The time readers
 * take the value itself and share one range limit, so that seconds can later be turned into 64-bit
 * microseconds. Most faults are thrown as FormatException, but wholeUnixSeconds returns none and
 * leaves the message to its caller.
 */
#include "app/auth/hosted/zelvane_supabase_auth_fields.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The largest number of whole seconds an instant (microseconds in 64 bits) holds.
constexpr std::int64_t kMaxInstantSeconds = std::numeric_limits<std::int64_t>::max() / 1000000;

bool isNonBlankText(const Json& value) {
  return value.is_string() && !trimZelvaneText(value.get<std::string>()).empty();
}

// The pointer refers into the object, so it must not outlive it. A JSON null is returned as a
// value, not as nullptr; each reader decides what null means.
const Json* memberOrNull(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The JSON integer as a signed value when it fits one.
std::optional<std::int64_t> jsonInteger(const Json& value) {
  // Tested first because is_number_integer is true for unsigned values too, and reading one above
  // the signed maximum as signed would give a wrong number.
  if (value.is_number_unsigned()) {
    const std::uint64_t unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The limit is 9223372036854 seconds either way; one more would overflow when multiplied by
// 1000000.
bool fitsInstant(std::int64_t seconds) { return seconds >= -kMaxInstantSeconds && seconds <= kMaxInstantSeconds; }

}  // namespace

std::string supabaseFieldMessage(std::string_view key, std::string_view tail) {
  return "Supabase auth response field \"" + std::string(key) + "\"" + std::string(tail);
}

std::string requiredSupabaseString(const Json& object, std::string_view key) {
  const Json* value = memberOrNull(object, key);
  if (value == nullptr || !isNonBlankText(*value)) {
    throw FormatException(supabaseFieldMessage(key, kSupabaseFieldNonEmptyString));
  }
  return trimZelvaneText(value->get<std::string>());
}

std::optional<std::string> optionalSupabaseString(const Json& object, std::string_view key) {
  const Json* value = memberOrNull(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw FormatException(supabaseFieldMessage(key, kSupabaseFieldString));
  std::string trimmed = trimZelvaneText(value->get<std::string>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> optionalAnySupabaseString(const Json& object, std::initializer_list<std::string_view> keys) {
  // A key holding a number, null or blank text is passed over rather than refused, so a later
  // alias can still supply the value.
  for (std::string_view key : keys) {
    const Json* value = memberOrNull(object, key);
    if (value != nullptr && isNonBlankText(*value)) return trimZelvaneText(value->get<std::string>());
  }
  return std::nullopt;
}

std::string requiredAnySupabaseString(const Json& object, std::initializer_list<std::string_view> keys) {
  if (std::optional<std::string> value = optionalAnySupabaseString(object, keys)) return *value;
  std::string joined;
  for (std::string_view key : keys) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  throw FormatException("Supabase auth response must include one of: " + joined);
}

std::optional<UtcInstant> supabaseUnixSecondsInstant(const Json& value, std::string_view key) {
  // A float such as 1700003600.0 yields none here, not an error, which lets a caller turn to
  // another field.
  if (!value.is_number_integer()) return std::nullopt;
  const std::optional<std::int64_t> seconds = jsonInteger(value);
  if (!seconds || !fitsInstant(*seconds)) throw FormatException(supabaseFieldMessage(key, kSupabaseFieldTimestamp));
  return UtcInstant::fromSeconds(*seconds);
}

UtcInstant supabaseInstantAfter(UtcInstant now, const Json& seconds, std::string_view key) {
  const std::optional<std::int64_t> value = jsonInteger(seconds);
  const std::int64_t nowUs = now.microsecondsSinceEpoch();
  std::int64_t deltaUs = 0;
  std::int64_t sumUs = 0;
  // The range check already rules out overflow in the product, but the sum can still overflow:
  // 9223372036854 seconds fits alone, yet not when added to a present-day time.
  if (!value || !fitsInstant(*value) || __builtin_mul_overflow(*value, std::int64_t{1000000}, &deltaUs) ||
      __builtin_add_overflow(nowUs, deltaUs, &sumUs)) {
    throw FormatException(supabaseFieldMessage(key, kSupabaseFieldTimestamp));
  }
  return UtcInstant::fromMicroseconds(sumUs);
}

std::optional<std::int64_t> wholeUnixSeconds(const Json& value) {
  if (value.is_number_integer()) {
    const std::optional<std::int64_t> seconds = jsonInteger(value);
    if (!seconds || !fitsInstant(*seconds)) return std::nullopt;
    return seconds;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  // The finite test is needed because an infinity equals its own truncation.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Must come before the cast: converting a double outside the integer's range, such as 1e300, is
  // undefined behaviour.
  if (number < -static_cast<double>(kMaxInstantSeconds) || number > static_cast<double>(kMaxInstantSeconds)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

}  // namespace zelvane
