/*
 * Writes an uncompressed ZIP archive in parts and checks a finished file against its summary.
 * Entries are first declared, which reserves their names and counts them against the limits, then
 * written in declared order within their part; finish puts the central directory behind them.
 * Offsets stay relative to the part until finish, when the part sizes are known. An output error
 * leaves the writer failed, and it then refuses to declare, write or finish. The check needs only
 * a descriptor and the summary, not the writer.
 */
#include "app/vault/export/stored_zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/file_system_exception.h"
#include "app/core/parallel_ranges.h"

namespace zelvane {
namespace {

// put32 writes the low byte first, so this value lands in the file as 50 4B 03 04.
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kStored = 0;
// The central directory is written, and every file read back, in pieces of
// at most this size.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// ZIP fields are little-endian; building them by shifts gives the same bytes on every host.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void putName(Bytes& out, std::string_view name) { out.insert(out.end(), name.begin(), name.end()); }

std::uint16_t read16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (static_cast<unsigned>(at[1]) << 8));
}

std::uint32_t read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Only A to Z are folded, without a locale, so names that differ in the case of a non-ASCII letter
// count as different.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The CRC and sizes stand before the contents, so the caller must know them before the first
// content byte goes out. The size is put twice because stored data is as long compressed as
// uncompressed.
Bytes localHeader(const DosDateTime& dos, std::uint32_t crc, std::uint32_t size, std::string_view name) {
  Bytes header;
  header.reserve(kStoredZipLocalHeaderSize + name.size());
  put32(header, kLocalSignature);
  put16(header, kVersion);
  put16(header, kUtf8Flag);
  put16(header, kStored);
  put16(header, dos.time);
  put16(header, dos.date);
  put32(header, crc);
  put32(header, size);
  put32(header, size);
  put16(header, static_cast<std::uint16_t>(name.size()));
  // No extra field, so the contents start right after the name.
  put16(header, 0);
  putName(header, name);
  return header;
}

// Appends to the buffer instead of returning one, so that finish can gather many headers into a
// single write. `offset` is that of the entry's local header, counted from the start of the file.
void appendCentralHeader(Bytes& out, const DosDateTime& dos, std::uint32_t crc, std::uint32_t size,
                         std::uint32_t offset, std::string_view name) {
  put32(out, kCentralSignature);
  put16(out, kVersion);
  put16(out, kVersion);
  put16(out, kUtf8Flag);
  put16(out, kStored);
  put16(out, dos.time);
  put16(out, dos.date);
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, 0);  // extra field
  put16(out, 0);  // comment
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, offset);
  putName(out, name);
}

// Fills `out` from `offset`; false on a failed or short read.
bool readExactly(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset and leaves the descriptor's position alone, which lets several
    // threads read through one descriptor.
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the range reaches past the end of the file, so it fails like an error.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// Both kinds of slash separate segments, and empty, "." and ".." segments are dropped, not
// resolved: "/a/../b\c" becomes "a/b/c". A path without any other segment gives an empty name,
// which declare refuses.
std::string normalizeStoredZipPath(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != "." && segment != "..") {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  return out;
}

// The date packs years since 1980, month and day; the time packs hours, minutes and steps of two
// seconds. 2024-03-15 13:45:31 gives 44 * 512 + 3 * 32 + 15 = 22639 and 13 * 2048 + 45 * 32 + 15 =
// 28079.
DosDateTime dosDateTimeOf(UtcInstant instant) {
  using namespace std::chrono;
  const std::int64_t seconds = instant.secondsSinceEpoch();
  // Rounds down before 1970 too: -1 second gives day -1 and second 86399, where plain division
  // would give day 0 and a negative second.
  const std::int64_t dayCount = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t secondOfDay = seconds - dayCount * 86400;
  const year_month_day date{sys_days{days{dayCount}}};
  // The format has no year before 1980, so earlier years are raised to it; month and day stay as
  // they are.
  const int year = std::max(static_cast<int>(date.year()), 1980);
  DosDateTime dos;
  dos.date =
      static_cast<std::uint16_t>((year - 1980) * 512 + static_cast<int>(static_cast<unsigned>(date.month())) * 32 +
                                 static_cast<int>(static_cast<unsigned>(date.day())));
  dos.time =
      static_cast<std::uint16_t>((secondOfDay / 3600) * 2048 + (secondOfDay / 60 % 60) * 32 + (secondOfDay % 60) / 2);
  return dos;
}

// `crc` is the value for the bytes that came before, so a caller can carry it over several pieces;
// the first piece starts with 0.
std::uint32_t storedZipCrc32(ByteView data, std::uint32_t crc) {
  // From 16 MiB on (an attachment of tens of megabytes) the CRC of each
  // range is made side by side and the ranges' CRCs combined in order.
  constexpr std::size_t kBytesPerRange = std::size_t{8} << 20;
  if (data.size() < 2 * kBytesPerRange) return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
  struct Range {
    std::size_t length = 0;
    uLong crc = 0;
  };
  // Each range fills only the slot of its own index, so the callbacks need no lock; slots left at
  // length 0 are skipped below.
  std::array<Range, kMaxParallelRanges> ranges{};
  forEachRange(data.size(), kBytesPerRange, 1, [&](std::size_t index, std::size_t begin, std::size_t end) {
    ranges[index] = Range{end - begin, ::crc32_z(0, data.data() + begin, end - begin)};
  });
  // Each range was computed from 0 on its own, so the incoming CRC is brought in here. Combining
  // depends on order, hence the loop in index order.
  uLong combined = crc;
  for (const Range& range : ranges) {
    if (range.length > 0) combined = ::crc32_combine(combined, range.crc, static_cast<z_off_t>(range.length));
  }
  return static_cast<std::uint32_t>(combined);
}

StoredZipOutput::StoredZipOutput(int fd, std::string path, std::uint64_t position)
    : fd_(fd), path_(std::move(path)), position_(position) {}

// Writes at its own position_, not the descriptor's, and loops over short writes. position_ moves
// with each accepted piece, so after an exception it still tells how far the output got.
void StoredZipOutput::write(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position_));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A return of 0 sets no errno, so it is reported as a full disk.
      const int error = put < 0 ? errno : ENOSPC;
      throw FileSystemException("Could not write the export file (" + std::string(std::strerror(error)) + ")", path_);
    }
    done += static_cast<std::size_t>(put);
    position_ += static_cast<std::uint64_t>(put);
  }
}

