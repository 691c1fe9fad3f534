// The sealed hosted-auth session of a level-2 recovery: its stored form, the
// additional data that binds it, sealing and opening with AES-256-GCM, and the
// seal key's decoding. Every copy of the seal key and of the token plaintext
// made here is zeroed before the call returns, however it returns.
#include "app/recovery/level2/z7_level2_sealed_auth_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/secure_random.h"

namespace zelvane {
namespace {

constexpr char kCiphertextNotCanonical[] = "Z7 Level 2 sealed ciphertext must be canonical base64url.";
constexpr char kFieldsMismatch[] = "Z7 Level 2 sealed session fields do not match the contract.";
constexpr char kVersionUnsupported[] = "Z7 Level 2 sealed session version is unsupported.";
constexpr char kSessionInvalid[] = "Z7 Level 2 sealed session is invalid.";
constexpr char kSealKeyLength[] = "Z7 Level 2 session seal key must be 32 bytes.";
constexpr char kTokensRequired[] = "Z7 Level 2 session tokens are required.";
constexpr char kSealNonceLength[] = "Z7 Level 2 seal nonce must be 12 bytes.";
constexpr char kAadLabel[] = "zelvane:z7:level2-sealed-auth-session:v1";

bool isUrlSafeBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The ciphertext and its tag: URL-safe characters only, decoding to more
// than the tag, and re-encoding to the same text.
std::string requireCanonicalCiphertext(std::string text) {
  bool ok = !text.empty() && std::all_of(text.begin(), text.end(), isUrlSafeBase64Char);
  if (ok) {
    std::optional<Bytes> decoded = base64UrlDecodeCanonical(text);
    ok = decoded && decoded->size() > aes256GcmTagLength && base64UrlEncodeUnpadded(*decoded) == text;
  }
  if (!ok) throw FormatException(kCiphertextNotCanonical);
  return text;
}

void requireSealKeyLength(ByteView sealKey) {
  if (sealKey.size() != aes256GcmKeyLength) throw FormatException(kSealKeyLength);
}

// {"access_token":…,"refresh_token":…}, compact, in that order.
Bytes tokenPlaintext(const std::string& accessToken, const std::string& refreshToken) {
  Json object = Json::object();
  object["access_token"] = accessToken;
  object["refresh_token"] = refreshToken;
  std::string text = writeJson(object);
  Bytes bytes = bytesOf(text);
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  return bytes;
}

// The two tokens of a decrypted plaintext, or none when it is not exactly
// the object of two non-empty texts.
std::optional<Z7Level2OpenedAuthSession> readTokenPlaintext(ByteView plaintext) {
  std::string text = textOf(plaintext);
  std::optional<Json> parsed = tryParseJson(text);
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!parsed || !hasExactKeys(*parsed, {"access_token", "refresh_token"})) return std::nullopt;
  const Json& access = (*parsed)["access_token"];
  const Json& refresh = (*parsed)["refresh_token"];
  if (!access.is_string() || !refresh.is_string()) return std::nullopt;
  Z7Level2OpenedAuthSession opened{access.get<std::string>(), refresh.get<std::string>()};
  if (opened.accessToken.empty() || opened.refreshToken.empty()) return std::nullopt;
  return opened;
}

}  // namespace

Z7Level2SealedAuthSession::Z7Level2SealedAuthSession(std::string authSessionId, std::string nonce,
                                                     std::string ciphertext)
    : authSessionId_(requireCanonicalZelvaneUuid(authSessionId, "authSessionId")),
      nonce_(requireCanonicalZelvaneBase64Url(nonce, aes256GcmNonceLength, "nonce")),
      ciphertext_(requireCanonicalCiphertext(std::move(ciphertext))) {}

Json Z7Level2SealedAuthSession::toJson() const {
  Json object = Json::object();
  object["version"] = kZ7Level2SealedAuthSessionVersion;
  object["auth_session_id"] = authSessionId_;
  object["nonce"] = nonce_;
  object["ciphertext"] = ciphertext_;
  return object;
}

