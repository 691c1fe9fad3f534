// The Linux secure store: every entry in one file, encrypted as a whole with
// XChaCha20-Poly1305 under a master key from a SecureStoreKeySource, and
// replaced atomically on every change.
//
// File format (UTF-8 JSON, members in this order):
//   {"format":"zelvane.secure-store","version":1,"nonce":"<b64>","ciphertext":"<b64>","tag":"<b64>"}
// with padded standard base64, a fresh 24-byte nonce per write, the 16-byte
// tag, and as associated data the text "zelvane.secure-store.v1" (binds format
// and version). The plaintext is the JSON object of all entries, key → value.
//
// Fails closed: a file that cannot be read, parsed or authenticated, or a
// master key missing while the file exists, makes every operation throw
// SecureStorageUnavailableException; the file is never deleted or replaced
// then, and a new master key is made only when the key source has none AND
// the file does not exist. Operations run one at a time in call order.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/core/async/named_locks.h"
#include "app/core/bytes.h"
#include "app/platform/atomic_file.h"
#include "app/platform/secure_store.h"

namespace zelvane {

class SecureRandom;
class SecureStoreKeySource;

inline constexpr char secureStoreFileFormat[] = "zelvane.secure-store";
inline constexpr int secureStoreFileVersion = 1;

// The associated data of the store file's encryption for `version`.
std::string secureStoreAssociatedData(int version);

class FileSecureStore final : public SecureStore {
 public:
  // The key source and random source must outlive the store; the store must
  // outlive its operations.
  FileSecureStore(std::filesystem::path file, SecureStoreKeySource& keySource, SecureRandom& random);

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  QCoro::Task<bool> contains(std::string key) override;
  QCoro::Task<std::map<std::string, std::string>> readAll() override;

  const std::filesystem::path& file() const { return file_; }
  // Test seam: runs just before each replacement of the file (see atomic_file.h).
  void setBeforeReplaceHook(BeforeReplaceHook hook) { beforeReplace_ = std::move(hook); }

 private:
  struct State;
  QCoro::Task<State> load();
  void persist(const std::map<std::string, std::string>& entries, ByteView masterKey);

  QCoro::Task<std::optional<std::string>> readExclusive(std::string key);
  QCoro::Task<void> writeExclusive(std::string key, std::string value);
  QCoro::Task<void> removeExclusive(std::string key);
  QCoro::Task<std::map<std::string, std::string>> readAllExclusive();

  std::filesystem::path file_;
  SecureStoreKeySource& keySource_;
  SecureRandom& random_;
  BeforeReplaceHook beforeReplace_;
  NamedLocks locks_;
};

}  // namespace zelvane
