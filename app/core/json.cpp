#include "app/core/json.h"

#include <limits>
#include <set>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {

namespace {

// Thrown by the parse callback to end a parse that nests too deep; it never
// leaves tryParseJson.
struct NestedTooDeep {};

}  // namespace

std::optional<Json> tryParseJson(std::string_view text) {
  // One set of member names per open object; a repeated name ends the parse.
  std::vector<std::set<std::string>> openObjects;
  bool duplicate = false;
  // `depth` counts the arrays and objects already open around the one that
  // starts. Copying a parsed value recurses once per level (the ordered map
  // copies its members when it grows, and so does every copy of a
  // sub-object), so a deep text would overflow the stack: the parse stops at
  // the first container past the limit, before anything deeper is built.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) throw NestedTooDeep{};
        openObjects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw NestedTooDeep{};
        break;
      case Json::parse_event_t::object_end:
        if (!openObjects.empty()) openObjects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (openObjects.empty() || !openObjects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (duplicate) return std::nullopt;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const NestedTooDeep&) {
    return std::nullopt;
  }
}

Json parseJson(std::string_view text, const std::string& message) {
  auto value = tryParseJson(text);
  if (!value) throw FormatException(message);
  return std::move(*value);
}

Json parseJsonObject(std::string_view text, const std::string& message) {
  Json value = parseJson(text, message);
  requireObject(value, message);
  return value;
}

std::string writeJson(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
}

void requireObject(const Json& value, const std::string& message) {
  if (!value.is_object()) throw FormatException(message);
}

bool hasExactKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

void requireExactKeys(const Json& object, std::initializer_list<std::string_view> keys, const std::string& message) {
  if (!hasExactKeys(object, keys)) throw FormatException(message);
}

const Json& requireMember(const Json& object, std::string_view key, const std::string& message) {
  if (!object.is_object()) throw FormatException(message);
  auto it = object.find(key);
  if (it == object.end()) throw FormatException(message);
  return *it;
}

bool isJsonInteger(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return true;
  return value.is_number_unsigned() &&
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::string requireStringValue(const Json& value, const std::string& message) {
  if (!value.is_string()) throw FormatException(message);
  return value.get<std::string>();
}

std::int64_t requireIntegerValue(const Json& value, const std::string& message) {
  if (!isJsonInteger(value)) throw FormatException(message);
  return value.get<std::int64_t>();
}

std::string requireString(const Json& object, std::string_view key, const std::string& message) {
  return requireStringValue(requireMember(object, key, message), message);
}

std::int64_t requireInteger(const Json& object, std::string_view key, const std::string& message) {
  return requireIntegerValue(requireMember(object, key, message), message);
}

bool requireBool(const Json& object, std::string_view key, const std::string& message) {
  const Json& value = requireMember(object, key, message);
  if (!value.is_boolean()) throw FormatException(message);
  return value.get<bool>();
}

const Json& requireObjectMember(const Json& object, std::string_view key, const std::string& message) {
  const Json& value = requireMember(object, key, message);
  if (!value.is_object()) throw FormatException(message);
  return value;
}

const Json& requireArrayMember(const Json& object, std::string_view key, const std::string& message) {
  const Json& value = requireMember(object, key, message);
  if (!value.is_array()) throw FormatException(message);
  return value;
}

namespace {
const Json* optionalMember(const Json& object, std::string_view key, const std::string& message) {
  if (!object.is_object()) throw FormatException(message);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

std::optional<std::string> optionalString(const Json& object, std::string_view key, const std::string& message) {
  const Json* value = optionalMember(object, key, message);
  if (!value) return std::nullopt;
  return requireStringValue(*value, message);
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key, const std::string& message) {
  const Json* value = optionalMember(object, key, message);
  if (!value) return std::nullopt;
  return requireIntegerValue(*value, message);
}

std::optional<bool> optionalBool(const Json& object, std::string_view key, const std::string& message) {
  const Json* value = optionalMember(object, key, message);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) throw FormatException(message);
  return value->get<bool>();
}

}  // namespace zelvane
