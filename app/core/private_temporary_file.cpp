#include "app/core/private_temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zelvane {
namespace {

// Closes `fd` keeping the errno that made the caller give up.
int closeFailing(int fd, int error) {
  ::close(fd);
  errno = error;
  return -1;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder is still the file open as `fd` (a cleanup of
// another process may have removed it, and another file taken the name).
bool nameIsFile(int folderFd, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         sameFile(named, held);
}

// The folder's names that `ours` accepts, read before any is removed.
std::vector<std::string> candidateNames(int folderFd, const std::function<bool(std::string_view name)>& ours) {
  std::vector<std::string> names;
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return names;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const std::string_view name(entry->d_name);
    if (ours(name)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

int openUnnamedTemporaryFile(int folderFd) {
  const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return closeFailing(fd, errno);
  return fd;
}

bool unnamedTemporaryFilesRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

int createNamedTemporaryFile(int folderFd, const std::string& name) {
  const int fd = ::openat(folderFd, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_RDWR, 0600);
  if (fd < 0) return -1;
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::unlinkat(folderFd, name.c_str(), 0);
    return closeFailing(fd, error);
  }
  // The lock tells a cleanup of another process that the file is in use.
  // Until it is taken, such a cleanup may take the file for abandoned and
  // remove it: the name is then drawn again.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !nameIsFile(folderFd, name, fd)) return closeFailing(fd, EEXIST);
  return fd;
}

int linkUnnamedTemporaryFile(int fd, int folderFd, const std::string& name) {
  if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without CAP_DAC_READ_SEARCH the empty path is refused (ENOENT); the
  // descriptor's link in /proc names the same open file.
  if (errno != ENOENT && errno != EPERM) return errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

int removeAbandonedTemporaryFiles(int folderFd, const std::function<bool(std::string_view name)>& ours) {
  int removed = 0;
  for (const std::string& name : candidateNames(folderFd, ours)) {
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // The lock is free only when the process that made the file is gone (or
    // has let it go on its way out).
    const bool abandoned = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 && nameIsFile(folderFd, name, fd);
    if (abandoned && ::unlinkat(folderFd, name.c_str(), 0) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace zelvane
