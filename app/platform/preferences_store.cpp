/*
 * Keeps typed preferences in one JSON file and moves long texts out to side files that the JSON
 * refers to by name and length. In memory, such a key has an empty string in values_ and its
 * reference in sideFiles_, and the two maps change together. A write creates the side file first,
 * then replaces the JSON, and only then deletes the side file it supersedes, so the stored JSON
 * does not name a file still to be written. Writes on a worker carry serial numbers, so that one
 * finishing late cannot undo a later change of its key.
 */
#include "app/platform/preferences_store.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/core/async/on_worker.h"
#include "app/core/hex.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/utf8_text.h"

namespace zelvane {

namespace {

// A value of another type reads like a missing one: getInt on a key that holds text gives none,
// with no conversion.
template <typename T>
std::optional<T> typed(const std::optional<PreferenceValue>& value) {
  if (!value) return std::nullopt;
  if (const T* held = std::get_if<T>(&*value)) return *held;
  return std::nullopt;
}

// A side file's name: 32 lower-case hexadecimal digits.
bool isSideFileName(std::string_view name) {
  // 32 digits are the 16 random bytes a new name is made from. Admitting only these characters
  // also keeps separators and dots out, so a name read from the JSON cannot lead outside the side
  // folder.
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <typename SideFiles>
Json toJson(const std::map<std::string, PreferenceValue>& values, const SideFiles& sideFiles) {
  Json object = Json::object();
  for (const auto& [key, value] : values) {
    auto side = sideFiles.find(key);
    // The reference has to win here: values_ has only the empty placeholder for this key, and
    // writing that would lose the link to the text.
    if (side != sideFiles.end()) {
      Json reference = Json::object();
      reference["file"] = side->second.name;
      reference["bytes"] = side->second.bytes;
      object[key] = std::move(reference);
      continue;
    }
    std::visit([&object, &key](const auto& held) { object[key] = held; }, value);
  }
  return object;
}

// A key is in one of the two maps, never in both; reload() merges them once it has looked at the
// side files.
struct StoredValues {
  std::map<std::string, PreferenceValue> values;
  // Key to side file name and the text's length in bytes.
  std::map<std::string, std::pair<std::string, std::int64_t>> references;
};

// The values in a preferences file, or std::nullopt when the text is not one
// JSON object whose members all have one of the four stored types or name a
// side file.
std::optional<StoredValues> fromJsonText(std::string_view text) {
  auto parsed = tryParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  StoredValues stored;
  auto& values = stored.values;
  for (const auto& [key, member] : parsed->items()) {
    if (member.is_string()) {
      values.emplace(key, member.get<std::string>());
    } else if (member.is_boolean()) {
      values.emplace(key, member.get<bool>());
    } else if (member.is_number_integer() && isJsonInteger(member)) {
      values.emplace(key, requireIntegerValue(member, "preferences"));
    } else if (member.is_array()) {
      std::vector<std::string> list;
      for (const auto& element : member) {
        if (!element.is_string()) return std::nullopt;
        list.push_back(element.get<std::string>());
      }
      // An empty array is stored as an empty list, while one element that is not a string refuses
      // the whole file.
      values.emplace(key, std::move(list));
    } else if (member.is_object() && member.size() == 2 && member.contains("file") && member.contains("bytes")) {
      const Json& file = member.at("file");
      const Json& bytes = member.at("bytes");
      if (!file.is_string() || !isSideFileName(file.get<std::string>()) || !bytes.is_number_integer() ||
          !isJsonInteger(bytes)) {
        return std::nullopt;
      }
      const std::int64_t length = requireIntegerValue(bytes, "preferences");
      if (length < 0) return std::nullopt;
      stored.references.emplace(key, std::make_pair(file.get<std::string>(), length));
    } else {
      return std::nullopt;
    }
  }
  return stored;
}

}  // namespace

std::vector<std::string> preferenceKeysWithPrefix(const std::map<std::string, PreferenceValue>& values,
                                                  const std::string& prefix) {
  std::vector<std::string> keys;
  // The map is sorted, so matching keys stand side by side: with "a", "ab", "abc" and "b", the
  // prefix "ab" starts at "ab" and stops at "b". An empty prefix lists every key.
  for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

// The JSON writer refuses text that is not UTF-8, and as every store() writes all values, one such
// text would make the whole write fail. Booleans and integers need no check beyond their key's.
bool isStorablePreference(const std::string& key, const PreferenceValue& value) {
  if (!isUtf8Text(key)) return false;
  if (const auto* text = std::get_if<std::string>(&value)) return isUtf8Text(*text);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& item : *list) {
      if (!isUtf8Text(item)) return false;
    }
  }
  return true;
}

std::optional<PreferenceValue> preferenceIn(const std::map<std::string, PreferenceValue>& values,
                                            const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PreferencesStore::getString(const std::string& key) const {
  return typed<std::string>(get(key));
}
std::optional<bool> PreferencesStore::getBool(const std::string& key) const { return typed<bool>(get(key)); }
std::optional<std::int64_t> PreferencesStore::getInt(const std::string& key) const {
  return typed<std::int64_t>(get(key));
}
std::optional<std::vector<std::string>> PreferencesStore::getStringList(const std::string& key) const {
  return typed<std::vector<std::string>>(get(key));
}

// ---------------------------------------------------------------------------

JsonFilePreferencesStore::JsonFilePreferencesStore(std::filesystem::path file) : file_(std::move(file)) {
  // The sweep needs a complete list of names in use. After a failed read that list is unknown, and
  // every side file would look unnamed.
  if (reload()) removeUnnamedSideFiles();
}

std::optional<PreferenceValue> JsonFilePreferencesStore::get(const std::string& key) const {
  // Looked up before values_, whose entry for such a key is only the empty placeholder. When the
  // file cannot be used, the result is none, although keysWithPrefix still lists the key.
  auto side = sideFiles_.find(key);
  if (side == sideFiles_.end()) return preferenceIn(values_, key);
  // A file that went missing or changed length or content reads as absent.
  std::optional<Bytes> bytes;
  try {
    bytes = readFileIfExists(sideFolder() / side->second.name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!bytes || static_cast<std::int64_t>(bytes->size()) != side->second.bytes) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Swapping with an empty object releases the memory at once, so that two copies of a long text
  // do not last until the return.
  Bytes().swap(*bytes);
  if (!isUtf8Text(text)) return std::nullopt;
  return PreferenceValue(std::move(text));
}

QCoro::Task<bool> PreferencesStore::setWhenStored(std::string key, PreferenceValue value) {
  // Stores that do not override this write within the coroutine itself, without a worker.
  co_return set(key, std::move(value));
}

// Both change the values in place and put the previous state back when the
// file could not be written: a copy of every value per write would copy an
// encrypted draft of many megabytes each time.
bool JsonFilePreferencesStore::set(const std::string& key, PreferenceValue value) {
  if (!isStorablePreference(key, value)) return false;
  const std::uint64_t serial = ++nextSerial_;
  std::optional<SideFile> newSide;
  // A text of exactly kSideFileBytes already goes to a side file; lists stay in the JSON whatever
  // their size.
  if (auto* text = std::get_if<std::string>(&value); text != nullptr && text->size() >= kSideFileBytes) {
    SystemSecureRandom random;
    newSide = SideFile{hexEncode(random.bytes(16)), static_cast<std::int64_t>(text->size())};
    try {
      replaceFileAtomically(sideFolder() / newSide->name,
                            ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                            beforeReplace_);
    } catch (const std::exception&) {
      return false;
    }
    // The text lives in its file from here on.
    std::string().swap(*text);
  }
  if (!apply(key, std::move(value), std::move(newSide))) return false;
  tookEffect(key, serial);
  return true;
}

QCoro::Task<bool> JsonFilePreferencesStore::setWhenStored(std::string key, PreferenceValue value) {
  auto* text = std::get_if<std::string>(&value);
  // set() takes a serial of its own, so short values are handed over before one is drawn here.
  if (text == nullptr || text->size() < kSideFileBytes) co_return set(key, std::move(value));
  if (!isUtf8Text(key)) co_return false;
  // Drawn before the worker starts, so that serials follow the order in which the calls began and
  // not the order in which their writes end.
  const std::uint64_t serial = ++nextSerial_;
  // The text the key's file holds already is not written again (an export
  // caches every package it lists, most as this device saved them). Only
  // while no other write of the key runs: one that began earlier could name
  // another file before this one ends.
  std::optional<SideFile> compared;
  if (auto side = sideFiles_.find(key); side != sideFiles_.end() &&
                                        static_cast<std::size_t>(side->second.bytes) == text->size() &&
                                        !keysOnWorker_.contains(key)) {
    // A copy, because the map entry may be replaced or erased while the worker runs.
    compared = side->second;
  }
  SystemSecureRandom random;
  SideFile newSide{hexEncode(random.bytes(16)), static_cast<std::int64_t>(text->size())};
  enum class Outcome { failed, written, unchanged };
  // The worker owns the text, checks it, writes it and frees it: doing that
  // with tens of megabytes would hold the caller's event loop for as long.
  auto write = [path = sideFolder() / newSide.name,
                current = compared ? std::optional(sideFolder() / compared->name) : std::nullopt,
                content = std::move(*text), hook = beforeReplace_]() mutable {
    // The closure holds copies of the paths and the hook and owns the text. It has no access to
    // the store, so the maps are touched only outside the worker.
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    Outcome outcome = Outcome::failed;
    if (current && fileHoldsExactly(*current, bytes)) {
      outcome = Outcome::unchanged;
    } else if (isUtf8Text(content)) {
      try {
        replaceFileAtomically(path, bytes, hook);
        outcome = Outcome::written;
      } catch (const std::exception&) {
        outcome = Outcome::failed;
      }
    }
    std::string().swap(content);
    return outcome;
  };
  // Counted per key, as several writes of one key may overlap. The count must be up before the
  // wait, because tookEffect() records serials only while some write is out. The store has to
  // outlive this wait: its members are used afterwards.
  ++keysOnWorker_[key];
  const Outcome outcome = co_await runOnWorker(std::move(write));
  if (--keysOnWorker_[key] == 0) keysOnWorker_.erase(key);
  bool stored = false;
  auto last = lastEffect_.find(key);
  // Say writes 1 and 2 of a key overlap. If 2 ends first, 1 finds serial 2 recorded and gives way;
  // if 1 ends first, it is applied and 2 then replaces it.
  const bool laterTookEffect = last != lastEffect_.end() && last->second > serial;
  if (outcome == Outcome::failed) {
    // The file may not exist at all, which removeSideFile() ignores.
    removeSideFile(newSide.name);
  } else if (laterTookEffect) {
    // A later write or removal of the key took effect first: it stands, as if
    // this one had been stored just before it.
    if (outcome == Outcome::written) removeSideFile(newSide.name);
    stored = true;
  } else if (outcome == Outcome::unchanged) {
    // Stored already, unless the object was read again meanwhile and names
    // another file for the key.
    auto side = sideFiles_.find(key);
    stored = side != sideFiles_.end() && side->second.name == compared->name;
    if (stored) tookEffect(key, serial);
  } else if (apply(key, PreferenceValue(std::string()), newSide)) {
    tookEffect(key, serial);
    stored = true;
  }
  // With no write out, no older serial is left to compare with, so the records can go.
  if (keysOnWorker_.empty()) lastEffect_.clear();
  co_return stored;
}

bool JsonFilePreferencesStore::apply(const std::string& key, PreferenceValue value, std::optional<SideFile> newSide) {
  auto [it, inserted] = values_.try_emplace(key);
  // For a key just inserted this is a default value, which the undo below ignores: it erases the
  // entry instead.
  PreferenceValue previous = std::exchange(it->second, std::move(value));
  std::optional<SideFile> previousSide;
  if (auto side = sideFiles_.find(key); side != sideFiles_.end()) {
    previousSide = side->second;
    sideFiles_.erase(side);
  }
  if (newSide) sideFiles_[key] = *newSide;
  if (store()) {
    // Deleted only now that the stored JSON no longer names it; had store() failed, the old file
    // would still be needed.
    if (previousSide) removeSideFile(previousSide->name);
    return true;
  }
  if (inserted) {
    values_.erase(it);
  } else {
    it->second = std::move(previous);
  }
  // Undoes both maps: the new reference goes, the earlier one returns if there was one, and the
  // new file, which nothing names, is deleted.
  sideFiles_.erase(key);
  if (previousSide) sideFiles_[key] = *previousSide;
  if (newSide) removeSideFile(newSide->name);
  return false;
}

void JsonFilePreferencesStore::tookEffect(const std::string& key, std::uint64_t serial) {
  // The key need not be one that is on a worker itself. When no write is out nothing is recorded,
  // which keeps the map from growing.
  if (!keysOnWorker_.empty()) lastEffect_[key] = serial;
}

bool JsonFilePreferencesStore::remove(const std::string& key) {
  const std::uint64_t serial = ++nextSerial_;
  auto it = values_.find(key);
  // Nothing to remove: the file already says so, and is not rewritten.
  if (it == values_.end()) {
    // Even a removal that changes nothing must count. If write 4 of this key is still on a worker,
    // serial 5 recorded here makes it discard its file instead of bringing the key back.
    tookEffect(key, serial);
    return true;
  }
  // Taking the node out lets a failed store() put the same entry back without copying its value.
  auto held = values_.extract(it);
  std::optional<SideFile> side;
  if (auto found = sideFiles_.find(key); found != sideFiles_.end()) {
    side = found->second;
    sideFiles_.erase(found);
  }
  if (store()) {
    if (side) removeSideFile(side->name);
    tookEffect(key, serial);
    return true;
  }
  values_.insert(std::move(held));
  if (side) sideFiles_[key] = *side;
  return false;
}

std::vector<std::string> JsonFilePreferencesStore::keysWithPrefix(const std::string& prefix) const {
  return preferenceKeysWithPrefix(values_, prefix);
}

bool JsonFilePreferencesStore::reload() {
  try {
    auto content = readFileIfExists(file_);
    // A missing file is an empty store and counts as success, unlike one that cannot be read or
    // parsed.
    if (!content) {
      values_.clear();
      sideFiles_.clear();
      namedAtLoad_.clear();
      return true;
    }
    auto stored = fromJsonText(textOf(*content));
    // Nothing has been assigned yet: a refused file leaves the values of the last good read in
    // place.
    if (!stored) return false;
    std::map<std::string, SideFile> sideFiles;
    std::set<std::string> named;
    for (const auto& [key, reference] : stored->references) {
      // Noted before the length check, so that the sweep in the constructor spares a file that is
      // named but has the wrong length.
      named.insert(reference.first);
      // A lost or cut side file loses only its own value (its content is
      // checked when it is read).
      std::error_code error;
      const std::uintmax_t length = std::filesystem::file_size(sideFolder() / reference.first, error);
      if (error || length != static_cast<std::uintmax_t>(reference.second)) continue;
      // The placeholder makes the key visible to keysWithPrefix() and remove(), which look only in
      // values_.
      stored->values.insert_or_assign(key, std::string());
      sideFiles.emplace(key, SideFile{reference.first, reference.second});
    }
    values_ = std::move(stored->values);
    sideFiles_ = std::move(sideFiles);
    namedAtLoad_ = std::move(named);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the whole state each time and turns any exception into false; callers must then restore
// the maps themselves.
bool JsonFilePreferencesStore::store() {
  try {
    const std::string text = writeJson(toJson(values_, sideFiles_));
    replaceFileAtomically(file_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          beforeReplace_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::filesystem::path JsonFilePreferencesStore::sideFolder() const {
  std::filesystem::path folder = file_;
  // Appends to the file name and adds no path component: "prefs.json" gives the folder
  // "prefs.json.values" beside it.
  folder += ".values";
  return folder;
}

void JsonFilePreferencesStore::removeSideFile(const std::string& name) const {
  // A failed deletion does not fail the write that led to it, since the JSON no longer depends on
  // this file.
  std::error_code ignored;
  std::filesystem::remove(sideFolder() / name, ignored);
}

void JsonFilePreferencesStore::removeUnnamedSideFiles() const {
  // Takes in the references that reload() passed over as well as those in use. Run only from the
  // constructor, before this object can have a write on a worker whose file is not yet named.
  std::set<std::string> named = namedAtLoad_;
  for (const auto& [key, side] : sideFiles_) named.insert(side.name);
  std::error_code error;
  std::filesystem::directory_iterator entries(sideFolder(), error);
  if (error) return;
  // Collected first and deleted after the loop, because removing entries during a directory
  // iteration leaves it unspecified what the iterator still sees.
  std::vector<std::filesystem::path> unnamed;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string_view base =
        std::string_view(name).substr(0, name.ends_with(".tmp") ? name.size() - 4 : name.size());
    if (!isSideFileName(base)) continue;
    // Equal sizes mean there was no ".tmp" ending. A temporary file therefore goes even when its
    // base name is in use, while files with names of another form were skipped above.
    if (base.size() == name.size() && named.contains(name)) continue;
    unnamed.push_back(entry.path());
  }
  for (const auto& path : unnamed) std::filesystem::remove(path, error);
}

}  // namespace zelvane
