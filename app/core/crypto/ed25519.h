// Ed25519 signatures (RFC 8032, pure Ed25519) from a 32-byte seed, through libsodium.
#pragma once

#include <cstddef>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t ed25519SeedLength = 32;
inline constexpr std::size_t ed25519PublicKeyLength = 32;
inline constexpr std::size_t ed25519SignatureLength = 64;

// The 32-byte public key of a 32-byte seed (RFC 8032's private key).
// Throws ArgumentError for a seed other than 32 bytes.
Bytes ed25519PublicKey(ByteView seed32);

// The 64-byte signature of the message under the seed's key.
// Throws ArgumentError for a seed other than 32 bytes.
Bytes ed25519Sign(ByteView seed32, ByteView message);

// Whether the signature is valid for the message under the public key. A
// signature of the wrong length is invalid (false, no exception); a public key
// other than 32 bytes throws ArgumentError.
bool ed25519Verify(ByteView publicKey32, ByteView message, ByteView signature);

}  // namespace zelvane
