#include "app/platform/secure_store.h"

#include "app/platform/utf8_text.h"

namespace zelvane {

SecureStorageUnavailableException::SecureStorageUnavailableException(Reason reason, std::string detail)
    : ZelvaneException("Secure storage is unavailable."), reason_(reason), detail_(std::move(detail)) {}

void requireUtf8Text(const std::string& name, const std::string& text) {
  if (!isUtf8Text(text)) throw ArgumentError(name, "Must be valid UTF-8.");
}

}  // namespace zelvane
