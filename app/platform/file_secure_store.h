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
//
// The store keeps the master key and the decrypted entries of the file it
// last read or wrote, and uses them again while the file is that same
// version (the same stat identity, size and times, and the same first bytes,
// which hold the nonce of each write). A file replaced by anyone else is read
// again, through the key source, as on the first use. What it keeps is wiped
// when the store goes away, when a write fails, and when the file changes.
//
// The durable part of a change (sealing the entries, writing and flushing the
// new file, renaming it over the old one and flushing the folder) runs on a
// worker thread while the operation waits for it, still holding the store's
// lock: the event loop goes on meanwhile, no other operation of the store
// starts before the change is durable, and the operation completes only then.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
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
  ~FileSecureStore() override;

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  QCoro::Task<bool> contains(std::string key) override;
  QCoro::Task<std::map<std::string, std::string>> readAll() override;
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override;

  const std::filesystem::path& file() const { return file_; }
  // Test seam: runs just before each replacement of the file (see atomic_file.h),
  // on the worker thread that writes it.
  void setBeforeReplaceHook(BeforeReplaceHook hook) { beforeReplace_ = std::move(hook); }

 private:
  struct State;
  // Makes `state_` the state of the file as it is now: kept when the file is
  // the version it describes, else read again (and dropped on failure).
  QCoro::Task<void> refresh();
  QCoro::Task<State> load();
  // Seals the entries of `state_` into the file and records the new version;
  // drops `state_` on failure. The sealing and the file work run on the
  // worker thread; `state_` is not touched by anything else meanwhile (the
  // caller holds the store's lock).
  QCoro::Task<void> persist();

  QCoro::Task<std::optional<std::string>> readExclusive(std::string key);
  QCoro::Task<void> writeExclusive(std::string key, std::string value);
  QCoro::Task<void> removeExclusive(std::string key);
  QCoro::Task<std::map<std::string, std::string>> readAllExclusive();
  QCoro::Task<bool> holdsValueExclusive(std::string key, std::shared_ptr<const std::string> expected);

  std::filesystem::path file_;
  SecureStoreKeySource& keySource_;
  SecureRandom& random_;
  BeforeReplaceHook beforeReplace_;
  NamedLocks locks_;
  // Shared with the worker while it writes, so a store dropped meanwhile
  // leaves the worker a live state to finish with.
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
