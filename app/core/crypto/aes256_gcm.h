// AES-256-GCM (NIST SP 800-38D) with a 96-bit nonce and a 128-bit tag, through OpenSSL.
#pragma once

#include <cstddef>
#include <optional>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t aes256GcmKeyLength = 32;
inline constexpr std::size_t aes256GcmNonceLength = 12;
inline constexpr std::size_t aes256GcmTagLength = 16;

// ciphertext‖tag(16). Throws ArgumentError for a key other than 32 bytes or a
// nonce other than 12 bytes. The caller must never reuse a nonce under one key.
Bytes aes256GcmEncrypt(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad);

// The plaintext, or std::nullopt when authentication fails (wrong key, nonce,
// aad, a changed byte, or input shorter than the tag). Throws ArgumentError for
// wrong key or nonce sizes. No plaintext is released when the tag does not match.
std::optional<Bytes> aes256GcmDecrypt(ByteView key32, ByteView nonce12, ByteView ciphertextAndTag, ByteView aad);

}  // namespace zelvane
