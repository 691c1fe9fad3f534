#include "app/platform/file_secure_store.h"

#include <exception>
#include <string_view>
#include <system_error>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/secure_store_key_source.h"

namespace zelvane {

namespace {

using Reason = SecureStorageUnavailableException::Reason;

constexpr char lockName[] = "zelvane.secureStore";

// Wipes the whole buffer, also what lies past the current length (a moved-from
// short string keeps its old characters there).
void wipeText(std::string& text) {
  text.resize(text.capacity());
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

void wipeEntries(std::map<std::string, std::string>& entries) {
  for (auto& [key, value] : entries) wipeText(value);
  entries.clear();
}

// Wipes the texts inside a parsed or built JSON object of entries.
void wipeJsonStrings(Json& value) {
  if (value.is_string()) {
    wipeText(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipeJsonStrings(element);
  }
}

[[noreturn]] void throwDamaged(const std::string& why) {
  throw SecureStorageUnavailableException(Reason::storeDamaged, "store file " + why);
}

Bytes decodeField(const Json& envelope, const char* name, std::optional<std::size_t> length) {
  const Json& member = envelope[name];
  if (!member.is_string()) throwDamaged(std::string("has no text \"") + name + "\"");
  auto decoded = base64DecodeCanonicalPadded(member.get_ref<const std::string&>());
  if (!decoded || (length && decoded->size() != *length)) throwDamaged(std::string("has an invalid \"") + name + "\"");
  return std::move(*decoded);
}

// The entries sealed in a store file's content.
std::map<std::string, std::string> openStoreFile(ByteView content, ByteView masterKey) {
  auto envelope = tryParseJson(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  if (!envelope || !hasExactKeys(*envelope, {"format", "version", "nonce", "ciphertext", "tag"})) {
    throwDamaged("is not a store envelope");
  }
  const Json& format = (*envelope)["format"];
  if (!format.is_string() || format.get<std::string>() != secureStoreFileFormat) throwDamaged("has another format");
  const Json& version = (*envelope)["version"];
  if (!isJsonInteger(version) || version.get<std::int64_t>() != secureStoreFileVersion) {
    throwDamaged("has an unsupported version");
  }
  const Bytes nonce = decodeField(*envelope, "nonce", xchacha20Poly1305NonceLength);
  const Bytes ciphertext = decodeField(*envelope, "ciphertext", std::nullopt);
  const Bytes tag = decodeField(*envelope, "tag", xchacha20Poly1305TagLength);
  const std::string aad = secureStoreAssociatedData(secureStoreFileVersion);
  auto plaintext = xchacha20Poly1305DecryptDetached(masterKey, nonce, ciphertext, tag, bytesOf(aad));
  if (!plaintext) throwDamaged("does not authenticate under the master key");
  WipeOnExit wipePlaintext(*plaintext);

  auto object = tryParseJson(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  if (!object || !object->is_object()) {
    if (object) wipeJsonStrings(*object);
    throwDamaged("holds no object of entries");
  }
  std::map<std::string, std::string> entries;
  bool allTexts = true;
  for (auto& [key, value] : object->items()) {
    if (!value.is_string()) {
      allTexts = false;
      break;
    }
    entries.emplace(key, value.get<std::string>());
  }
  wipeJsonStrings(*object);
  if (!allTexts) {
    wipeEntries(entries);
    throwDamaged("holds an entry that is not a text");
  }
  return entries;
}

// The content of a store file sealing `entries`.
Bytes sealStoreFile(const std::map<std::string, std::string>& entries, ByteView masterKey, SecureRandom& random) {
  Json object = Json::object();
  for (const auto& [key, value] : entries) object[key] = value;
  std::string plaintext = writeJson(object);
  wipeJsonStrings(object);
  const Bytes nonce = random.bytes(xchacha20Poly1305NonceLength);
  const std::string aad = secureStoreAssociatedData(secureStoreFileVersion);
  AeadDetached sealed;
  try {
    sealed = xchacha20Poly1305EncryptDetached(
        masterKey, nonce, ByteView(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()),
        bytesOf(aad));
  } catch (...) {
    wipeText(plaintext);
    throw;
  }
  wipeText(plaintext);
  Json envelope = Json::object();
  envelope["format"] = secureStoreFileFormat;
  envelope["version"] = secureStoreFileVersion;
  envelope["nonce"] = base64EncodePadded(nonce);
  envelope["ciphertext"] = base64EncodePadded(sealed.ciphertext);
  envelope["tag"] = base64EncodePadded(sealed.tag);
  return bytesOf(writeJson(envelope));
}

}  // namespace

std::string secureStoreAssociatedData(int version) {
  return std::string(secureStoreFileFormat) + ".v" + std::to_string(version);
}

// What one operation sees: the master key (absent only when the key source
// has none and there is no file) and the decrypted entries. Wiped when dropped.
struct FileSecureStore::State {
  std::optional<Bytes> masterKey;
  std::map<std::string, std::string> entries;

  State() = default;
  State(State&&) noexcept = default;
  State& operator=(State&&) noexcept = default;
  ~State() {
    if (masterKey) wipeBytes(*masterKey);
    wipeEntries(entries);
  }
};

FileSecureStore::FileSecureStore(std::filesystem::path file, SecureStoreKeySource& keySource, SecureRandom& random)
    : file_(std::move(file)), keySource_(keySource), random_(random) {}

QCoro::Task<FileSecureStore::State> FileSecureStore::load() {
  State state;
  state.masterKey = co_await keySource_.readMasterKey();
  if (state.masterKey && state.masterKey->size() != secureStoreMasterKeyLength) {
    throw SecureStorageUnavailableException(Reason::keychainUnavailable, "the master key has the wrong length");
  }
  std::optional<Bytes> content;
  try {
    content = readFileIfExists(file_);
  } catch (const std::system_error& error) {
    throw SecureStorageUnavailableException(Reason::storageFailed, error.what());
  }
  if (!content) co_return state;
  if (!state.masterKey) {
    // A locked keyring also answers "not found": the file's key may still
    // exist. Making a new one here would lose every entry.
    throw SecureStorageUnavailableException(Reason::masterKeyMissing,
                                            "the store file exists but the key source has no master key");
  }
  state.entries = openStoreFile(*content, *state.masterKey);
  co_return state;
}

void FileSecureStore::persist(const std::map<std::string, std::string>& entries, ByteView masterKey) {
  const Bytes content = sealStoreFile(entries, masterKey, random_);
  try {
    replaceFileAtomically(file_, content, beforeReplace_);
  } catch (const std::exception& error) {
    throw SecureStorageUnavailableException(Reason::storageFailed, error.what());
  }
}

// Each operation runs under the store's lock. The task is made before it is
// awaited: g++ 12 destroys a lambda temporary inside a co_await expression
// twice, which corrupts what the lambda captured.

QCoro::Task<std::optional<std::string>> FileSecureStore::read(std::string key) {
  requireUtf8Text("key", key);
  auto exclusive = locks_.runExclusive(lockName, [this, key] { return readExclusive(key); });
  co_return co_await std::move(exclusive);
}

QCoro::Task<void> FileSecureStore::write(std::string key, std::string value) {
  requireUtf8Text("key", key);
  requireUtf8Text("value", value);
  auto exclusive = locks_.runExclusive(
      lockName, [this, key, value = std::move(value)]() mutable { return writeExclusive(key, std::move(value)); });
  co_await std::move(exclusive);
}

QCoro::Task<void> FileSecureStore::remove(std::string key) {
  requireUtf8Text("key", key);
  auto exclusive = locks_.runExclusive(lockName, [this, key] { return removeExclusive(key); });
  co_await std::move(exclusive);
}

QCoro::Task<bool> FileSecureStore::contains(std::string key) {
  auto value = co_await read(std::move(key));
  const bool found = value.has_value();
  if (value) wipeText(*value);
  co_return found;
}

QCoro::Task<std::map<std::string, std::string>> FileSecureStore::readAll() {
  auto exclusive = locks_.runExclusive(lockName, [this] { return readAllExclusive(); });
  co_return co_await std::move(exclusive);
}

QCoro::Task<std::optional<std::string>> FileSecureStore::readExclusive(std::string key) {
  State state = co_await load();
  auto it = state.entries.find(key);
  if (it == state.entries.end()) co_return std::nullopt;
  co_return std::move(it->second);
}

QCoro::Task<void> FileSecureStore::writeExclusive(std::string key, std::string value) {
  State state = co_await load();
  state.entries.insert_or_assign(std::move(key), std::move(value));
  if (!state.masterKey) {
    // First use: the key source holds no key and there is no file.
    Bytes fresh = random_.bytes(secureStoreMasterKeyLength);
    co_await keySource_.storeMasterKey(fresh);
    state.masterKey = std::move(fresh);
  }
  persist(state.entries, *state.masterKey);
}

QCoro::Task<void> FileSecureStore::removeExclusive(std::string key) {
  State state = co_await load();
  if (state.entries.erase(key) == 0) co_return;
  persist(state.entries, *state.masterKey);
}

QCoro::Task<std::map<std::string, std::string>> FileSecureStore::readAllExclusive() {
  State state = co_await load();
  co_return std::move(state.entries);
}

}  // namespace zelvane