Z7Level2SealedAuthSession Z7Level2SealedAuthSession::fromJson(const Json& object) {
  requireExactKeys(object, {"version", "auth_session_id", "nonce", "ciphertext"}, kFieldsMismatch);
  const Json& version = object["version"];
  if (!version.is_string() || version.get<std::string>() != kZ7Level2SealedAuthSessionVersion) {
    throw FormatException(kVersionUnsupported);
  }
  return Z7Level2SealedAuthSession(requireString(object, "auth_session_id", kSessionInvalid),
                                   requireString(object, "nonce", kSessionInvalid),
                                   requireString(object, "ciphertext", kSessionInvalid));
}

Bytes z7Level2SealedAuthSessionAad(std::string_view userId, std::string_view triggerId,
                                   std::string_view parentAuthorizationId, std::string_view authSessionId) {
  std::string text;
  auto line = [&text](std::string_view prefix, std::string_view value) {
    text.append(prefix);
    text.append(value);
    text.push_back('\n');
  };
  line(kAadLabel, "");
  line("user:", userId);
  line("trigger:", triggerId);
  line("parent:", parentAuthorizationId);
  line("session:", authSessionId);
  return bytesOf(text);
}

Z7Level2SealedAuthSession sealZ7Level2AuthSession(SecureRandom& random, const std::string& accessToken,
                                                  const std::string& authSessionId,
                                                  const std::string& parentAuthorizationId,
                                                  const std::string& refreshToken, ByteView sealKey,
                                                  const std::string& triggerId, const std::string& userId) {
  requireSealKeyLength(sealKey);
  if (accessToken.empty() || refreshToken.empty()) throw FormatException(kTokensRequired);
  Bytes nonce = random.bytes(aes256GcmNonceLength);
  if (nonce.size() != aes256GcmNonceLength) throw FormatException(kSealNonceLength);

  Bytes key(sealKey.begin(), sealKey.end());
  WipeOnExit wipeKey(key);
  Bytes plaintext = tokenPlaintext(accessToken, refreshToken);
  WipeOnExit wipePlaintext(plaintext);
  Bytes sealed = aes256GcmEncrypt(
      key, nonce, plaintext, z7Level2SealedAuthSessionAad(userId, triggerId, parentAuthorizationId, authSessionId));
  return Z7Level2SealedAuthSession(authSessionId, base64UrlEncodeUnpadded(nonce), base64UrlEncodeUnpadded(sealed));
}

Z7Level2OpenedAuthSession openZ7Level2AuthSession(const std::string& parentAuthorizationId, ByteView sealKey,
                                                  const Z7Level2SealedAuthSession& sealed, const std::string& triggerId,
                                                  const std::string& userId) {
  requireSealKeyLength(sealKey);
  Bytes key(sealKey.begin(), sealKey.end());
  WipeOnExit wipeKey(key);
  try {
    std::optional<Bytes> nonce = base64UrlDecodeCanonical(sealed.nonce());
    std::optional<Bytes> ciphertext = base64UrlDecodeCanonical(sealed.ciphertext());
    if (!nonce || !ciphertext || ciphertext->size() <= aes256GcmTagLength) {
      throw Z7Level2SealedAuthSessionException();
    }
    std::optional<Bytes> plaintext = aes256GcmDecrypt(
        key, *nonce, *ciphertext,
        z7Level2SealedAuthSessionAad(userId, triggerId, parentAuthorizationId, sealed.authSessionId()));
    if (!plaintext) throw Z7Level2SealedAuthSessionException();
    WipeOnExit wipePlaintext(*plaintext);
    std::optional<Z7Level2OpenedAuthSession> opened = readTokenPlaintext(*plaintext);
    if (!opened) throw Z7Level2SealedAuthSessionException();
    return std::move(*opened);
  } catch (const Z7Level2SealedAuthSessionException&) {
    throw;
  } catch (const std::exception&) {
    throw Z7Level2SealedAuthSessionException();
  }
}

Bytes decodeZ7Level2SessionSealKey(std::string_view sealKeyText) {
  requireCanonicalZelvaneBase64Url(sealKeyText, aes256GcmKeyLength, "sessionSealKey");
  return *base64UrlDecodeCanonical(sealKeyText);
}

}  // namespace zelvane
