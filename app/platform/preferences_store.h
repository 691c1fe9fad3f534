// Non-secret settings that survive restarts: typed values under case-sensitive
// keys. Reads answer from memory; every write and removal goes to storage
// first and reports whether it got there, so a failed write never leaves the
// store claiming a value it could not keep.
#pragma once

#include <QCoroTask>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/atomic_file.h"

namespace zelvane {

// One stored value: text, boolean, 64-bit integer or list of texts.
using PreferenceValue = std::variant<std::string, bool, std::int64_t, std::vector<std::string>>;

// What every store shares: the keys of `values` that start with `prefix`, in
// order; whether a key and value can be written (keys and texts must be UTF-8
// to go into a JSON file); the value under `key`, if any.
std::vector<std::string> preferenceKeysWithPrefix(const std::map<std::string, PreferenceValue>& values,
                                                  const std::string& prefix);
bool isStorablePreference(const std::string& key, const PreferenceValue& value);
std::optional<PreferenceValue> preferenceIn(const std::map<std::string, PreferenceValue>& values,
                                            const std::string& key);

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // The value under `key`, or std::nullopt when there is none.
  virtual std::optional<PreferenceValue> get(const std::string& key) const = 0;
  // Stores `value` under `key`, replacing any value of any type. False when it
  // could not be stored (also for a key or text that is not UTF-8); the
  // previous value then stays.
  virtual bool set(const std::string& key, PreferenceValue value) = 0;
  // set() for a caller that can wait: a store may do the slow part of the
  // write (a large text's own file) on a worker thread and resume on the
  // caller's thread. The answer is set()'s; when it is true the value is
  // stored, exactly as set() would have left it. Until the task ends, reads
  // answer what was stored before. Writes and removals of one key take effect
  // in the order they were called, also those called while this one runs.
  // The store must outlive the task. By default it is set().
  virtual QCoro::Task<bool> setWhenStored(std::string key, PreferenceValue value);
  // Removes `key` (removing an absent key succeeds, and the file store then
  // writes nothing). False when the removal could not be stored; the value
  // then stays.
  virtual bool remove(const std::string& key) = 0;
  // The keys that begin with `prefix` (all keys for ""), in ascending byte order.
  virtual std::vector<std::string> keysWithPrefix(const std::string& prefix) const = 0;
  // Reads the stored state again, dropping what this object remembered. False
  // when the stored state cannot be read; this object then keeps its values.
  virtual bool reload() = 0;

  bool contains(const std::string& key) const { return get(key).has_value(); }

  // Typed readers: std::nullopt when the key is absent or holds another type.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;

  bool setString(const std::string& key, std::string value) { return set(key, PreferenceValue(std::move(value))); }
  bool setBool(const std::string& key, bool value) { return set(key, PreferenceValue(value)); }
  bool setInt(const std::string& key, std::int64_t value) { return set(key, PreferenceValue(value)); }
  bool setStringList(const std::string& key, std::vector<std::string> value) {
    return set(key, PreferenceValue(std::move(value)));
  }
};

// The Linux store: one JSON object in `file`, each value as its JSON type
// (string, true/false, integer, array of strings), replaced atomically on every
// change. A file that is not such an object is refused as a whole: at
// construction the store then starts empty (the file stays as it is until the
// first successful write replaces it), and reload() answers false.
//
// A text of kSideFileBytes or more (an encrypted draft runs to tens of
// megabytes) is kept in a file of its own in the folder "<file>.values", and
// the object holds {"file": <32 lower-case hex digits>, "bytes": <length>} for
// it: a change of any other value then rewrites only the small object, not
// every large text again, and the text is read from its file when asked for
// instead of being held in memory. A large text goes to a new file first, then the
// object names it, then the file it replaced is removed, so a crash leaves the
// old or the new value. A value whose file is missing or of another length
// reads as absent. At construction the folder's files that the object does
// not name (left by a crash) are removed. setWhenStored() writes a large
// text's file on a worker (and frees the text there), then names it in the
// object on the caller's thread, unless a later write or removal of the same
// key took effect meanwhile: that one then stands and the new file goes. A
// text equal to what the key's file already holds is not written again.
class JsonFilePreferencesStore final : public PreferencesStore {
 public:
  static constexpr std::size_t kSideFileBytes = 256 * 1024;

  explicit JsonFilePreferencesStore(std::filesystem::path file);

  std::optional<PreferenceValue> get(const std::string& key) const override;
  bool set(const std::string& key, PreferenceValue value) override;
  QCoro::Task<bool> setWhenStored(std::string key, PreferenceValue value) override;
  bool remove(const std::string& key) override;
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override;
  bool reload() override;

  const std::filesystem::path& file() const { return file_; }
  // Test seam: runs just before each replacement of the file (see atomic_file.h).
  void setBeforeReplaceHook(BeforeReplaceHook hook) { beforeReplace_ = std::move(hook); }

 private:
  struct SideFile {
    std::string name;
    std::int64_t bytes = 0;
  };
  // Puts `value` (with its side file, already written) under `key` and
  // writes the object; puts the previous state back when that fails.
  bool apply(const std::string& key, PreferenceValue value, std::optional<SideFile> newSide);
  // Notes that a write or removal of `key` called as `serial` took effect.
  void tookEffect(const std::string& key, std::uint64_t serial);
  bool store();
  std::filesystem::path sideFolder() const;
  void removeSideFile(const std::string& name) const;
  void removeUnnamedSideFiles() const;

  std::filesystem::path file_;
  std::map<std::string, PreferenceValue> values_;
  // The side file of each large text, by key. Such a text is not kept in
  // memory (`values_` holds an empty text for it): get() reads its file.
  std::map<std::string, SideFile> sideFiles_;
  // Every side file the object named when it was last read, also those that
  // could not be read (a read error must not make a good file a stray one).
  std::set<std::string> namedAtLoad_;
  BeforeReplaceHook beforeReplace_;
  // Call order of writes and removals while a setWhenStored() runs: each
  // takes the next serial, and the last serial that took effect per key
  // tells a finishing setWhenStored() whether a later write came first.
  std::uint64_t nextSerial_ = 0;
  // How many setWhenStored() calls of each key are on a worker now (none:
  // no call order needs keeping).
  std::map<std::string, int> keysOnWorker_;
  std::map<std::string, std::uint64_t> lastEffect_;
};

}  // namespace zelvane
