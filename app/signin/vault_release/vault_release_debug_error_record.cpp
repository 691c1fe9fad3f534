#include "app/signin/vault_release/vault_release_debug_error_record.h"

#include <cxxabi.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <typeinfo>

#include "app/core/ascii_text.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

constexpr std::size_t kStageLimit = 80;
constexpr std::size_t kTypeLimit = 80;
constexpr std::size_t kMessageLimit = 240;

// The text a redaction starts from: the input cut, before anything is
// matched, to four bytes a character of the limit plus 4 KiB. Any text of
// `limit` characters fits whole, so its output is what the whole text would
// give; a longer one costs the redaction no more than that. A run of
// non-white-space characters split by the cut is dropped whole: part of an
// address or a token might no longer be recognised as one.
struct RedactionInput {
  std::string_view text;
  bool cutOffText = false;  // the cut dropped more than white space
};

RedactionInput redactionInput(std::string_view text, std::size_t limit) {
  constexpr std::size_t kSlackBytes = 4096;
  if (limit >= (text.size() + 3) / 4 || text.size() - limit * 4 <= kSlackBytes) return {text, false};
  std::size_t cut = limit * 4 + kSlackBytes;
  if (!ascii::isWhitespace(text[cut - 1]) && !ascii::isWhitespace(text[cut])) {
    while (cut > 0 && !ascii::isWhitespace(text[cut - 1])) --cut;
  }
  const std::string_view rest = text.substr(cut);
  return {text.substr(0, cut), !std::all_of(rest.begin(), rest.end(), ascii::isWhitespace)};
}

// A word boundary before position `at`: exactly one of the characters on
// either side is a word character (the text's ends count as none).
bool isWordBoundary(std::string_view text, std::size_t at) {
  const bool left = at > 0 && ascii::isWordCharacter(text[at - 1]);
  const bool right = at < text.size() && ascii::isWordCharacter(text[at]);
  return left != right;
}

// The first position from `at` whose character `accepts` refuses.
template <typename Accepts>
std::size_t runEnd(std::string_view text, std::size_t at, Accepts accepts) {
  while (at < text.size() && accepts(text[at])) ++at;
  return at;
}

