// Internal helpers shared by the crypto wrappers' implementation files: library
// start-up, argument checks and owning handles for OpenSSL objects. Not for use
// outside app/core/crypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "app/core/bytes.h"

namespace zelvane::crypto_support {

// Runs libsodium's one-time initialisation (thread-safe); throws when it fails.
void ensureSodium();

// Throws ArgumentError(name, "Must be <length> bytes, got <size>.") unless the
// view has exactly that length.
void requireLength(ByteView bytes, std::size_t length, const char* name);

// A pointer that is valid to pass with a zero length to libraries that refuse
// null pointers (OpenSSL's HMAC and KDF parameters among them).
const std::uint8_t* dataOrEmpty(ByteView bytes);

// Drops OpenSSL's thread-local error queue and throws std::runtime_error naming
// the failed operation. Used for failures that inputs checked beforehand cannot cause.
[[noreturn]] void throwOpenSslFailure(std::string_view operation);

// Empties OpenSSL's thread-local error queue after an expected failure (a
// refused key or signature), so stale errors do not confuse later callers.
void clearOpenSslErrors();

// Feeds `input` to an AEAD cipher context in pieces (EVP update calls take
// int lengths). With `output`, the cipher's output goes there, as long as the
// input (the stream and counter modes used here do not buffer); without it
// the input is additional authenticated data. False when OpenSSL fails.
bool cipherUpdateInPieces(EVP_CIPHER_CTX* context, ByteView input, std::uint8_t* output);

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* pointer) const { Free(pointer); }
};
template <typename T, void (*Free)(T*)>
using OpenSslHandle = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

}  // namespace zelvane::crypto_support
