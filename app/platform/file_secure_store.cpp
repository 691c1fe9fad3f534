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
#include <vector>

#include "app/core/async/on_worker.h"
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
// The log may grow to the length of the snapshot, and always to this many
// bytes, before the next write rewrites the file.
constexpr std::size_t minimumLogLength = 64 * 1024;
// A write that finds the file changed by another writer starts again from the
// file as it is then, this many times at most.
constexpr int maxCommitAttempts = 4;

// Wipes the whole buffer, also what lies past the current length (a moved-from
// short string keeps its old characters there).
void wipeText(std::string& text) {
  text.resize(text.capacity());
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// Texts from this length on (an outbox of a large draft runs to tens of
// megabytes) are copied, and wiped and freed once replaced, on a worker: the
// UI thread would stall on the copy, the overwrite and the unmapping.
constexpr std::size_t kWorkerTextBytes = 1 << 20;

// Wipes and frees a replaced or removed entry's text; a large one on a
// worker (it belongs to nobody else once it is moved out here).
void disposeText(std::string& text) {
  if (text.size() < kWorkerTextBytes) {
    wipeText(text);
    return;
  }
  auto held = std::make_shared<std::string>(std::move(text));
  text.clear();
  QThreadPool::globalInstance()->start([held] {
    wipeText(*held);
    held->shrink_to_fit();
  });
}

// A copy of a writer's shared text, made on a worker when it is large.
QCoro::Task<std::string> copyOfText(std::shared_ptr<const std::string> text) {
  if (text->size() < kWorkerTextBytes) co_return std::string(*text);
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto copy = [text] { return std::string(*text); };
  co_return co_await runOnWorker(std::move(copy));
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

class WipeTextOnExit {
 public:
  explicit WipeTextOnExit(std::string& text) : text_(text) {}
  ~WipeTextOnExit() { wipeText(text_); }
  WipeTextOnExit(const WipeTextOnExit&) = delete;
  WipeTextOnExit& operator=(const WipeTextOnExit&) = delete;

 private:
  std::string& text_;
};

[[noreturn]] void throwDamaged(const std::string& why) {
  throw SecureStorageUnavailableException(Reason::storeDamaged, "store file " + why);
}

ByteView viewOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Bytes decodeField(const Json& envelope, const char* name, std::optional<std::size_t> length) {
  const Json& member = envelope[name];
  if (!member.is_string()) throwDamaged(std::string("has no text \"") + name + "\"");
  auto decoded = base64DecodeCanonicalPadded(member.get_ref<const std::string&>());
  if (!decoded || (length && decoded->size() != *length)) throwDamaged(std::string("has an invalid \"") + name + "\"");
  return std::move(*decoded);
}

// The entries of a decrypted snapshot (a JSON object of texts); wipes it.
std::map<std::string, std::string> entriesOfSnapshot(Bytes& plaintext) {
  WipeOnExit wipePlaintext(plaintext);
  auto object = tryParseJson(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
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

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

void writeBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

// Applies the records of the log to the entries of the snapshot. Until every
// record is applied, the value of an entry that records change is a list of
// pieces of its snapshot value and of the records' new bytes, so a record
// costs the number of pieces of its entry, not a copy of the entry's value
// (which, for a long outbox, is large). Wipes the records it keeps.
class LogReplay {
 public:
  explicit LogReplay(std::map<std::string, std::string>& entries) : entries_(entries) {}
  ~LogReplay() {
    for (Bytes& record : records_) wipeBytes(record);
  }
  LogReplay(const LogReplay&) = delete;
  LogReplay& operator=(const LogReplay&) = delete;

  void apply(Bytes record) {
    records_.push_back(std::move(record));
    const Bytes& bytes = records_.back();
    if (bytes.size() < 5) throwDamaged("has a record that is too short");
    const std::uint8_t kind = bytes[0];
    const std::uint64_t keyLength = readBigEndian(bytes.data() + 1, 4);
    if (keyLength > bytes.size() - 5) throwDamaged("has a record that is too short");
    const std::string key(reinterpret_cast<const char*>(bytes.data() + 5), keyLength);
    const std::size_t rest = 5 + keyLength;
    Value& value = valueOf(key);
    if (kind == secureStoreRemoveRecord) {
      if (bytes.size() != rest) throwDamaged("has a removal record of the wrong length");
      if (!value.present) throwDamaged("has a record that removes an absent entry");
      value = Value{};
      return;
    }
    if (kind != secureStoreSpliceRecord) throwDamaged("has a record of an unknown kind");
    if (bytes.size() - rest < 16) throwDamaged("has a record that is too short");
    const std::uint64_t prefix = readBigEndian(bytes.data() + rest, 8);
    const std::uint64_t suffix = readBigEndian(bytes.data() + rest + 8, 8);
    if (prefix > value.length || suffix > value.length - prefix)
      throwDamaged("has a record that does not fit its entry");
    const Piece middle{reinterpret_cast<const char*>(bytes.data() + rest + 16), bytes.size() - rest - 16};
    std::vector<Piece> pieces;
    pieces.reserve(value.pieces.size() + 1);
    take(value.pieces, 0, prefix, pieces);
    if (middle.length > 0) pieces.push_back(middle);
    take(value.pieces, value.length - suffix, value.length, pieces);
    value.present = true;
    value.length = prefix + middle.length + suffix;
    value.pieces = std::move(pieces);
  }

  // Puts the values the records made into the entries.
  void finish() {
    for (auto& [key, value] : touched_) {
      auto it = entries_.find(key);
      if (!value.present) {
        if (it != entries_.end()) {
          wipeText(it->second);
          entries_.erase(it);
        }
        continue;
      }
      std::string text(value.length, '\0');
      char* out = text.data();
      for (const Piece& piece : value.pieces) {
        std::memcpy(out, piece.data, piece.length);
        out += piece.length;
      }
      if (it == entries_.end()) {
        entries_.emplace(key, std::move(text));
      } else {
        wipeText(it->second);
        it->second = std::move(text);
      }
    }
    touched_.clear();
  }

 private:
  struct Piece {
    const char* data = nullptr;
    std::size_t length = 0;
  };
  struct Value {
    bool present = false;
    std::size_t length = 0;
    std::vector<Piece> pieces;
  };

  Value& valueOf(const std::string& key) {
    auto found = touched_.find(key);
    if (found != touched_.end()) return found->second;
    Value value;
    if (auto it = entries_.find(key); it != entries_.end()) {
      value.present = true;
      value.length = it->second.size();
      if (!it->second.empty()) value.pieces.push_back(Piece{it->second.data(), it->second.size()});
    }
    return touched_.emplace(key, std::move(value)).first->second;
  }

  // Appends the parts of `pieces` that lie in [from, to) to `out`.
  static void take(const std::vector<Piece>& pieces, std::size_t from, std::size_t to, std::vector<Piece>& out) {
    std::size_t offset = 0;
    for (const Piece& piece : pieces) {
      const std::size_t end = offset + piece.length;
      if (end > from && offset < to) {
        const std::size_t begin = std::max(offset, from);
        const std::size_t stop = std::min(end, to);
        out.push_back(Piece{piece.data + (begin - offset), stop - begin});
      }
      offset = end;
      if (offset >= to) break;
    }
  }

  std::map<std::string, std::string>& entries_;
  std::map<std::string, Value> touched_;
  std::vector<Bytes> records_;
};

// What a store file holds, and what a write must know of it.
struct OpenedFile {
  std::map<std::string, std::string> entries;
  int version = 0;
  Bytes fileId;                    // version 2
  std::uint64_t records = 0;       // the complete records of the log
  std::size_t snapshotLength = 0;  // the snapshot line with its line feed
  std::size_t logLength = 0;       // the complete records with their line feeds
  bool tornTail = false;           // bytes of an unfinished append follow the log
};

// A file of the first version: the envelope alone, sealing every entry.
std::map<std::string, std::string> openVersionOne(ByteView content, ByteView masterKey) {
  auto envelope = tryParseJson(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  if (!envelope || !hasExactKeys(*envelope, {"format", "version", "nonce", "ciphertext", "tag"})) {
    throwDamaged("is not a store envelope");
  }
  const Json& format = (*envelope)["format"];
  if (!format.is_string() || format.get<std::string>() != secureStoreFileFormat) throwDamaged("has another format");
  const Json& version = (*envelope)["version"];
  if (!isJsonInteger(version) || version.get<std::int64_t>() != secureStoreLegacyFileVersion) {
    throwDamaged("has an unsupported version");
  }
  const Bytes nonce = decodeField(*envelope, "nonce", xchacha20Poly1305NonceLength);
  const Bytes ciphertext = decodeField(*envelope, "ciphertext", std::nullopt);
  const Bytes tag = decodeField(*envelope, "tag", xchacha20Poly1305TagLength);
  const std::string aad = secureStoreAssociatedData(secureStoreLegacyFileVersion);
  auto plaintext = xchacha20Poly1305DecryptDetached(masterKey, nonce, ciphertext, tag, bytesOf(aad));
  if (!plaintext) throwDamaged("does not authenticate under the master key");
  return entriesOfSnapshot(*plaintext);
}

// The entries of a store file's content, either version.
OpenedFile openStoreFile(ByteView content, ByteView masterKey) {
  const char* begin = reinterpret_cast<const char*>(content.data());
  const char* newline = static_cast<const char*>(std::memchr(begin, '\n', content.size()));
  OpenedFile opened;
  std::optional<Json> envelope;
  if (newline != nullptr) {
    envelope = tryParseJson(std::string_view(begin, static_cast<std::size_t>(newline - begin)));
    if (envelope && envelope->is_object()) {
      auto version = envelope->find("version");
      if (version != envelope->end() && isJsonInteger(*version) &&
          version->get<std::int64_t>() == secureStoreFileVersion) {
        opened.version = secureStoreFileVersion;
        if (!hasExactKeys(*envelope, {"format", "version", "id", "nonce", "ciphertext", "tag"})) {
          throwDamaged("is not a store envelope");
        }
        const Json& format = (*envelope)["format"];
        if (!format.is_string() || format.get<std::string>() != secureStoreFileFormat) {
          throwDamaged("has another format");
        }
        opened.fileId = decodeField(*envelope, "id", secureStoreFileIdLength);
      }
    }
  }
  if (opened.version == 0) {
    // No snapshot line of the current version: the whole file is a first
    // version envelope, or damaged.
    opened.entries = openVersionOne(content, masterKey);
    opened.version = secureStoreLegacyFileVersion;
    return opened;
  }

  const Bytes nonce = decodeField(*envelope, "nonce", xchacha20Poly1305NonceLength);
  const Bytes ciphertext = decodeField(*envelope, "ciphertext", std::nullopt);
  const Bytes tag = decodeField(*envelope, "tag", xchacha20Poly1305TagLength);
  envelope.reset();
  auto plaintext = xchacha20Poly1305DecryptDetached(masterKey, nonce, ciphertext, tag,
                                                    bytesOf(secureStoreSnapshotAssociatedData(opened.fileId)));
  if (!plaintext) throwDamaged("does not authenticate under the master key");
  opened.entries = entriesOfSnapshot(*plaintext);
  opened.snapshotLength = static_cast<std::size_t>(newline - begin) + 1;

  try {
    LogReplay replay(opened.entries);
    const char* end = begin + content.size();
    const char* position = newline + 1;
    while (position < end) {
      const char* lineEnd =
          static_cast<const char*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
      if (lineEnd == nullptr) {
        // An append that did not finish (a crash before its flush): every
        // record is written with its line feed in one write, and nothing
        // follows an unfinished one.
        opened.tornTail = true;
        break;
      }
      auto sealed =
          base64DecodeCanonicalPadded(std::string_view(position, static_cast<std::size_t>(lineEnd - position)));
      constexpr std::size_t overhead = xchacha20Poly1305NonceLength + xchacha20Poly1305TagLength;
      if (!sealed || sealed->size() < overhead) throwDamaged("has a record that is not sealed");
      const ByteView bytes(*sealed);
      auto record = xchacha20Poly1305DecryptDetached(
          masterKey, bytes.first(xchacha20Poly1305NonceLength),
          bytes.subspan(xchacha20Poly1305NonceLength, bytes.size() - overhead), bytes.last(xchacha20Poly1305TagLength),
          bytesOf(secureStoreRecordAssociatedData(opened.fileId, opened.records + 1)));
      // A record out of its place (moved, dropped before it, from another
      // file) is sealed for another number or file and fails here too.
      if (!record) throwDamaged("has a record that does not authenticate in its place");
      replay.apply(std::move(*record));
      ++opened.records;
      position = lineEnd + 1;
    }
    opened.logLength = static_cast<std::size_t>(position - newline - 1);
    replay.finish();
  } catch (...) {
    wipeEntries(opened.entries);
    throw;
  }
  return opened;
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

std::size_t base64PaddedLength(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Standard base64 with padding appended to `out`: the ciphertext is large and
// public, so this one writes into its place at once.
void appendBase64Padded(std::string& out, ByteView bytes) {
  const std::size_t before = out.size();
  out.resize(before + base64PaddedLength(bytes.size()));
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

AeadDetached sealWiping(std::string& plaintext, ByteView masterKey, ByteView nonce, ByteView aad) {
  WipeTextOnExit wipe(plaintext);
  return xchacha20Poly1305EncryptDetached(masterKey, nonce, viewOf(plaintext), aad);
}

// The snapshot line of a store file sealing `entries` under a fresh `nonce`
// for the file `fileId`, with its line feed.
std::string sealSnapshot(const std::map<std::string, std::string>& entries, ByteView masterKey, ByteView fileId,
                         ByteView nonce) {
  std::string plaintext = plaintextOf(entries);
  const AeadDetached sealed =
      sealWiping(plaintext, masterKey, nonce, bytesOf(secureStoreSnapshotAssociatedData(fileId)));
  // The envelope's members in their documented order; base64 needs no escapes.
  std::string envelope;
  envelope.reserve(sealed.ciphertext.size() / 3 * 4 + 200);
  envelope += R"({"format":")";
  envelope += secureStoreFileFormat;
  envelope += R"(","version":)";
  envelope += std::to_string(secureStoreFileVersion);
  envelope += R"(,"id":")";
  appendBase64Padded(envelope, fileId);
  envelope += R"(","nonce":")";
  appendBase64Padded(envelope, nonce);
  envelope += R"(","ciphertext":")";
  appendBase64Padded(envelope, sealed.ciphertext);
  envelope += R"(","tag":")";
  appendBase64Padded(envelope, sealed.tag);
  envelope += "\"}\n";
  return envelope;
}

// The length of the line of a record whose plaintext has `length` bytes.
std::size_t recordLineLength(std::size_t length) {
  return base64PaddedLength(xchacha20Poly1305NonceLength + length + xchacha20Poly1305TagLength) + 1;
}

// The line of the record `number` of the file `fileId`: nonce, ciphertext and
// tag in one base64 text, then a line feed.
std::string sealRecord(std::string& plaintext, ByteView masterKey, ByteView fileId, std::uint64_t number,
                       ByteView nonce) {
  const std::size_t length = plaintext.size();
  const AeadDetached sealed =
      sealWiping(plaintext, masterKey, nonce, bytesOf(secureStoreRecordAssociatedData(fileId, number)));
  // One base64 text of nonce, ciphertext and tag, encoded part by part (the
  // ciphertext of a large value is not copied to join them): the nonce is
  // whole groups of three bytes, and so is the ciphertext up to its last one
  // or two bytes, which are encoded with the tag.
  static_assert(xchacha20Poly1305NonceLength % 3 == 0);
  const ByteView ciphertext(sealed.ciphertext);
  const std::size_t whole = ciphertext.size() / 3 * 3;
  Bytes rest(ciphertext.begin() + static_cast<std::ptrdiff_t>(whole), ciphertext.end());
  rest.insert(rest.end(), sealed.tag.begin(), sealed.tag.end());
  std::string line;
  line.reserve(recordLineLength(length));
  appendBase64Padded(line, nonce);
  appendBase64Padded(line, ciphertext.first(whole));
  appendBase64Padded(line, rest);
  line += '\n';
  return line;
}

// The plaintext of the record that turns the entry `key` from `before` (none:
// absent) into `after` (none: removed): the kind, the key's length (4 bytes,
// big-endian) and the key; for a change, the lengths of the common prefix and
// of the common suffix (8 bytes each, big-endian) and the bytes between them
// in the new value. Built in a buffer of its final length; the caller wipes it.
std::string recordOf(const std::string& key, const std::string* before, const std::optional<std::string>& after,
                     const std::optional<std::pair<std::size_t, std::size_t>>& kept) {
  const std::size_t head = 5 + key.size();
  std::string record;
  if (!after) {
    record.assign(head, '\0');
  } else {
    const std::string empty;
    const std::string& old = before ? *before : empty;
    const std::size_t common = std::min(old.size(), after->size());
    const std::size_t prefix = kept ? kept->first : commonPrefixLength(old.data(), after->data(), common);
    const std::size_t suffix =
        kept ? kept->second
             : commonSuffixLength(old.data() + old.size(), after->data() + after->size(), common - prefix);
    const std::size_t middle = after->size() - prefix - suffix;
    record.assign(head + 16 + middle, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(record.data());
    writeBigEndian(out + head, prefix, 8);
    writeBigEndian(out + head + 8, suffix, 8);
    std::memcpy(out + head + 16, after->data() + prefix, middle);
  }
  auto* out = reinterpret_cast<std::uint8_t*>(record.data());
  out[0] = after ? secureStoreSpliceRecord : secureStoreRemoveRecord;
  writeBigEndian(out + 1, key.size(), 4);
  std::memcpy(out + 5, key.data(), key.size());
  return record;
}

std::filesystem::path lockFileOf(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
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

// What the worker gives back: the version of the file it wrote and the
// length of what it wrote; or that the file was no longer the one expected
// (nothing written); or its failure.
struct DurableWrite {
  std::optional<FileVersion> version;
  std::size_t length = 0;
  bool changed = false;
  std::exception_ptr failure;
};

// What the worker is to do: seal `record` and append it as the record
// `number`, or, without a record, seal every entry into a new file `fileId`.
struct DurableJob {
  std::shared_ptr<std::string> record;  // wiped when sealed
  std::uint64_t number = 0;
  Bytes fileId;
  Bytes nonce;
  std::optional<FileVersion> expected;
  std::filesystem::path file;
  BeforeReplaceHook beforeCommit;
};

// Runs on the worker thread, under the file's lock. The head of the version
// of a new file is our own bytes: if someone replaced the file since the
// rename, its head differs and the next operation reads it again.
DurableWrite writeDurably(const std::map<std::string, std::string>& entries, ByteView masterKey, DurableJob& job) {
  DurableWrite result;
  try {
    if (job.record) {
      const std::string line = sealRecord(*job.record, masterKey, job.fileId, job.number, job.nonce);
      ExclusiveFileLock lock(lockFileOf(job.file));
      result.version = appendDurably(job.file, *job.expected, viewOf(line), job.beforeCommit);
      result.changed = !result.version;
      result.length = line.size();
      return result;
    }
    ExclusiveFileLock lock(lockFileOf(job.file));
    if (currentFileVersion(job.file) != job.expected) {
      result.changed = true;
      return result;
    }
    const std::string content = sealSnapshot(entries, masterKey, job.fileId, job.nonce);
    replaceFileAtomically(job.file, viewOf(content), job.beforeCommit);
    result.version = currentFileVersion(job.file);
    if (result.version) {
      result.version->head = bytesOf(std::string_view(content).substr(0, FileVersion::headLength));
    }
    result.length = content.size();
  } catch (...) {
    if (job.record) wipeText(*job.record);
    result.failure = std::current_exception();
  }
  return result;
}

}  // namespace

std::string secureStoreAssociatedData(int version) {
  return std::string(secureStoreFileFormat) + ".v" + std::to_string(version);
}

std::string secureStoreSnapshotAssociatedData(ByteView fileId) {
  return secureStoreAssociatedData(secureStoreFileVersion) + ".snapshot:" + base64EncodePadded(fileId);
}

std::string secureStoreRecordAssociatedData(ByteView fileId, std::uint64_t number) {
  return secureStoreAssociatedData(secureStoreFileVersion) + ".record:" + base64EncodePadded(fileId) + ":" +
         std::to_string(number);
}

// The master key (absent only when the key source has none and there is no
// file), the decrypted entries, the version of the file they came from (none
// when there is no file: then nothing is kept for the next operation), and
// what the next write needs of the file's layout. Wiped when dropped.
struct FileSecureStore::State {
  std::optional<Bytes> masterKey;
  std::map<std::string, std::string> entries;
  std::optional<FileVersion> version;
  // The texts writeShared gave for entries that still hold them (not wiped
  // here: they are the writers' own).
  std::map<std::string, std::shared_ptr<const std::string>> sharedTexts;
  int fileVersion = 0;  // 0 when there is no file
  Bytes fileId;
  std::uint64_t records = 0;
  std::size_t snapshotLength = 0;
  std::size_t logLength = 0;
  bool tornTail = false;

  State() = default;
  State(State&&) noexcept = default;
  State& operator=(State&&) noexcept = default;
  ~State() {
    if (masterKey) wipeBytes(*masterKey);
    wipeEntries(entries);
  }

  // Whether a record of `length` plaintext bytes is appended rather than the
  // file rewritten: only to a file of the current version whose last append
  // finished, and while the log stays within its bound: the larger of the
  // snapshot and of the least a new snapshot of the entries after the change
  // would take (`afterBytes`: the bytes of their keys and values). A value
  // that grows to twice its size is one record then, not a rewrite of all
  // of it; the file stays within twice the largest snapshot it had to hold.
  bool appends(std::size_t length, std::size_t afterBytes) const {
    const std::size_t bound = std::max({snapshotLength, minimumLogLength, base64PaddedLength(afterBytes)});
    return fileVersion == secureStoreFileVersion && version && !tornTail &&
           logLength + recordLineLength(length) <= bound;
  }
  // The bytes of the entries' keys and values once `key` holds `value` (or
  // is removed, without one).
  std::size_t entryBytesAfter(const std::string& key, const std::optional<std::string>& value) const {
    std::size_t bytes = value ? key.size() + value->size() : 0;
    for (const auto& [name, text] : entries) {
      if (name != key) bytes += name.size() + text.size();
    }
    return bytes;
  }
};

FileSecureStore::FileSecureStore(std::filesystem::path file, SecureStoreKeySource& keySource, SecureRandom& random)
    : file_(std::move(file)), keySource_(keySource), random_(random) {}

// An operation still queued under the store's locks uses the store: it never starts once the store is gone.
FileSecureStore::~FileSecureStore() { locks_.close(); }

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
  OpenedFile opened = openStoreFile(read->content, *state.masterKey);
  state.entries = std::move(opened.entries);
  state.fileVersion = opened.version;
  state.fileId = std::move(opened.fileId);
  state.records = opened.records;
  state.snapshotLength = opened.snapshotLength;
  state.logLength = opened.logLength;
  state.tornTail = opened.tornTail;
  state.version = std::move(read->version);
  co_return state;
}

QCoro::Task<bool> FileSecureStore::persist(std::shared_ptr<std::string> record) {
  // Drawn here, on the operation's thread: the random source is not shared
  // with the worker.
  DurableJob job;
  job.record = std::move(record);
  if (job.record) {
    job.fileId = state_->fileId;
    job.number = state_->records + 1;
  } else {
    job.fileId = random_.bytes(secureStoreFileIdLength);
  }
  job.nonce = random_.bytes(xchacha20Poly1305NonceLength);
  job.expected = state_->version;
  job.file = file_;
  job.beforeCommit = beforeCommit_;
  auto promise = std::make_shared<QPromise<DurableWrite>>();
  QFuture<DurableWrite> done = promise->future();
  promise->start();
  std::shared_ptr<const State> state = state_;
  auto shared = std::make_shared<DurableJob>(std::move(job));
  durableWriteThread().start([promise, state, shared] {
    promise->addResult(writeDurably(state->entries, *state->masterKey, *shared));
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
  if (written.changed) co_return false;
  if (shared->record) {
    state_->records = shared->number;
    state_->logLength += written.length;
  } else {
    state_->fileVersion = secureStoreFileVersion;
    state_->fileId = shared->fileId;
    state_->records = 0;
    state_->snapshotLength = written.length;
    state_->logLength = 0;
    state_->tornTail = false;
  }
  state_->version = std::move(written.version);
  co_return true;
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
  // The value is checked under the lock, against the entry it replaces.
  auto exclusive = locks_.runExclusive(lockName, [this, key, value = std::move(value)]() mutable {
    return changeExclusive(key, std::optional<std::string>(std::move(value)));
  });
  co_await std::move(exclusive);
}

QCoro::Task<void> FileSecureStore::writeShared(std::string key, std::shared_ptr<const std::string> value,
                                               std::optional<SecureStoreSplice> splice) {
  requireUtf8Text("key", key);
  auto exclusive = locks_.runExclusive(lockName, [this, key, value, splice = std::move(splice)]() mutable {
    return writeSharedExclusive(key, value, std::move(splice));
  });
  co_await std::move(exclusive);
}

QCoro::Task<void> FileSecureStore::writeSharedExclusive(std::string key, std::shared_ptr<const std::string> value,
                                                        std::optional<SecureStoreSplice> splice) {
  std::optional<std::string> copy(co_await copyOfText(value));
  co_await changeExclusive(std::move(key), std::move(copy), std::move(value), std::move(splice));
}

QCoro::Task<void> FileSecureStore::remove(std::string key) {
  requireUtf8Text("key", key);
  auto exclusive = locks_.runExclusive(lockName, [this, key] { return changeExclusive(key, std::nullopt); });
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

QCoro::Task<void> FileSecureStore::changeExclusive(std::string key, std::optional<std::string> value,
                                                   std::shared_ptr<const std::string> shared,
                                                   std::optional<SecureStoreSplice> splice) {
  std::string wiped;
  WipeTextOnExit wipeValue(value ? *value : wiped);
  for (int attempt = 1;; ++attempt) {
    co_await refresh();
    if (!value && !state_->entries.contains(key)) co_return;  // removing an absent entry writes nothing
    auto old = state_->entries.find(key);
    // The writer's splice, when the entry is still the very text it names
    // (and the parts fit): the change without a comparison of the values.
    std::optional<std::pair<std::size_t, std::size_t>> kept;
    if (value && splice && splice->base && old != state_->entries.end()) {
      auto known = state_->sharedTexts.find(key);
      if (known != state_->sharedTexts.end() && known->second == splice->base &&
          spliceFits(*splice, old->second.size(), value->size())) {
        kept.emplace(splice->prefix, splice->suffix);
      }
    }
    if (value && attempt == 1) {
      if (kept) {
        requireUtf8Splice("value", old->second, *value, kept->first, kept->second);
      } else if (old != state_->entries.end()) {
        requireUtf8Change("value", old->second, *value);
      } else {
        requireUtf8Text("value", *value);
      }
    }
    if (value && !state_->masterKey) {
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
    // The change as one record, when it is to be appended.
    std::shared_ptr<std::string> record;
    if (state_->fileVersion == secureStoreFileVersion) {
      const std::string* before = it == state_->entries.end() ? nullptr : &it->second;
      if (value && value->size() >= kWorkerTextBytes) {
        // Built on a worker: the record of a large value is as large. The
        // entries and the value stay as they are meanwhile (the lock).
        const std::optional<std::string>* after = &value;
        const std::optional<std::pair<std::size_t, std::size_t>>* keptParts = &kept;
        const std::string* recordKey = &key;
        auto build = [recordKey, before, after, keptParts] { return recordOf(*recordKey, before, *after, *keptParts); };
        record = std::make_shared<std::string>(co_await runOnWorker(build));
      } else {
        record = std::make_shared<std::string>(recordOf(key, before, value, kept));
      }
      if (!state_->appends(record->size(), state_->entryBytesAfter(key, value))) {
        wipeText(*record);
        record.reset();
      }
    }
    // The value moves into the entries; it comes back out below if the
    // write has to start again.
    if (!value) {
      disposeText(it->second);
      state_->entries.erase(it);
    } else if (it != state_->entries.end()) {
      disposeText(it->second);
      it->second = std::move(*value);
    } else {
      state_->entries.emplace(key, std::move(*value));
    }
    // Until the change is durable nothing is known of the entry's text.
    state_->sharedTexts.erase(key);
    std::shared_ptr<State> written = state_;
    const bool committed = co_await persist(std::move(record));
    if (committed) {
      if (shared && state_) state_->sharedTexts.emplace(key, std::move(shared));
      co_return;
    }
    // Another writer changed the file since it was read: start again from
    // the file as it is now.
    if (value) *value = std::move(written->entries[key]);
    written.reset();
    state_.reset();
    if (attempt == maxCommitAttempts) {
      throw SecureStorageUnavailableException(Reason::storageFailed, "the store file kept changing during a write");
    }
  }
}

QCoro::Task<bool> FileSecureStore::holdsValueExclusive(std::string key, std::shared_ptr<const std::string> expected) {
  co_await refresh();
  auto it = state_->entries.find(key);
  if (it == state_->entries.end() || !expected) co_return false;
  auto known = state_->sharedTexts.find(key);
  if (known != state_->sharedTexts.end() && known->second == expected) co_return true;  // that very text
  co_return it->second == *expected;
}

QCoro::Task<std::map<std::string, std::string>> FileSecureStore::readAllExclusive() {
  co_await refresh();
  co_return std::map<std::string, std::string>(state_->entries);
}

}  // namespace zelvane
