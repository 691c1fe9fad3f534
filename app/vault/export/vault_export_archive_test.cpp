// The decrypted vault export's archive: its entries and their order, the
// exact manifest and asset.json texts, names, limits counted with the
// manifest, the spool file's life, and the archive read by libzip and
// `unzip -t`.
#include "app/vault/export/vault_export_archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

// 2026-12-28T06:30:15.123Z.
constexpr UtcInstant kExportTime = UtcInstant::fromMilliseconds(1798439415123);

// The three ids stay fixed across the tests. A test that needs further distinct messages changes
// only the revision, which is enough because the revision is part of the entry's path (`-r3.txt`).
const BeneficiaryMessageIdentity kMessage({.ownerId = "11111111-1111-4111-8111-111111111111",
                                           .beneficiaryId = "22222222-2222-4222-8222-222222222222",
                                           .messageId = "33333333-3333-4333-8333-333333333333",
                                           .revision = 3});

// Owns a fresh temporary folder and one open descriptor on `export.zip` inside it. Writers get the
// descriptor and the folder from here, so an ArchiveFile has to outlive the writer using it. The
// destructor closes the descriptor first, and the folder is removed afterwards, when `dir_` is
// destroyed.
class ArchiveFile {
 public:
  ArchiveFile() : path_(dir_.path().toStdString() + "/export.zip") {
    // O_EXCL makes the open fail rather than reuse a file, so a test starts from an empty archive.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string folder() const { return dir_.path().toStdString(); }
  // The folder's files other than the archive.
  std::vector<fs::path> otherFiles() const {
    // The comparison with `path_` works because both paths are built from the same folder string.
    // Writers are given this same folder for their spool, so a spool file that has a name shows up
    // in this list.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path() != fs::path(path_)) out.push_back(entry.path());
    }
    return out;
  }
  // Reads the whole file through the held descriptor. pread takes an explicit offset, so the
  // descriptor's own position, wherever a writer left it, neither matters nor moves.
  Bytes bytes() const {
    struct stat status {};
    ::fstat(fd_, &status);
    Bytes out(static_cast<std::size_t>(status.st_size));
    if (!out.empty()) {
      EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    }
    return out;
  }

 private:
  // Must stay declared before `path_`, whose initializer reads the folder's path. Members are
  // initialized in declaration order.
  QTemporaryDir dir_;
  std::string path_;
  int fd_ = -1;
};

struct ReadEntry {
  std::string name;
  std::string content;
};

// Every entry as libzip reads it (with its consistency checks), in archive
// order; a CRC-32 that does not match the data fails the read.
std::vector<ReadEntry> readWithLibzip(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "zip_open error " << error;
  // EXPECT does not leave the function, so a failed open returns an empty list here. Tests that
  // index into the result therefore assert its size first.
  if (archive == nullptr) return {};
  std::vector<ReadEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    // Entries are stored, not compressed.
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) continue;
    std::string content;
    char buffer[4096];
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    // The read loop ends on 0 at the end of the data and on a negative count on an error, so this
    // check tells a complete entry from one that broke off.
    EXPECT_EQ(got, 0) << stat.name << ": " << zip_strerror(archive);
    zip_fclose(file);
    // Computed again over the bytes actually read and compared with the CRC and size the archive
    // records, independently of libzip's own check.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    EXPECT_EQ(stat.crc, crc) << stat.name;
    EXPECT_EQ(stat.size, content.size()) << stat.name;
    entries.push_back({stat.name, content});
  }
  zip_close(archive);
  return entries;
}

