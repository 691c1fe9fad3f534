// Whole-file reads and crash-safe whole-file replacement for the stores that
// keep their state in one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/core/bytes.h"

namespace zelvane {

// Called after the new content is written and flushed to "<file>.tmp" and just
// before it is renamed over the file. Tests throw from it to stand for a crash
// at that point; the old file is then untouched.
using BeforeReplaceHook = std::function<void(const std::filesystem::path& tempFile)>;

// Replaces `file` with `content` so that a crash at any point leaves either the
// old or the new content, never a mix: the content goes to a new "<file>.tmp"
// (mode 0600; anything already at that name is removed first), which is
// flushed to disk, renamed over `file`, and the folder entry is flushed too. A missing folder is created (mode 0700).
// Throws std::system_error (or what the hook throws) on failure, after removing the temporary file; `file` then still
// holds its previous content.
void replaceFileAtomically(const std::filesystem::path& file, ByteView content,
                           const BeforeReplaceHook& beforeReplace = {});

// The whole content of `file`, or std::nullopt when it does not exist. Throws
// std::system_error for any other failure (no permission, not a regular file,
// read error).
std::optional<Bytes> readFileIfExists(const std::filesystem::path& file);

// Whether `file` is a regular file whose whole content is `content`, read a
// block at a time (nothing of its size is held); false when it is missing,
// of another length or cannot be read.
bool fileHoldsExactly(const std::filesystem::path& file, ByteView content);

// What tells one version of a file from the next without reading it all: the
// identity and times that stat reports and the first bytes of the content. A
// replacement gives a new inode, but a freed inode number may come back and
// file times are coarse, so a writer that puts something unique near the
// start of each version (a fresh nonce) makes the first bytes decide.
struct FileVersion {
  static constexpr std::size_t headLength = 128;

  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  Bytes head;  // the first headLength bytes (all of a shorter file)

  bool operator==(const FileVersion&) const = default;
};

// The version of `file` now, or std::nullopt when it does not exist. Throws
// std::system_error for any other failure.
std::optional<FileVersion> currentFileVersion(const std::filesystem::path& file);

struct VersionedContent {
  Bytes content;
  FileVersion version;
};
// The whole content of `file` and the version it belongs to, both through one
// open file; std::nullopt when it does not exist. Throws as readFileIfExists.
std::optional<VersionedContent> readFileWithVersion(const std::filesystem::path& file);

// An exclusive advisory lock (flock) on `lockFile`, held from construction to
// destruction; waits for it. The lock file (mode 0600) and its folder (0700)
// are made when missing and the lock file is never removed. Every writer of a
// file that is changed in place takes the file's lock first, so no two
// writers, in this process or another, interleave their changes. Throws
// std::system_error when the lock cannot be had.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const std::filesystem::path& lockFile);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  int fd_;
};

// Called after an append is written and before it is flushed. Tests throw
// from it to stand for a failure at that point; the append is then cut off
// again.
using BeforeAppendFlushHook = std::function<void(const std::filesystem::path& file)>;

// Appends `content` to `file` if the file is still the version `expected`
// (same identity, size, times and first bytes; the caller holds the file's
// lock), flushes it, and returns the version after the append; std::nullopt
// when the file is another version (nothing is written then). Throws
// std::system_error on failure, after cutting the file back to its previous
// length (as far as the file lets itself be cut).
std::optional<FileVersion> appendDurably(const std::filesystem::path& file, const FileVersion& expected,
                                         ByteView content, const BeforeAppendFlushHook& beforeFlush = {});

// How many fsync calls the functions above have made in this process (files
// and folders alike); the durability cost that benchmarks report.
std::uint64_t atomicFileSyncCount();

}  // namespace zelvane