// One time stamp serves all entries. A part count of 0 is raised to 1, and the other per-part
// vectors take their length from partSizes_, which must therefore be declared before them in the
// class.
StoredZipWriter::StoredZipWriter(UtcInstant modified, std::size_t partCount, StoredZipLimits limits)
    : dos_(dosDateTimeOf(modified)),
      limits_(limits),
      partSizes_(std::max<std::size_t>(partCount, 1), 0),
      partEntries_(partSizes_.size()),
      partWrittenCounts_(partSizes_.size(), 0),
      partOutputStarts_(partSizes_.size(), 0) {}

// declare, write and finish pass here first, so neither a finished nor a failed archive can be
// changed again.
void StoredZipWriter::requireOpen() const {
  if (finished_) throw StateError("ZIP archive is already finished.");
  if (failed_) throw StateError("ZIP archive failed to write.");
}

void StoredZipWriter::checkArchiveSize(std::uint64_t localBytes, std::uint64_t centralBytes) const {
  // Each total is tested alone first, so that a huge one is caught before the sum could wrap
  // around and look small.
  if (localBytes > limits_.maxArchiveBytes || centralBytes > limits_.maxArchiveBytes ||
      localBytes + centralBytes + kStoredZipEndRecordSize > limits_.maxArchiveBytes) {
    throw ArgumentError("entries", "ZIP is too large.");
  }
}

// All or nothing: the plans are checked against copies of the totals, and names, entries and
// totals change only once every plan has passed. A refused plan thus leaves the writer as it was.
// The ids returned are indices into entries_, in the order of the plans.
std::vector<std::size_t> StoredZipWriter::declare(std::size_t part, std::span<const Plan> plans) {
  requireOpen();
  if (part >= partSizes_.size()) throw ArgumentError("part", "No such ZIP part.");
  if (entries_.size() + plans.size() > limits_.maxEntries) throw ArgumentError("entries", "Too many ZIP entries.");
  std::vector<Entry> added;
  std::vector<std::string> addedLowerCase;
  std::uint64_t localBytes = localBytes_;
  std::uint64_t centralBytes = centralBytes_;
  for (const Plan& plan : plans) {
    std::string name = normalizeStoredZipPath(plan.path);
    if (name.empty()) throw ArgumentError("path", "ZIP path must not be empty.", std::string(plan.path));
    std::string lower = lowerAscii(name);
    // Compared in lower case, since "A.txt" and "a.txt" would collide when unpacked on a file
    // system that ignores case.
    bool seen = lowerCaseNames_.contains(lower);
    // Names of this same batch are not in lowerCaseNames_ yet, so they are compared separately.
    for (const std::string& earlier : addedLowerCase) seen = seen || earlier == lower;
    if (seen) throw FormatException("Duplicate normalized ZIP path.");
    // An unknown size counts as 0 for now; write checks and adds the real one.
    const std::uint64_t size = plan.size.value_or(0);
    if (name.size() > limits_.maxNameBytes || size > limits_.maxEntryBytes) {
      throw ArgumentError("entries", "ZIP entry is too large.", std::string(plan.path));
    }
    // An entry "a.txt" of 100 bytes adds 30 + 5 + 100 = 135 local bytes and 46 + 5 = 51 central
    // ones.
    localBytes += kStoredZipLocalHeaderSize + name.size() + size;
    centralBytes += kStoredZipCentralHeaderSize + name.size();
    checkArchiveSize(localBytes, centralBytes);
    Entry entry;
    entry.name = std::move(name);
    entry.part = part;
    entry.declaredSize = plan.size;
    added.push_back(std::move(entry));
    addedLowerCase.push_back(std::move(lower));
  }
  std::vector<std::size_t> ids;
  for (std::size_t i = 0; i < added.size(); ++i) {
    ids.push_back(entries_.size());
    partEntries_[part].push_back(entries_.size());
    entries_.push_back(std::move(added[i]));
    lowerCaseNames_.insert(std::move(addedLowerCase[i]));
  }
  localBytes_ = localBytes;
  centralBytes_ = centralBytes;
  return ids;
}

