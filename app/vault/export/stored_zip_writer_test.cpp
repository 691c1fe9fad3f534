// The stored ZIP container: the bytes of every header field, DOS dates, the
// entry and size limits (through lowered limits), path normalisation and
// duplicates, failed writes, and the read-back check.
#include "app/vault/export/stored_zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/file_system_exception.h"
#include "app/vault/export/vault_export_archive.h"

namespace zelvane {
namespace {

// 2024-03-05T13:47:59Z.
constexpr UtcInstant kTime = UtcInstant::fromSeconds(1709646479);

// Owns one fresh file in a folder of its own for the length of a test. The descriptor is handed
// out unowned, so a StoredZipOutput made from fd() must not be used after the TempFile is gone.
class TempFile {
 public:
  // O_EXCL makes the open fail if the file is already there, so a test starts from an empty file.
  // O_RDWR lets the same descriptor serve the writer, the read-back and the deliberate damage.
  TempFile() : path_(dir_.path().toStdString() + "/archive.zip") {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  ~TempFile() {
    // Runs before the members are destroyed, so the descriptor is closed by the time dir_ removes
    // the folder.
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string folder() const { return dir_.path().toStdString(); }
  // Reads the whole file as it stands now, sized by fstat. pread takes its own offset, so neither
  // the descriptor's position nor a StoredZipOutput's position is moved by looking at the file in
  // the middle of a test.
  std::vector<std::uint8_t> bytes() const {
    struct stat status {};
    ::fstat(fd_, &status);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(status.st_size));
    if (!out.empty()) {
      EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    }
    return out;
  }
  // Reads the complete content just to count it, which is fine for small archives but costly for
  // large ones.
  std::uint64_t size() const { return bytes().size(); }
  // Changes one byte in place. At an offset equal to the file's size it makes the file one byte
  // longer, which the "a byte appended" case relies on. It returns void because ASSERT_EQ leaves
  // the function with a plain return.
  void overwrite(std::uint64_t offset, std::uint8_t value) {
    ASSERT_EQ(::pwrite(fd_, &value, 1, static_cast<off_t>(offset)), 1);
  }

 private:
  // Must stay declared before path_: members are initialised in this order, and the constructor
  // builds path_ from dir_.
  QTemporaryDir dir_;
  std::string path_;
  int fd_ = -1;
};

// Reads a little-endian number of up to four bytes by starting at the highest one: 50 4B 03 04
// with width 4 gives 0x04034B50. at() throws on an offset past the end, so a truncated archive
// fails the test instead of reading foreign memory.
std::uint32_t field(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
  return value;
}

// The range must lie inside `bytes`, since iterators are not checked here as at() is in field().
// The caller therefore asserts the archive's size first.
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Turns the outcome of a call into a string, so success and each kind of refusal can be compared
// the same way. Only ZelvaneException is caught; an exception of another kind leaves the helper
// and fails the test.
template <typename Call>
std::string errorText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

// Two entries, "a.txt" = "hi" and "dir/b.txt" = "xyz", dated
// 2024-03-05 13:47:59: DOS date (44 << 9) | (3 << 5) | 5 = 0x5865, time
// (13 << 11) | (47 << 5) | 29 = 0x6DFD. CRC-32 of "hi" 0xD8932AAC, of "xyz"
// 0xEB8EBA67 (zlib, computed outside this code). Local parts at 0 (37
// bytes) and 37 (42 bytes); the central directory at 79, 51 + 55 bytes; the
// end record at 185; 207 bytes in all.
// Tens of megabytes are checked in ranges side by side: the joined CRC is
// zlib's of the whole, also continued from an earlier block's CRC.
TEST(StoredZipWriter, TheCrcOfALargeBufferIsZlibsOfTheWhole) {
  // 16777215, 16777216 and 42991619 bytes: one byte below 16 MiB, exactly 16 MiB, and a longer
  // buffer that is no multiple of it.
  for (const std::size_t length : {(std::size_t{16} << 20) - 1, std::size_t{16} << 20, (std::size_t{41} << 20) + 3}) {
    Bytes bytes(length);
    // The byte is bits 11 to 18 of the product, for example 0 for i = 0 and 239 for i = 1.
    // Neighbouring bytes differ, and every run checks the same data.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    // crc32_z takes a size_t length, so the reference value comes from a single call over the
    // whole buffer.
    const auto whole = static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
    EXPECT_EQ(storedZipCrc32(bytes), whole) << length;
    // A CRC continued over a split must equal the CRC in one go. Five bytes go first, so the
    // second call starts off any round address, and for the first two lengths it covers less than
    // 16 MiB.
    const std::uint32_t head = storedZipCrc32(ByteView(bytes.data(), 5));
    EXPECT_EQ(storedZipCrc32(ByteView(bytes.data() + 5, length - 5), head), whole) << length;
  }
}

TEST(StoredZipWriter, WritesEveryHeaderFieldAtItsOffset) {
  TempFile file;
  StoredZipOutput out(file.fd(), file.path());
  StoredZipWriter zip(kTime);
  zip.add(0, "a.txt", bytesOf("hi"), out);
  zip.add(0, "dir/b.txt", bytesOf("xyz"), out);
  const StoredZipSummary summary = zip.finish(out);
  const std::vector<std::uint8_t> bytes = file.bytes();
  // An assertion rather than an expectation: the fixed offsets below, above all those given to
  // textAt, only make sense in a file of exactly this size.
  ASSERT_EQ(bytes.size(), 207u);

  struct Field {
    const char* what;
    std::size_t offset;
    int width;
    std::uint32_t value;
  };
  // The rows of each header follow one another without a gap, and the names and data between them
  // are compared as text further down. Together they account for all 207 bytes, so a shifted or
  // additional field cannot go unnoticed.
  const std::vector<Field> fields = {
      // Local header of "a.txt" at 0.
      {"local 1 signature", 0, 4, 0x04034B50},
      {"local 1 version needed", 4, 2, 20},
      {"local 1 flags", 6, 2, 0x0800},
      {"local 1 method", 8, 2, 0},
      {"local 1 time", 10, 2, 0x6DFD},
      {"local 1 date", 12, 2, 0x5865},
      {"local 1 crc", 14, 4, 0xD8932AAC},
      {"local 1 compressed", 18, 4, 2},
      {"local 1 uncompressed", 22, 4, 2},
      {"local 1 name length", 26, 2, 5},
      {"local 1 extra length", 28, 2, 0},
      // Local header of "dir/b.txt" at 37.
      {"local 2 signature", 37, 4, 0x04034B50},
      {"local 2 version needed", 41, 2, 20},
      {"local 2 flags", 43, 2, 0x0800},
      {"local 2 method", 45, 2, 0},
      {"local 2 time", 47, 2, 0x6DFD},
      {"local 2 date", 49, 2, 0x5865},
      {"local 2 crc", 51, 4, 0xEB8EBA67},
      {"local 2 compressed", 55, 4, 3},
      {"local 2 uncompressed", 59, 4, 3},
      {"local 2 name length", 63, 2, 9},
      {"local 2 extra length", 65, 2, 0},
      // Central header of "a.txt" at 79.
      {"central 1 signature", 79, 4, 0x02014B50},
      {"central 1 version made by", 83, 2, 20},
      {"central 1 version needed", 85, 2, 20},
      {"central 1 flags", 87, 2, 0x0800},
      {"central 1 method", 89, 2, 0},
      {"central 1 time", 91, 2, 0x6DFD},
      {"central 1 date", 93, 2, 0x5865},
      {"central 1 crc", 95, 4, 0xD8932AAC},
      {"central 1 compressed", 99, 4, 2},
      {"central 1 uncompressed", 103, 4, 2},
      {"central 1 name length", 107, 2, 5},
      {"central 1 extra length", 109, 2, 0},
      {"central 1 comment length", 111, 2, 0},
      {"central 1 disk start", 113, 2, 0},
      {"central 1 internal attributes", 115, 2, 0},
      {"central 1 external attributes", 117, 4, 0},
      {"central 1 local offset", 121, 4, 0},
      // Central header of "dir/b.txt" at 130.
      {"central 2 signature", 130, 4, 0x02014B50},
      {"central 2 version made by", 134, 2, 20},
      {"central 2 version needed", 136, 2, 20},
      {"central 2 flags", 138, 2, 0x0800},
      {"central 2 method", 140, 2, 0},
      {"central 2 time", 142, 2, 0x6DFD},
      {"central 2 date", 144, 2, 0x5865},
      {"central 2 crc", 146, 4, 0xEB8EBA67},
      {"central 2 compressed", 150, 4, 3},
      {"central 2 uncompressed", 154, 4, 3},
      {"central 2 name length", 158, 2, 9},
      {"central 2 extra length", 160, 2, 0},
      {"central 2 comment length", 162, 2, 0},
      {"central 2 disk start", 164, 2, 0},
      {"central 2 internal attributes", 166, 2, 0},
      {"central 2 external attributes", 168, 4, 0},
      {"central 2 local offset", 172, 4, 37},
      // End record at 185.
      {"end signature", 185, 4, 0x06054B50},
      {"end this disk", 189, 2, 0},
      {"end directory disk", 191, 2, 0},
      {"end entries on disk", 193, 2, 2},
      {"end entries", 195, 2, 2},
      {"end directory size", 197, 4, 106},
      {"end directory offset", 201, 4, 79},
      {"end comment length", 205, 2, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(field(bytes, f.offset, f.width), f.value) << f.what;
  // With an extra length of 0 the data starts right behind the name, so 5 name bytes and 2 data
  // bytes are read as one string.
  EXPECT_EQ(textAt(bytes, 30, 7), "a.txthi");
  EXPECT_EQ(textAt(bytes, 67, 12), "dir/b.txtxyz");
  EXPECT_EQ(textAt(bytes, 125, 5), "a.txt");
  EXPECT_EQ(textAt(bytes, 176, 9), "dir/b.txt");

  // The directory starts at 37 + 42 = 79 and takes 51 + 55 = 106 bytes; the end record's 22 bytes
  // bring the total to 207.
  const StoredZipSummary expected{{{"a.txt", 0xD8932AAC, 2, 0}, {"dir/b.txt", 0xEB8EBA67, 3, 37}}, 79, 106, 207};
  EXPECT_EQ(summary, expected);
}

// Parts lie one behind the other in part order, whatever order they were
// written in; the central directory gives the later part's entries their
// offsets behind the part in front.
TEST(StoredZipWriter, PlacesALaterPartBehindThePartInFront) {
  TempFile file;
  TempFile spoolFile;
  StoredZipWriter zip(kTime, 2);
  StoredZipOutput spool(spoolFile.fd(), spoolFile.path());
  // Part 1 is written first, from position 0 of its spool. Its place in the final archive depends
  // on the size of part 0, which is still unknown here.
  zip.add(1, "later.txt", bytesOf("xyz"), spool);
  // Declared without a size, so it counts as empty against the limits until write() learns its two
  // bytes.
  const std::size_t first = zip.declare(0, "first.txt");
  StoredZipOutput out(file.fd(), file.path());
  zip.write(first, bytesOf("hi"), out);
  EXPECT_EQ(zip.partSize(0), 30u + 9 + 2);
  EXPECT_EQ(zip.partSize(1), 30u + 9 + 3);
  const std::vector<std::uint8_t> later = spoolFile.bytes();
  // Copying through out.write also moves the position on, which finish() compares with the sum of
  // the part sizes. A copy made by other means would need advance() for the same effect.
  out.write(later);
  const StoredZipSummary summary = zip.finish(out);
  // Part 0 takes 30 + 9 + 2 = 41 bytes, so the entry at 0 in the spool ends up at 41. The
  // directory starts at 41 + 42 = 83, takes 2 * (46 + 9) = 110 bytes, and with the end record the
  // file has 215.
  const StoredZipSummary expected{{{"first.txt", 0xD8932AAC, 2, 0}, {"later.txt", 0xEB8EBA67, 3, 41}}, 83, 110, 215};
  EXPECT_EQ(summary, expected);
  EXPECT_NO_THROW(verifyStoredZipFile(file.fd(), summary, file.path()));
}

TEST(StoredZipWriter, RefusesToFinishWithAPartMissingOrAnEntryUnwritten) {
  TempFile file;
  TempFile spoolFile;
  StoredZipWriter zip(kTime, 2);
  StoredZipOutput spool(spoolFile.fd(), spoolFile.path());
  zip.add(1, "later.txt", bytesOf("xyz"), spool);
  // This output stays at position 0 throughout, while part 1 alone has 42 written bytes, so the
  // sizes cannot agree.
  StoredZipOutput out(file.fd(), file.path());
  // The later part was never copied behind the (empty) first one.
  EXPECT_EQ(errorText([&] { zip.finish(out); }), "Bad state: ZIP local-file size mismatch.");
  // Still allowed, because the refused finish() did not close the archive.
  zip.declare(0, "first.txt");
  // The output position is still wrong as well, so this also fixes the order of the checks: an
  // unwritten entry is reported before a size mismatch.
  EXPECT_EQ(errorText([&] { zip.finish(out); }), "Bad state: ZIP entry was not written.");
}

TEST(StoredZipWriter, DosDateAndTimeOfTheExportTime) {
  struct Case {
    const char* what;
    UtcInstant time;
    std::uint16_t dosTime;
    std::uint16_t dosDate;
  };
  // Worked values: 49021 = 23 * 2048 + 59 * 32 + 29, where both second 58 and second 59 halve to
  // 29. Date 415 = 0 * 512 + 12 * 32 + 31 is 31 December 1980, and 33 = 1 * 32 + 1 is 1 January
  // 1980.
  const std::vector<Case> cases = {
      // 2024-03-05 13:47:59: 13 * 2048 + 47 * 32 + 29, 44 * 512 + 3 * 32 + 5.
      {"2024", kTime, 28157, 22629},
      // 1979-12-31 23:59:59 is written in 1980 with its own month and day.
      {"before 1980", UtcInstant::fromSeconds(315532799), 49021, 415},
      // 1970-01-01 00:00:01.999: seconds halved and rounded down.
      {"epoch", UtcInstant::fromMilliseconds(1999), 0, 33},
      // 1969-12-31 23:59:58.5 (before the epoch): the second is 58.
      {"before the epoch", UtcInstant::fromMilliseconds(-1500), 49021, 415},
      // 1980-01-01 00:00:00.
      {"1980", UtcInstant::fromSeconds(315532800), 0, 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosDateTimeOf(c.time), (DosDateTime{c.dosTime, c.dosDate})) << c.what;
  }
}

TEST(StoredZipWriter, Accepts65535EntriesAndRefusesThe65536thBeforeWritingIt) {
  TempFile file;
  StoredZipOutput out(file.fd(), file.path());
  StoredZipWriter zip(kTime);
  // The names differ by their number, so the duplicate check stays out of the way, and empty
  // contents keep the file small.
  for (int i = 0; i < 65535; ++i) zip.add(0, "e" + std::to_string(i), {}, out);
  const std::uint64_t written = out.position();
  EXPECT_EQ(errorText([&] { zip.add(0, "one-more", {}, out); }),
            "Invalid argument(s) (entries): Too many ZIP entries.");
  // Position and file size are both compared: the refused entry must neither move the output on
  // nor leave part of a header behind.
  EXPECT_EQ(out.position(), written);
  EXPECT_EQ(file.size(), written);
  // The refusal leaves the writer usable, so the full archive can still be finished.
  const StoredZipSummary summary = zip.finish(out);
  EXPECT_EQ(summary.entries.size(), 65535u);
  const std::vector<std::uint8_t> bytes = file.bytes();
  // Without an archive comment the end record is the last 22 bytes. Its two entry counts sit at 8
  // and 10 and are 16 bits wide, so 65535 is the highest number they can hold.
  EXPECT_EQ(field(bytes, bytes.size() - 22 + 8, 2), 0xFFFFu);
  EXPECT_EQ(field(bytes, bytes.size() - 22 + 10, 2), 0xFFFFu);
}

// One entry "a" of n bytes makes an archive of 30 + 1 + n + 46 + 1 + 22 =
// 100 + n bytes.
TEST(StoredZipWriter, RefusesWhatPassesTheSizeLimitsBeforeWritingIt) {
  struct Case {
    const char* what;
    StoredZipLimits limits;
    std::string path;
    std::size_t size;
    bool declareSize;
    std::string error;  // empty: accepted
  };
  const std::string tooLarge = "Invalid argument(s) (entries): ZIP entry is too large.";
  const std::string zipTooLarge = "Invalid argument(s) (entries): ZIP is too large.";
  // Each limit is tried at its exact value and one above it. The limits not named in a row keep
  // their defaults, so only the one under test can refuse. For the archive, 105 leaves room for 5
  // content bytes under the one-byte name.
  const std::vector<Case> cases = {
      {"name at the limit", {.maxNameBytes = 8}, "12345678", 0, true, ""},
      {"name over the limit", {.maxNameBytes = 8}, "123456789", 0, true, tooLarge},
      {"content at the limit", {.maxEntryBytes = 10}, "a", 10, true, ""},
      {"content over the limit", {.maxEntryBytes = 10}, "a", 11, true, tooLarge},
      {"content over the limit, size known when written", {.maxEntryBytes = 10}, "a", 11, false, tooLarge},
      {"archive at the limit", {.maxArchiveBytes = 105}, "a", 5, true, ""},
      {"archive over the limit", {.maxArchiveBytes = 105}, "a", 6, true, zipTooLarge},
      {"archive over the limit, size known when written", {.maxArchiveBytes = 105}, "a", 6, false, zipTooLarge},
  };
  for (const Case& c : cases) {
    TempFile file;
    StoredZipOutput out(file.fd(), file.path());
    StoredZipWriter zip(kTime, 1, c.limits);
    const Bytes content(c.size, 'x');
    const std::string error = errorText([&] {
      // A size given here is checked at declaration; with nullopt the same check has to happen in
      // write(), before any byte goes out. Either way the error text must be the same.
      const std::size_t id =
          c.declareSize ? zip.declare(0, c.path, content.size()) : zip.declare(0, c.path, std::nullopt);
      zip.write(id, content, out);
      zip.finish(out);
    });
    if (c.error.empty()) {
      EXPECT_EQ(error, "no error") << c.what;
      // The name is stored twice, in the local and in the central header, and the 100 already
      // includes two bytes for a one-byte name. With the 8-byte name and no content: 100 + 16 - 2
      // + 0 = 114.
      EXPECT_EQ(file.size(), 100 + c.path.size() * 2 - 2 + c.size) << c.what;
    } else {
      EXPECT_EQ(error, c.error) << c.what;
      // Not even a local header may be left behind, including when the size only became known in
      // write().
      EXPECT_EQ(file.size(), 0u) << c.what;
    }
  }
}

TEST(StoredZipWriter, CountsTheWholeArchiveAgainstTheLimitAsEntriesCome) {
  // Two entries of 10 bytes: 2 * (30 + 1 + 10) + 2 * (46 + 1) + 22 = 198.
  TempFile file;
  StoredZipOutput out(file.fd(), file.path());
  // One byte less than the two entries need. The first alone makes 41 + 47 + 22 = 110 bytes and
  // passes.
  StoredZipWriter zip(kTime, 1, {.maxArchiveBytes = 197});
  zip.add(0, "a", Bytes(10, 'x'), out);
  const std::uint64_t written = out.position();
  EXPECT_EQ(errorText([&] { zip.add(0, "b", Bytes(10, 'x'), out); }),
            "Invalid argument(s) (entries): ZIP is too large.");
  EXPECT_EQ(file.size(), written);
  // A smaller one still fits.
  EXPECT_NO_THROW(zip.add(0, "b", Bytes(9, 'x'), out));
}

TEST(StoredZipWriter, NormalisesPaths) {
  // A ".." is dropped like any other dead segment and does not remove the folder in front of it:
  // "a/../b.txt" becomes "a/b.txt", not "b.txt". Letter case and non-ASCII characters are kept;
  // lower case is used only to compare names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b.txt", "a/b.txt"},    {"a\\b.txt", "a/b.txt"},
      {"/a//b.txt/", "a/b.txt"}, {"./a/./b.txt", "a/b.txt"},
      {"a/../b.txt", "a/b.txt"}, {"..", ""},
      {"./..\\.", ""},           {"", ""},
      {"Ä/ß.TXT", "Ä/ß.TXT"},
  };
  for (const auto& [path, normalised] : cases) EXPECT_EQ(normalizeStoredZipPath(path), normalised) << path;
}

TEST(StoredZipWriter, RefusesEmptyAndDuplicatePaths) {
  struct Case {
    std::string first;
    std::string second;
    std::string error;
  };
  const std::string duplicate = "FormatException: Duplicate normalized ZIP path.";
  const std::string empty = "Invalid argument(s) (path): ZIP path must not be empty.";
  const std::vector<Case> cases = {
      {"a/b.txt", "A/B.TXT", duplicate},
      {"a/b.txt", "a//b.txt", duplicate},
      {"a/b.txt", "./a/./b.txt", duplicate},
      {"a/b.txt", "a\\b.txt", duplicate},
      {"a/b.txt", "a/b.txt/", duplicate},
      {"a/b.txt", ".", empty},
      {"a/b.txt", "./..", empty},
      {"a/b.txt", "", empty},
      {"a/b.txt", "a/c.txt", "no error"},
  };
  // A new writer for each case, so names declared in one cannot cause a duplicate in the next.
  for (const Case& c : cases) {
    StoredZipWriter zip(kTime, 2);
    zip.declare(0, c.first);
    // Across parts as within one.
    EXPECT_EQ(errorText([&] { zip.declare(1, c.second); }), c.error) << c.second;
  }
  // The refused path is the value of the argument error (never in its text).
  StoredZipWriter zip(kTime);
  // errorText keeps only the message, so the exception is caught by hand to reach value(). It
  // holds the path as the caller gave it, not the empty normalised one.
  try {
    zip.declare(0, "./..");
    FAIL() << "no error";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.value(), std::optional<std::string>("./.."));
  }
}

TEST(StoredZipWriter, DeclaresAGroupOfEntriesWhollyOrNotAtAll) {
  StoredZipWriter zip(kTime, 1, {.maxEntries = 3});
  // "A" collides with "a" of the same group, so the check has to see the plans in front of it,
  // although none of them has been accepted yet.
  const std::vector<StoredZipWriter::Plan> duplicate = {{"a", 1}, {"b", 1}, {"A", 1}};
  EXPECT_EQ(errorText([&] { zip.declare(0, duplicate); }), "FormatException: Duplicate normalized ZIP path.");
  EXPECT_EQ(zip.entryCount(), 0u);
  const std::vector<StoredZipWriter::Plan> tooMany = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}};
  EXPECT_EQ(errorText([&] { zip.declare(0, tooMany); }), "Invalid argument(s) (entries): Too many ZIP entries.");
  EXPECT_EQ(zip.entryCount(), 0u);
  const std::vector<StoredZipWriter::Plan> three = {{"a", 1}, {"b", 1}, {"c", 1}};
  // "a" and "b" were part of both refused groups. That they pass now, with ids starting at 0,
  // shows that no name or id was left over from those attempts.
  EXPECT_EQ(zip.declare(0, three), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(StoredZipWriter, WritesTheEntriesOfAPartInTheirOrderAndWithTheirDeclaredSize) {
  TempFile file;
  StoredZipOutput out(file.fd(), file.path());
  StoredZipWriter zip(kTime);
  const std::size_t a = zip.declare(0, "a", 2);
  const std::size_t b = zip.declare(0, "b", 2);
  // Entry b comes second in its part. Writing it first would put it where a belongs, so the call
  // is refused before anything is written.
  EXPECT_EQ(errorText([&] { zip.write(b, bytesOf("hi"), out); }),
            "Bad state: ZIP entries must be written in their order.");
  EXPECT_EQ(errorText([&] { zip.write(a, bytesOf("hey"), out); }), "Bad state: ZIP entry size mismatch.");
  EXPECT_EQ(file.size(), 0u);
  // Both refusals came before the first byte, so unlike a failed write they leave the archive open
  // and the entries can still be written properly.
  zip.write(a, bytesOf("hi"), out);
  zip.write(b, bytesOf("ho"), out);
  zip.finish(out);
  EXPECT_EQ(errorText([&] { zip.declare(0, "c"); }), "Bad state: ZIP archive is already finished.");
}

TEST(StoredZipWriter, AFailedWriteIsAFileSystemErrorAndEndsTheArchive) {
  TempFile file;
  // A second descriptor on the same file, opened for reading only, makes pwrite fail with EBADF
  // whatever the file's permissions are.
  const int readOnly = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  StoredZipOutput out(readOnly, file.path());
  StoredZipWriter zip(kTime);
  EXPECT_EQ(errorText([&] { zip.add(0, "a", bytesOf("hi"), out); }),
            "FileSystemException: Could not write the export file (Bad file descriptor), path = '" + file.path() + "'");
  // After a failed write the writer refuses further entries, even under a new name and without
  // trying the output again. This is a state error, not a second file error.
  EXPECT_EQ(errorText([&] { zip.add(0, "b", bytesOf("hi"), out); }), "Bad state: ZIP archive failed to write.");
  ::close(readOnly);
}

TEST(StoredZipWriter, TheReadBackRefusesAnyChangedOrMissingByte) {
  const auto write = [](TempFile& file) {
    StoredZipOutput out(file.fd(), file.path());
    StoredZipWriter zip(kTime);
    zip.add(0, "a.txt", bytesOf("hi"), out);
    zip.add(0, "dir/b.txt", bytesOf("xyz"), out);
    return zip.finish(out);
  };
  // "/chosen.zip" is used for the message only: the check reads through the descriptor, while the
  // error names the path passed in.
  const std::string mismatch = "FileSystemException: Saved export does not match the export, path = '/chosen.zip'";
  struct Case {
    const char* what;
    std::function<void(TempFile&)> damage;
  };
  // The offsets belong to the 207-byte archive: 36 is the "i" of "hi", 125 the first name byte in
  // the directory, 195 the entry count, 79 the start of the directory, and 207 the first position
  // behind the end. StoredZipSummary holds no date, so the damaged date cannot be found by
  // comparing with the summary alone.
  const std::vector<Case> cases = {
      {"a data byte flipped", [](TempFile& f) { f.overwrite(36, 'i' ^ 1); }},
      {"a name byte in the central directory", [](TempFile& f) { f.overwrite(125, 'b'); }},
      {"the local header's date", [](TempFile& f) { f.overwrite(12, 0); }},
      {"the end record's count", [](TempFile& f) { f.overwrite(195, 3); }},
      {"the last byte cut off", [](TempFile& f) { ASSERT_EQ(::ftruncate(f.fd(), 206), 0); }},
      {"cut to the local part", [](TempFile& f) { ASSERT_EQ(::ftruncate(f.fd(), 79), 0); }},
      {"a byte appended", [](TempFile& f) { f.overwrite(207, 0); }},
  };
  for (const Case& c : cases) {
    TempFile file;
    const StoredZipSummary summary = write(file);
    // The untouched archive must pass first; otherwise the refusal below could have a cause other
    // than the damage.
    EXPECT_NO_THROW(verifyStoredZipFile(file.fd(), summary, "/chosen.zip")) << c.what;
    c.damage(file);
    EXPECT_EQ(errorText([&] { verifyStoredZipFile(file.fd(), summary, "/chosen.zip"); }), mismatch) << c.what;
  }
  // A summary that is not the file's is refused too.
  TempFile file;
  StoredZipSummary summary = write(file);
  // Here the file is intact and one bit of the expected CRC is changed, so the check must compare
  // with the summary and not merely find the archive consistent in itself.
  summary.entries[1].crc32 ^= 1;
  EXPECT_EQ(errorText([&] { verifyStoredZipFile(file.fd(), summary, "/chosen.zip"); }), mismatch);
}

// An archive of hundreds of megabytes is read back on several threads: a
// byte changed in any entry, first or last, is still found.
TEST(StoredZipWriter, TheReadBackOfALargeArchiveFindsAChangeInAnyEntry) {
  constexpr std::size_t kEntries = 6;
  // 28 MiB for each of the six entries, 168 MiB in all. The contents are identical, so the entries
  // differ only in name and position.
  const Bytes content(std::size_t{28} << 20, 0x5a);
  struct Written {
    StoredZipSummary summary;
    std::vector<std::uint64_t> contentOffsets;
  };
  const auto write = [&](TempFile& file) {
    StoredZipOutput out(file.fd(), file.path());
    StoredZipWriter zip(kTime);
    Written written;
    for (std::size_t i = 0; i < kEntries; ++i) {
      const std::string name = "asset-" + std::to_string(i) + ".bin";
      // Must be taken before add() moves the position on. For the first entry it is 0 + 30 + 11 =
      // 41; the second header starts at 41 + 29360128 = 29360169, so its content starts at
      // 29360210.
      written.contentOffsets.push_back(out.position() + kStoredZipLocalHeaderSize + name.size());
      zip.add(0, name, content, out);
    }
    written.summary = zip.finish(out);
    return written;
  };
  const std::string mismatch = "FileSystemException: Saved export does not match the export, path = '/chosen.zip'";
  // Entries 0, 3 and 5: the first, one in the middle and the last.
  for (const std::size_t damaged : {std::size_t{0}, kEntries / 2, kEntries - 1}) {
    SCOPED_TRACE(damaged);
    // Made anew in each round, so a single byte is damaged at a time and the previous archive is
    // removed before the next one is written.
    TempFile file;
    const Written written = write(file);
    EXPECT_NO_THROW(verifyStoredZipFile(file.fd(), written.summary, "/chosen.zip"));
    // The entry's very last data byte is changed, so a read that stopped short of the end of an
    // entry would miss it.
    file.overwrite(written.contentOffsets[damaged] + content.size() - 1, 0x5b);
    EXPECT_EQ(errorText([&] { verifyStoredZipFile(file.fd(), written.summary, "/chosen.zip"); }), mismatch);
  }
}

}  // namespace
}  // namespace zelvane
