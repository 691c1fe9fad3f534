// Storage for secrets that survive restarts (tokens, keys, sealed records):
// text values under text keys. Nothing here is ever kept in clear on disk;
// when that cannot be guaranteed the operation fails with
// SecureStorageUnavailableException instead of falling back.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/errors.h"

namespace zelvane {

// Secure storage cannot be used: no keychain or a locked one, a master key
// that is missing while the store file exists, an invalid key file, a damaged
// store file, or a failed write. The text is the same for all; `reason` and
// `detail` (never secret) say which for logs.
class SecureStorageUnavailableException : public ZelvaneException {
 public:
  enum class Reason {
    keychainUnavailable,  // the keychain could not be asked, refused, or did not answer in time
    masterKeyMissing,     // the store file exists but its master key is not in the keychain
    keyFileInvalid,       // ZELVANE_SECURE_STORE_KEY_FILE does not name a usable key file
    storeDamaged,         // the store file cannot be read, decoded or authenticated
    storageFailed,        // the store file could not be written
  };
  SecureStorageUnavailableException(Reason reason, std::string detail);
  Reason reason() const { return reason_; }
  const std::string& detail() const { return detail_; }

 private:
  Reason reason_;
  std::string detail_;
};

// What a writer knows of how a new value differs from the value it replaces:
// `base` is the very text it last wrote under the key (through writeShared),
// and the new value keeps the first `prefix` and the last `suffix` bytes of
// it, which do not overlap in either (prefix + suffix is at most the length
// of each). The writer answers for that: a store that takes the splice
// stores exactly what it says.
struct SecureStoreSplice {
  std::shared_ptr<const std::string> base;
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // Keys and values are UTF-8 texts (ArgumentError otherwise). All operations
  // throw SecureStorageUnavailableException when the storage cannot be used.
  // Writes and removals take effect in the order they were called.
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
  // Removing an absent key succeeds.
  virtual QCoro::Task<void> remove(std::string key) = 0;
  virtual QCoro::Task<bool> contains(std::string key) = 0;
  // Every entry, ordered by key.
  virtual QCoro::Task<std::map<std::string, std::string>> readAll() = 0;
  // Whether the entry under `key` holds exactly `expected` (false when there
  // is none): a read that hands no value out, so a caller that knows what it
  // last read or wrote checks a large value without a copy of it. The
  // default reads the value and compares.
  virtual QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected);
  // write of a shared, immutable text (`value` must not be null). A store may
  // keep the very text to know it again while its entry is unchanged: a
  // holdsValue of it then needs no comparison, and when the entry is still
  // `splice->base` (that very text, by its identity) the store may take the
  // splice as the change instead of finding it by comparing the values.
  // The default writes a copy of the text.
  virtual QCoro::Task<void> writeShared(std::string key, std::shared_ptr<const std::string> value,
                                        std::optional<SecureStoreSplice> splice);
};

// Throws ArgumentError(name, "Must be valid UTF-8.") unless `text` is UTF-8.
void requireUtf8Text(const std::string& name, const std::string& text);

// The same check of `after`, a new value of an entry that holds `before`,
// which is UTF-8 (every value passed this check on its way in): only the
// bytes between what the two share at their start and at their end, widened
// to whole characters, are read character by character; the shared parts
// are compared with memcmp, many times faster than the character check on
// a long value that changed in one place.
void requireUtf8Change(const std::string& name, const std::string& before, const std::string& after);
// The same check when the shared parts are known: `after` keeps the first
// `prefix` and the last `suffix` bytes of `before` (as a SecureStoreSplice
// says); only the bytes between them, widened to whole characters, are read.
// ArgumentError("prefix", "Must not exceed the length of either text.") or
// ArgumentError("suffix", "Must fit in either text after the prefix.") when
// the parts do not fit both texts without overlap (nothing is read then).
void requireUtf8Splice(const std::string& name, const std::string& before, const std::string& after, std::size_t prefix,
                       std::size_t suffix);
// Whether `splice` may describe a change from a value of `beforeLength`
// bytes to one of `afterLength` bytes (its parts fit both, without overlap).
bool spliceFits(const SecureStoreSplice& splice, std::size_t beforeLength, std::size_t afterLength);

// How many bytes `a` and `b` share at their start (at most `length`), and at
// their end (`aEnd`, `bEnd`: one past their last byte), compared block-wise.
std::size_t commonPrefixLength(const char* a, const char* b, std::size_t length);
std::size_t commonSuffixLength(const char* aEnd, const char* bEnd, std::size_t length);

}  // namespace zelvane
