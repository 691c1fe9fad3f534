/*
 * Streams opened packages and messages into a stored ZIP without gathering the assets in memory.
 * addAsset writes an asset's files to a temporary spool at once, addMessage keeps its text in
 * memory, and finish writes the manifest, then the messages, then copies the spool behind them and
 * ends the container. State holds what these steps share: the container writer, the spool with its
 * folder descriptor, and the lists the manifest is made from. Local copies of secrets and notes
 * are wiped when their scope ends, also when a step throws.
 */
#include "app/vault/export/vault_export_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/core/private_temporary_file.h"
#include "app/core/secure_random.h"
#include "app/records/vault_asset_catalog.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

// The archive's parts, in file order: the manifest (written last, placed
// first), the messages (held until the end) and the assets (spooled).
constexpr std::size_t kManifestPart = 0;
constexpr std::size_t kMessagePart = 1;
constexpr std::size_t kAssetPart = 2;
constexpr std::size_t kPartCount = 3;
constexpr std::string_view kManifestPath = "manifest.json";
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;
// The spool is copied in the kernel in pieces of this size.
constexpr std::uint64_t kCopyPieceBytes = std::uint64_t{32} << 20;
constexpr std::size_t kSafeNameMaxLength = 80;
// A named spool: the prefix, this many random bytes in hexadecimal, the
// suffix. A cleanup removes only names of exactly this form.
constexpr std::string_view kSpoolPrefix = ".zelvane-export-";
constexpr std::string_view kSpoolSuffix = ".spool";
constexpr std::size_t kSpoolRandomBytes = 12;

}  // namespace

bool isVaultExportSpoolName(std::string_view name) {
  // The size comes first: with 16 + 24 + 6 = 46 characters the prefix, the digits and the suffix
  // cannot overlap, and the substr below covers exactly the digits.
  if (name.size() != kSpoolPrefix.size() + 2 * kSpoolRandomBytes + kSpoolSuffix.size()) return false;
  if (!name.starts_with(kSpoolPrefix) || !name.ends_with(kSpoolSuffix)) return false;
  return hexDecodeLowerCase(name.substr(kSpoolPrefix.size(), 2 * kSpoolRandomBytes)).has_value();
}

namespace {

// Wipes a text when the scope ends (secret and notes copies).
class WipeTextOnExit {
 public:
  // Keeps a reference, so the text must be declared before the guard; locals go in reverse order,
  // and the text is then still alive when it is wiped.
  explicit WipeTextOnExit(std::string& text) : text_(text) {}
  ~WipeTextOnExit() { wipeVaultText(text_); }
  WipeTextOnExit(const WipeTextOnExit&) = delete;
  WipeTextOnExit& operator=(const WipeTextOnExit&) = delete;

 private:
  std::string& text_;
};

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second;
};

CivilTime civilTimeOf(UtcInstant instant) {
  using namespace std::chrono;
  const std::int64_t seconds = instant.secondsSinceEpoch();
  // Rounds down also before the epoch, where plain division would round towards zero: -1 second
  // gives day -(86400 / 86400) = -1 and second of day 86399, which is 23:59:59 of the day before.
  const std::int64_t dayCount = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t secondOfDay = seconds - dayCount * 86400;
  const year_month_day date{sys_days{days{dayCount}}};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<unsigned>(secondOfDay / 3600),
          static_cast<unsigned>(secondOfDay / 60 % 60),
          static_cast<unsigned>(secondOfDay % 60)};
}