std::size_t StoredZipWriter::declare(std::size_t part, std::string_view path, std::optional<std::uint64_t> size) {
  const Plan plan{path, size};
  return declare(part, std::span<const Plan>(&plan, 1)).front();
}

// Writes the pieces, in order, as the contents of one entry. They are read twice, for the CRC and
// for the output, so they must not change during the call. The checks come before any output, and
// a refusal by them leaves the writer usable.
void StoredZipWriter::write(std::size_t id, std::span<const ByteView> pieces, StoredZipOutput& out) {
  requireOpen();
  if (id >= entries_.size() || entries_[id].written) throw StateError("ZIP entry is not waiting to be written.");
  Entry& entry = entries_[id];
  const std::vector<std::size_t>& order = partEntries_[entry.part];
  const std::size_t written = partWrittenCounts_[entry.part];
  // Declaring fixes the order within a part only; entries of different parts may alternate if each
  // part has its own output.
  if (written >= order.size() || order[written] != id) throw StateError("ZIP entries must be written in their order.");
  // The first entry fixes where its part begins in the output, and each later one must start where
  // the part ends so far: with a start of 500 and 135 bytes written, at 635.
  if (written == 0) {
    partOutputStarts_[entry.part] = out.position();
  } else if (out.position() != partOutputStarts_[entry.part] + partSizes_[entry.part]) {
    throw StateError("ZIP local-file size mismatch.");
  }
  std::uint64_t size = 0;
  for (ByteView piece : pieces) size += piece.size();
  if (entry.declaredSize) {
    if (*entry.declaredSize != size) throw StateError("ZIP entry size mismatch.");
  } else {
    if (size > limits_.maxEntryBytes) throw ArgumentError("entries", "ZIP entry is too large.", entry.name);
    checkArchiveSize(localBytes_ + size, centralBytes_);
  }
  // The local header goes out first and holds the CRC, so all contents are read here before a byte
  // is written.
  std::uint32_t crc = 0;
  for (ByteView piece : pieces) crc = storedZipCrc32(piece, crc);
  const std::uint64_t offset = partSizes_[entry.part];
  // A failed write leaves a partial entry behind: the archive cannot go on.
  failed_ = true;
  out.write(localHeader(dos_, crc, static_cast<std::uint32_t>(size), entry.name));
  for (ByteView piece : pieces) out.write(piece);
  failed_ = false;
  // Reached only when header and contents are both out, so a throw leaves the entry unwritten and
  // the part's size unchanged.
  ++partWrittenCounts_[entry.part];
  if (!entry.declaredSize) localBytes_ += size;
  entry.written = true;
  entry.crc32 = crc;
  entry.size = static_cast<std::uint32_t>(size);
  entry.offsetInPart = offset;
  partSizes_[entry.part] = offset + kStoredZipLocalHeaderSize + entry.name.size() + size;
}

void StoredZipWriter::write(std::size_t id, ByteView data, StoredZipOutput& out) {
  write(id, std::span<const ByteView>(&data, 1), out);
}

void StoredZipWriter::add(std::size_t part, std::string_view path, ByteView data, StoredZipOutput& out) {
  const std::size_t id = declare(part, path, data.size());
  write(id, data, out);
}

std::uint64_t StoredZipWriter::partSize(std::size_t part) const { return partSizes_.at(part); }

