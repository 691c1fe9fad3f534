/*
 * Checks that ids, digests, HTTP methods, paths and queries are already in their one accepted
 * spelling, and builds the newline-separated transcripts that are signed. The checks throw instead
 * of repairing, so what gets signed is the text the caller passed. Queries are checked by a round
 * trip: decode, re-encode, sort, then compare with the input. Both transcript builders run their
 * checks first and append lines only once all of them have passed. The functions keep no state
 * between calls.
 */
#include "app/core/canonical_encoding.h"

#include <algorithm>
#include <array>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

// A transcript is split into fields by newlines alone, so a value holding a line break could read
// as two fields. Carriage return counts as a break too.
bool containsLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// The ranges are spelled out, so the answer does not depend on the locale. The padding sign and
// the standard alphabet's plus and slash fail here.
bool isUrlSafeBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Returns -1 for a character that is not a hex digit. Lowercase digits are read as well, but a
// query spelled with them still fails later, because re-encoding "%2f" gives "%2F" and the texts
// then differ.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t cp;
    // Lead bytes 0xc0 and 0xc1 are left out because they could only start an overlong form of a
    // character below 0x80. That is why two-byte sequences need no minimum check further down.
    if (b >= 0xc2 && b <= 0xdf) {
      length = 2;
      cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      length = 3;
      cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads text[i + k] without a bounds check of its own.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits. For e2 82 ac, cp goes 0x2, then 0x82, then 0x20ac.
      cp = (cp << 6) | (c & 0x3f);
    }
    // The lead byte alone does not settle these cases: e0 80 80 is an overlong form, ed a0 80 is
    // the surrogate U+D800, and f4 90 80 80 gives 0x110000, past the last code point.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

// One table serves both lookup directions, so the two cannot drift apart. The size must match the
// number of rows: a larger one would leave a value-initialized row pairing registerInitial with an
// empty text, and an empty purpose would then be recognized.
constexpr std::array<std::pair<ZelvaneDeviceChallengePurpose, std::string_view>, 7> kPurposes = {{
    {ZelvaneDeviceChallengePurpose::registerInitial, "register_initial"},
    {ZelvaneDeviceChallengePurpose::pairDevice, "pair_device"},
    {ZelvaneDeviceChallengePurpose::rebind, "rebind"},
    {ZelvaneDeviceChallengePurpose::registerRecovery, "register_recovery"},
    {ZelvaneDeviceChallengePurpose::issueSession, "issue_session"},
    {ZelvaneDeviceChallengePurpose::passwordRekey, "password_rekey"},
    {ZelvaneDeviceChallengePurpose::keyAuthority, "key_authority"},
}};

// The name brings its own colon, and the label line passes an empty name. The value is written as
// it stands, so callers must have ruled out line breaks beforehand.
void appendLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(value);
  out.push_back('\n');
}

}  // namespace

// The transcript builders call this only for the exception and drop the returned copy.
std::string requireCanonicalZelvaneUuid(std::string_view text, std::string_view fieldName) {
  if (!isCanonicalUuid(text)) {
    throw FormatException(std::string(fieldName) + " must be a canonical lowercase UUID.");
  }
  return std::string(text);
}

std::string requireCanonicalZelvaneBase64Url(std::string_view text, std::size_t byteLength,
                                             std::string_view fieldName) {
  // all_of is true for an empty range, so emptiness needs its own test. It also means a byteLength
  // of 0 can never be met.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isUrlSafeBase64Char)) {
    throw FormatException(std::string(fieldName) + " must be canonical base64url without padding.");
  }
  // A text the decoder refuses and one of the wrong size share the same message. For the 32-byte
  // digests used below, the text is 43 characters long.
  auto bytes = base64UrlDecodeCanonical(text);
  if (!bytes || bytes->size() != byteLength) {
    throw FormatException(std::string(fieldName) + " must encode exactly " + std::to_string(byteLength) + " bytes.");
  }
  return std::string(text);
}

