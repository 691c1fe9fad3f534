#include "app/core/json_member_span.h"

#include <cstring>

namespace zelvane {
namespace {

// Walks a JSON text just far enough to find one member. Every step answers
// false on anything a valid text would not hold there; past that, nothing is
// checked (the caller parses what it keeps).
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || isWhitespace(c); }

class Walker {
 public:
  explicit Walker(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }

  void skipWhitespace() {
    while (at_ < text_.size() && isWhitespace(text_[at_])) ++at_;
  }

  bool take(char c) {
    skipWhitespace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool peekIs(char c) {
    skipWhitespace();
    return at_ < text_.size() && text_[at_] == c;
  }

  // After the opening quote: moves past the closing one and answers the
  // characters between. A quote ends the string when an even number of
  // backslashes stands right before it (each pair is one escaped backslash).
  std::optional<JsonTextRange> stringBody() {
    const std::size_t start = at_;
    std::size_t from = at_;
    while (true) {
      const void* found = std::memchr(text_.data() + from, '"', text_.size() - from);
      if (found == nullptr) return std::nullopt;
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      std::size_t backslashes = 0;
      while (quote - backslashes > start && text_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        at_ = quote + 1;
        return JsonTextRange{start, quote - start};
      }
      from = quote + 1;
    }
  }

  std::optional<JsonTextRange> string() {
    if (!take('"')) return std::nullopt;
    return stringBody();
  }

  // Moves past one value of any kind.
  bool skipValue() {
    skipWhitespace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') return skipNested();
    // A number, true, false or null: up to the next delimiter.
    const std::size_t start = at_;
    while (at_ < text_.size() && !isDelimiter(text_[at_])) {
      if (text_[at_] == '"' || text_[at_] == '{' || text_[at_] == '[' || text_[at_] == ':') return false;
      ++at_;
    }
    return at_ > start;
  }

 private:
  // An object or array with everything inside, strings skipped whole.
  bool skipNested() {
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        if (!stringBody()) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonTextRange> locateJsonStringMember(std::string_view text,
                                                    std::initializer_list<std::string_view> path) {
  if (path.size() == 0) return std::nullopt;
  Walker walker(text);
  const std::string_view* name = path.begin();
  if (!walker.take('{')) return std::nullopt;
  while (true) {
    if (walker.peekIs('}')) return std::nullopt;
    const auto key = walker.string();
    if (!key || !walker.take(':')) return std::nullopt;
    if (text.substr(key->offset, key->length) == *name) {
      if (name + 1 == path.end()) return walker.string();
      if (!walker.take('{')) return std::nullopt;
      ++name;
      continue;
    }
    if (!walker.skipValue()) return std::nullopt;
    if (!walker.take(',')) return std::nullopt;
  }
}

}  // namespace zelvane
