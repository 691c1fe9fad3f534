// Temporary files that hold secrets (a decrypted export on its way to its
// name). Where the file system allows, they are made without a name
// (O_TMPFILE) in the folder where they will end: nothing of them outlives the
// process, a SIGKILL included, until they are linked under their name. Where
// it refuses unnamed files, they are named, private (mode 0600) and locked
// (flock) for as long as the process that made them holds them, so that a
// later run tells an abandoned one from one in use and removes it.
//
// Every call works relative to an open folder descriptor and returns errno
// values rather than throwing; the callers name the step in their errors.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelvane {

// How a temporary file of secrets is made. Named files only where a test
// takes the path of a file system that refuses unnamed files.
enum class TemporaryFileNaming { unnamedWhereSupported, namedOnly };

// An unnamed file in the folder, readable and writable, mode 0600 whatever
// the umask, locked. -1 with errno set when it cannot be made.
int openUnnamedTemporaryFile(int folderFd);

// Whether an error of openUnnamedTemporaryFile says that the file system has
// no unnamed files (EOPNOTSUPP, EISDIR, EINVAL), so a named one is made.
bool unnamedTemporaryFilesRefused(int error);

// Creates `name` in the folder: exclusive (a name already there, a planted
// link included, is never opened), not following links, readable and
// writable, mode 0600 whatever the umask, locked. -1 with errno set (EEXIST
// also when a cleanup of another process took the name meanwhile).
int createNamedTemporaryFile(int folderFd, const std::string& name);

// Gives an unnamed file its first name in the folder: linkat with
// AT_EMPTY_PATH, else (without CAP_DAC_READ_SEARCH) through
// /proc/self/fd/<fd>. 0, or the errno (EEXIST when the name is taken).
int linkUnnamedTemporaryFile(int fd, int folderFd, const std::string& name);

// Removes from the folder the temporary files an earlier process left: the
// regular files (links are not followed) of this user whose name `ours`
// accepts and whose lock no living process holds. Nothing else is touched;
// failures leave the file where it is. Returns how many were removed.
int removeAbandonedTemporaryFiles(int folderFd, const std::function<bool(std::string_view name)>& ours);

}  // namespace zelvane
