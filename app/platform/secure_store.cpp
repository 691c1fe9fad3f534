#include "app/platform/secure_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/platform/utf8_text.h"

namespace zelvane {

SecureStorageUnavailableException::SecureStorageUnavailableException(Reason reason, std::string detail)
    : ZelvaneException("Secure storage is unavailable."), reason_(reason), detail_(std::move(detail)) {}

QCoro::Task<bool> SecureStore::holdsValue(std::string key, std::shared_ptr<const std::string> expected) {
  std::optional<std::string> value = co_await read(std::move(key));
  const bool holds = value && expected && *value == *expected;
  co_return holds;
}

QCoro::Task<void> SecureStore::writeShared(std::string key, std::shared_ptr<const std::string> value,
                                           std::optional<SecureStoreSplice>) {
  co_await write(std::move(key), std::string(*value));
}

void requireUtf8Text(const std::string& name, const std::string& text) {
  if (!isUtf8Text(text)) throw ArgumentError(name, "Must be valid UTF-8.");
}

void requireUtf8Change(const std::string& name, const std::string& before, const std::string& after) {
  const std::size_t common = std::min(before.size(), after.size());
  const std::size_t prefix = commonPrefixLength(before.data(), after.data(), common);
  const std::size_t suffix =
      commonSuffixLength(before.data() + before.size(), after.data() + after.size(), common - prefix);
  requireUtf8Splice(name, before, after, prefix, suffix);
}

bool spliceFits(const SecureStoreSplice& splice, std::size_t beforeLength, std::size_t afterLength) {
  const std::size_t common = std::min(beforeLength, afterLength);
  return splice.prefix <= common && splice.suffix <= common - splice.prefix;
}

void requireUtf8Splice(const std::string& name, const std::string& before, const std::string& after, std::size_t prefix,
                       std::size_t suffix) {
  // The kept parts must lie inside both texts, one after the other: the
  // widening below reads `before` at them and the cut reads `after` between
  // them.
  const std::size_t common = std::min(before.size(), after.size());
  if (prefix > common) throw ArgumentError("prefix", "Must not exceed the length of either text.");
  if (suffix > common - prefix) throw ArgumentError("suffix", "Must fit in either text after the prefix.");
  // The shared start ends, and the shared end begins, between two whole
  // characters of `before`: then both are UTF-8, a character cut by the
  // change is checked with the changed bytes, and `after` is UTF-8 exactly
  // when the bytes between them are (a continuation byte never starts
  // the shared end, so it cannot finish a character left open there).
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; };
  while (prefix > 0 && prefix < before.size() && continuation(before[prefix])) --prefix;
  while (suffix > 0 && continuation(before[before.size() - suffix])) --suffix;
  const std::string_view changed = std::string_view(after).substr(prefix, after.size() - prefix - suffix);
  if (!isUtf8Text(changed)) throw ArgumentError(name, "Must be valid UTF-8.");
}

namespace {
// Whole blocks go to memcmp first, then the rest byte by byte.
constexpr std::size_t compareBlock = 4096;
}  // namespace

std::size_t commonPrefixLength(const char* a, const char* b, std::size_t length) {
  std::size_t same = 0;
  while (length - same >= compareBlock && std::memcmp(a + same, b + same, compareBlock) == 0) same += compareBlock;
  while (same < length && a[same] == b[same]) ++same;
  return same;
}

std::size_t commonSuffixLength(const char* aEnd, const char* bEnd, std::size_t length) {
  std::size_t same = 0;
  while (length - same >= compareBlock &&
         std::memcmp(aEnd - same - compareBlock, bEnd - same - compareBlock, compareBlock) == 0) {
    same += compareBlock;
  }
  while (same < length && *(aEnd - same - 1) == *(bEnd - same - 1)) ++same;
  return same;
}

}  // namespace zelvane
