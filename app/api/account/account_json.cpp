/*
 * Decodes an account answer in two passes and reads checked values out of the result.
 * decodeAccountObject tests the byte length, lets ObjectJsonReader walk the raw text for the rules
 * on structure, and only then builds the object with tryParseJson. The field readers look their
 * key up through member(), so that accountString, accountBoolean and accountInteger report a
 * missing key and a wrong type alike. The contract readers build on them: accountV2 settles the
 * version, and accountUsageExpiry follows it to the place where the expiry is kept.
 */
#include "app/api/account/account_json.h"

#include <vector>

#include "app/core/ascii_text.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// The root counts as depth 0, so up to 13 objects may sit inside one another. The limit also
// bounds the recursion between readObject and readValue.
constexpr int kMaxObjectDepth = 12;
// What the JSON parser reports for a token it cannot read.
constexpr char kParserFailure[] = "Invalid JSON";

// Being noreturn lets functions such as accountV2 end in this call without returning a value.
[[noreturn]] void fail(const char* message) { throw FormatException(message); }

bool isAccountWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the text once, checking the structure the standard parser does not:
// no arrays, no duplicate keys, bounded depth, and nothing after the root.
class ObjectJsonReader {
 public:
  explicit ObjectJsonReader(std::string_view text) : text_(text) {}

  void readRoot() {
    readObject(0);
    skipWhitespace();
    if (position_ != text_.size()) fail("Invalid Account JSON");
  }

 private:
  void skipWhitespace() {
    while (position_ < text_.size() && isAccountWhitespace(text_[position_])) ++position_;
  }

  bool atEnd() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }

  void readToken(char token) {
    skipWhitespace();
    if (atEnd() || peek() != token) fail("Invalid JSON");
    ++position_;
  }

  void readObject(int depth) {
    if (depth > kMaxObjectDepth) fail("Account JSON too deep");
    readToken('{');
    skipWhitespace();
    // An empty object is settled here because the loop below demands a key first. That demand is
    // also what rejects the trailing comma in {"a":1,}.
    if (!atEnd() && peek() == '}') {
      ++position_;
      return;
    }
    std::set<std::string> keys;
    while (true) {
      std::string key = readString();
      if (!keys.insert(std::move(key)).second) fail("Duplicate JSON key");
      skipWhitespace();
      if (atEnd() || peek() != ':') fail("Invalid JSON");
      ++position_;
      readValue(depth + 1);
      skipWhitespace();
      if (!atEnd() && peek() == '}') {
        ++position_;
        return;
      }
      skipWhitespace();
      if (atEnd() || peek() != ',') fail("Invalid JSON");
      ++position_;
    }
  }

  void readValue(int depth) {
    skipWhitespace();
    if (atEnd()) fail("Invalid JSON value");
    const char c = peek();
    if (c == '{') {
      readObject(depth);
      return;
    }
    if (c == '"') {
      readString();
      return;
    }
    if (c == '[') fail("Account arrays are not allowed");
    const std::size_t start = position_;
    // A scalar runs up to a comma, a closing brace or white space, and the parser judges the whole
    // slice: in {"a":1:2} the slice is 1:2, which it refuses.
    while (!atEnd()) {
      const char next = peek();
      if (next == ',' || next == '}' || isAccountWhitespace(next)) break;
      ++position_;
    }
    if (position_ == start) fail("Invalid JSON value");
    std::optional<Json> scalar = tryParseJson(text_.substr(start, position_ - start));
    if (!scalar) fail(kParserFailure);
    if (!scalar->is_number() && !scalar->is_boolean() && !scalar->is_null()) fail("Invalid JSON scalar");
  }

  // The unescaped text of the string at the position.
  std::string readString() {
    skipWhitespace();
    // Taken after the white space, so that the slice parsed below begins at the opening quote.
    const std::size_t start = position_;
    readToken('"');
    while (!atEnd()) {
      const char c = peek();
      if (c == '\\') {
        // Steps over the backslash and the character after it, so an escaped quote does not end
        // the string. This can land one past the end of the text, which is why atEnd() compares
        // with >= and not with ==.
        position_ += 2;
        continue;
      }
      ++position_;
      if (c == '"') {
        // Parsing the slice with its quotes unescapes it and also refuses raw control characters,
        // which the scan above lets through.
        std::optional<Json> value = tryParseJson(text_.substr(start, position_ - start));
        if (!value || !value->is_string()) fail(kParserFailure);
        return value->get<std::string>();
      }
    }
    fail("Unterminated JSON string");
  }

  // A view of the caller's text, which must outlive the reader.
  std::string_view text_;
  std::size_t position_ = 0;
};

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isSafeInteger(const Json& value) {
  // Unsigned values come first because is_number_integer() is true for them as well, and one above
  // the int64 range would not survive the signed read.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kAccountMaxSafeInteger);
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    return number >= 0 && number <= kAccountMaxSafeInteger;
  }
  return false;
}

}  // namespace