std::string zelvaneBodySha256Base64Url(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// Nothing is uppercased here: "get" is refused, not turned into "GET". Digits are refused as well.
void requireCanonicalHttpMethod(std::string_view method) {
  bool ok = !method.empty() &&
            std::all_of(method.begin(), method.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; });
  if (!ok) throw FormatException("HTTP method must already be canonical uppercase ASCII.");
}

// The path is neither decoded nor normalized, so "/a//b" passes and is signed exactly so. A
// question mark is refused because the query travels in its own field.
void requireCanonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find_first_of("?#\n\r") != std::string_view::npos) {
    throw FormatException("Path must be a canonical raw request path.");
  }
}

// Works byte by byte, so a two-byte character such as c3 a9 becomes "%C3%A9", and a space becomes
// "%20", never a plus. The uppercase digits are part of the canonical form.
std::string encodeQueryComponent(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (char ch : component) {
    // Where char is signed, a byte such as 0xc3 would be negative, and the shift below would index
    // outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Undoes the percent escapes but lets other characters through even if they should have been
// escaped. requireCanonicalZelvaneQuery catches those when it compares the re-encoded text. A
// literal plus has to be written "%2B".
std::string decodeQueryComponent(std::string_view component) {
  if (component.find('+') != std::string_view::npos) {
    throw FormatException("Query spaces must use canonical percent encoding.");
  }
  std::string out;
  out.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] != '%') {
      out.push_back(component[i]);
      continue;
    }
    // An escape cut off by the end of the text, such as "%4", yields -1 here instead of reading
    // past the end.
    int hi = i + 1 < component.size() ? hexValue(component[i + 1]) : -1;
    int lo = i + 2 < component.size() ? hexValue(component[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw FormatException("Invalid query percent encoding.");
    out.push_back(static_cast<char>((hi << 4) | lo));
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  // Checked on the whole result, since the bytes of one character may come from several escapes.
  if (!isValidUtf8(out)) throw FormatException("Query must be valid UTF-8.");
  return out;
}

// Duplicate keys are kept, and an empty value is written as "key=". An empty list gives an empty
// text.
std::string canonicalizeZelvaneQueryPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (key.empty()) throw FormatException("Query keys must not be empty.");
  }
  for (const auto& [key, value] : pairs) encoded.emplace_back(encodeQueryComponent(key), encodeQueryComponent(value));
  // Sorts the encoded texts, by key and then by value. Sorting before encoding would give another
  // order: "%C3%A9" comes before "a", while the raw byte c3 comes after it.
  std::stable_sort(encoded.begin(), encoded.end());
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) out.push_back('&');
    out += encoded[i].first;
    out.push_back('=');
    out += encoded[i].second;
  }
  return out;
}

