// JSON as the app reads and writes it: a parser that refuses duplicate member
// names and invalid UTF-8, strict readers whose failures carry the caller's
// message, and the compact writer used for every wire and storage text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvane {

using Json = nlohmann::ordered_json;

// The most arrays and objects a parsed text may nest, the outermost included.
// Every record the app reads stays far below it; the code that copies, compares
// or writes a value recurses once per level, so the bound keeps that off the
// end of the stack whatever a server or a stored text holds.
inline constexpr int kMaxJsonDepth = 64;

// std::nullopt for text that is not one JSON value, repeats a member name in
// an object, holds invalid UTF-8, or nests arrays and objects deeper than
// kMaxJsonDepth.
std::optional<Json> tryParseJson(std::string_view text);
// As tryParseJson, raising FormatException(message) on refusal.
Json parseJson(std::string_view text, const std::string& message);
// Parses and requires an object.
Json parseJsonObject(std::string_view text, const std::string& message);

// Compact text: members in insertion order, no spaces, only '"', '\' and
// control characters escaped; non-ASCII written as UTF-8.
std::string writeJson(const Json& value);
// The text writeJson answers for `object` with its member `member` holding
// `text`, for a text of tens of megabytes: the object holds an empty text in
// that member, and `text` is copied once, into the answer, instead of into a
// value first and then into the answer.
std::string writeJsonWithText(const Json& object, std::string_view member, const std::string& text);

// Strict readers. Each raises FormatException(message) when the value is
// absent or has another type.
void requireObject(const Json& value, const std::string& message);
void requireExactKeys(const Json& object, std::initializer_list<std::string_view> keys, const std::string& message);
bool hasExactKeys(const Json& object, std::initializer_list<std::string_view> keys);
const Json& requireMember(const Json& object, std::string_view key, const std::string& message);
std::string requireString(const Json& object, std::string_view key, const std::string& message);
// An integer written without fraction or exponent that fits a signed 64-bit value.
std::int64_t requireInteger(const Json& object, std::string_view key, const std::string& message);
bool requireBool(const Json& object, std::string_view key, const std::string& message);
const Json& requireObjectMember(const Json& object, std::string_view key, const std::string& message);
const Json& requireArrayMember(const Json& object, std::string_view key, const std::string& message);

// Absent or null answer std::nullopt; any other type raises.
std::optional<std::string> optionalString(const Json& object, std::string_view key, const std::string& message);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key, const std::string& message);
std::optional<bool> optionalBool(const Json& object, std::string_view key, const std::string& message);

// Value-level checks for array elements and already-selected members.
bool isJsonInteger(const Json& value);
std::string requireStringValue(const Json& value, const std::string& message);
std::int64_t requireIntegerValue(const Json& value, const std::string& message);

}  // namespace zelvane
