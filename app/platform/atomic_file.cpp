/*
 * Reads, replaces, appends to and locks files through POSIX calls, so that the durability steps
 * and their order are explicit. A replacement goes through a temporary file, a flush, a rename and
 * a folder flush; an append first compares the file's version with the one the caller saw, then
 * writes in place and cuts the file back if writing or flushing fails. Readers take size, times
 * and content through a single descriptor. Failures become std::system_error, except in
 * fileHoldsExactly, which answers false. The only state shared between calls is the fsync counter.
 */
#include "app/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace zelvane {

namespace {

// Relaxed order is enough: the number is only reported, and no other data is published through it.
std::atomic<std::uint64_t> syncCount{0};

// Calls are counted before they run, so a failed fsync counts too, and errno is still the one
// fsync set when the caller reads it.
int countedSync(int fd) {
  syncCount.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd);
}

// The error is passed in, so a caller can report a code it saved earlier or one it chose itself,
// such as ENOTDIR.
[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative value means
// there is nothing to close, so the result of a failed open can be wrapped before it is checked.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // The source is left at -1; otherwise both objects would close the same number.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close() gives (a late write failure).
  int closeChecked() {
    int result = ::close(fd_);
    // Cleared even when close fails, because Linux has released the number by then and a second
    // close could hit a file opened since by another thread.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Creates the missing folders of `folder`, each with mode 0700.
void createFolders(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, meaning the current folder, and nothing needs
  // creating.
  if (folder.empty()) return;
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // For "/a/b" this tries "/", "/a" and "/a/b" in turn. EEXIST is the usual answer for the upper
    // folders and also covers another process creating one at the same moment; a folder already
    // there keeps its mode.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      throwErrno(errno, "cannot create folder " + current.string());
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) throwErrno(errno, "cannot reach folder " + folder.string());
  // EEXIST is also given when a plain file has the name, so the end result is checked. stat
  // follows links, so a link to a folder is accepted.
  if (!S_ISDIR(info.st_mode)) throwErrno(ENOTDIR, "not a folder: " + folder.string());
}

// Large contents are written in pieces of this size, each handed to the disk
// once written, so the disk works while the rest is written and the fsync
// that follows waits only for the last piece.
constexpr std::size_t kWritePieceBytes = std::size_t{8} << 20;

void writeAll(int fd, ByteView content, const std::string& name) {
  std::size_t written = 0;
  std::size_t handedToDisk = 0;
  while (written < content.size()) {
    // write may take fewer bytes than asked, so the loop goes on from what was really written.
    const std::size_t take = std::min(content.size() - written, kWritePieceBytes);
    ssize_t n = ::write(fd, content.data() + written, take);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "cannot write " + name);
    }
    written += static_cast<std::size_t>(n);
    // With full writes, 25 MiB is handed over at 8, 16 and 24 MiB, and the last 1 MiB is left to
    // the fsync. Content of 8 MiB or less skips this.
    if (content.size() > kWritePieceBytes && written - handedToDisk >= kWritePieceBytes) {
      // Only a hint (the fsync makes the file durable): its failure is not one.
      ::sync_file_range(fd, static_cast<off_t>(handedToDisk), static_cast<off_t>(written - handedToDisk),
                        SYNC_FILE_RANGE_WRITE);
      handedToDisk = written;
    }
  }
}

