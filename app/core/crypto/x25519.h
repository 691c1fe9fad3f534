// X25519 key agreement (RFC 7748) through libsodium.
//
// A private key is a 32-byte seed used directly as the scalar, clamped as
// RFC 7748 describes (libsodium's crypto_scalarmult clamps it); it is not
// hashed first as crypto_box_seed_keypair would.
#pragma once

#include <cstddef>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t x25519KeyLength = 32;

// X25519(privateKey, 9): the public key of a 32-byte private key.
// Throws ArgumentError for a private key other than 32 bytes.
Bytes x25519PublicKey(ByteView privateKey32);

// X25519(privateKey, peerPublicKey): the 32-byte shared secret. Throws
// ArgumentError for wrong sizes and for a peer key of small order (the shared
// secret would be all zeros, known to anyone).
Bytes x25519SharedSecret(ByteView privateKey32, ByteView peerPublicKey32);

}  // namespace zelvane
