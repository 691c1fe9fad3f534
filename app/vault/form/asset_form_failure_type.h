// The type name of a caught failure, for the debug log's "type=" lines: the
// C++ type of the exception without the namespace ("StateError",
// "ZelvaneApiException"), "unknown" for a foreign throw. Never its message.
#pragma once

#include <exception>
#include <string>

namespace zelvane {

std::string assetFormFailureType(const std::exception_ptr& failure);

}  // namespace zelvane