void syncFolder(const std::filesystem::path& folder) {
  std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
  FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throwErrno(errno, "cannot open folder " + target.string());
  // EINVAL is let through because some file systems do not support fsync on a folder.
  if (countedSync(fd.get()) != 0 && errno != EINVAL) throwErrno(errno, "cannot flush folder " + target.string());
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& file, ByteView content,
                           const BeforeReplaceHook& beforeReplace) {
  const std::filesystem::path folder = file.parent_path();
  createFolders(folder);
  std::filesystem::path temp = file;
  // The suffix keeps the temporary file in the same folder, as rename cannot move a file between
  // file systems.
  temp += ".tmp";
  // Whatever an interrupted write (or anyone else) left at the temporary name
  // goes first; the new file is then created afresh, so a planted symbolic
  // link is never followed and the mode is always 0600.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throwErrno(errno, "cannot remove " + temp.string());
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Checked before the try block, so a file that this call did not create is not removed by the
  // handler.
  if (fd.get() < 0) throwErrno(errno, "cannot create " + temp.string());
  try {
    writeAll(fd.get(), content, temp.string());
    // The flush must come before the rename. Otherwise a crash could leave the final name pointing
    // at content that never reached the disk.
    if (countedSync(fd.get()) != 0) throwErrno(errno, "cannot flush " + temp.string());
    if (int error = fd.closeChecked(); error != 0) throwErrno(error, "cannot close " + temp.string());
    // Runs inside the try block, so a hook that throws also gets the temporary file removed.
    if (beforeReplace) beforeReplace(temp);
    if (::rename(temp.c_str(), file.c_str()) != 0) throwErrno(errno, "cannot replace " + file.string());
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // The rename changes the folder, not the file, so it needs a flush of its own to survive a
  // crash.
  syncFolder(folder);
}

std::uint64_t atomicFileSyncCount() { return syncCount.load(std::memory_order_relaxed); }

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// Leaves `head` empty; each caller fills it, since stat does not give content.
FileVersion versionOf(const struct stat& info) {
  FileVersion version;
  version.device = static_cast<std::uint64_t>(info.st_dev);
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::int64_t>(info.st_size);
  version.modifiedNs = nanoseconds(info.st_mtim);
  version.changedNs = nanoseconds(info.st_ctim);
  return version;
}

// The open file, or none when it does not exist; a regular file only.
std::optional<FileDescriptor> openForReading(const std::filesystem::path& file, struct stat& info) {
  std::optional<FileDescriptor> fd;
  fd.emplace(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->get() < 0) {
    // Only a missing file counts as none; a refused permission, for example, throws.
    if (errno == ENOENT) return std::nullopt;
    throwErrno(errno, "cannot open " + file.string());
  }
  // Asks the open descriptor and not the path, so the details belong to the file being read even
  // if another is renamed over the name meanwhile.
  if (::fstat(fd->get(), &info) != 0) throwErrno(errno, "cannot inspect " + file.string());
  // A folder can be opened read-only without an error, so the type has to be tested.
  if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, "not a regular file: " + file.string());
  return fd;
}

// Reads from the current position up to `limit` bytes (all of it when none).
Bytes readUpTo(int fd, std::size_t expected, std::optional<std::size_t> limit, const std::filesystem::path& file) {
  Bytes content(limit ? std::min(expected, *limit) : expected);
  std::size_t filled = 0;
  while (true) {
    // `expected` is only a first guess; the end is where read gives 0. A 200-byte file without a
    // limit fills the buffer, which grows to 4296 bytes, the next read gives 0, and the result is
    // cut to 200.
    if (filled == content.size()) {
      if (limit && filled >= *limit) break;
      content.resize(content.size() + 4096);
    }
    std::size_t room = content.size() - filled;
    // Growth can pass the limit: with 5 bytes expected and a limit of 128 the buffer becomes 4101
    // bytes, but at most 123 more are read.
    if (limit) room = std::min(room, *limit - filled);
    ssize_t n = ::read(fd, content.data() + filled, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "cannot read " + file.string());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

Bytes headOf(const Bytes& content) {
  return Bytes(content.begin(), content.begin() + static_cast<long>(std::min(content.size(), FileVersion::headLength)));
}

}  // namespace

std::optional<Bytes> readFileIfExists(const std::filesystem::path& file) {
  struct stat info {};
  std::optional<FileDescriptor> fd = openForReading(file, info);
  if (!fd) return std::nullopt;
  return readUpTo(fd->get(), static_cast<std::size_t>(info.st_size), std::nullopt, file);
}

bool fileHoldsExactly(const std::filesystem::path& file, ByteView content) {
  constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;
  try {
    struct stat info {};
    std::optional<FileDescriptor> fd = openForReading(file, info);
    // A different length settles the answer without reading any content.
    if (!fd || static_cast<std::uint64_t>(info.st_size) != content.size()) return false;
    Bytes block(std::min(kBlockBytes, content.size()));
    std::size_t compared = 0;
    while (compared < content.size()) {
      const std::size_t want = std::min(block.size(), content.size() - compared);
      const ssize_t n = ::read(fd->get(), block.data(), want);
      if (n < 0 && errno == EINTR) continue;
      // Reaching the end here means the file shrank after its size was taken.
      if (n <= 0) return false;
      if (std::memcmp(block.data(), content.data() + compared, static_cast<std::size_t>(n)) != 0) return false;
      compared += static_cast<std::size_t>(n);
    }
    // Nothing beyond: the file did not grow since it was inspected.
    std::uint8_t extra = 0;
    while (true) {
      const ssize_t n = ::read(fd->get(), &extra, 1);
      if (n < 0 && errno == EINTR) continue;
      // One more byte, or a read error, gives false.
      return n == 0;
    }
  } catch (const std::system_error&) {
    return false;
  }
}

std::optional<FileVersion> currentFileVersion(const std::filesystem::path& file) {
  struct stat info {};
  std::optional<FileDescriptor> fd = openForReading(file, info);
  if (!fd) return std::nullopt;
  FileVersion version = versionOf(info);
  version.head = readUpTo(fd->get(), static_cast<std::size_t>(info.st_size), FileVersion::headLength, file);
  return version;
}

// flock belongs to the open file, and each lock opens its own, so two locks exclude each other
// within one process too. A thread that takes the same lock twice waits for itself.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lockFile) {
  createFolders(lockFile.parent_path());
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) throwErrno(errno, "cannot open " + lockFile.string());
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first because close may change errno. The close is needed here, as the destructor does
    // not run when a constructor throws.
    const int error = errno;
    ::close(fd_);
    throwErrno(error, "cannot lock " + lockFile.string());
  }
}

