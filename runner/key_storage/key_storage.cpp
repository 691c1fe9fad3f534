/*
 * Encodes and decodes the 72-byte public-key blob and draws new private scalars. Writer and reader
 * share the same little-endian helpers and header values, so a blob made from two 32-byte
 * coordinates reads back to the same pair.
 */
#include "runner/key_storage/key_storage.h"

#include "app/core/crypto/p256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

constexpr std::uint32_t coordinateLength = 32;

}  // namespace

void appendUint32LittleEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

// The caller makes sure that four bytes follow `offset`. The bytes 45 43 4B 31 give 0x314B4345.
std::uint32_t uint32LittleEndianAt(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Both coordinates must be exactly 32 bytes, since the header states 32 whatever is passed.
Bytes p256PublicBlob(ByteView x, ByteView y) {
  Bytes blob;
  blob.reserve(p256PublicBlobLength);
  appendUint32LittleEndian(blob, ecdhP256PublicBlobMagic);
  appendUint32LittleEndian(blob, coordinateLength);
  blob.insert(blob.end(), x.begin(), x.end());
  blob.insert(blob.end(), y.begin(), y.end());
  return blob;
}

std::optional<P256BlobCoordinates> p256PublicBlobCoordinates(ByteView blob) {
  // The size test comes first because it keeps both header reads in bounds.
  if (blob.size() < p256PublicBlobLength || uint32LittleEndianAt(blob, 0) != ecdhP256PublicBlobMagic ||
      uint32LittleEndianAt(blob, 4) != coordinateLength) {
    return std::nullopt;
  }
  return P256BlobCoordinates{Bytes(blob.begin() + 8, blob.begin() + 40), Bytes(blob.begin() + 40, blob.begin() + 72)};
}

Bytes freshP256Scalar(SecureRandom& random, Bytes& x, Bytes& y) {
  for (;;) {
    Bytes scalar = random.bytes(p256ScalarLength);
    try {
      // The coordinates are assigned only once a scalar is accepted; a refused one is wiped before
      // the next draw.
      const P256PrivateKey key = P256PrivateKey::fromScalar(scalar);
      x = key.publicKey().x();
      y = key.publicKey().y();
      return scalar;
    } catch (const ArgumentError&) {
      wipeBytes(scalar);
    }
  }
}

}  // namespace zelvane
