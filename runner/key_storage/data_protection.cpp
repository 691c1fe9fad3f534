/*
 * Seals small secrets under a master key kept in a private file and opens them again. Protecting
 * obtains the key, draws a nonce and joins header, description, ciphertext and tag; unprotecting
 * checks the lengths, cuts out the same pieces and rebuilds the associated data from the
 * description it found. Both directions share one associated data function, so changing it or the
 * layout leaves existing wrapped forms unopenable.
 */
#include "runner/key_storage/data_protection.h"

#include <limits>
#include <stdexcept>

#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "runner/key_storage/key_storage.h"

namespace zelvane {

namespace {

constexpr std::uint8_t formatVersion = 1;
constexpr char associatedDataLabel[] = "zelvane.runner.data-protection.v1\n";
constexpr std::size_t headerLength = 1 + xchacha20Poly1305NonceLength + 4;

// A length beyond 32 bits throws, since the cast would cut it and the stored length would no
// longer match the bytes that follow.
void appendLength(Bytes& out, std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error("data protection input too large");
  appendUint32LittleEndian(out, static_cast<std::uint32_t>(length));
}

Bytes utf16le(const std::u16string& text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

// Drops a trailing odd byte silently, so unprotect refuses odd lengths before calling this.
std::u16string fromUtf16le(ByteView bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return text;
}

}  // namespace

// The length before each part fixes the boundary: 2 bytes of entropy with description "A" give
// lengths 2 and 2, so moving a byte between the parts changes the result.
Bytes DataProtectionAssociatedData(ByteView entropy, const std::u16string& description) {
  const Bytes descriptionBytes = utf16le(description);
  Bytes out = bytesOf(associatedDataLabel);
  appendLength(out, entropy.size());
  out.insert(out.end(), entropy.begin(), entropy.end());
  appendLength(out, descriptionBytes.size());
  out.insert(out.end(), descriptionBytes.begin(), descriptionBytes.end());
  return out;
}

FileDataProtection::FileDataProtection(std::filesystem::path masterKeyFile, SecureRandom& random,
                                       BeforeRenameHook beforeMasterKeyRename)
    : masterKeyFile_(std::move(masterKeyFile)),
      random_(random),
      beforeMasterKeyRename_(std::move(beforeMasterKeyRename)) {}

Bytes FileDataProtection::masterKey(bool createWhenMissing) {
  try {
    // The second round serves the lost race, when creation returned false and the winner's file
    // can be read. A key of the wrong size leaves the loop for the final throw and is not
    // overwritten.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::optional<Bytes> key = readPrivateFile(masterKeyFile_, masterKeyLength);
      if (key) {
        if (key->size() == masterKeyLength) return std::move(*key);
        wipeBytes(*key);
        break;
      }
      if (!createWhenMissing) break;
      ensurePrivateFolder(masterKeyFile_.parent_path());
      Bytes fresh = random_.bytes(masterKeyLength);
      // The guard wipes fresh on leaving the scope, so the return below hands out a separate copy.
      WipeOnExit wipeFresh(fresh);
      // Another process may have made it first; then its key is read.
      if (createPrivateFileExclusively(masterKeyFile_, fresh, beforeMasterKeyRename_)) return Bytes(fresh);
    }
  } catch (const std::exception&) {
  }
  throw std::runtime_error("data protection master key unavailable");
}

Bytes FileDataProtection::protect(ByteView plaintext, ByteView entropy, const std::u16string& description) {
  Bytes key = masterKey(true);
  WipeOnExit wipeKey(key);
  // The master key is the same for every call, so each wrapped form needs a nonce of its own.
  const Bytes nonce = random_.bytes(xchacha20Poly1305NonceLength);
  const Bytes descriptionBytes = utf16le(description);
  AeadDetached sealed =
      xchacha20Poly1305EncryptDetached(key, nonce, plaintext, DataProtectionAssociatedData(entropy, description));
  Bytes out;
  out.reserve(headerLength + descriptionBytes.size() + sealed.ciphertext.size() + sealed.tag.size());
  out.push_back(formatVersion);
  out.insert(out.end(), nonce.begin(), nonce.end());
  appendLength(out, descriptionBytes.size());
  out.insert(out.end(), descriptionBytes.begin(), descriptionBytes.end());
  out.insert(out.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  out.insert(out.end(), sealed.tag.begin(), sealed.tag.end());
  return out;
}

UnprotectedData FileDataProtection::unprotect(ByteView wrapped, ByteView entropy) {
  // At least 29 header bytes and 16 tag bytes must be present, which keeps the reads below in
  // bounds and the subtraction for rest from wrapping around.
  if (wrapped.size() < headerLength + xchacha20Poly1305TagLength || wrapped[0] != formatVersion) {
    throw std::runtime_error("not a wrapped form of this data protection");
  }
  const ByteView nonce = wrapped.subspan(1, xchacha20Poly1305NonceLength);
  const std::size_t descriptionLength = uint32LittleEndianAt(wrapped, 1 + xchacha20Poly1305NonceLength);
  // Description and ciphertext share rest: of 60 bytes, 60 - 29 - 16 leaves 15, so a description
  // of 4 leaves 11 for the ciphertext.
  const std::size_t rest = wrapped.size() - headerLength - xchacha20Poly1305TagLength;
  if (descriptionLength > rest || descriptionLength % 2 != 0) {
    throw std::runtime_error("not a wrapped form of this data protection");
  }
  UnprotectedData opened;
  // Still unauthenticated here; it reaches the caller only if the tag check below, which covers
  // it, succeeds.
  opened.description = fromUtf16le(wrapped.subspan(headerLength, descriptionLength));
  const ByteView ciphertext = wrapped.subspan(headerLength + descriptionLength, rest - descriptionLength);
  const ByteView tag = wrapped.subspan(wrapped.size() - xchacha20Poly1305TagLength);
  Bytes key = masterKey(false);
  WipeOnExit wipeKey(key);
  std::optional<Bytes> plaintext = xchacha20Poly1305DecryptDetached(
      key, nonce, ciphertext, tag, DataProtectionAssociatedData(entropy, opened.description));
  if (!plaintext) throw std::runtime_error("the wrapped form does not open with this key and entropy");
  opened.plaintext = std::move(*plaintext);
  return opened;
}

}  // namespace zelvane
