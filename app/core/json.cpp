#include "app/core/json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "app/core/errors.h"
#include "app/core/parallel_ranges.h"

namespace zelvane {

namespace {

// Thrown by the parse callback to end a parse that nests too deep; it never
// leaves tryParseJson.
struct NestedTooDeep {};

// The JSON library's lexer copies a string one character at a time (some
// 50 MB/s), and a package's ciphertext runs to tens of megabytes of base64.
// So a string value this long that needs no unescaping (printable ASCII, no
// backslash) is lifted out of the text before the parse: the parser sees ""
// at its place, and the callback puts the text back by its ordinal among the
// document's strings. Only the contents of valid string literals change, so
// the parse accepts and refuses exactly what it would have.
constexpr std::size_t kLiftedStringBytes = 4096;

struct LiftedString {
  std::size_t ordinal = 0;  // among all strings of the text, keys included
  std::string text;
};

struct LiftedText {
  std::string text;
  std::vector<LiftedString> strings;  // in the text's order
};

// Whether every byte is printable ASCII other than the backslash (a string
// value's text that needs no unescaping); eight bytes at a time, since a
// package's ciphertext runs to tens of megabytes.
bool isPlainStringText(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t special = 0;
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // A byte from 0x80 on, one below 0x20, or a backslash.
    special |= (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) | hasZeroByte(word ^ (kOnes * '\\'));
  }
  if (special != 0) return false;
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '\\') return false;
  }
  return true;
}

// The string value's text at [begin, end) when it is plain (see
// isPlainStringText), else none. From 16 MiB on (a package's ciphertext) it
// is checked and copied in ranges side by side.
std::optional<std::string> plainCopyOf(const char* begin, const char* end) {
  constexpr std::size_t kBytesPerRange = std::size_t{8} << 20;
  const auto length = static_cast<std::size_t>(end - begin);
  if (length < 2 * kBytesPerRange) {
    if (!isPlainStringText(begin, end)) return std::nullopt;
    return std::string(begin, end);
  }
  std::string copy(length, '\0');
  std::atomic<bool> plain{true};
  forEachRange(length, kBytesPerRange, 8, [&](std::size_t, std::size_t from, std::size_t to) {
    if (!isPlainStringText(begin + from, begin + to)) plain = false;
    std::memcpy(copy.data() + from, begin + from, to - from);
  });
  if (!plain) return std::nullopt;
  return copy;
}

// The text with its long plain string values emptied, or none when it has
// none (or a string does not end: the parse then refuses the text as it is).
std::optional<LiftedText> liftLongStrings(std::string_view text) {
  if (text.size() < kLiftedStringBytes) return std::nullopt;
  const char* data = text.data();
  const std::size_t size = text.size();
  LiftedText lifted;
  std::size_t copied = 0;
  std::size_t ordinal = 0;
  std::size_t at = 0;
  while (at < size) {
    const void* quote = std::memchr(data + at, '"', size - at);
    if (quote == nullptr) break;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
    // The closing quote: the first one after an even number of backslashes.
    std::size_t close = open + 1;
    while (true) {
      const void* next = std::memchr(data + close, '"', size - close);
      if (next == nullptr) return std::nullopt;
      close = static_cast<std::size_t>(static_cast<const char*>(next) - data);
      std::size_t slashes = 0;
      while (close - slashes > open + 1 && data[close - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
      ++close;
    }
    const std::size_t length = close - open - 1;
    std::optional<std::string> plain;
    if (length >= kLiftedStringBytes) plain = plainCopyOf(data + open + 1, data + close);
    if (plain) {
      std::size_t after = close + 1;
      while (after < size &&
             (data[after] == ' ' || data[after] == '\t' || data[after] == '\n' || data[after] == '\r')) {
        ++after;
      }
      // A member name stays where it is.
      if (after >= size || data[after] != ':') {
        if (lifted.strings.empty()) lifted.text.reserve(size / 8);
        lifted.text.append(data + copied, open + 1 - copied);
        lifted.strings.push_back(LiftedString{ordinal, std::move(*plain)});
        copied = close;
      }
    }
    ++ordinal;
    at = close + 1;
  }
  if (lifted.strings.empty()) return std::nullopt;
  lifted.text.append(data + copied, size - copied);
  return lifted;
}

// Puts each lifted string back into the parsed value, visiting member names
// and string values in the order of the text, as liftLongStrings counted them.
void restoreLiftedStrings(Json& value, std::vector<LiftedString>& strings, std::size_t& ordinal, std::size_t& next) {
  if (next == strings.size()) return;
  if (value.is_object()) {
    for (auto& member : value.items()) {
      ++ordinal;  // the member's name
      restoreLiftedStrings(member.value(), strings, ordinal, next);
    }
  } else if (value.is_array()) {
    for (Json& item : value) restoreLiftedStrings(item, strings, ordinal, next);
  } else if (value.is_string()) {
    if (strings[next].ordinal == ordinal) {
      value = Json(std::move(strings[next].text));
      ++next;
    }
    ++ordinal;
  }
}

}  // namespace

std::optional<Json> tryParseJson(std::string_view text) {
  std::optional<LiftedText> lifted = liftLongStrings(text);
  const std::string_view parsedText = lifted ? std::string_view(lifted->text) : text;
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
    Json value = Json::parse(parsedText.begin(), parsedText.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (duplicate) return std::nullopt;
    // The long strings go back once the whole value is built: put back while
    // parsing, each would be copied again whenever an object around it grew
    // (its members' vector copies them, their names being const).
    if (lifted) {
      std::size_t ordinal = 0;
      std::size_t next = 0;
      restoreLiftedStrings(value, lifted->strings, ordinal, next);
    }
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

namespace {

std::string dumpCompact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
}

// How the library's writer (ensure_ascii off) writes each ASCII byte inside a
// string: 0 as itself, 1 with a short escape, 2 as \u00XX (lower-case hex).
constexpr std::array<std::uint8_t, 128> kAsciiEscapes = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 2;
  for (const char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) table[static_cast<unsigned char>(c)] = 1;
  return table;
}();

void appendEscaped(std::string& out, char c) {
  out.push_back('\\');
  switch (c) {
    case '\b':
      out.push_back('b');
      return;
    case '\t':
      out.push_back('t');
      return;
    case '\n':
      out.push_back('n');
      return;
    case '\f':
      out.push_back('f');
      return;
    case '\r':
      out.push_back('r');
      return;
    default:
      out.push_back(c);  // the quote and the backslash
      return;
  }
}

// The index of the first byte at or after `from` that is not printable ASCII
// or is a quote or a backslash, or the text's size; eight bytes at a time.
std::size_t nextSpecialByte(const std::string& text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                  hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '\\'));
    if (special != 0) break;
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 || kAsciiEscapes[byte] != 0) return i;
  }
  return i;
}

