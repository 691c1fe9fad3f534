/*
 * Gives the crypto wrappers their common groundwork: starting libsodium, checking argument
 * lengths, and turning OpenSSL's error queue and int-sized lengths into something simpler to call.
 * The functions keep no state of their own beyond two function-local statics.
 */
#include "app/core/crypto/crypto_support.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "app/core/errors.h"

namespace zelvane::crypto_support {

void ensureSodium() {
  // sodium_init() is itself thread-safe and idempotent; the static only keeps
  // later calls cheap.
  static const int result = sodium_init();
  // The result is cached, so after a failure each later call throws as well. A result of 1 means
  // already initialised and counts as success.
  if (result < 0) throw std::runtime_error("libsodium could not be initialised");
}

void requireLength(ByteView bytes, std::size_t length, const char* name) {
  if (bytes.size() != length) {
    throw ArgumentError(name,
                        "Must be " + std::to_string(length) + " bytes, got " + std::to_string(bytes.size()) + ".");
  }
}

// The static byte only provides an address; with a length of 0 it is not read.
const std::uint8_t* dataOrEmpty(ByteView bytes) {
  static const std::uint8_t empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

void throwOpenSslFailure(std::string_view operation) {
  // Takes the oldest queued error; 0 means the queue was empty, and the message then has no
  // detail. Later entries are dropped below.
  const unsigned long code = ERR_get_error();
  std::string message = std::string(operation) + " failed in OpenSSL";
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

void clearOpenSslErrors() { ERR_clear_error(); }

bool cipherUpdateInPieces(EVP_CIPHER_CTX* context, ByteView input, std::uint8_t* output) {
  // 2^30 fits an int, whose maximum is 2^31 - 1. An input of 2.5 GiB goes in as pieces of 1, 1 and
  // 0.5 GiB; an empty one makes no call and succeeds.
  constexpr std::size_t pieceLength = std::size_t{1} << 30;
  for (std::size_t offset = 0; offset < input.size(); offset += pieceLength) {
    const int length = static_cast<int>(std::min(pieceLength, input.size() - offset));
    int written = 0;
    if (EVP_CipherUpdate(context, output == nullptr ? nullptr : output + offset, &written, input.data() + offset,
                         length) != 1) {
      return false;
    }
    // Output is placed at the input's offset, so a piece that wrote fewer bytes than it read would
    // leave a gap.
    if (output != nullptr && written != length) return false;
  }
  return true;
}

}  // namespace zelvane::crypto_support