// The archive's JSON: two blanks of indent per level, one member per line,
// non-ASCII as itself, no line feed at the end.
std::string prettyJson(const Json& value) {
  try {
    // The strict handler throws on bytes that are not UTF-8 instead of replacing them, so a title
    // is refused rather than silently changed.
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    throw FormatException("Vault export metadata is not UTF-8.");
  }
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string directoryNumber(std::size_t n) {
  char digits[32];
  // Three is the least width, not a limit: 7 gives "007" and 1234 gives "1234".
  std::snprintf(digits, sizeof digits, "%03zu", n);
  return digits;
}

std::string messagePath(const BeneficiaryMessageIdentity& identity) {
  return "messages/" + identity.beneficiaryId() + "/" + identity.messageId() + "-r" +
         std::to_string(identity.revision()) + ".txt";
}

// The path of the file behind a descriptor, for failures only.
std::string pathOfDescriptor(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : link;
}

// "asset.json" of one asset.
Json assetMetadata(const OpenedExportPackage& opened, const std::string& title) {
  const OpenedVaultOpaquePackage& package = *opened.package;
  const std::optional<VaultAsset>& manifest = package.assetManifest();
  const ByteView attachment = package.attachmentBytes();
  Json json = Json::object();
  json["title"] = manifest ? manifest->title : title;
  json["assetRef"] = optionalText(opened.assetRef);
  json["packageRef"] = opened.packageRef;
  json["category"] = manifest ? Json(std::string(memberName(manifest->category))) : Json(nullptr);
  json["catalogCategory"] =
      manifest ? Json(std::string(memberName(VaultAssetPresentation::catalogCategory(*manifest)))) : Json(nullptr);
  // Status and name come from the same source: the designation when there is one, even if the
  // manifest says otherwise, else the manifest, else null.
  if (opened.designation) {
    json["status"] = std::string(memberName(opened.designation->status));
    json["beneficiaryName"] = opened.designation->label;
  } else {
    json["status"] = manifest ? Json(std::string(memberName(manifest->status))) : Json(nullptr);
    json["beneficiaryName"] = manifest ? Json(manifest->beneficiaryName) : Json(nullptr);
  }
  json["estimatedValueEur"] =
      manifest && manifest->estimatedValueEur ? Json(*manifest->estimatedValueEur) : Json(nullptr);
  if (package.attachmentName()) {
    json["attachmentName"] = *package.attachmentName();
  } else {
    json["attachmentName"] = manifest ? optionalText(manifest->attachmentName) : Json(nullptr);
  }
  if (!attachment.empty()) {
    json["attachmentSizeBytes"] = static_cast<std::uint64_t>(attachment.size());
  } else {
    json["attachmentSizeBytes"] =
        manifest && manifest->attachmentSizeBytes ? Json(*manifest->attachmentSizeBytes) : Json(nullptr);
  }
  return json;
}

}  // namespace