ExclusiveFileLock::~ExclusiveFileLock() { ::close(fd_); }  // closing releases the lock

std::optional<FileVersion> appendDurably(const std::filesystem::path& file, const FileVersion& expected,
                                         ByteView content, const BeforeAppendFlushHook& beforeFlush) {
  // Without O_CREAT a missing file stays missing and is reported as another version. Read access
  // is needed for the head.
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(errno, "cannot open " + file.string());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "cannot inspect " + file.string());
  if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, "not a regular file: " + file.string());
  FileVersion before = versionOf(info);
  before.head = readUpTo(fd.get(), static_cast<std::size_t>(info.st_size), FileVersion::headLength, file);
  // The comparison comes before the first write, so a mismatch leaves the file as it was.
  if (before != expected) return std::nullopt;

  // The old length is both where the append starts and where a failed one is cut. Writing at
  // explicit offsets makes the position left by reading the head irrelevant.
  const off_t offset = static_cast<off_t>(info.st_size);
  try {
    std::size_t written = 0;
    while (written < content.size()) {
      ssize_t n =
          ::pwrite(fd.get(), content.data() + written, content.size() - written, offset + static_cast<off_t>(written));
      if (n < 0) {
        if (errno == EINTR) continue;
        throwErrno(errno, "cannot write " + file.string());
      }
      written += static_cast<std::size_t>(n);
    }
    if (beforeFlush) beforeFlush(file);
    if (countedSync(fd.get()) != 0) throwErrno(errno, "cannot flush " + file.string());
  } catch (...) {
    // What reached the file is cut off again, so a later reader does not take
    // an append that failed for one that happened.
    if (::ftruncate(fd.get(), offset) == 0) countedSync(fd.get());
    throw;
  }
  // Size and times are taken again after the write, so the result can serve as `expected` for the
  // next append.
  if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "cannot inspect " + file.string());
  FileVersion after = versionOf(info);
  after.head = before.head;
  // A file shorter than 128 bytes gets a new head: 100 bytes plus 50 appended gives a head of 128.
  // A longer one keeps its head, as an append does not touch it.
  if (static_cast<std::size_t>(before.size) < FileVersion::headLength) {
    // The earlier read moved the position, so it must go back to the start.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) throwErrno(errno, "cannot read " + file.string());
    after.head = readUpTo(fd.get(), static_cast<std::size_t>(info.st_size), FileVersion::headLength, file);
  }
  if (int error = fd.closeChecked(); error != 0) throwErrno(error, "cannot close " + file.string());
  return after;
}

std::optional<VersionedContent> readFileWithVersion(const std::filesystem::path& file) {
  struct stat info {};
  std::optional<FileDescriptor> fd = openForReading(file, info);
  if (!fd) return std::nullopt;
  VersionedContent read;
  read.content = readUpTo(fd->get(), static_cast<std::size_t>(info.st_size), std::nullopt, file);
  read.version = versionOf(info);
  // Taken from the bytes just read, so head and content agree without a second read.
  read.version.head = headOf(read.content);
  return read;
}

}  // namespace zelvane