std::vector<std::string> namesOf(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  for (const ReadEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Returns the first entry of that name. A missing name records a failure besides returning an
// empty text, so a test that expects an empty file, such as notes without text, cannot pass
// because the entry is absent.
std::string contentOf(const std::vector<ReadEntry>& entries, const std::string& name) {
  for (const ReadEntry& entry : entries) {
    if (entry.name == name) return entry.content;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Builds a package as the writer takes it, with texts in place of byte buffers. The opened package
// sits behind a shared pointer, so a test can still dispose of it through the returned value. No
// designation is passed; the test that needs one sets it afterwards.
OpenedExportPackage opened(std::optional<std::string> assetRef, std::string packageRef,
                           std::optional<VaultAsset> manifest, std::string secret, std::string notes,
                           std::optional<std::string> attachmentName = std::nullopt, std::string attachment = "") {
  return {std::move(assetRef), std::move(packageRef),
          std::make_shared<OpenedVaultOpaquePackage>(std::move(attachmentName), std::move(manifest), bytesOf(secret),
                                                     bytesOf(notes), bytesOf(attachment))};
}

// The title has capitals, spaces and a "!", so its directory name `my-bitcoin-wallet` differs from
// it. The server package id is set so that its absence from asset.json means something. The
// catalog category is not set here, yet the expected asset.json says `digitalWallets`.
VaultAsset walletManifest() {
  VaultAsset asset;
  asset.title = "My Bitcoin Wallet!";
  asset.assetRef = "asset-1";
  asset.serverPackageId = "server-package-9";
  asset.category = VaultAssetCategory::crypto;
  asset.status = VaultAssetStatus::ready;
  asset.beneficiaryName = "Anna";
  asset.estimatedValueEur = 1200;
  return asset;
}

// Runs the call and returns the text of the ZelvaneException it throws. A call that throws nothing
// yields "no error", which matches none of the expected texts, and an exception of another type
// passes through and fails the test in gtest.
template <typename Call>
std::string errorText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

// With no message added, the manifest has neither a `messages` nor a `messageCount` key, instead
// of an empty list and a zero. The archive is read while the writer still exists, so finish()
// itself must have written everything.
TEST(VaultExportArchive, OneAssetIsFourEntriesAndAManifestWithoutMessages) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  writer.addAsset(opened("asset-1", "pkg-1", walletManifest(), "seed words", ""));
  writer.finish();

  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  // The manifest comes first although its content is known only at finish(), once the assets have
  // been added.
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"manifest.json", "assets/001-my-bitcoin-wallet/asset.json",
                                                        "assets/001-my-bitcoin-wallet/secret.txt",
                                                        "assets/001-my-bitcoin-wallet/notes.txt"}));
  // The texts are compared whole, so key order, the two-space indent and the missing final newline
  // are all part of the format checked here.
  EXPECT_EQ(contentOf(entries, "manifest.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kind\": \"zelvane-decrypted-vault-export\",\n"
            "  \"generatedAt\": \"2026-12-28T06:30:15.123Z\",\n"
            "  \"assetCount\": 1,\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"title\": \"My Bitcoin Wallet!\",\n"
            "      \"assetRef\": \"asset-1\",\n"
            "      \"packageRef\": \"pkg-1\",\n"
            "      \"directory\": \"assets/001-my-bitcoin-wallet\",\n"
            "      \"secret\": \"assets/001-my-bitcoin-wallet/secret.txt\",\n"
            "      \"notes\": \"assets/001-my-bitcoin-wallet/notes.txt\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The server package id, like every key and ciphertext, stays out.
  EXPECT_EQ(contentOf(entries, "assets/001-my-bitcoin-wallet/asset.json"),
            "{\n"
            "  \"title\": \"My Bitcoin Wallet!\",\n"
            "  \"assetRef\": \"asset-1\",\n"
            "  \"packageRef\": \"pkg-1\",\n"
            "  \"category\": \"crypto\",\n"
            "  \"catalogCategory\": \"digitalWallets\",\n"
            "  \"status\": \"ready\",\n"
            "  \"beneficiaryName\": \"Anna\",\n"
            "  \"estimatedValueEur\": 1200,\n"
            "  \"attachmentName\": null,\n"
            "  \"attachmentSizeBytes\": null\n"
            "}");
  EXPECT_EQ(contentOf(entries, "assets/001-my-bitcoin-wallet/secret.txt"), "seed words");
  // Empty notes still get an entry of their own, with no bytes.
  EXPECT_EQ(contentOf(entries, "assets/001-my-bitcoin-wallet/notes.txt"), "");
}

// The status and beneficiaries the vault screen shows stand in for the
// manifest's (a draft for nobody, as the asset was saved).
TEST(VaultExportArchive, AnAssetsDesignationStandsInForItsManifestsStatusAndBeneficiary) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  VaultAsset saved = walletManifest();
  // Both saved values differ from the designation set below, so a value taken from the manifest by
  // mistake would show in the checks.
  saved.status = VaultAssetStatus::draft;
  saved.beneficiaryName = "Unassigned";
  OpenedExportPackage package = opened("asset-1", "pkg-1", saved, "seed words", "");
  package.designation = VaultAssetDesignation{"Anna, Luca", VaultAssetStatus::ready, true};
  writer.addAsset(package);
  writer.finish();

  const Json asset = parseJson(contentOf(readWithLibzip(file.path()), "assets/001-my-bitcoin-wallet/asset.json"), "");
  EXPECT_EQ(asset.at("status"), "ready");
  EXPECT_EQ(asset.at("beneficiaryName"), "Anna, Luca");
}

// The asset is added before the message, yet the message's entry precedes the asset's files in the
// archive. The order of the add calls thus does not decide the order between the two groups.
TEST(VaultExportArchive, MessagesComeBeforeTheAssetsAndAreListedInTheManifest) {
  ArchiveFile file;
  // 2026-12-28T06:30:15.123456Z: the microseconds are written.
  VaultExportArchiveWriter writer(file.fd(), file.folder(), UtcInstant::fromMicroseconds(1798439415123456));
  writer.addAsset(
      opened("Ärzte Befund", "pkg-2", std::nullopt, "pin 1234", "second drawer", "Scan 2024.PDF", "%PDF-1"));
  writer.addMessage(kMessage, bytesOf("Für Anna: the key is in the blue box."));
  // Both counts can be read before finish().
  EXPECT_EQ(writer.assetCount(), 1u);
  EXPECT_EQ(writer.messageCount(), 1u);
  writer.finish();

  // The path is made of the beneficiary id, the message id and the revision. The owner id appears
  // only in the manifest.
  const std::string messagePath =
      "messages/22222222-2222-4222-8222-222222222222/33333333-3333-4333-8333-333333333333-r3.txt";
  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  // The attachment's file name goes through the same cleaning as titles, with `attachment-` in
  // front: "Scan 2024.PDF" becomes `attachment-scan-2024.pdf`. asset.json keeps the name as given.
  EXPECT_EQ(namesOf(entries),
            (std::vector<std::string>{"manifest.json", messagePath, "assets/001-rzte-befund/asset.json",
                                      "assets/001-rzte-befund/secret.txt", "assets/001-rzte-befund/notes.txt",
                                      "assets/001-rzte-befund/attachment-scan-2024.pdf"}));
  // sha256: base64url without padding of the SHA-256 of the 38 UTF-8 bytes.
  EXPECT_EQ(contentOf(entries, "manifest.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kind\": \"zelvane-decrypted-vault-export\",\n"
            "  \"generatedAt\": \"2026-12-28T06:30:15.123456Z\",\n"
            "  \"assetCount\": 1,\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"title\": \"Ärzte Befund\",\n"
            "      \"assetRef\": \"Ärzte Befund\",\n"
            "      \"packageRef\": \"pkg-2\",\n"
            "      \"directory\": \"assets/001-rzte-befund\",\n"
            "      \"secret\": \"assets/001-rzte-befund/secret.txt\",\n"
            "      \"notes\": \"assets/001-rzte-befund/notes.txt\",\n"
            "      \"attachment\": \"assets/001-rzte-befund/attachment-scan-2024.pdf\"\n"
            "    }\n"
            "  ],\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"version\": 1,\n"
            "      \"kind\": \"beneficiary_message\",\n"
            "      \"owner_id\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"beneficiary_id\": \"22222222-2222-4222-8222-222222222222\",\n"
            "      \"message_id\": \"33333333-3333-4333-8333-333333333333\",\n"
            "      \"revision\": 3,\n"
            "      \"path\": \"" +
                messagePath +
                "\",\n"
                "      \"sha256\": \"LA5XLTk0m5tVay_rCQTPRknMTPSfvBQXIA9SF3tfUCM\",\n"
                "      \"sizeBytes\": 38\n"
                "    }\n"
                "  ],\n"
                "  \"messageCount\": 1\n"
                "}");
  // Without a manifest: the title is the asset ref, the rest null.
  EXPECT_EQ(contentOf(entries, "assets/001-rzte-befund/asset.json"),
            "{\n"
            "  \"title\": \"Ärzte Befund\",\n"
            "  \"assetRef\": \"Ärzte Befund\",\n"
            "  \"packageRef\": \"pkg-2\",\n"
            "  \"category\": null,\n"
            "  \"catalogCategory\": null,\n"
            "  \"status\": null,\n"
            "  \"beneficiaryName\": null,\n"
            "  \"estimatedValueEur\": null,\n"
            "  \"attachmentName\": \"Scan 2024.PDF\",\n"
            "  \"attachmentSizeBytes\": 6\n"
            "}");
  // The text has 37 characters but 38 bytes, since "ü" takes two in UTF-8. `sizeBytes` in the
  // manifest counts bytes.
  EXPECT_EQ(contentOf(entries, messagePath), "Für Anna: the key is in the blue box.");
  EXPECT_EQ(contentOf(entries, "assets/001-rzte-befund/secret.txt"), "pin 1234");
  EXPECT_EQ(contentOf(entries, "assets/001-rzte-befund/notes.txt"), "second drawer");
  EXPECT_EQ(contentOf(entries, "assets/001-rzte-befund/attachment-scan-2024.pdf"), "%PDF-1");
}

// The package's attachment name, new.pdf, wins over the manifest's old.pdf, while the size falls
// back to the manifest's 2048 because there are no bytes to count.
TEST(VaultExportArchive, AnAttachmentWithoutBytesIsNotWrittenAndItsSizeComesFromTheManifest) {
  ArchiveFile file;
  VaultAsset manifest;
  // The quotes, the space and the tab become single dashes in the directory name, `deed-casa-2`.
  // In asset.json the title keeps them, escaped as JSON requires.
  manifest.title = "Deed \"Casa\"\t2";
  manifest.category = VaultAssetCategory::document;
  manifest.catalogCategory = VaultCatalogCategory::properties;
  manifest.status = VaultAssetStatus::sealed;
  manifest.attachmentName = "old.pdf";
  manifest.attachmentSizeBytes = 2048;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  // The attachment has a name but no bytes, so only three files are written for the asset.
  writer.addAsset(opened(std::nullopt, "pkg-3", manifest, "s", "n", "new.pdf", ""));
  writer.finish();

  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  EXPECT_EQ(namesOf(entries),
            (std::vector<std::string>{"manifest.json", "assets/001-deed-casa-2/asset.json",
                                      "assets/001-deed-casa-2/secret.txt", "assets/001-deed-casa-2/notes.txt"}));
  // The beneficiary name is an empty string here, not null: a manifest exists and its name was
  // left empty. Null stands for an asset without any manifest.
  EXPECT_EQ(contentOf(entries, "assets/001-deed-casa-2/asset.json"),
            "{\n"
            "  \"title\": \"Deed \\\"Casa\\\"\\t2\",\n"
            "  \"assetRef\": null,\n"
            "  \"packageRef\": \"pkg-3\",\n"
            "  \"category\": \"document\",\n"
            "  \"catalogCategory\": \"properties\",\n"
            "  \"status\": \"sealed\",\n"
            "  \"beneficiaryName\": \"\",\n"
            "  \"estimatedValueEur\": null,\n"
            "  \"attachmentName\": \"new.pdf\",\n"
            "  \"attachmentSizeBytes\": 2048\n"
            "}");
  // The two absent values are listed differently: the `attachment` key is left out altogether,
  // while `assetRef` stays, with null.
  const Json listed = parseJson(contentOf(entries, "manifest.json"), "manifest")["assets"][0];
  EXPECT_FALSE(listed.contains("attachment"));
  EXPECT_TRUE(listed["assetRef"].is_null());
}

TEST(VaultExportArchive, AnEmptyExportListsNoAssets) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  // finish() works without any add call, and the manifest is then the sole entry.
  const StoredZipSummary summary = writer.finish();
  EXPECT_EQ(summary.entries.size(), 1u);
  EXPECT_EQ(contentOf(readWithLibzip(file.path()), "manifest.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kind\": \"zelvane-decrypted-vault-export\",\n"
            "  \"generatedAt\": \"2026-12-28T06:30:15.123Z\",\n"
            "  \"assetCount\": 0,\n"
            "  \"assets\": []\n"
            "}");
}

// Assets with neither a title nor an asset ref take the title `vault-item-n` from their position.
// The directory number is padded to three digits and simply grows from 999 to 1000.
TEST(VaultExportArchive, UntitledAssetsAreNumberedWithAtLeastThreeDigits) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  for (int i = 0; i < 1000; ++i) writer.addAsset(opened(std::nullopt, "pkg", std::nullopt, "", ""));
  const StoredZipSummary summary = writer.finish();
  // Each asset brings asset.json, secret.txt and notes.txt, even with empty texts, which makes
  // 3000 entries plus the manifest. The assertion stops the test before the indexing below could
  // run past the end.
  ASSERT_EQ(summary.entries.size(), 1u + 3000u);
  // Asset n's asset.json is entry 1 + 3 (n - 1).
  EXPECT_EQ(summary.entries[1].name, "assets/001-vault-item-1/asset.json");
  // For asset 7 the index is 1 + 3 * 6 = 19, the first of its three files.
  EXPECT_EQ(summary.entries[1 + 3 * 6].name, "assets/007-vault-item-7/asset.json");
  EXPECT_EQ(summary.entries[1 + 3 * 98].name, "assets/099-vault-item-99/asset.json");
  EXPECT_EQ(summary.entries[1 + 3 * 999].name, "assets/1000-vault-item-1000/asset.json");
  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  ASSERT_EQ(entries.size(), 3001u);
  const Json asset = parseJson(entries[1 + 3 * 6].content, "asset");
  EXPECT_EQ(asset["title"], "vault-item-7");
  // The JSON list counts from zero, so index 999 is asset 1000.
  EXPECT_EQ(parseJson(entries[0].content, "manifest")["assets"][999]["directory"], "assets/1000-vault-item-1000");
}

// The rules as the cases show them: text is lower-cased, a run of other characters becomes one
// dash, dots and underscores stay, and dots and dashes are trimmed from both ends. A name with
// nothing left becomes `vault-item`. The Kelvin sign case needs lower-casing to come before the
// filter, which would otherwise drop it. The cut to 80 characters comes after the trimming: 79
// letters, a dash and "b" make 81, and the cut leaves the dash at the end.
TEST(VaultExportArchive, SafeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  My Bitcoin Wallet!  ", "my-bitcoin-wallet"},
      {"Scan 2024.PDF", "scan-2024.pdf"},
      {"Ärzte", "rzte"},
      {"***", "vault-item"},
      {"", "vault-item"},
      {"a -- b__c..d", "a-b__c..d"},
      {"..-.hidden file.-..", "hidden-file"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lower-cases to "k"
      {std::string(100, 'A'), std::string(80, 'a')},
      {std::string(79, 'a') + " b", std::string(79, 'a') + "-"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(vaultExportSafeName(text), safe) << text;
}

// The stamp has whole seconds, so the .123 of `kExportTime` does not appear. The last case,
// 315532799, is one second before 1980 begins.
TEST(VaultExportArchive, FileNameStampsTheExportTimeInUtc) {
  const std::vector<std::pair<UtcInstant, std::string>> cases = {
      {kExportTime, "zelvane-vault-20261228-063015.zip"},
      {UtcInstant::fromSeconds(946782245), "zelvane-vault-20000102-030405.zip"},
      // Before 1980 the stamp keeps the real year (the DOS date cannot).
      {UtcInstant::fromSeconds(315532799), "zelvane-vault-19791231-235959.zip"},
  };
  for (const auto& [time, name] : cases) EXPECT_EQ(vaultExportFileName(time), name);
}

// The streamed archive is byte for byte the archive of the same entries
// written in one go, manifest first, and passes `unzip -t`.
TEST(VaultExportArchive, TheStreamedArchiveIsTheArchiveOfItsEntriesInOrder) {
  ArchiveFile file;
  // Declared outside the block so that it outlives the writer. Everything below examines the file
  // after the writer has gone.
  StoredZipSummary summary;
  {
    VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
    // This asset has an attachment and the second one has none, and a message is added between
    // them, so the writer has to reorder what it was given.
    writer.addAsset(opened("asset-1", "pkg-1", walletManifest(), "seed words", "notes", "key.png", "PNG..."));
    writer.addMessage(kMessage, bytesOf("first"));
    writer.addAsset(opened(std::nullopt, "pkg-2", std::nullopt, "", ""));
    summary = writer.finish();
  }
  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  // The manifest, one message, four files for the asset with an attachment and three for the one
  // without.
  ASSERT_EQ(entries.size(), 1u + 1u + 4u + 3u);

  ArchiveFile unstreamed;
  StoredZipOutput out(unstreamed.fd(), unstreamed.path());
  // Gets the same time as the streaming writer: ZIP headers carry a modification time, so a
  // different one could change the bytes compared below.
  StoredZipWriter zip(kExportTime);
  for (const ReadEntry& entry : entries) zip.add(0, entry.name, bytesOf(entry.content), out);
  // This call also writes the end of the second archive, so it has to run before the two files are
  // compared.
  EXPECT_EQ(summary, zip.finish(out));
  EXPECT_EQ(file.bytes(), unstreamed.bytes());

  EXPECT_NO_THROW(verifyStoredZipFile(file.fd(), summary, file.path()));
  // The command needs `unzip` installed, since a missing program also gives a non-zero status. The
  // quotes keep the path one word for the shell.
  const std::string command = "unzip -tq '" + file.path() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// A file open for appending cannot take copy_file_range (EBADF): the spool
// is copied through memory instead, to the same bytes.
TEST(VaultExportArchive, CopiesTheSpoolThroughMemoryWhereTheKernelCannotCopyIt) {
  ArchiveFile file;
  // A second descriptor on the same file. The writer gets this one, and the checks below read the
  // result through `file.fd()` and the path.
  const int appending = ::open(file.path().c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  VaultExportArchiveWriter writer(appending, file.folder(), kExportTime);
  // 3 MiB and 17 bytes, 3145745 in all. The odd size means that copying in blocks of a power of
  // two ends with a partial block, which must be copied too.
  const std::string attachment(3 * 1024 * 1024 + 17, 'a');
  writer.addAsset(opened("asset-1", "pkg-1", walletManifest(), "seed words", "notes", "big.bin", attachment));
  writer.addMessage(kMessage, bytesOf("first"));
  const StoredZipSummary summary = writer.finish();
  ::close(appending);
  EXPECT_NO_THROW(verifyStoredZipFile(file.fd(), summary, file.path()));
  const std::vector<ReadEntry> entries = readWithLibzip(file.path());
  ASSERT_EQ(entries.size(), 1u + 1u + 4u);
  // Index 5 is the last entry, after the manifest, the message, asset.json, the secret and the
  // notes.
  EXPECT_EQ(entries[5].content, attachment);
}

// The spool has no name in the folder; where the file system refuses
// unnamed files, it is a private file of our form, locked while it lives.
// Either goes when the writer finishes or goes.
TEST(VaultExportArchive, TheSpoolIsUnnamedOrAPrivateFileRemovedByFinishAndByDestruction) {
  // Runs both naming modes, each with and without finish(). SCOPED_TRACE adds the combination to a
  // failure's message, as the checks are shared by all four.
  for (const TemporaryFileNaming naming :
       {TemporaryFileNaming::unnamedWhereSupported, TemporaryFileNaming::namedOnly}) {
    for (const bool finish : {true, false}) {
      const bool named = naming == TemporaryFileNaming::namedOnly;
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (finish ? ", finished" : ", not finished"));
      ArchiveFile file;
      {
        VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime, StoredZipLimits{}, naming);
        writer.addAsset(opened("asset-1", "pkg-1", walletManifest(), "seed words", ""));
        // Listed while the writer is alive and already holds an asset, the one moment at which a
        // named spool can be seen.
        const std::vector<fs::path> spool = file.otherFiles();
        ASSERT_EQ(spool.size(), named ? 1u : 0u);
        if (named) {
          const std::string name = spool[0].filename().string();
          // The prefix has 16 characters and the suffix 6, so a length of 46 leaves 24 for the
          // part between them.
          EXPECT_TRUE(name.starts_with(".zelvane-export-") && name.ends_with(".spool") && name.size() == 46) << name;
          struct stat status {};
          // lstat does not follow a symbolic link, so the checks below describe the name in the
          // folder itself.
          ASSERT_EQ(::lstat(spool[0].c_str(), &status), 0);
          EXPECT_TRUE(S_ISREG(status.st_mode));
          EXPECT_EQ(status.st_mode & 0777, 0600u);
          // The asset's data is in the spool as soon as addAsset returns, not only at finish().
          EXPECT_GT(status.st_size, 0);
          const int other = ::open(spool[0].c_str(), O_RDONLY | O_CLOEXEC);
          // flock locks belong to the open file description, so a second open conflicts with the
          // writer's lock even within one process. LOCK_NB makes the attempt fail at once instead
          // of waiting.
          EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the spool is not locked";
          ::close(other);
        }
        if (finish) {
          writer.finish();
          // Checked inside the block, where the writer still exists, so it is finish() that
          // removed the spool and not the destructor.
          EXPECT_TRUE(file.otherFiles().empty());
        }
      }
      // After the block the destructor has run. For an unfinished writer this is the check that it
      // removed the spool.
      EXPECT_TRUE(file.otherFiles().empty());
    }
  }
}

// The spool is created in the constructor, so a bad folder is reported before any asset is added.
// The error's path is the folder, not the spool's name.
TEST(VaultExportArchive, AMissingSpoolFolderIsAFileSystemError) {
  ArchiveFile file;
  const std::string folder = file.folder() + "/missing";
  EXPECT_EQ(errorText([&] { VaultExportArchiveWriter writer(file.fd(), folder, kExportTime); }),
            "FileSystemException: Could not create the export spool file (No such file or directory), path = '" +
                folder + "'");
}

// After finish(), even on an empty archive, each further call fails with the same text, a second
// finish() included.
TEST(VaultExportArchive, FinishesOnceAndTakesNothingAfterwards) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  writer.finish();
  const std::string finished = "Bad state: Vault export archive is already finished.";
  EXPECT_EQ(errorText([&] { writer.finish(); }), finished);
  EXPECT_EQ(errorText([&] { writer.addMessage(kMessage, bytesOf("late")); }), finished);
  EXPECT_EQ(errorText([&] { writer.addAsset(opened("a", "p", std::nullopt, "", "")); }), finished);
}

// The refused asset leaves no trace: the count stays 0, no entry of it remains, and the next asset
// takes number 001.
TEST(VaultExportArchive, ADisposedPackageEndsTheAssetBeforeAnythingIsWritten) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  OpenedExportPackage package = opened("asset-1", "pkg-1", walletManifest(), "seed words", "");
  package.package->dispose();
  EXPECT_EQ(errorText([&] { writer.addAsset(package); }), "Bad state: Opened vault package has been disposed.");
  EXPECT_EQ(writer.assetCount(), 0u);
  writer.addAsset(opened(std::nullopt, "pkg-2", std::nullopt, "", ""));
  const StoredZipSummary summary = writer.finish();
  // The manifest and the second asset's three files.
  ASSERT_EQ(summary.entries.size(), 4u);
  EXPECT_EQ(summary.entries[1].name, "assets/001-vault-item-1/asset.json");
}

// The manifest counts among the entries from the start: with room for four
// entries, three messages fit; an asset's four entries and a fourth message
// do not.
TEST(VaultExportArchive, TheManifestCountsAgainstTheEntryLimitFromTheStart) {
  ArchiveFile file;
  // Only the entry limit is given; the other limits keep their defaults.
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime, {.maxEntries = 4});
  writer.addMessage(kMessage, bytesOf("one"));
  writer.addMessage(BeneficiaryMessageIdentity({.ownerId = kMessage.ownerId(),
                                                .beneficiaryId = kMessage.beneficiaryId(),
                                                .messageId = kMessage.messageId(),
                                                .revision = 4}),
                    bytesOf("two"));
  const std::string tooMany = "Invalid argument(s) (entries): Too many ZIP entries.";
  // The manifest and two messages take three of the four places. An asset without an attachment
  // brings three files, which would make six, so it is refused as a whole.
  EXPECT_EQ(errorText([&] { writer.addAsset(opened("a", "p", std::nullopt, "", "")); }), tooMany);
  EXPECT_EQ(writer.assetCount(), 0u);
  // The refused asset has used up no room, so a third message still fits into the last place.
  writer.addMessage(BeneficiaryMessageIdentity({.ownerId = kMessage.ownerId(),
                                                .beneficiaryId = kMessage.beneficiaryId(),
                                                .messageId = kMessage.messageId(),
                                                .revision = 5}),
                    bytesOf("three"));
  const BeneficiaryMessageIdentity fourth({.ownerId = kMessage.ownerId(),
                                           .beneficiaryId = kMessage.beneficiaryId(),
                                           .messageId = kMessage.messageId(),
                                           .revision = 6});
  EXPECT_EQ(errorText([&] { writer.addMessage(fourth, bytesOf("four")); }), tooMany);
  EXPECT_EQ(writer.messageCount(), 3u);
  // Finishing at exactly the limit works because the manifest's place was reserved: one manifest
  // and three messages make four.
  EXPECT_EQ(writer.finish().entries.size(), 4u);
}

// The path depends only on the message's identity, so the same ids and revision collide whatever
// the text is. The refused call does not raise the count, and the first message stays.
TEST(VaultExportArchive, AMessageRepeatedIsADuplicatePath) {
  ArchiveFile file;
  VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime);
  writer.addMessage(kMessage, bytesOf("one"));
  EXPECT_EQ(errorText([&] { writer.addMessage(kMessage, bytesOf("one")); }),
            "FormatException: Duplicate normalized ZIP path.");
  EXPECT_EQ(writer.messageCount(), 1u);
}

}  // namespace
}  // namespace zelvane