std::string vaultExportSafeName(std::string_view text) {
  const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
  // Every run of characters outside the allowed set, and of "-", becomes
  // one "-".
  std::string out;
  // Example: " Bank: Zürich (2) " is trimmed and lower-cased, the runs ": ", "ü", " (" and ")"
  // each become "-", giving "bank-z-rich-2-", and the trimming below leaves "bank-z-rich-2".
  bool inRun = false;
  for (const QChar c : lower) {
    const char16_t unit = c.unicode();
    const bool allowed = (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9') || unit == '.' || unit == '_';
    if (allowed) {
      out.push_back(static_cast<char>(unit));
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && (out[begin] == '-' || out[begin] == '.')) ++begin;
  while (end > begin && (out[end - 1] == '-' || out[end - 1] == '.')) --end;
  out = out.substr(begin, end - begin);
  if (out.empty()) return "vault-item";
  // Only ASCII is left by now, so a cut at any byte cannot split a character.
  if (out.size() > kSafeNameMaxLength) out.resize(kSafeNameMaxLength);
  return out;
}

std::string vaultExportFileName(UtcInstant time) {
  const CivilTime t = civilTimeOf(time);
  char name[96];
  std::snprintf(name, sizeof name, "zelvane-vault-%04lld%02u%02u-%02u%02u%02u.zip", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return name;
}

void verifyStoredZipFile(int fd, const StoredZipSummary& summary, const std::string& path) {
  if (!storedZipFileMatches(fd, summary)) throw FileSystemException("Saved export does not match the export", path);
}

// The writer's data and steps. It collects assets and messages until finish, and its destructor
// clears what an export that stopped early left behind: message copies, the spool and the folder
// descriptor.
struct VaultExportArchiveWriter::State {
  // What the manifest says of an asset; its contents are already in the spool. attachment is a
  // path in the archive, not bytes, and is absent when no attachment file was written.
  struct Asset {
    std::string title;
    std::optional<std::string> assetRef;
    std::string packageRef;
    std::string directory;
    std::optional<std::string> attachment;
  };
  // A message waiting for finish. Its part lies behind the manifest, which is not known until the
  // end, so the text stays here in memory. entry is the number the container gave it when it was
  // declared.
  struct Message {
    BeneficiaryMessageIdentity identity;
    std::string path;
    std::string sha256;
    Bytes plaintext;
    std::size_t entry;
  };

  State(int fd, const std::string& spoolFolder, UtcInstant exportTime, StoredZipLimits limits,
        TemporaryFileNaming naming)
      : fd(fd),
        filePath(pathOfDescriptor(fd)),
        exportTime(exportTime),
        zip(exportTime, kPartCount, limits),
        spool(-1, spoolFolder) {
    // Declared without a size, which depends on everything added later; finish writes it under
    // this number.
    manifestEntry = zip.declare(kManifestPart, kManifestPath);
    try {
      openSpool(spoolFolder, naming);
    } catch (...) {
      // A destructor does not run for an object whose constructor throws, so the folder is closed
      // here.
      if (folderFd >= 0) ::close(folderFd);
      throw;
    }
  }

  // The spool must go before the folder closes, since unlinking a named one needs folderFd. After
  // a complete finish, removeSpool finds the spool gone and does nothing.
  ~State() {
    wipeMessages();
    removeSpool();
    if (folderFd >= 0) ::close(folderFd);
  }

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Opens the spool folder, removes the spools earlier exports left there
  // and makes this export's spool: unnamed where the file system allows,
  // else named, exclusive, not following links and locked while it lives.
  void openSpool(const std::string& folder, TemporaryFileNaming naming) {
    // Kept open for the state's whole life: the spool is created and unlinked relative to this
    // descriptor, so renaming the folder meanwhile does not lead the unlink to another place.
    folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) failToCreateSpool(errno, folder);
    removeAbandonedTemporaryFiles(folderFd, isVaultExportSpoolName);
    if (naming == TemporaryFileNaming::unnamedWhereSupported) {
      const int opened = openUnnamedTemporaryFile(folderFd);
      if (opened >= 0) {
        // spoolName stays empty, which tells removeSpool that there is no name to unlink.
        spool = StoredZipOutput(opened, folder);
        return;
      }
      // Just the refusal of unnamed files leads on to a named one; any other error ends the
      // attempt.
      if (!unnamedTemporaryFilesRefused(errno)) failToCreateSpool(errno, folder);
    }
    SystemSecureRandom random;
    int error = EEXIST;
    // Each attempt draws a new name. A name already taken or an interrupted call is worth another
    // try; other errors end the loop at once, and after 16 failures the last error is reported.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name =
          std::string(kSpoolPrefix) + hexEncode(random.bytes(kSpoolRandomBytes)) + std::string(kSpoolSuffix);
      const int opened = createNamedTemporaryFile(folderFd, name);
      if (opened >= 0) {
        spool = StoredZipOutput(opened, folder + "/" + name);
        spoolName = name;
        return;
      }
      error = errno;
      if (error != EEXIST && error != EINTR) break;
    }
    failToCreateSpool(error, folder);
  }

  [[noreturn]] static void failToCreateSpool(int error, const std::string& folder) {
    throw FileSystemException("Could not create the export spool file (" + std::string(std::strerror(error)) + ")",
                              folder);
  }

  // A named spool is removed while it is still locked, so that no cleanup
  // of another export takes it meanwhile; an unnamed one goes when closed.
  void removeSpool() {
    // The descriptor -1 marks a spool that is gone, so finish and then the destructor can both
    // call this.
    if (spool.fd() < 0) return;
    if (!spoolName.empty()) ::unlinkat(folderFd, spoolName.c_str(), 0);
    ::close(spool.fd());
    spool = StoredZipOutput(-1, spool.path());
    spoolName.clear();
  }

  void wipeMessages() {
    for (Message& message : messages) wipeBytes(message.plaintext);
  }

  void requireOpen() const {
    if (finished) throw StateError("Vault export archive is already finished.");
  }

  // Copies the spooled asset part behind what the file holds.
  void copySpool(StoredZipOutput& out) {
    const std::uint64_t length = zip.partSize(kAssetPart);
    // The asset entries are copied as one block. If the bytes spooled differed from what the
    // container counted, the offsets in its central directory would be wrong, so this stops before
    // anything is copied.
    if (spool.position() != length) throw StateError("ZIP local-file size mismatch.");
    std::uint64_t done = 0;
    while (done < length) {
      // Both offsets are given, so the descriptors' own positions play no part and the spool is
      // read from its start without a seek. They are set anew from done and out on each turn,
      // which also handles a call that copied less than asked.
      auto from = static_cast<loff_t>(done);
      auto to = static_cast<loff_t>(out.position());
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kCopyPieceBytes));
      const ssize_t copied = ::copy_file_range(spool.fd(), &from, out.fd(), &to, take, 0);
      if (copied < 0 && errno == EINTR) continue;
      if (copied <= 0) break;  // not supported here (or nothing moved): copy through memory
      // The disk starts on each piece while the next is copied; the saver's
      // fsync then waits for less. Only a hint: where the file system has no
      // such call, the fsync writes it all.
      ::sync_file_range(out.fd(), static_cast<off_t>(out.position()), copied, SYNC_FILE_RANGE_WRITE);
      done += static_cast<std::uint64_t>(copied);
      // done and out move by the same amount, so the copy through memory can take over in the
      // middle when a later call fails.
      out.advance(static_cast<std::uint64_t>(copied));
    }
    if (done == length) return;
    // The buffer holds secrets on their way: wiped however the copy ends.
    Bytes buffer(kCopyChunkBytes);
    const WipeOnExit wipeBuffer(buffer);
    while (done < length) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
      std::size_t got = 0;
      // pread may return less than asked, so the chunk is filled in turns. A return of 0 means
      // that the spool ends before its counted length, which is an error and not the end of the
      // copy.
      while (got < take) {
        const ssize_t read = ::pread(spool.fd(), buffer.data() + got, take - got, static_cast<off_t>(done + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) {
          throw FileSystemException("Could not read the export spool file", spool.path());
        }
        got += static_cast<std::size_t>(read);
      }
      out.write(ByteView(buffer.data(), take));
      done += take;
    }
  }

  // Built from the finished lists, so finish calls it after the last add and before the message
  // texts are wiped, as sizeBytes is taken from them.
  Json manifest() const {
    Json json = Json::object();
    json["version"] = 1;
    json["kind"] = "zelvane-decrypted-vault-export";
    json["generatedAt"] = formatIso8601Utc(exportTime);
    json["assetCount"] = assets.size();
    Json list = Json::array();
    for (const Asset& asset : assets) {
      Json item = Json::object();
      item["title"] = asset.title;
      item["assetRef"] = optionalText(asset.assetRef);
      item["packageRef"] = asset.packageRef;
      item["directory"] = asset.directory;
      item["secret"] = asset.directory + "/secret.txt";
      item["notes"] = asset.directory + "/notes.txt";
      // Unlike the secret and notes files, which each asset has even when they are empty, the
      // attachment member is left out when there is no file.
      if (asset.attachment) item["attachment"] = *asset.attachment;
      list.push_back(std::move(item));
    }
    json["assets"] = std::move(list);
    if (!messages.empty()) {
      Json items = Json::array();
      for (const Message& message : messages) {
        Json item = Json::object();
        item["version"] = 1;
        item["kind"] = std::string(kBeneficiaryMessageKind);
        item["owner_id"] = message.identity.ownerId();
        item["beneficiary_id"] = message.identity.beneficiaryId();
        item["message_id"] = message.identity.messageId();
        item["revision"] = message.identity.revision();
        item["path"] = message.path;
        item["sha256"] = message.sha256;
        item["sizeBytes"] = message.plaintext.size();
        items.push_back(std::move(item));
      }
      json["messages"] = std::move(items);
      json["messageCount"] = messages.size();
    }
    return json;
  }

  int fd;
  std::string filePath;
  UtcInstant exportTime;
  StoredZipWriter zip;
  std::size_t manifestEntry = 0;
  // The spool folder, the spool file (its descriptor -1 once removed; its
  // path the spool folder unless it is named) and its name when it has one.
  int folderFd = -1;
  StoredZipOutput spool;
  std::string spoolName;
  std::vector<Asset> assets;
  std::vector<Message> messages;
  bool finished = false;
};

