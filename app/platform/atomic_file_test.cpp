// Versions of a file (what tells one content from the next without reading
// it all) and the fsync count of the atomic replacement.
#include "app/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelvane {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, AReplacementFlushesTheFileAndItsFolderOnce) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / "f.json";
  const std::uint64_t before = atomicFileSyncCount();
  replaceFileAtomically(file, bytesOf("one"));
  EXPECT_EQ(atomicFileSyncCount() - before, 2u);
  replaceFileAtomically(file, bytesOf("two"));
  EXPECT_EQ(atomicFileSyncCount() - before, 4u);
}

// Contents of tens of megabytes go to the file in pieces: every byte lands in
// its place, and the file is still flushed once with its folder.
TEST(AtomicFile, ALargeReplacementHoldsEveryByteInOrder) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / "large.bin";
  for (const std::size_t length :
       {(std::size_t{8} << 20) - 1, (std::size_t{8} << 20) + 1, (std::size_t{25} << 20) + 77}) {
    SCOPED_TRACE(length);
    Bytes content(length);
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::uint64_t before = atomicFileSyncCount();
    replaceFileAtomically(file, content);
    EXPECT_EQ(atomicFileSyncCount() - before, 2u);
    std::optional<VersionedContent> read = readFileWithVersion(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->content == content);
  }
}

TEST(AtomicFile, AVersionChangesWithEveryReplacementAndHoldsTheFirstBytes) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / "f.json";
  EXPECT_EQ(currentFileVersion(file), std::nullopt);
  EXPECT_FALSE(readFileWithVersion(file).has_value());

  const std::string long200(200, 'x');
  replaceFileAtomically(file, bytesOf(long200));
  std::optional<FileVersion> first = currentFileVersion(file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size, 200);
  EXPECT_EQ(first->head, bytesOf(std::string(FileVersion::headLength, 'x')));
  std::optional<VersionedContent> read = readFileWithVersion(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->content, bytesOf(long200));
  EXPECT_EQ(read->version, *first);
  EXPECT_EQ(currentFileVersion(file), first);  // nothing changed

  // The same length and content again is still another version (a new file).
  replaceFileAtomically(file, bytesOf(long200));
  EXPECT_NE(currentFileVersion(file), first);

  replaceFileAtomically(file, bytesOf("short"));
  EXPECT_EQ(currentFileVersion(file)->head, bytesOf("short"));

  // Anything but a regular file is a failure, not a missing file.
  EXPECT_THROW(currentFileVersion(fs::path(dir.path().toStdString())), std::system_error);
  EXPECT_THROW(readFileWithVersion(fs::path(dir.path().toStdString())), std::system_error);
}

}  // namespace
}  // namespace zelvane