Json decodeAccountObject(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) fail("Oversize Account JSON");
  // The walk needs the raw text: once the object is built, a key that came twice can no longer be
  // seen.
  ObjectJsonReader(text).readRoot();
  std::optional<Json> value = tryParseJson(text);
  if (!value) fail("Invalid Account JSON");
  if (!value->is_object()) fail("Invalid Account object");
  return std::move(*value);
}

void accountExact(const Json& object, const AccountKeySet& keys) {
  // With equal counts, finding each of the object's keys in the set also proves that none is
  // missing.
  if (!object.is_object() || object.size() != keys.size()) fail("Invalid Account response shape");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!keys.contains(it.key())) fail("Invalid Account response shape");
  }
}

std::string accountString(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    fail("Invalid Account string");
  }
  return value->get<std::string>();
}

bool accountBoolean(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) fail("Invalid Account boolean");
  return value->get<bool>();
}

std::int64_t accountInteger(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !isSafeInteger(*value)) fail("Invalid Account integer");
  return value->get<std::int64_t>();
}

UtcInstant accountDate(const Json& object, std::string_view key) {
  const std::string text = accountString(object, key);
  if (!text.ends_with('Z')) fail("Invalid Account UTC clock");
  std::optional<UtcInstant> instant = parseIso8601(text);
  if (!instant) fail("Invalid date format");
  return *instant;
}

std::string accountCoordinate(const Json& object, std::string_view key) {
  std::string text = accountString(object, key);
  if (!ascii::isRunOf(text, 43, 43, ascii::isBase64Url)) fail("Invalid Account coordinate");
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(text);
  // 43 characters carry 258 bits and 32 bytes need 256, so two bits are spare. Encoding the bytes
  // again and comparing refuses a text that sets them.
  if (!bytes || bytes->size() != 32 || base64UrlEncodeUnpadded(*bytes) != text) fail("Invalid Account coordinate");
  return text;
}

bool accountV2(const Json& object) {
  const Json* version = member(object, "contractVersion");
  if (version == nullptr) return false;
  // 2.0 is a floating-point value to the parser and is refused, although it equals 2.
  if ((version->is_number_integer() || version->is_number_unsigned()) && version->get<std::int64_t>() == 2) {
    return true;
  }
  fail("Unsupported Account contract");
}

AccountKeySet accountLifetimeKeys(const Json& object) {
  if (accountV2(object)) return {"contractVersion", "lifetime"};
  return {"expiresAt"};
}

std::optional<UtcInstant> accountUsageExpiry(const Json& object) {
  if (!accountV2(object)) return accountDate(object, "expiresAt");
  const Json* lifetime = member(object, "lifetime");
  if (lifetime == nullptr || !lifetime->is_object()) fail("Missing Account lifetime policy");
  const Json* kind = member(*lifetime, "kind");
  // A kind that is not text equals neither name and ends in the policy error below.
  if (kind != nullptr && *kind == "unlimited") {
    accountExact(*lifetime, {"kind"});
    return std::nullopt;
  }
  if (kind != nullptr && *kind == "legacyIssued") {
    // The shape is checked before the date is read, so a missing expiresAt is reported as a wrong
    // shape and not as an invalid string.
    accountExact(*lifetime, {"kind", "expiresAt"});
    return accountDate(*lifetime, "expiresAt");
  }
  fail("Invalid Account lifetime policy");
}

void accountLifetime(UtcInstant expiresAt, UtcInstant serverNow, bool active) {
  const std::int64_t remaining = (expiresAt - serverNow).count();
  // Counted in microseconds: an expiry 600 s ahead gives 600000000 and passes, one more fails.
  // When not active there is no lower bound, so an expiry 30 s in the past passes.
  if (remaining > 600000000 || (active && remaining < 1)) fail("Invalid Account deadline");
}

}  // namespace zelvane
