// The hosted-auth session that a level-2 recovery obtained with the owner's
// new password, kept across a restart without a usable token on the device:
// both tokens are sealed with AES-256-GCM under a seal key that the server
// hands out and this installation never stores. The additional data binds
// the sealed tokens to the user, the recovery trigger, the level-2
// authorization and the hosted-auth session. Nothing here keeps state; every
// copy of the seal key made here is zeroed before the call returns.
#pragma once

#include <string>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {

class SecureRandom;

inline constexpr char kZ7Level2SealedAuthSessionVersion[] = "z7l2ss1";
inline constexpr char kZ7Level2SealedSessionCannotBeOpened[] = "Z7 Level 2 sealed session cannot be opened.";

class Z7Level2SealedAuthSession {
 public:
  // Checks, in this order (FormatException): the auth session id is a
  // canonical lowercase UUID ("authSessionId"), the nonce canonical unpadded
  // base64url of 12 bytes ("nonce"), the ciphertext canonical unpadded
  // base64url of more than 16 bytes ("Z7 Level 2 sealed ciphertext must be
  // canonical base64url.").
  Z7Level2SealedAuthSession(std::string authSessionId, std::string nonce, std::string ciphertext);

  const std::string& authSessionId() const { return authSessionId_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& ciphertext() const { return ciphertext_; }

  // "version" "z7l2ss1", "auth_session_id", "nonce", "ciphertext".
  Json toJson() const;
  // Exactly those four keys ("Z7 Level 2 sealed session fields do not match
  // the contract."), the version ("Z7 Level 2 sealed session version is
  // unsupported."), three texts ("Z7 Level 2 sealed session is invalid."),
  // then the construction checks.
  static Z7Level2SealedAuthSession fromJson(const Json& object);

  bool operator==(const Z7Level2SealedAuthSession&) const = default;

 private:
  std::string authSessionId_;
  std::string nonce_;
  std::string ciphertext_;
};

struct Z7Level2OpenedAuthSession {
  std::string accessToken;
  std::string refreshToken;
};

// Text form "Z7Level2SealedAuthSessionException: " + the message.
class Z7Level2SealedAuthSessionException : public ZelvaneException {
 public:
  explicit Z7Level2SealedAuthSessionException(std::string message = kZ7Level2SealedSessionCannotBeOpened)
      : ZelvaneException("Z7Level2SealedAuthSessionException: " + message) {}
};

// The five additional-data lines, each ended by a line feed.
Bytes z7Level2SealedAuthSessionAad(std::string_view userId, std::string_view triggerId,
                                   std::string_view parentAuthorizationId, std::string_view authSessionId);

// FormatException "Z7 Level 2 session seal key must be 32 bytes." for another
// key length, "Z7 Level 2 session tokens are required." for an empty token.
// The seal key is the caller's: it is read, never kept, and the caller wipes
// it (wipeBytes, app/core/crypto/secure_memory.h) after use.
Z7Level2SealedAuthSession sealZ7Level2AuthSession(SecureRandom& random, const std::string& accessToken,
                                                  const std::string& authSessionId,
                                                  const std::string& parentAuthorizationId,
                                                  const std::string& refreshToken, ByteView sealKey,
                                                  const std::string& triggerId, const std::string& userId);
// The key-length refusal as above; every other failure is
// Z7Level2SealedAuthSessionException "Z7 Level 2 sealed session cannot be opened.".
Z7Level2OpenedAuthSession openZ7Level2AuthSession(const std::string& parentAuthorizationId, ByteView sealKey,
                                                  const Z7Level2SealedAuthSession& sealed, const std::string& triggerId,
                                                  const std::string& userId);
// The canonical unpadded base64url text of exactly 32 bytes ("sessionSealKey")
// as a fresh buffer; the caller wipes it after sealing or opening.
Bytes decodeZ7Level2SessionSealKey(std::string_view sealKeyText);

}  // namespace zelvane
