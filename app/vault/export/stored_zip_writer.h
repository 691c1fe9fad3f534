// A stored (uncompressed) ZIP container written straight into files, entry by
// entry, without holding the archive in memory. Classic ZIP only (no ZIP64,
// no data descriptors, extra fields or comments); names are UTF-8 (flag bit
// 11); every entry carries one DOS time and date.
//
// The archive may be written in parts that end up one behind the other: each
// entry belongs to a part, a part's entries lie in the order they were
// declared, and a part may be written into a file of its own (a spool) that
// the caller later copies behind the parts in front of it. The central
// directory lists the parts' entries in part order with their final offsets.
//
// Checks, as each entry is declared (a refused declaration changes nothing):
// - more entries than the limit: ArgumentError("entries", "Too many ZIP
//   entries.");
// - the path normalised ("\" to "/", empty, "." and ".." segments dropped);
//   an empty result: ArgumentError("path", "ZIP path must not be empty.",
//   path); one equal in lower case to an earlier entry's (of any part):
//   FormatException("Duplicate normalized ZIP path.");
// - a name or content above the limits: ArgumentError("entries", "ZIP entry
//   is too large.", path);
// - the archive known so far (local parts, central directory and end record)
//   above the limit: ArgumentError("entries", "ZIP is too large.").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// What the read-back of a finished archive must find: every entry's name,
// CRC-32, size and local-header offset, the central directory's offset and
// size, and the archive's total size.
struct StoredZipEntrySummary {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;
  std::uint32_t localHeaderOffset = 0;
  bool operator==(const StoredZipEntrySummary&) const = default;
};
struct StoredZipSummary {
  std::vector<StoredZipEntrySummary> entries;
  std::uint32_t centralDirectoryOffset = 0;
  std::uint32_t centralDirectorySize = 0;
  std::uint64_t totalSize = 0;
  bool operator==(const StoredZipSummary&) const = default;
};

// The classic ZIP limits. Tests lower them to reach the refusals without
// writing gigabytes.
struct StoredZipLimits {
  std::size_t maxEntries = 65535;
  std::uint64_t maxNameBytes = 65535;
  std::uint64_t maxEntryBytes = 0xFFFFFFFFu;
  std::uint64_t maxArchiveBytes = 0xFFFFFFFFu;
};

inline constexpr std::size_t kStoredZipLocalHeaderSize = 30;
inline constexpr std::size_t kStoredZipCentralHeaderSize = 46;
inline constexpr std::size_t kStoredZipEndRecordSize = 22;

// The path as the archive names it: "\" read as "/", the empty, "." and ".."
// segments dropped. Empty when nothing is left.
std::string normalizeStoredZipPath(std::string_view path);

// DOS time and date of an instant (UTC): date = (year - 1980) * 512 + month *
// 32 + day, a year before 1980 written as 1980; time = hour * 2048 + minute *
// 32 + second / 2.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  bool operator==(const DosDateTime&) const = default;
};
DosDateTime dosDateTimeOf(UtcInstant instant);

// The CRC-32 of ZIP (zlib's crc32), continued from `crc` (0 to start).
std::uint32_t storedZipCrc32(ByteView data, std::uint32_t crc = 0);

// A file written from a position on: every write lands at the current
// position (pwrite; short writes and EINTR continued) and moves it on. The
// descriptor is not owned. Failures: FileSystemException("Could not write the
// export file", path).
class StoredZipOutput {
 public:
  // `path` names the file in failures only.
  StoredZipOutput(int fd, std::string path, std::uint64_t position = 0);
  void write(ByteView bytes);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::uint64_t position() const { return position_; }
  // Moves the position on after bytes were put there by other means (a
  // copy between files).
  void advance(std::uint64_t count) { position_ += count; }

 private:
  int fd_;
  std::string path_;
  std::uint64_t position_;
};

class StoredZipWriter {
 public:
  // Entries of `partCount` parts (at least 1), all dated `modified`.
  explicit StoredZipWriter(UtcInstant modified, std::size_t partCount = 1, StoredZipLimits limits = {});

  // One entry to declare: its path and, when already known, its content size
  // (else it counts as empty until written).
  struct Plan {
    std::string_view path;
    std::optional<std::uint64_t> size;
  };

  // Declares the next entries of `part`, all or none (the checks above run
  // for each in turn against the archive with the earlier ones included).
  // Returns the entries' ids, in order.
  std::vector<std::size_t> declare(std::size_t part, std::span<const Plan> plans);
  std::size_t declare(std::size_t part, std::string_view path, std::optional<std::uint64_t> size = std::nullopt);

  // Writes a declared entry (local header, name, data) at `out`'s position;
  // the entries of a part are written in their declared order into one
  // output, from the position where the part starts in it. The content must
  // have the declared size, when one was given (else StateError "ZIP entry
  // size mismatch."); an undeclared size is checked here as at declaration.
  // The data may come in pieces (one entry's content without a copy).
  void write(std::size_t entry, std::span<const ByteView> pieces, StoredZipOutput& out);
  void write(std::size_t entry, ByteView data, StoredZipOutput& out);
  // Declares and writes one entry.
  void add(std::size_t part, std::string_view path, ByteView data, StoredZipOutput& out);

  // The bytes the part's written entries take.
  std::uint64_t partSize(std::size_t part) const;
  std::size_t entryCount() const { return entries_.size(); }
  // The normalised name of a declared entry.
  const std::string& entryName(std::size_t entry) const;

  // Writes the central directory and the end record at `out`'s position,
  // which must be the end of the parts laid one behind the other (else
  // StateError "ZIP local-file size mismatch."); every declared entry must
  // be written (StateError "ZIP entry was not written."). Once only.
  StoredZipSummary finish(StoredZipOutput& out);

 private:
  struct Entry {
    std::string name;
    std::size_t part = 0;
    std::optional<std::uint64_t> declaredSize;
    bool written = false;
    std::uint32_t crc32 = 0;
    std::uint32_t size = 0;
    std::uint64_t offsetInPart = 0;
  };
  void requireOpen() const;
  // The archive of these local and central sizes (and the end record)
  // against the limit.
  void checkArchiveSize(std::uint64_t localBytes, std::uint64_t centralBytes) const;

  DosDateTime dos_;
  StoredZipLimits limits_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> partSizes_;
  // Per part: its entries in declared order, how many are written, and where
  // its first entry went in its output.
  std::vector<std::vector<std::size_t>> partEntries_;
  std::vector<std::size_t> partWrittenCounts_;
  std::vector<std::uint64_t> partOutputStarts_;
  // The sizes the declared entries take when written (unknown contents as
  // empty), for the limits.
  std::uint64_t localBytes_ = 0;
  std::uint64_t centralBytes_ = 0;
  std::unordered_set<std::string> lowerCaseNames_;
  bool finished_ = false;
  bool failed_ = false;
};

// Reads the archive in `fd` back (from offset 0, in bounded chunks) and
// checks it against `summary`: the file's size; each entry's local header
// (signature, versions, flags, method, sizes, CRC-32, name, no extra field),
// its offset right behind the entry in front, the CRC-32 of its data as read;
// the central directory at its offset (each header as the local one says,
// with its offset) and the end record. False on any difference or a failed
// read.
bool storedZipFileMatches(int fd, const StoredZipSummary& summary);

}  // namespace zelvane