VaultExportArchiveWriter::VaultExportArchiveWriter(int fd, std::string spoolFolder, UtcInstant exportTime)
    : VaultExportArchiveWriter(fd, std::move(spoolFolder), exportTime, StoredZipLimits{}) {}

VaultExportArchiveWriter::VaultExportArchiveWriter(int fd, std::string spoolFolder, UtcInstant exportTime,
                                                   StoredZipLimits limits, TemporaryFileNaming naming)
    : state_(std::make_unique<State>(fd, spoolFolder, exportTime, limits, naming)) {}

// Defined here, where State is complete: unique_ptr needs the whole type to delete it.
VaultExportArchiveWriter::~VaultExportArchiveWriter() = default;

void VaultExportArchiveWriter::addAsset(const OpenedExportPackage& opened) {
  State& state = *state_;
  state.requireOpen();
  if (!opened.package) throw ArgumentError("package", "Opened export package is missing.");
  const OpenedVaultOpaquePackage& package = *opened.package;
  // Counts from 1. The number keeps directories apart when titles match: two assets named Bank
  // become assets/001-bank and assets/002-bank.
  const std::size_t n = state.assets.size() + 1;
  const std::optional<VaultAsset>& manifest = package.assetManifest();
  const std::string title = manifest          ? manifest->title
                            : opened.assetRef ? *opened.assetRef
                                              : "vault-item-" + std::to_string(n);
  const std::string directory = "assets/" + directoryNumber(n) + "-" + vaultExportSafeName(title);

  std::string secret = package.secretValue();
  // Each guard directly follows its copy, so that a throw further down still wipes it.
  const WipeTextOnExit wipeSecret(secret);
  std::string notes = package.notesValue();
  const WipeTextOnExit wipeNotes(notes);
  const ByteView attachment = package.attachmentBytes();
  std::optional<std::string> attachmentPath;
  if (package.attachmentName() && !attachment.empty()) {
    attachmentPath = directory + "/attachment-" + vaultExportSafeName(*package.attachmentName());
  }
  std::string metadata = prettyJson(assetMetadata(opened, title));
  const WipeTextOnExit wipeMetadata(metadata);

  const std::string metadataPath = directory + "/asset.json";
  const std::string secretPath = directory + "/secret.txt";
  const std::string notesPath = directory + "/notes.txt";
  std::vector<StoredZipWriter::Plan> plans = {
      {metadataPath, metadata.size()}, {secretPath, secret.size()}, {notesPath, notes.size()}};
  if (attachmentPath) plans.push_back({*attachmentPath, attachment.size()});
  // All entries of the asset are declared together before one byte is spooled, so a refused path
  // or size stops the asset with the spool unchanged. The numbers come back in the order of plans:
  // metadata, secret, notes, then the attachment if there is one.
  const std::vector<std::size_t> ids = state.zip.declare(kAssetPart, plans);
  state.zip.write(ids[0], bytesView(metadata), state.spool);
  state.zip.write(ids[1], bytesView(secret), state.spool);
  state.zip.write(ids[2], bytesView(notes), state.spool);
  if (attachmentPath) state.zip.write(ids[3], attachment, state.spool);

  state.assets.push_back({title, opened.assetRef, opened.packageRef, directory, attachmentPath});
}

