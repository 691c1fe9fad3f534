/*
 * Keeps a per-user marker in the secure store that says local material was purged. Reading and
 * marking both derive the entry's key with fenceKey, which hashes the normalised id. Readers
 * accept no entry or the exact marker; anything else is an error. Neither reading nor marking
 * takes a lock here, so callers that need exclusion wrap them in synchronized.
 */
#include "app/storage/z7_local_account_closure_fence.h"

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

bool readFenceValue(const std::optional<std::string>& value) {
  if (!value) return false;
  if (*value == kZ7AccountClosureFenceValue) return true;
  throw StateError("Z7 local account-closure fence is invalid.");
}

}  // namespace

NamedLocks& Z7LocalCrossContextLock::instanceLocks() {
  // One registry for the process, built on first use; every lock object shares it, so exclusion
  // depends on the name alone.
  static NamedLocks locks;
  return locks;
}

std::string Z7LocalAccountClosureFence::fenceKey(std::string_view userId) {
  std::string normalized = zelvaneNormalizeUserId(userId);
  return std::string(kZ7AccountClosureFenceLabel) + "." + base64UrlEncodeUnpadded(sha256(bytesOf(normalized)));
}

QCoro::Task<bool> Z7LocalAccountClosureFence::isFenced(std::string userId) const {
  std::string key = fenceKey(userId);
  std::optional<std::string> value = co_await storage_.read(key);
  co_return readFenceValue(value);
}

QCoro::Task<bool> Z7LocalAccountClosureFence::isFencedForCleanup(std::string userId) const {
  std::string key = fenceKey(userId);
  auto fenced = std::make_shared<std::optional<bool>>();
  auto failure = std::make_shared<std::exception_ptr>();
  ZelvaneSecureStorage::Inspector inspector = [fenced, failure](std::optional<std::string> value) -> QCoro::Task<void> {
    try {
      *fenced = readFenceValue(value);
    } catch (...) {
      *failure = std::current_exception();
    }
    co_return;
  };
  co_await storage_.zelvaneStorageInspectValueForCleanup(inspector, key);
  // A failure caught inside the inspector is carried out here, so a bad value throws the same
  // StateError as isFenced.
  if (*failure) std::rethrow_exception(*failure);
  co_return fenced->value_or(false);
}

QCoro::Task<void> Z7LocalAccountClosureFence::markFenced(std::string userId) const {
  std::string key = fenceKey(userId);
  co_await storage_.write(key, std::string(kZ7AccountClosureFenceValue));
  // Starts false, so a store that drops the write fails below even though write itself succeeded.
  auto retained = std::make_shared<bool>(false);
  ZelvaneSecureStorage::Inspector inspector = [retained](std::optional<std::string> value) -> QCoro::Task<void> {
    *retained = value && *value == kZ7AccountClosureFenceValue;
    co_return;
  };
  co_await storage_.zelvaneStorageInspectValueForCleanup(inspector, key);
  if (!*retained) throw StateError("Z7 local account-closure fence was not retained.");
}

}  // namespace zelvane
