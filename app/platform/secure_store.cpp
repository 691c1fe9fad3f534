#include "app/platform/secure_store.h"

#include "app/platform/utf8_text.h"

namespace zelvane {

SecureStorageUnavailableException::SecureStorageUnavailableException(Reason reason, std::string detail)
    : ZelvaneException("Secure storage is unavailable."), reason_(reason), detail_(std::move(detail)) {}

QCoro::Task<bool> SecureStore::holdsValue(std::string key, std::shared_ptr<const std::string> expected) {
  std::optional<std::string> value = co_await read(std::move(key));
  const bool holds = value && expected && *value == *expected;
  co_return holds;
}

void requireUtf8Text(const std::string& name, const std::string& text) {
  if (!isUtf8Text(text)) throw ArgumentError(name, "Must be valid UTF-8.");
}

}  // namespace zelvane