const std::string& StoredZipWriter::entryName(std::size_t entry) const { return entries_.at(entry).name; }

// `out` must stand right behind all parts, laid one after another in part order from position 0 of
// the file, since the offsets below are worked out for that layout. Every declared entry must have
// been written.
StoredZipSummary StoredZipWriter::finish(StoredZipOutput& out) {
  requireOpen();
  for (const Entry& entry : entries_) {
    if (!entry.written) throw StateError("ZIP entry was not written.");
  }
  std::vector<std::uint64_t> partStarts(partSizes_.size(), 0);
  std::uint64_t localSize = 0;
  for (std::size_t part = 0; part < partSizes_.size(); ++part) {
    // Parts of 135 and 60 bytes start at 0 and 135, so an entry 40 bytes into the second gets the
    // file offset 175.
    partStarts[part] = localSize;
    localSize += partSizes_[part];
  }
  if (out.position() != localSize) throw StateError("ZIP local-file size mismatch.");
  checkArchiveSize(localSize, centralBytes_);

  StoredZipSummary summary;
  summary.centralDirectoryOffset = static_cast<std::uint32_t>(localSize);
  summary.centralDirectorySize = static_cast<std::uint32_t>(centralBytes_);
  summary.totalSize = localSize + centralBytes_ + kStoredZipEndRecordSize;
  // Central headers in part order, each part's entries in declared order.
  failed_ = true;
  Bytes buffer;
  for (std::size_t part = 0; part < partSizes_.size(); ++part) {
    for (const std::size_t id : partEntries_[part]) {
      const Entry& entry = entries_[id];
      const auto offset = static_cast<std::uint32_t>(partStarts[part] + entry.offsetInPart);
      appendCentralHeader(buffer, dos_, entry.crc32, entry.size, offset, entry.name);
      // Listed in the order in which the local headers lie in the file, which storedZipFileMatches
      // relies on.
      summary.entries.push_back({entry.name, entry.crc32, entry.size, offset});
      // Flushed once a piece is full, so the buffer does not grow with the number of entries.
      if (buffer.size() >= kChunkBytes) {
        out.write(buffer);
        buffer.clear();
      }
    }
  }
  put32(buffer, kEndSignature);
  put16(buffer, 0);  // this disk
  put16(buffer, 0);  // disk of the central directory
  // The count stands twice: the entries on this disk and those of the whole archive, equal with a
  // single disk.
  put16(buffer, static_cast<std::uint16_t>(entries_.size()));
  put16(buffer, static_cast<std::uint16_t>(entries_.size()));
  put32(buffer, summary.centralDirectorySize);
  put32(buffer, summary.centralDirectoryOffset);
  put16(buffer, 0);  // comment
  out.write(buffer);
  // centralBytes_ was summed while declaring, so this catches a directory written with another
  // length. failed_ is still set if it throws.
  if (out.position() != summary.totalSize) throw StateError("ZIP final size mismatch.");
  failed_ = false;
  finished_ = true;
  return summary;
}

namespace {

// One entry's contents in the file and the CRC-32 they must have.
struct StoredZipContents {
  // Offset in the file of the first content byte, behind the local header and the name.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

// True when every range's bytes have their CRC-32. Hundreds of megabytes are
// read on up to four threads, each taking the next range left; the threads'
// pieces hold archive contents (secrets among them) and are wiped.
bool contentsMatch(int fd, const std::vector<StoredZipContents>& contents) {
  constexpr std::uint64_t kBytesPerThread = std::uint64_t{64} << 20;
  std::uint64_t total = 0;
  for (const StoredZipContents& range : contents) total += range.size;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> matches{true};
  auto check = [&] {
    try {
      Bytes chunk(kChunkBytes);
      // Declared after the chunk and so destroyed before it, while the bytes are still there to
      // wipe.
      const WipeOnExit wipeChunk(chunk);
      // next++ hands each index to one thread only; once a mismatch is known, no thread starts
      // another range.
      for (std::size_t index = next++; index < contents.size() && matches; index = next++) {
        const StoredZipContents& range = contents[index];
        std::uint64_t at = range.offset;
        std::uint64_t left = range.size;
        std::uint32_t crc = 0;
        while (left > 0) {
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
          const std::span<std::uint8_t> piece(chunk.data(), take);
          if (!readExactly(fd, at, piece)) {
            matches = false;
            return;
          }
          crc = storedZipCrc32(piece, crc);
          at += take;
          left -= take;
        }
        if (crc != range.crc32) matches = false;
      }
    } catch (...) {
      matches = false;
    }
  };
  // One helper for each full 64 MiB, three at most: 60 MiB is read by this thread alone, 200 MiB
  // by four.
  const auto helpers = static_cast<std::size_t>(std::min<std::uint64_t>(total / kBytesPerThread, 3));
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(check);
  } catch (...) {
    // No thread to spare: this one checks what is left on its own.
  }
  check();
  // The helpers use this function's locals by reference, and destroying a thread not yet joined
  // ends the process, so all are joined before returning.
  for (std::thread& thread : threads) thread.join();
  return matches;
}

}  // namespace

