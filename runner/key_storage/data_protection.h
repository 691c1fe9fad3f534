// The platform's protection of small secrets for the current user: bytes go
// in with optional entropy and a description and come back as an opaque
// wrapped form that only the same user can open, and only with the same
// entropy.
#pragma once

#include <filesystem>
#include <string>

#include "app/core/bytes.h"
#include "app/core/secure_random.h"
#include "runner/key_storage/private_file.h"

namespace zelvane {

struct UnprotectedData {
  Bytes plaintext;  // the caller wipes it
  std::u16string description;
};

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The wrapped form of the plaintext, bound to the entropy and the
  // description. Throws std::runtime_error when the platform cannot protect.
  virtual Bytes protect(ByteView plaintext, ByteView entropy, const std::u16string& description) = 0;
  // The plaintext and description of a wrapped form. Throws
  // std::runtime_error when it cannot be opened: another user's or another
  // entropy's form, or a changed one.
  virtual UnprotectedData unprotect(ByteView wrapped, ByteView entropy) = 0;
};

// The stand-in for the platform's protection on Linux. A per-user 32-byte
// master key lives in a file of its own (mode 0600, created once with O_EXCL
// and never replaced); a wrapped form is
//   version 1 (1 byte) ‖ nonce (24) ‖ description length in bytes (4, little-endian)
//   ‖ description (UTF-16LE) ‖ XChaCha20-Poly1305 ciphertext ‖ tag (16)
// with `DataProtectionAssociatedData` of the entropy and the description as
// associated data. The protection is bound to the master key file's
// permissions, not to the user's logon: whoever can read the file as this
// user (or as root) can open every wrapped form.
class FileDataProtection final : public DataProtection {
 public:
  static constexpr std::size_t masterKeyLength = 32;

  // `masterKeyFile` is made by the first protect when it does not exist; an
  // unprotect never makes one (a lost master key is not replaced by a new
  // one that opens nothing).
  FileDataProtection(std::filesystem::path masterKeyFile, SecureRandom& random,
                     BeforeRenameHook beforeMasterKeyRename = {});

  Bytes protect(ByteView plaintext, ByteView entropy, const std::u16string& description) override;
  UnprotectedData unprotect(ByteView wrapped, ByteView entropy) override;

  const std::filesystem::path& masterKeyFile() const { return masterKeyFile_; }

 private:
  Bytes masterKey(bool createWhenMissing);

  std::filesystem::path masterKeyFile_;
  SecureRandom& random_;
  BeforeRenameHook beforeMasterKeyRename_;
};

// The associated data of a wrapped form:
//   "zelvane.runner.data-protection.v1" LF ‖ entropy length (4 bytes,
//   little-endian) ‖ entropy ‖ description length in bytes (4, little-endian)
//   ‖ description (UTF-16LE).
Bytes DataProtectionAssociatedData(ByteView entropy, const std::u16string& description);

}  // namespace zelvane
