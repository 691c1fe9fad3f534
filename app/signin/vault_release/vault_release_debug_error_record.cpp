#include "app/signin/vault_release/vault_release_debug_error_record.h"

#include <cxxabi.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <typeinfo>
#include <vector>

#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

constexpr std::size_t kStageLimit = 80;
constexpr std::size_t kTypeLimit = 80;
constexpr std::size_t kMessageLimit = 240;

struct Redaction {
  std::regex pattern;
  const char* replacement;
};

// In this order: an address's token must go with the address, before the
// token rules see it.
const std::vector<Redaction>& redactions() {
  static const std::vector<Redaction> rules = [] {
    using std::regex;
    std::vector<Redaction> list;
    list.push_back({regex(R"(https?://\S+)", regex::ECMAScript | regex::icase), "[redacted-url]"});
    list.push_back({regex(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"), "[redacted-email]"});
    list.push_back({regex(R"(\bBearer\s+[A-Za-z0-9._~+/=-]+)", regex::ECMAScript | regex::icase), "Bearer [redacted]"});
    list.push_back({regex(R"(\bz1\.[A-Za-z0-9._~+/=-]+)"), "z1.[redacted]"});
    list.push_back({regex(R"(\beyJ[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\b)"), "[redacted-jwt]"});
    list.push_back({regex(R"(\b[A-Za-z0-9_-]{48,}\b)"), "[redacted-token]"});
    list.push_back({regex(R"(\s+)"), " "});
    return list;
  }();
  return rules;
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
  std::string result(text);
  for (const Redaction& rule : redactions()) {
    result = std::regex_replace(result, rule.pattern, rule.replacement);
  }
  const auto first = std::find_if_not(result.begin(), result.end(), isBlank);
  const auto last = std::find_if_not(result.rbegin(), result.rend(), isBlank).base();
  result = first < last ? std::string(first, last) : std::string();
  const std::size_t cut = prefixBytes(result, limit);
  if (cut < result.size()) {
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
