/*
 * Recognises a code lock among general API errors and turns its message into a typed exception
 * that carries the lock's end. An error that does not match in status, prefix or instant yields
 * nullopt, so the caller can go on handling the original error.
 */
#include "app/api/zelvane_owner_change_code_locked_exception.h"

#include <string_view>

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_api_text.h"

namespace zelvane {
namespace {

constexpr std::string_view kLockedPrefix = "owner_change_code_locked;available_at=";

}  // namespace

ZelvaneOwnerChangeCodeLockedException::ZelvaneOwnerChangeCodeLockedException(int statusCode, std::string message,
                                                                             std::string path,
                                                                             std::optional<std::string> code,
                                                                             UtcInstant availableAt)
    : ZelvaneApiException(statusCode, std::move(message), std::move(path), std::move(code)),
      availableAt_(availableAt) {}

std::optional<ZelvaneOwnerChangeCodeLockedException> ZelvaneOwnerChangeCodeLockedException::tryFrom(
    const ZelvaneApiException& error) {
  if (error.statusCode() != 429) return std::nullopt;
  const std::string message = trimZelvaneText(error.message());
  if (!message.starts_with(kLockedPrefix)) return std::nullopt;
  // The view points into the local message, which must stay a named variable for as long as rest
  // is used.
  std::string_view rest = std::string_view(message).substr(kLockedPrefix.size());
  // The prefix holds a ';' itself, so it has to be removed before this cut. A remainder "T;x=1"
  // becomes "T"; with no ';' find returns npos and substr keeps everything.
  rest = rest.substr(0, rest.find(';'));
  std::optional<UtcInstant> availableAt = api::tryParseUtcSecondsInstant(trimZelvaneText(rest));
  if (!availableAt) return std::nullopt;
  // Passes on the original, untrimmed message; trimming served only the matching.
  return ZelvaneOwnerChangeCodeLockedException(error.statusCode(), error.message(), error.path(), error.code(),
                                               *availableAt);
}

}  // namespace zelvane