// Compares the file with the exact layout finish writes. The size and local headers come first
// because they are cheap; the contents, the directory and the end record follow. A failed read
// also gives false.
bool storedZipFileMatches(int fd, const StoredZipSummary& summary) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != summary.totalSize) return false;
  // The end record counts in 16 bits; without this bound the cast below could cut a larger count
  // to a matching one.
  if (summary.entries.size() > 0xFFFF) return false;

  std::uint64_t expectedOffset = 0;
  std::vector<DosDateTime> dates;
  dates.reserve(summary.entries.size());
  std::vector<StoredZipContents> contents;
  contents.reserve(summary.entries.size());
  for (const StoredZipEntrySummary& entry : summary.entries) {
    // Entries must follow each other without a gap from offset 0, so stray bytes between them are
    // refused.
    if (entry.localHeaderOffset != expectedOffset) return false;
    Bytes header(kStoredZipLocalHeaderSize + entry.name.size());
    if (!readExactly(fd, expectedOffset, header)) return false;
    const std::uint8_t* h = header.data();
    if (read32(h) != kLocalSignature || read16(h + 4) != kVersion || read16(h + 6) != kUtf8Flag ||
        read16(h + 8) != kStored || read32(h + 14) != entry.crc32 || read32(h + 18) != entry.size ||
        read32(h + 22) != entry.size || read16(h + 26) != entry.name.size() || read16(h + 28) != 0 ||
        std::memcmp(h + kStoredZipLocalHeaderSize, entry.name.data(), entry.name.size()) != 0) {
      return false;
    }
    // Time and date are not compared with the summary, only kept to check that the central header
    // repeats them.
    dates.push_back({read16(h + 10), read16(h + 12)});
    const std::uint64_t at = expectedOffset + header.size();
    contents.push_back({at, entry.size, entry.crc32});
    expectedOffset = at + entry.size;
  }
  if (!contentsMatch(fd, contents)) return false;

  if (summary.centralDirectoryOffset != expectedOffset) return false;
  std::uint64_t at = expectedOffset;
  for (std::size_t i = 0; i < summary.entries.size(); ++i) {
    const StoredZipEntrySummary& entry = summary.entries[i];
    Bytes header(kStoredZipCentralHeaderSize + entry.name.size());
    if (!readExactly(fd, at, header)) return false;
    const std::uint8_t* h = header.data();
    // A second version field shifts the fields from the flags to the name length two bytes on from
    // their local places; the offset at 42 must lead back to the local header.
    if (read32(h) != kCentralSignature || read16(h + 4) != kVersion || read16(h + 6) != kVersion ||
        read16(h + 8) != kUtf8Flag || read16(h + 10) != kStored || read16(h + 12) != dates[i].time ||
        read16(h + 14) != dates[i].date || read32(h + 16) != entry.crc32 || read32(h + 20) != entry.size ||
        read32(h + 24) != entry.size || read16(h + 28) != entry.name.size() || read16(h + 30) != 0 ||
        read16(h + 32) != 0 || read16(h + 34) != 0 || read16(h + 36) != 0 || read32(h + 38) != 0 ||
        read32(h + 42) != entry.localHeaderOffset ||
        std::memcmp(h + kStoredZipCentralHeaderSize, entry.name.data(), entry.name.size()) != 0) {
      return false;
    }
    at += header.size();
  }
  if (at - expectedOffset != summary.centralDirectorySize) return false;
  std::uint8_t end[kStoredZipEndRecordSize];
  if (!readExactly(fd, at, end)) return false;
  const auto count = static_cast<std::uint16_t>(summary.entries.size());
  // The record must end at totalSize, which the file's length was found to equal at the start, so
  // nothing can follow it.
  return read32(end) == kEndSignature && read16(end + 4) == 0 && read16(end + 6) == 0 && read16(end + 8) == count &&
         read16(end + 10) == count && read32(end + 12) == summary.centralDirectorySize &&
         read32(end + 16) == summary.centralDirectoryOffset && read16(end + 20) == 0 &&
         at + kStoredZipEndRecordSize == summary.totalSize;
}

}  // namespace zelvane