bool hasWordAt(std::string_view text, std::size_t at, std::string_view word, bool ignoringCase) {
  if (text.size() - std::min(text.size(), at) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (ignoringCase && ascii::isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool isNotWhitespace(char c) { return !ascii::isWhitespace(c); }
bool isEmailLocalCharacter(char c) {
  return ascii::isAlphanumeric(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool isEmailDomainCharacter(char c) { return ascii::isAlphanumeric(c) || c == '.' || c == '-'; }
// Letters, digits and "._~+/=-": what a bearer credential or a z1 token is written with.
bool isCredentialCharacter(char c) {
  return ascii::isAlphanumeric(c) || std::string_view("._~+/=-").find(c) != std::string_view::npos;
}

// What a rule says at one position: a match ends at `end`, or nothing that
// starts before `end` matches (end > the position).
struct RuleStep {
  bool matched = false;
  std::size_t end = 0;
};

RuleStep noMatch(std::size_t at) { return {false, at + 1}; }

// One pass of a rule over the text, left to right: each match is replaced and
// the search goes on after it.
template <typename Rule>
std::string replaceMatches(std::string_view text, std::string_view replacement, Rule rule) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const RuleStep step = rule(text, at);
    if (step.matched) {
      out += replacement;
    } else {
      out.append(text.substr(at, step.end - at));
    }
    at = step.end;
  }
  return out;
}

// "http://" or "https://" in any case and everything up to the next white space.
RuleStep webAddressAt(std::string_view text, std::size_t at) {
  if (!hasWordAt(text, at, "http", true)) return noMatch(at);
  std::size_t next = at + 4;
  if (next < text.size() && (text[next] == 's' || text[next] == 'S')) ++next;
  if (!hasWordAt(text, next, "://", false)) return noMatch(at);
  const std::size_t end = runEnd(text, next + 3, isNotWhitespace);
  return end > next + 3 ? RuleStep{true, end} : noMatch(at);
}

// A local part, "@", a domain and "." followed by two or more letters: the
// last such dot of the domain's characters.
RuleStep emailAddressAt(std::string_view text, std::size_t at) {
  const std::size_t local = runEnd(text, at, isEmailLocalCharacter);
  if (local == at) return noMatch(at);
  // Every start inside the local part reaches the same "@" (or none).
  if (local >= text.size() || text[local] != '@') return {false, local};
  const std::size_t domain = local + 1;
  const std::size_t domainEnd = runEnd(text, domain, isEmailDomainCharacter);
  for (std::size_t dot = domainEnd; dot > domain + 1;) {
    --dot;
    if (dot + 2 < domainEnd && text[dot] == '.' && ascii::isLetter(text[dot + 1]) && ascii::isLetter(text[dot + 2])) {
      return {true, runEnd(text, dot + 1, ascii::isLetter)};
    }
  }
  return {false, local};
}

// "Bearer" in any case at a word start, white space, and the credential.
RuleStep bearerAt(std::string_view text, std::size_t at) {
  if (!isWordBoundary(text, at) || !hasWordAt(text, at, "bearer", true)) return noMatch(at);
  const std::size_t space = runEnd(text, at + 6, ascii::isWhitespace);
  if (space == at + 6) return noMatch(at);
  const std::size_t end = runEnd(text, space, isCredentialCharacter);
  return end > space ? RuleStep{true, end} : noMatch(at);
}

// "z1." at a word start and the token's characters.
RuleStep sessionTokenAt(std::string_view text, std::size_t at) {
  if (!isWordBoundary(text, at) || !hasWordAt(text, at, "z1.", false)) return noMatch(at);
  const std::size_t end = runEnd(text, at + 3, isCredentialCharacter);
  return end > at + 3 ? RuleStep{true, end} : noMatch(at);
}

// The last word boundary in [from, end] of a run of base64url characters
// that ends at `end`, or none.
std::optional<std::size_t> lastBoundaryIn(std::string_view text, std::size_t from, std::size_t end) {
  for (std::size_t at = end + 1; at > from; --at) {
    if (isWordBoundary(text, at - 1)) return at - 1;
  }
  return std::nullopt;
}

// "eyJ" at a word start, then three runs of 20 or more base64url characters
// joined by ".", the last ending at a word boundary.
RuleStep jsonWebTokenAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kMinimum = 20;
  if (!isWordBoundary(text, at) || !hasWordAt(text, at, "eyJ", false)) return noMatch(at);
  const std::size_t header = runEnd(text, at + 3, ascii::isBase64Url);
  if (header - (at + 3) < kMinimum || header >= text.size() || text[header] != '.') return noMatch(at);
  const std::size_t payload = runEnd(text, header + 1, ascii::isBase64Url);
  if (payload - (header + 1) < kMinimum || payload >= text.size() || text[payload] != '.') return noMatch(at);
  const std::size_t signature = runEnd(text, payload + 1, ascii::isBase64Url);
  const std::optional<std::size_t> end = lastBoundaryIn(text, payload + 1 + kMinimum, signature);
  return end ? RuleStep{true, *end} : noMatch(at);
}

// 48 or more base64url characters from a word boundary to a word boundary.
RuleStep longTokenAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kMinimum = 48;
  if (!ascii::isBase64Url(text[at]) || !isWordBoundary(text, at)) return noMatch(at);
  const std::size_t end = runEnd(text, at, ascii::isBase64Url);
  const std::optional<std::size_t> last = lastBoundaryIn(text, at + kMinimum, end);
  if (last) return {true, *last};
  // A later start in the run has less room before the same last boundary.
  return {false, end};
}

RuleStep whitespaceAt(std::string_view text, std::size_t at) {
  const std::size_t end = runEnd(text, at, ascii::isWhitespace);
  return end > at ? RuleStep{true, end} : noMatch(at);
}

// In this order: an address's token must go with the address, before the
// token rules see it.
std::string redacted(std::string_view text) {
  std::string result = replaceMatches(text, "[redacted-url]", webAddressAt);
  result = replaceMatches(result, "[redacted-email]", emailAddressAt);
  result = replaceMatches(result, "Bearer [redacted]", bearerAt);
  result = replaceMatches(result, "z1.[redacted]", sessionTokenAt);
  result = replaceMatches(result, "[redacted-jwt]", jsonWebTokenAt);
  result = replaceMatches(result, "[redacted-token]", longTokenAt);
  return replaceMatches(result, " ", whitespaceAt);
}

bool isBlank(char c) { return c == ' '; }

// The byte length of the first `count` characters (UTF-8 sequences; a byte
// that starts none counts as one character).
std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) {
    const std::size_t length = bytes[at] < 0x80 ? 1 : utf8SequenceLength(bytes + at, bytes + text.size());
    at += length == 0 ? 1 : length;
  }
  return at;
}

