#include "app/platform/preferences_store.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "app/core/json.h"
#include "app/platform/utf8_text.h"

namespace zelvane {

namespace {

template <typename T>
std::optional<T> typed(const std::optional<PreferenceValue>& value) {
  if (!value) return std::nullopt;
  if (const T* held = std::get_if<T>(&*value)) return *held;
  return std::nullopt;
}

Json toJson(const std::map<std::string, PreferenceValue>& values) {
  Json object = Json::object();
  for (const auto& [key, value] : values) {
    std::visit([&object, &key](const auto& held) { object[key] = held; }, value);
  }
  return object;
}

// The values in a preferences file, or std::nullopt when the text is not one
// JSON object whose members all have one of the four stored types.
std::optional<std::map<std::string, PreferenceValue>> fromJsonText(std::string_view text) {
  auto parsed = tryParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, PreferenceValue> values;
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
      values.emplace(key, std::move(list));
    } else {
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace

std::vector<std::string> preferenceKeysWithPrefix(const std::map<std::string, PreferenceValue>& values,
                                                  const std::string& prefix) {
  std::vector<std::string> keys;
  for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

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

JsonFilePreferencesStore::JsonFilePreferencesStore(std::filesystem::path file) : file_(std::move(file)) { reload(); }

std::optional<PreferenceValue> JsonFilePreferencesStore::get(const std::string& key) const {
  return preferenceIn(values_, key);
}

// Both change the values in place and put the previous state back when the
// file could not be written: a copy of every value per write would copy an
// encrypted draft of many megabytes each time.
bool JsonFilePreferencesStore::set(const std::string& key, PreferenceValue value) {
  if (!isStorablePreference(key, value)) return false;
  auto [it, inserted] = values_.try_emplace(key);
  PreferenceValue previous = std::exchange(it->second, std::move(value));
  if (store(values_)) return true;
  if (inserted) {
    values_.erase(it);
  } else {
    it->second = std::move(previous);
  }
  return false;
}

bool JsonFilePreferencesStore::remove(const std::string& key) {
  auto it = values_.find(key);
  // Nothing to remove: the file already says so, and is not rewritten.
  if (it == values_.end()) return true;
  auto held = values_.extract(it);
  if (store(values_)) return true;
  values_.insert(std::move(held));
  return false;
}

std::vector<std::string> JsonFilePreferencesStore::keysWithPrefix(const std::string& prefix) const {
  return preferenceKeysWithPrefix(values_, prefix);
}

bool JsonFilePreferencesStore::reload() {
  try {
    auto content = readFileIfExists(file_);
    if (!content) {
      values_.clear();
      return true;
    }
    auto values = fromJsonText(textOf(*content));
    if (!values) return false;
    values_ = std::move(*values);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool JsonFilePreferencesStore::store(const std::map<std::string, PreferenceValue>& values) {
  try {
    const std::string text = writeJson(toJson(values));
    replaceFileAtomically(file_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          beforeReplace_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zelvane