void appendString(std::string& out, const std::string& text) {
  constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  const std::size_t needed = start + text.size() + 2;
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
  out.push_back('"');
  std::size_t plainFrom = 0;
  for (std::size_t i = nextSpecialByte(text, 0); i < text.size(); i = nextSpecialByte(text, i + 1)) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Text beyond ASCII goes to the library, which checks that it is UTF-8.
    if (byte >= 0x80) {
      out.resize(start);
      out.append(dumpCompact(Json(text)));
      return;
    }
    out.append(text, plainFrom, i - plainFrom);
    plainFrom = i + 1;
    if (kAsciiEscapes[byte] == 1) {
      appendEscaped(out, text[i]);
    } else {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text, plainFrom, std::string::npos);
  out.push_back('"');
}

// The compact text the library writes, built here for containers and plain
// ASCII strings: its writer escapes byte by byte, which made every write of a
// package's tens of megabytes of base64 cost a noticeable pause. Everything
// else (numbers, strings beyond ASCII, literals) is still written by the library.
void appendJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        appendJson(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        appendJson(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    default:
      out.append(dumpCompact(value));
      return;
  }
}

// The bytes of the value's texts and names, plus a few per value: about the
// size of its compact text, so that the text is written into one buffer
// (growing it copied the tens of megabytes written so far, several times).
std::size_t estimatedTextSize(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.items()) size += key.size() + 4 + estimatedTextSize(member);
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& element : value) size += 1 + estimatedTextSize(element);
      return size;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    default:
      return 24;
  }
}

}  // namespace

std::string writeJson(const Json& value) {
  std::string out;
  // Escapes take a little more; a text with many needs a regrowth or two.
  const std::size_t estimate = estimatedTextSize(value);
  out.reserve(estimate + estimate / 64 + 64);
  appendJson(out, value);
  return out;
}

std::string writeJsonWithText(const Json& object, std::string_view member, const std::string& text) {
  // Where the object nests a value, the member's name could stand inside it
  // too: such an object is written the plain way.
  bool flat = object.is_object();
  if (flat) {
    for (const auto& [name, value] : object.items()) {
      if (value.is_structured()) flat = false;
    }
  }
  auto emptied = flat ? object.find(std::string(member)) : object.end();
  if (emptied == object.end() || !emptied->is_string() || !emptied->get_ref<const std::string&>().empty()) {
    Json whole = object;
    whole[std::string(member)] = text;
    return writeJson(whole);
  }
  std::string name;
  appendString(name, std::string(member));
  const std::string shell = writeJson(object);
  // In the written text a quote inside a string is escaped, so the member's
  // name followed by ":" and an empty text can only be the member itself.
  const std::size_t at = shell.find(name + ":\"\"");
  std::string out;
  out.reserve(shell.size() + text.size() + text.size() / 64);
  out.append(shell, 0, at + name.size() + 1);
  appendString(out, text);
  out.append(shell, at + name.size() + 3, std::string::npos);
  return out;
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