// Accepts a query only if rebuilding it from its decoded pairs gives the same text. "b=1&a=2" is
// rebuilt as "a=2&b=1" and therefore refused.
std::string requireCanonicalZelvaneQuery(std::string_view query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (true) {
    std::size_t end = query.find('&', start);
    std::string_view piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only the first equals sign splits. In "a=b=c" the value is "b=c", which re-encodes to
    // "b%3Dc", so the final comparison refuses it.
    std::size_t equals = piece.find('=');
    // Also refuses the empty piece left by a doubled, leading or trailing ampersand.
    if (equals == std::string_view::npos || equals < 1) {
      throw FormatException("Query components must contain a non-empty key and equals sign.");
    }
    pairs.emplace_back(decodeQueryComponent(piece.substr(0, equals)), decodeQueryComponent(piece.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (canonicalizeZelvaneQueryPairs(pairs) != query) throw FormatException("Query must already be canonical.");
  return std::string(query);
}

// Gives an empty view for a value that is not in the table. The views point at string literals, so
// they stay valid for the whole run.
std::string_view wireValue(ZelvaneDeviceChallengePurpose purpose) {
  for (const auto& [value, text] : kPurposes) {
    if (value == purpose) return text;
  }
  return {};
}

std::optional<ZelvaneDeviceChallengePurpose> deviceChallengePurposeFromWireValue(std::string_view text) {
  for (const auto& [value, wire] : kPurposes) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

// The checks run in a fixed order, which decides which error is reported when several fields are
// bad.
Bytes zelvaneRequestProofV2SigningInput(const ZelvaneRequestProofInput& in) {
  requireCanonicalZelvaneUuid(in.sessionId, "sessionId");
  requireCanonicalZelvaneUuid(in.nonce, "nonce");
  requireCanonicalZelvaneUuid(in.userId, "userId");
  requireCanonicalZelvaneUuid(in.deviceId, "deviceId");
  requireCanonicalHttpMethod(in.method);
  requireCanonicalPath(in.path);
  std::string query = requireCanonicalZelvaneQuery(in.query);
  requireCanonicalZelvaneBase64Url(in.bodySha256Base64Url, 32, "bodySha256Base64Url");
  requireCanonicalZelvaneBase64Url(in.tokenSha256Base64Url, 32, "tokenSha256Base64Url");
  if (in.generation < 1) {
    throw ArgumentError("generation", "Device generation must be positive.", std::to_string(in.generation));
  }
  if (in.timestamp < 1) {
    throw ArgumentError("timestamp", "Proof timestamp must be positive.", std::to_string(in.timestamp));
  }
  // The timestamp and generation are not listed because their decimal text cannot hold a line
  // break.
  for (std::string_view field :
       {std::string_view(kZelvaneApiAudience), std::string_view(in.sessionId), std::string_view(in.method),
        std::string_view(in.path), std::string_view(query), std::string_view(in.bodySha256Base64Url),
        std::string_view(in.nonce), std::string_view(in.userId), std::string_view(in.deviceId),
        std::string_view(in.tokenSha256Base64Url)}) {
    if (containsLineBreak(field)) throw FormatException("Proof transcript fields contain a line break.");
  }
  std::string text;
  text.reserve(512);
  // The label, field names and their order are all part of the signed bytes, so any change here
  // makes a different signing input. The label also sets this transcript apart from the
  // device-challenge one, whose first line differs.
  appendLine(text, "", kZelvaneProofLabel);
  appendLine(text, "audience:", kZelvaneApiAudience);
  appendLine(text, "session:", in.sessionId);
  appendLine(text, "method:", in.method);
  appendLine(text, "path:", in.path);
  appendLine(text, "query:", query);
  appendLine(text, "body-sha256:", in.bodySha256Base64Url);
  appendLine(text, "timestamp:", std::to_string(in.timestamp));
  appendLine(text, "nonce:", in.nonce);
  appendLine(text, "user:", in.userId);
  appendLine(text, "device:", in.deviceId);
  appendLine(text, "generation:", std::to_string(in.generation));
  appendLine(text, "token-sha256:", in.tokenSha256Base64Url);
  // The newline after the last field is included in the signed bytes.
  return bytesOf(text);
}

Bytes zelvaneDeviceChallengeSigningInput(const ZelvaneDeviceChallengeInput& in) {
  requireCanonicalZelvaneUuid(in.challengeId, "challengeId");
  requireCanonicalZelvaneUuid(in.userId, "userId");
  requireCanonicalZelvaneUuid(in.deviceId, "deviceId");
  requireCanonicalZelvaneUuid(in.clientInstallId, "clientInstallId");
  requireCanonicalZelvaneUuid(in.nonce, "nonce");
  if (in.authorizingDeviceId) requireCanonicalZelvaneUuid(*in.authorizingDeviceId, "authorizingDeviceId");
  if (in.authorizingDeviceGeneration && *in.authorizingDeviceGeneration < 1) {
    throw ArgumentError("authorizingDeviceGeneration", "Authorizing device generation must be positive.",
                        std::to_string(*in.authorizingDeviceGeneration));
  }
  if (in.recoveryAuthorizationId) requireCanonicalZelvaneUuid(*in.recoveryAuthorizationId, "recoveryAuthorizationId");
  auto purpose = deviceChallengePurposeFromWireValue(in.purpose);
  if (!purpose) throw FormatException("Unsupported device challenge purpose: " + in.purpose + ".");
  // Once this has passed, a present authorizing id implies a present generation, which the
  // dereferences below rely on.
  if (in.authorizingDeviceId.has_value() != in.authorizingDeviceGeneration.has_value()) {
    throw FormatException("Authorizing device id and generation must be provided together.");
  }
  const bool authorizer = in.authorizingDeviceId.has_value();
  const bool recovery = in.recoveryAuthorizationId.has_value();
  // Both id and generation must match: with the device at generation 3, an authorizer naming the
  // same device at generation 2 does not count as current.
  const bool currentDeviceAuthorizes =
      authorizer && *in.authorizingDeviceId == in.deviceId && *in.authorizingDeviceGeneration == in.generation;
  switch (*purpose) {
    case ZelvaneDeviceChallengePurpose::registerInitial:
      if (authorizer || recovery) throw FormatException("register_initial must not include authorization bindings.");
      break;
    case ZelvaneDeviceChallengePurpose::pairDevice:
      if (!authorizer || recovery) throw FormatException("pair_device requires only an authorizing device.");
      break;
    case ZelvaneDeviceChallengePurpose::rebind:
      // The two flags are equal when both authorizations are given or neither is, and both cases
      // are refused.
      if (authorizer == recovery) throw FormatException("rebind requires exactly one authorization path.");
      break;
    case ZelvaneDeviceChallengePurpose::registerRecovery:
      if (!recovery || authorizer) {
        throw FormatException("register_recovery requires only a recovery authorization.");
      }
      break;
    case ZelvaneDeviceChallengePurpose::issueSession:
      if (!currentDeviceAuthorizes) throw FormatException("issue_session requires the current device as authorizer.");
      break;
    case ZelvaneDeviceChallengePurpose::passwordRekey:
      if (!currentDeviceAuthorizes || recovery) {
        throw FormatException("password_rekey requires the current device as authorizer.");
      }
      break;
    case ZelvaneDeviceChallengePurpose::keyAuthority:
      if (!currentDeviceAuthorizes || recovery) {
        throw FormatException("key_authority requires the current device as authorizer.");
      }
      break;
  }
  if (in.generation < 1) {
    throw ArgumentError("generation", "Device generation must be positive.", std::to_string(in.generation));
  }
  if (in.expiresAtEpochSeconds < 1) {
    throw ArgumentError("expiresAtEpochSeconds", "Challenge expiry must be positive.",
                        std::to_string(in.expiresAtEpochSeconds));
  }
  requireCanonicalZelvaneBase64Url(in.candidatePublicKeySha256Base64Url, 32, "candidatePublicKeySha256Base64Url");
  if (containsLineBreak(in.purpose) || containsLineBreak(in.candidatePublicKeySha256Base64Url)) {
    throw FormatException("Challenge transcript fields contain a line break.");
  }
  // Absent values are written out so that the transcript keeps its 14 lines. The marker cannot be
  // mistaken for a real value, as a present one is a checked UUID or a positive decimal number.
  std::string none(kZelvaneAbsentMarker);
  std::string text;
  text.reserve(640);
  appendLine(text, "", kZelvaneDeviceChallengeLabel);
  appendLine(text, "id:", in.challengeId);
  appendLine(text, "purpose:", in.purpose);
  appendLine(text, "audience:", kZelvaneApiAudience);
  appendLine(text, "user:", in.userId);
  appendLine(text, "device:", in.deviceId);
  appendLine(text, "authorizing-device:", in.authorizingDeviceId.value_or(none));
  appendLine(text, "authorizing-device-generation:",
             in.authorizingDeviceGeneration ? std::to_string(*in.authorizingDeviceGeneration) : none);
  appendLine(text, "recovery-authorization:", in.recoveryAuthorizationId.value_or(none));
  appendLine(text, "generation:", std::to_string(in.generation));
  appendLine(text, "client-install:", in.clientInstallId);
  appendLine(text, "nonce:", in.nonce);
  appendLine(text, "expires-at:", std::to_string(in.expiresAtEpochSeconds));
  appendLine(text, "candidate-public-key-sha256:", in.candidatePublicKeySha256Base64Url);
  return bytesOf(text);
}

}  // namespace zelvane
