/*
 * Builds the message of a transport failure, which differs by whether a status arrived.
 */
#include "app/key_authority/client/key_authority_errors.h"

namespace zelvane {

// Status 409 gives "KeyAuthorityTransportException: HTTP 409."; the error code is left out of the
// text and is read through errorCode().
KeyAuthorityTransportException::KeyAuthorityTransportException(std::optional<int> statusCode,
                                                               std::optional<std::string> errorCode)
    : ZelvaneException(statusCode ? "KeyAuthorityTransportException: HTTP " + std::to_string(*statusCode) + "."
                                  : std::string("KeyAuthorityTransportException: request failed.")),
      statusCode_(statusCode),
      errorCode_(std::move(errorCode)) {}

}  // namespace zelvane
