/*
 * Creates, reads and removes small private files through POSIX and Linux calls, reporting errors
 * as std::system_error with the errno value. A new file is written in full under a temporary name
 * in the target's folder, flushed, and only then renamed, so the final name never shows partial
 * content. Reading checks the opened file itself before taking its bytes. Creation and removal
 * both end by flushing the folder, which makes the change of name durable.
 */
#include "runner/key_storage/private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/core/crypto/secure_memory.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"

namespace zelvane {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes the descriptor on every way out of a scope, exceptions included; -1 means there is
// nothing to close.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void syncFolder(const std::filesystem::path& folder) {
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) throwErrno(errno, "cannot open folder " + folder.string());
  // fsync answers EINVAL where the file system cannot flush a folder, and that is let pass.
  if (::fsync(dir.fd) != 0 && errno != EINVAL) throwErrno(errno, "cannot flush folder " + folder.string());
}

// The name stays in the target's folder, so the rename never crosses file systems. Eight random
// bytes turn `key` into `key.tmp-` and 16 hex digits.
std::filesystem::path temporaryNameFor(const std::filesystem::path& file) {
  SystemSecureRandom random;
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + hexEncode(random.bytes(8));
  return temporary;
}

}  // namespace

void ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) throw std::system_error(error, "cannot create folder " + folder.parent_path().string());
  }
  // Created with 0700 from the start, so a new folder is never open to others for a moment. One
  // that exists already goes on to the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throwErrno(errno, "cannot create folder " + folder.string());
  // lstat describes a link itself, so a symbolic link in the folder's place fails the next check.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throwErrno(errno, "cannot reach folder " + folder.string());
  if (!S_ISDIR(info.st_mode)) throwErrno(ENOTDIR, "not a folder: " + folder.string());
  if (info.st_uid != ::geteuid()) throwErrno(EPERM, "folder of another user: " + folder.string());
  // Only access for group and others triggers the change: 0750 & 077 is 050, so it becomes 0700,
  // while 0500 stays as it is.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throwErrno(errno, "cannot make folder private: " + folder.string());
  }
}

bool createPrivateFileExclusively(const std::filesystem::path& file, ByteView content,
                                  const BeforeRenameHook& beforeRename) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temporary = temporaryNameFor(file);
  Descriptor out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) throwErrno(errno, "cannot create " + temporary.string());
  bool created = false;
  try {
    std::size_t written = 0;
    // A write may take only part: if 60 of 100 bytes go out, the next round starts at byte 60.
    // Empty content skips the loop and gives an empty file.
    while (written < content.size()) {
      const ssize_t n = ::write(out.fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwErrno(errno, "cannot write " + temporary.string());
      written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the final name without its content.
    if (::fsync(out.fd) != 0) throwErrno(errno, "cannot flush " + temporary.string());
    const int fd = out.fd;
    // Given up before closing, so that a failed close is not repeated by the destructor on a
    // number that may be in use again.
    out.fd = -1;
    if (::close(fd) != 0) throwErrno(errno, "cannot close " + temporary.string());
    if (beforeRename) beforeRename(temporary);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      throwErrno(errno, "cannot create " + file.string());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (!created) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The file is already in place here, so an exception from this flush does not mean that it is
  // absent.
  syncFolder(folder);
  return true;
}

std::optional<Bytes> readPrivateFile(const std::filesystem::path& file, std::size_t maximumSize) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type check then refuses.
  Descriptor in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(errno, "cannot open " + file.string());
  }
  struct stat info {};
  // Inspects the open descriptor, not the path, so the checks hold for the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(in.fd, &info) != 0) throwErrno(errno, "cannot inspect " + file.string());
  if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, "not a regular file: " + file.string());
  // The mode must match exactly, special bits included: 0400 and 04600 are refused as well as
  // 0644.
  if ((info.st_mode & 07777) != 0600) throwErrno(EPERM, "mode is not 0600: " + file.string());
  if (info.st_uid != ::geteuid()) throwErrno(EPERM, "file of another user: " + file.string());
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maximumSize) {
    throwErrno(EFBIG, "file too large: " + file.string());
  }
  // One byte more than allowed, to see that the file really ends in bounds.
  Bytes content(maximumSize + 1);
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t n = ::read(in.fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, so that the wiping cannot change it.
      const int error = errno;
      wipeBytes(content);
      throwErrno(error, "cannot read " + file.string());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // The file may have grown since fstat. With a maximum of 32 the buffer holds 33 bytes, and
  // filling the 33rd means too large.
  if (filled > maximumSize) {
    wipeBytes(content);
    throwErrno(EFBIG, "file too large: " + file.string());
  }
  content.resize(filled);
  return content;
}

bool removePrivateFile(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) {
    if (errno == ENOENT) return false;
    throwErrno(errno, "cannot remove " + file.string());
  }
  syncFolder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  return true;
}

}  // namespace zelvane