void VaultExportArchiveWriter::addMessage(const BeneficiaryMessageIdentity& identity, ByteView plaintext) {
  State& state = *state_;
  state.requireOpen();
  std::string path = messagePath(identity);
  // Declared now though written in finish, so that a duplicate path or a size over the limit is
  // refused here, before the message is kept.
  const std::size_t entry = state.zip.declare(kMessagePart, path, plaintext.size());
  state.messages.push_back({identity, std::move(path), base64UrlEncodeUnpadded(sha256(plaintext)),
                            Bytes(plaintext.begin(), plaintext.end()), entry});
}

std::size_t VaultExportArchiveWriter::assetCount() const { return state_->assets.size(); }

std::size_t VaultExportArchiveWriter::messageCount() const { return state_->messages.size(); }

StoredZipSummary VaultExportArchiveWriter::finish() {
  State& state = *state_;
  state.requireOpen();
  // Set before the first write: when a step below throws, the file may be half written, and a
  // second finish or a later add is refused.
  state.finished = true;
  std::string manifest = prettyJson(state.manifest());
  const WipeTextOnExit wipeManifest(manifest);
  StoredZipOutput out(state.fd, state.filePath);
  state.zip.write(state.manifestEntry, bytesView(manifest), out);
  for (const State::Message& message : state.messages) state.zip.write(message.entry, message.plaintext, out);
  state.copySpool(out);
  StoredZipSummary summary = state.zip.finish(out);
  // Done as soon as the archive is complete; when a step above throws, the destructor does both.
  state.wipeMessages();
  state.removeSpool();
  return summary;
}

}  // namespace zelvane
