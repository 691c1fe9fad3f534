#include "app/platform/secure_store_key_source_fake.h"

#include <coroutine>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/core/crypto/secure_memory.h"
#include "app/platform/secure_store.h"

namespace zelvane {

using Reason = SecureStorageUnavailableException::Reason;

namespace {

// Resumes the awaiting coroutine from the event loop, as a keychain answer comes.
struct AnswerFromEventLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<std::optional<Bytes>> InMemorySecureStoreKeySource::readMasterKey() {
  co_await AnswerFromEventLoop();
  ++readCount;
  if (!available) throw SecureStorageUnavailableException(Reason::keychainUnavailable, "fake keychain unavailable");
  // A copy: QCoro 0.8's return_value(U&&) moves from an lvalue named in co_return.
  std::optional<Bytes> copy = key;
  co_return copy;
}

QCoro::Task<void> InMemorySecureStoreKeySource::storeMasterKey(Bytes newKey) {
  co_await AnswerFromEventLoop();
  ++storeCount;
  if (!available) {
    wipeBytes(newKey);
    throw SecureStorageUnavailableException(Reason::keychainUnavailable, "fake keychain unavailable");
  }
  key = std::move(newKey);
  co_return;
}

}  // namespace zelvane