std::string typeNameOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  constexpr std::string_view ownNamespace = "zelvane::";
  if (name.rfind(ownNamespace, 0) == 0) {
    name.erase(0, ownNamespace.size());
  }
  return name;
}

struct FailureDescription {
  std::string type;
  std::string text;
};

FailureDescription describe(const std::exception_ptr& failure) {
  try {
    if (failure) {
      std::rethrow_exception(failure);
    }
    return {"null", "null"};
  } catch (const ZelvaneException& e) {
    return {typeNameOf(typeid(e)), e.text()};
  } catch (const std::exception& e) {
    return {typeNameOf(typeid(e)), e.what()};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string name = type != nullptr ? typeNameOf(*type) : "unknown";
    return {name, name};
  }
}

}  // namespace

std::string sanitizeVaultReleaseDebugText(std::string_view text, std::size_t limit) {
  const RedactionInput input = redactionInput(text, limit);
  std::string result = redacted(input.text);
  const auto first = std::find_if_not(result.begin(), result.end(), isBlank);
  // Blanks before text the first cut dropped are inside the text, not at its end.
  const auto last = input.cutOffText ? result.end() : std::find_if_not(result.rbegin(), result.rend(), isBlank).base();
  result = first < last ? std::string(first, last) : std::string();
  const std::size_t cut = prefixBytes(result, limit);
  if (cut < result.size() || input.cutOffText) {
    result.resize(cut);
    result += "...";
  }
  return result;
}

std::string vaultReleaseDebugRecordJson(const std::exception_ptr& failure, std::string_view stage, const Clock& clock) {
  const FailureDescription description = describe(failure);
  Json record = Json::object();
  record["stage"] = sanitizeVaultReleaseDebugText(stage, kStageLimit);
  record["type"] = sanitizeVaultReleaseDebugText(description.type, kTypeLimit);
  record["message"] = sanitizeVaultReleaseDebugText(description.text, kMessageLimit);
  record["recorded_at_utc"] = formatIso8601Utc(clock.now());
  return writeJson(record);
}

QCoro::Task<void> maybeRecordVaultReleaseDebugError(PreferencesStore& preferences, const Clock& clock,
                                                    std::exception_ptr failure, std::string stage) {
  try {
    if (preferences.getBool(std::string(kVaultReleaseDebugFlagKey)) != std::optional<bool>(true)) {
      co_return;
    }
    if (!preferences.setString(std::string(kVaultReleaseDebugRecordKey),
                               vaultReleaseDebugRecordJson(failure, stage, clock))) {
      qWarning("Vault release debug record was not stored.");
    }
  } catch (const std::exception& e) {
    qWarning("Vault release debug record failed: %s", typeNameOf(typeid(e)).c_str());
  } catch (...) {
    qWarning("Vault release debug record failed.");
  }
}

}  // namespace zelvane
