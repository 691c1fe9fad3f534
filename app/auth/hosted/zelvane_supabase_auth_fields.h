// The strict readers of the hosted-auth service's reply members. Each refusal
// is a FormatException "Supabase auth response field "<key>"<tail>".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kSupabaseFieldNonEmptyString = " must be a non-empty string";
inline constexpr std::string_view kSupabaseFieldString = " must be a string";
inline constexpr std::string_view kSupabaseFieldList = " must be a list";
inline constexpr std::string_view kSupabaseFieldObjects = " must contain objects";
inline constexpr std::string_view kSupabaseFieldTimestamp = " must be a UNIX timestamp";
inline constexpr std::string_view kSupabaseFieldObject = " must be an object";

// "Supabase auth response field \"" + key + "\"" + tail.
std::string supabaseFieldMessage(std::string_view key, std::string_view tail);

// A text that is not blank, returned trimmed.
std::string requiredSupabaseString(const Json& object, std::string_view key);
// Absent or null: none; not a text: refused; blank: none; else trimmed.
std::optional<std::string> optionalSupabaseString(const Json& object, std::string_view key);
// The trimmed value of the first key holding a text that is not blank; else
// "Supabase auth response must include one of: <keys joined by ", ">".
std::string requiredAnySupabaseString(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<std::string> optionalAnySupabaseString(const Json& object, std::initializer_list<std::string_view> keys);

// Whole seconds since the Unix epoch as an instant, or none when the value
// is not a JSON integer; an integer that no instant can hold is refused with
// the field's " must be a UNIX timestamp" message.
std::optional<UtcInstant> supabaseUnixSecondsInstant(const Json& value, std::string_view key);
// `now` plus whole seconds, refused the same way when the sum cannot be held.
UtcInstant supabaseInstantAfter(UtcInstant now, const Json& seconds, std::string_view key);

// The number as a whole signed value: a JSON integer, or a float without a
// fractional part, that an instant can hold as seconds. None otherwise.
std::optional<std::int64_t> wholeUnixSeconds(const Json& value);

}  // namespace zelvane
