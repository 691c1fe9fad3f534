#include "app/platform/file_secure_store.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/json_string_writer.h"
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

// The entries as one JSON object, keys in order: the text writeJson gives for
// them, written into a buffer reserved once, so no copy of the secrets is
// left behind by a growing buffer. The caller wipes it.
std::string plaintextOf(const std::map<std::string, std::string>& entries) {
  std::size_t length = 2;
  for (const auto& [key, value] : entries) {
    std::optional<std::size_t> keyLength = jsonStringLength(key);
    std::optional<std::size_t> valueLength = jsonStringLength(value);
    // The operations refuse texts that are not UTF-8 before they get here.
    if (!keyLength || !valueLength) throwDamaged("would hold a text that is not UTF-8");
    length += *keyLength + *valueLength + 2;
  }
  std::string plaintext(length - (entries.empty() ? 0 : 1), '\0');
  char* out = plaintext.data();
  *out++ = '{';
  for (const auto& [key, value] : entries) {
    if (out != plaintext.data() + 1) *out++ = ',';
    out = writeJsonString(out, key);
    *out++ = ':';
    out = writeJsonString(out, value);
  }
  *out++ = '}';
  return plaintext;
}

// Two base64 characters for every 12-bit value, so three bytes take two
// lookups.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]};
  return pairs;
}();

// Standard base64 with padding appended to `out`: the ciphertext is large and
// public, so this one writes into its place at once.
void appendBase64Padded(std::string& out, ByteView bytes) {
  const std::size_t before = out.size();
  out.resize(before + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + before;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    std::memcpy(p, kBase64Pairs[v >> 12].data(), 2);
    std::memcpy(p + 2, kBase64Pairs[v & 0xfff].data(), 2);
    p += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

// The content of a store file sealing `entries` under a fresh `nonce`.
std::string sealStoreFile(const std::map<std::string, std::string>& entries, ByteView masterKey, ByteView nonce) {
  std::string plaintext = plaintextOf(entries);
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
  // The envelope's members in their documented order; base64 needs no escapes.
  std::string envelope;
  envelope.reserve(sealed.ciphertext.size() / 3 * 4 + 160);
  envelope += R"({"format":")";
  envelope += secureStoreFileFormat;
  envelope += R"(","version":)";
  envelope += std::to_string(secureStoreFileVersion);
  envelope += R"(,"nonce":")";
  appendBase64Padded(envelope, nonce);
  envelope += R"(","ciphertext":")";
  appendBase64Padded(envelope, sealed.ciphertext);
  envelope += R"(","tag":")";
  appendBase64Padded(envelope, sealed.tag);
  envelope += R"("})";
  return envelope;
}

// The one worker thread of the durable writes of every store file in the
// process: writes of one store never overlap anyway (its lock), and one thread
// keeps the writes of all stores in the order they were started.
QThreadPool& durableWriteThread() {
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool();  // kept to the end of the process, as its jobs may
    created->setMaxThreadCount(1);
    created->setExpiryTimeout(-1);
    return created;
  }();
  return *pool;
}

// What the worker gives back: the version of the file it wrote, or its failure.
struct DurableWrite {
  std::optional<FileVersion> version;
  std::exception_ptr failure;
};

// Seals `entries` into `file` and reads back the version written; runs on the
// worker thread. The head of the version is our own bytes: if someone
// replaced the file since the rename, its head differs and the next
// operation reads it again.
DurableWrite writeDurably(const std::map<std::string, std::string>& entries, ByteView masterKey, ByteView nonce,
                          const std::filesystem::path& file, const BeforeReplaceHook& beforeReplace) {
  DurableWrite result;
  try {
    const std::string envelope = sealStoreFile(entries, masterKey, nonce);
    const ByteView content(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size());
    replaceFileAtomically(file, content, beforeReplace);
    result.version = currentFileVersion(file);
    if (result.version)
      result.version->head =
          Bytes(content.begin(), content.begin() + std::min(content.size(), FileVersion::headLength));
  } catch (...) {
    result.failure = std::current_exception();
  }
  return result;
}

}  // namespace

std::string secureStoreAssociatedData(int version) {
  return std::string(secureStoreFileFormat) + ".v" + std::to_string(version);
}

