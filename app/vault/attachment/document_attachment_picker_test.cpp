// The document picker: the dialog's cancel, and the bounded read of the
// picked file (sizes read back byte for byte, the 25 MiB limit and one byte
// over it refused before any content is read, empty files, FIFOs, missing
// files and files whose length changed during the read refused as upload
// failures).
#include "app/vault/attachment/document_attachment_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>

#include "app/core/async/run_to_completion.h"
#include "app/platform/dialogs/file_open_dialog_fake.h"
#include "app/vault/vault_document_attachment_error.h"

namespace zelvane {
namespace {

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const Bytes& content) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return path;
}

// A file of `size` bytes that holds no data blocks (a hole of that length).
std::string writeSparseFile(const QTemporaryDir& dir, const std::string& name, std::int64_t size) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  { std::ofstream out(path, std::ios::binary); }
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

Bytes patterned(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
  return bytes;
}

Bytes contentOf(const VaultDocumentAttachmentDraft& draft) {
  auto copy = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  return runToCompletion(draft.bytes->use(copy));
}

std::string failureCode(QCoro::Task<VaultDocumentAttachmentDraft> task) {
  try {
    runToCompletion(std::move(task), std::chrono::seconds(30));
  } catch (const VaultDocumentAttachmentException& e) {
    return e.code();
  }
  return "no failure";
}

TEST(DocumentAttachmentPickerTest, ReadsEachSizeBackExactly) {
  QTemporaryDir dir;
  for (const std::size_t size : {std::size_t{512}, std::size_t{1536}, std::size_t{102400}, std::size_t{2621440},
                                 std::size_t{10485760}, std::size_t{26214400}}) {
    SCOPED_TRACE(size);
    const Bytes content = patterned(size);
    const std::string path = writeFile(dir, "doc-" + std::to_string(size) + ".bin", content);
    DocumentAttachmentReadProbe probe;
    const VaultDocumentAttachmentDraft draft =
        runToCompletion(readDocumentAttachmentFile(path, "Contract.pdf", &probe), std::chrono::seconds(30));
    EXPECT_EQ(draft.name, "Contract.pdf");
    EXPECT_EQ(draft.sizeBytes, static_cast<std::int64_t>(size));
    EXPECT_TRUE(draft.hasCompleteBytes());
    EXPECT_EQ(contentOf(draft), content);
    // The content once, and the probe past the end found nothing more.
    EXPECT_EQ(probe.contentBytesRead.load(), static_cast<std::int64_t>(size));
  }
}

TEST(DocumentAttachmentPickerTest, RefusesAFileAboveTheLimitWithoutReadingIt) {
  QTemporaryDir dir;
  for (const std::int64_t size : {kVaultDocumentAttachmentMaxBytes + 1, std::int64_t{3} * 1024 * 1024 * 1024}) {
    SCOPED_TRACE(size);
    const std::string path = writeSparseFile(dir, "big-" + std::to_string(size), size);
    DocumentAttachmentReadProbe probe;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failureCode(readDocumentAttachmentFile(path, "big.iso", &probe)), kAttachmentTooLargeCode);
    EXPECT_EQ(probe.contentBytesRead.load(), 0);
    EXPECT_LT(timer.elapsed(), 2000);
  }
}

TEST(DocumentAttachmentPickerTest, EmptyFilesFifosAndMissingFilesAreUploadFailures) {
  QTemporaryDir dir;
  const std::string empty = writeFile(dir, "empty.txt", Bytes());
  const std::string fifo = dir.filePath("pipe").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path().toStdString();
  const std::string missing = dir.filePath("missing.pdf").toStdString();
  for (const std::string& path : {empty, fifo, folder, missing}) {
    SCOPED_TRACE(path);
    DocumentAttachmentReadProbe probe;
    EXPECT_EQ(failureCode(readDocumentAttachmentFile(path, "x", &probe)), kAttachmentUploadFailedCode);
    EXPECT_EQ(probe.contentBytesRead.load(), 0);
  }
  // The owner reads the sentence of each code.
  EXPECT_EQ(localizedDocumentAttachmentError("en", kAttachmentUploadFailedCode),
            "File upload error: select the document again and try again.");
  EXPECT_EQ(localizedDocumentAttachmentError("en", kAttachmentTooLargeCode),
            "File too large: Zelvane accepts up to 25 MB per asset.");
}

// The file changes between the size the read took and its content: a file
// that shrank (its missing tail would be read as zero bytes) or grew is
// refused, never kept with the length it had when opened.
TEST(DocumentAttachmentPickerTest, AFileWhoseLengthChangesWhileItIsReadIsAnUploadFailure) {
  QTemporaryDir dir;
  constexpr std::int64_t kSize = 102400;
  struct Case {
    const char* name;
    std::int64_t lengthDuringRead;
  };
  for (const Case& c : {Case{"shrank by half", kSize / 2}, Case{"shrank by one byte", kSize - 1},
                        Case{"shrank to nothing", 0}, Case{"grew by one byte", kSize + 1}}) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir, std::string("changing-") + c.name, patterned(kSize));
    DocumentAttachmentReadProbe probe;
    int changed = 0;
    probe.sizeTaken = [&] { changed += ::truncate(path.c_str(), c.lengthDuringRead) == 0 ? 1 : 0; };
    EXPECT_EQ(failureCode(readDocumentAttachmentFile(path, "Contract.pdf", &probe)), kAttachmentUploadFailedCode);
    EXPECT_EQ(changed, 1);
  }
}

TEST(DocumentAttachmentPickerTest, CancelGivesNoneAndAPickReadsThePickedFile) {
  QTemporaryDir dir;
  FakeFileOpenDialog dialog;
  EXPECT_FALSE(runToCompletion(pickDocumentAttachment(dialog)).has_value());
  EXPECT_EQ(dialog.opened, 1);

  const Bytes content = patterned(1536);
  const std::string path = writeFile(dir, "stored-name.bin", content);
  dialog.answers.push_back(PickedLocalFile{path, "Deed.pdf"});
  const std::optional<VaultDocumentAttachmentDraft> draft = runToCompletion(pickDocumentAttachment(dialog));
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(dialog.opened, 2);
  EXPECT_EQ(draft->name, "Deed.pdf");
  EXPECT_EQ(contentOf(*draft), content);

  // A picked file that cannot be taken fails the pick.
  dialog.answers.push_back(PickedLocalFile{writeFile(dir, "e", Bytes()), "e"});
  bool failed = false;
  try {
    runToCompletion(pickDocumentAttachment(dialog));
  } catch (const VaultDocumentAttachmentException& e) {
    failed = e.code() == kAttachmentUploadFailedCode;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace zelvane
