// The Linux secure store: every entry in one file, encrypted with
// XChaCha20-Poly1305 under a master key from a SecureStoreKeySource.
//
// File format: a sealed snapshot of all entries on the first line, then a log
// of sealed records, one line each, every one a change of one entry since the
// snapshot. A change appends one record and flushes the file (one fsync), so
// its cost follows the size of the change, not of the store. When the log
// would outgrow the snapshot (and 64 KiB, and the least a new snapshot of
// the entries after the change would take), or the file is of the first version
// or ends in an unfinished append, the write instead replaces the whole file
// with a new snapshot of a new file id (temporary file, fsync, rename, fsync
// of the folder), which keeps the cost of a write bounded on average.
//
// The snapshot line (UTF-8 JSON, members in this order, then a line feed):
//   {"format":"zelvane.secure-store","version":2,"id":"<b64>","nonce":"<b64>","ciphertext":"<b64>","tag":"<b64>"}
// with padded standard base64, a fresh random 16-byte file id and 24-byte
// nonce per snapshot, the 16-byte tag, and as associated data
// "zelvane.secure-store.v2.snapshot:" + the id's base64. The plaintext is the
// JSON object of all entries, key -> value.
//
// A record line is the padded standard base64 of nonce (24 bytes, fresh),
// ciphertext and tag (16 bytes), then a line feed; its associated data is
// "zelvane.secure-store.v2.record:" + the id's base64 + ":" + the record's
// number in decimal (the first record after the snapshot is 1). So a record
// opens only in its own place of its own file: one moved, dropped from the
// middle or taken from another file fails as damage. Its plaintext: a kind
// byte (1: change, 2: removal), the key's length (4 bytes, big-endian) and
// the key; for a change then the lengths of the prefix and of the suffix that
// the old value (empty when absent) keeps (8 bytes each, big-endian) and the
// new bytes that go between them. A last line without its line feed is an
// append that a crash interrupted: it is left out when the file is read, and
// the next write replaces the file without it.
//
// A file of the first version (still read; replaced by the current form at
// the first write) is the envelope alone, without a line feed or log:
//   {"format":"zelvane.secure-store","version":1,"nonce":"<b64>","ciphertext":"<b64>","tag":"<b64>"}
// with "zelvane.secure-store.v1" as associated data.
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
// which hold the file id and the snapshot's nonce). A file changed by anyone
// else is read again, through the key source, as on the first use. What it
// keeps is wiped when the store goes away, when a write fails, and when the
// file changes.
//
// Every change of the file is made under an exclusive lock of "<file>.lock"
// and only while the file is still the version the change was made for; a
// write that finds the file changed by another store object or process reads
// it again and makes its change on what it finds (a few times at most).
//
// The durable part of a change (sealing, writing and flushing, renaming and
// flushing the folder) runs on a worker thread while the operation waits for
// it, still holding the store's lock: the event loop goes on meanwhile, no
// other operation of the store starts before the change is durable, and the
// operation completes only then.
#pragma once

#include <cstdint>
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
inline constexpr int secureStoreFileVersion = 2;
inline constexpr int secureStoreLegacyFileVersion = 1;
inline constexpr std::size_t secureStoreFileIdLength = 16;
inline constexpr std::uint8_t secureStoreSpliceRecord = 1;
inline constexpr std::uint8_t secureStoreRemoveRecord = 2;

// "zelvane.secure-store.v" + `version`: the associated data of a first-version
// file, and the start of those of the current one.
std::string secureStoreAssociatedData(int version);
// The associated data of the snapshot, and of the record `number`, of the
// file `fileId`.
std::string secureStoreSnapshotAssociatedData(ByteView fileId);
std::string secureStoreRecordAssociatedData(ByteView fileId, std::uint64_t number);

class FileSecureStore final : public SecureStore {
 public:
  // The key source and random source must outlive the store; the store must
  // outlive its running operation (one still queued when the store is
  // destroyed never starts).
  FileSecureStore(std::filesystem::path file, SecureStoreKeySource& keySource, SecureRandom& random);
  ~FileSecureStore() override;

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  QCoro::Task<bool> contains(std::string key) override;
  QCoro::Task<std::map<std::string, std::string>> readAll() override;
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override;
  // Keeps the very text beside its entry while the entry is unchanged
  // (another write or removal of the key, or a change of the file, forgets
  // it): holdsValue of it is then one pointer comparison, and a splice from
  // it is the change the record of the write carries (no comparison of the
  // values); any other splice is ignored.
  QCoro::Task<void> writeShared(std::string key, std::shared_ptr<const std::string> value,
                                std::optional<SecureStoreSplice> splice) override;

  const std::filesystem::path& file() const { return file_; }
  // Test seam: runs on the worker thread just before a change becomes part of
  // the file: before the rename of a replacement (given the temporary file)
  // and before the flush of an append (given the store file). See
  // atomic_file.h for what a throw from it stands for.
  void setBeforeCommitHook(BeforeReplaceHook hook) { beforeCommit_ = std::move(hook); }

 private:
  struct State;
  // Makes `state_` the state of the file as it is now: kept when the file is
  // the version it describes, else read again (and dropped on failure).
  QCoro::Task<void> refresh();
  QCoro::Task<State> load();
  // Makes the entries of `state_` durable: appends `record` (the plaintext of
  // the one change made to them), or without one replaces the file with a
  // snapshot of them; records the new version. False when the file is not
  // the version `state_` came from (nothing written); drops `state_` on
  // failure. The sealing and the file work run on the worker thread;
  // `state_` is not touched by anything else meanwhile (the caller holds the
  // store's lock).
  QCoro::Task<bool> persist(std::shared_ptr<std::string> record);

  QCoro::Task<std::optional<std::string>> readExclusive(std::string key);
  // Writes `value` under `key`, or removes the entry when none; `shared` is
  // the text `value` was copied from by writeShared (with its splice).
  QCoro::Task<void> changeExclusive(std::string key, std::optional<std::string> value,
                                    std::shared_ptr<const std::string> shared = nullptr,
                                    std::optional<SecureStoreSplice> splice = std::nullopt);
  // writeShared under the lock: the shared text copied (on a worker when
  // large), then written as changeExclusive writes.
  QCoro::Task<void> writeSharedExclusive(std::string key, std::shared_ptr<const std::string> value,
                                         std::optional<SecureStoreSplice> splice);
  QCoro::Task<std::map<std::string, std::string>> readAllExclusive();
  QCoro::Task<bool> holdsValueExclusive(std::string key, std::shared_ptr<const std::string> expected);

  std::filesystem::path file_;
  SecureStoreKeySource& keySource_;
  SecureRandom& random_;
  BeforeReplaceHook beforeCommit_;
  NamedLocks locks_;
  // Shared with the worker while it writes, so a store dropped meanwhile
  // leaves the worker a live state to finish with.
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
