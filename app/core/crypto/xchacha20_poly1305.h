// XChaCha20-Poly1305 (IETF variant, 24-byte nonce) with a detached 16-byte tag, through libsodium.
#pragma once

#include <cstddef>
#include <optional>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t xchacha20Poly1305KeyLength = 32;
inline constexpr std::size_t xchacha20Poly1305NonceLength = 24;
inline constexpr std::size_t xchacha20Poly1305TagLength = 16;

struct AeadDetached {
  Bytes ciphertext;
  Bytes tag;
};

// Throws ArgumentError for a key other than 32 bytes or a nonce other than 24 bytes.
AeadDetached xchacha20Poly1305EncryptDetached(ByteView key32, ByteView nonce24, ByteView plaintext, ByteView aad);

// The plaintext, or std::nullopt when authentication fails. Throws
// ArgumentError for wrong key, nonce or tag sizes.
std::optional<Bytes> xchacha20Poly1305DecryptDetached(ByteView key32, ByteView nonce24, ByteView ciphertext,
                                                      ByteView tag16, ByteView aad);

}  // namespace zelvane
