// Files that only the current user may read, written once and never replaced:
// the runner's key files and its data-protection master key.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/core/bytes.h"

namespace zelvane {

// Called with the temporary file once the content is written and flushed,
// just before it is renamed into place. Tests throw from it to stand for a
// failure at that point.
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporaryFile)>;

// Makes `folder` (and its missing parents) exist as a folder of the current
// user that no one else can enter (mode 0700, set on `folder` itself). Throws
// std::system_error when it cannot, or when `folder` is not a folder of the
// current user.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Creates `file` with `content`, never replacing anything: the content goes to
// a fresh temporary file beside it, created with O_EXCL and mode 0600, which is
// flushed and then renamed to `file` with no replacing (RENAME_NOREPLACE); the
// folder entry is flushed too. Answers false when `file` exists already. On
// every failure the temporary file is removed, so no partly written file is
// left; the exception is std::system_error (or what the hook throws).
bool createPrivateFileExclusively(const std::filesystem::path& file, ByteView content,
                                  const BeforeRenameHook& beforeRename = {});

// The content of `file`, or std::nullopt when it does not exist. The file must
// be a regular file (a symbolic link is not followed) of the current user with
// mode 0600 and at most `maximumSize` bytes; anything else throws
// std::system_error.
std::optional<Bytes> readPrivateFile(const std::filesystem::path& file, std::size_t maximumSize);

// Removes `file`; answers false when it did not exist. Throws std::system_error otherwise.
bool removePrivateFile(const std::filesystem::path& file);

}  // namespace zelvane