// The master key (absent only when the key source has none and there is no
// file), the decrypted entries, and the version of the file they came from
// (none when there is no file: then nothing is kept for the next operation).
// Wiped when dropped.
struct FileSecureStore::State {
  std::optional<Bytes> masterKey;
  std::map<std::string, std::string> entries;
  std::optional<FileVersion> version;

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

FileSecureStore::~FileSecureStore() = default;

QCoro::Task<void> FileSecureStore::refresh() {
  if (state_ && state_->version) {
    std::optional<FileVersion> now;
    try {
      now = currentFileVersion(file_);
    } catch (const std::system_error& error) {
      state_.reset();
      throw SecureStorageUnavailableException(Reason::storageFailed, error.what());
    }
    if (now == state_->version) co_return;  // the file this state was read from or written to
  }
  state_.reset();
  State loaded = co_await load();
  state_ = std::make_shared<State>(std::move(loaded));
}

QCoro::Task<FileSecureStore::State> FileSecureStore::load() {
  State state;
  state.masterKey = co_await keySource_.readMasterKey();
  if (state.masterKey && state.masterKey->size() != secureStoreMasterKeyLength) {
    throw SecureStorageUnavailableException(Reason::keychainUnavailable, "the master key has the wrong length");
  }
  std::optional<VersionedContent> read;
  try {
    read = readFileWithVersion(file_);
  } catch (const std::system_error& error) {
    throw SecureStorageUnavailableException(Reason::storageFailed, error.what());
  }
  if (!read) co_return state;
  if (!state.masterKey) {
    // A locked keyring also answers "not found": the file's key may still
    // exist. Making a new one here would lose every entry.
    throw SecureStorageUnavailableException(Reason::masterKeyMissing,
                                            "the store file exists but the key source has no master key");
  }
  state.entries = openStoreFile(read->content, *state.masterKey);
  state.version = std::move(read->version);
  co_return state;
}

QCoro::Task<void> FileSecureStore::persist() {
  // Drawn here, on the operation's thread: the random source is not shared
  // with the worker.
  const Bytes nonce = random_.bytes(xchacha20Poly1305NonceLength);
  auto promise = std::make_shared<QPromise<DurableWrite>>();
  QFuture<DurableWrite> done = promise->future();
  promise->start();
  std::shared_ptr<const State> state = state_;
  std::filesystem::path file = file_;
  BeforeReplaceHook beforeReplace = beforeReplace_;
  durableWriteThread().start([promise, state, nonce, file, beforeReplace] {
    promise->addResult(writeDurably(state->entries, *state->masterKey, nonce, file, beforeReplace));
    promise->finish();
  });
  DurableWrite written = co_await done;
  if (written.failure) {
    state_.reset();
    try {
      std::rethrow_exception(written.failure);
    } catch (const SecureStorageUnavailableException&) {
      throw;
    } catch (const std::exception& error) {
      throw SecureStorageUnavailableException(Reason::storageFailed, error.what());
    }
  }
  state_->version = std::move(written.version);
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

QCoro::Task<bool> FileSecureStore::holdsValue(std::string key, std::shared_ptr<const std::string> expected) {
  requireUtf8Text("key", key);
  auto exclusive =
      locks_.runExclusive(lockName, [this, key, expected]() { return holdsValueExclusive(key, expected); });
  co_return co_await std::move(exclusive);
}

QCoro::Task<std::optional<std::string>> FileSecureStore::readExclusive(std::string key) {
  co_await refresh();
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) co_return std::nullopt;
  // A copy: the kept entry stays (a plain co_return of it would move it out).
  co_return std::optional<std::string>(it->second);
}

QCoro::Task<void> FileSecureStore::writeExclusive(std::string key, std::string value) {
  co_await refresh();
  if (!state_->masterKey) {
    // First use: the key source holds no key and there is no file.
    Bytes fresh = random_.bytes(secureStoreMasterKeyLength);
    try {
      co_await keySource_.storeMasterKey(fresh);
    } catch (...) {
      wipeBytes(fresh);
      state_.reset();
      throw;
    }
    state_->masterKey = std::move(fresh);
  }
  auto it = state_->entries.find(key);
  if (it != state_->entries.end()) {
    wipeText(it->second);
    it->second = std::move(value);
  } else {
    state_->entries.emplace(std::move(key), std::move(value));
  }
  co_await persist();
}

QCoro::Task<void> FileSecureStore::removeExclusive(std::string key) {
  co_await refresh();
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) co_return;
  wipeText(it->second);
  state_->entries.erase(it);
  co_await persist();
}

QCoro::Task<bool> FileSecureStore::holdsValueExclusive(std::string key, std::shared_ptr<const std::string> expected) {
  co_await refresh();
  auto it = state_->entries.find(key);
  co_return it != state_->entries.end() && expected && it->second == *expected;
}

QCoro::Task<std::map<std::string, std::string>> FileSecureStore::readAllExclusive() {
  co_await refresh();
  co_return std::map<std::string, std::string>(state_->entries);
}

}  // namespace zelvane
