#include "app/vault_crypto/vault_package_envelope.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

// The envelope's text when the draft's ciphertext text is already in the
// envelope's form (padded standard base64, canonical): its whole groups of
// four characters encode the same bytes at the same places in the envelope's
// text, so they are taken as they are, and only the last partial group of
// bytes and the tag are encoded. None for any other form of the text.
//
// The draft only holds texts that decode as base64 of either alphabet, so
// the characters of the whole groups are in the standard alphabet once none
// of them is "-", "_" or "=".
std::optional<std::string> envelopeTextOfCanonicalDraft(std::string_view ciphertext, ByteView tag) {
  if (ciphertext.empty() || ciphertext.size() % 4 != 0) return std::nullopt;
  const std::string_view last = ciphertext.substr(ciphertext.size() - 4);
  std::optional<Bytes> lastBytes = base64DecodeCanonicalPadded(last);
  if (!lastBytes) return std::nullopt;
  // The last group holds 1 to 3 bytes; a whole one is taken as it is too.
  const bool lastWhole = lastBytes->size() == 3;
  const std::string_view kept = lastWhole ? ciphertext : ciphertext.substr(0, ciphertext.size() - 4);
  for (char c : {'-', '_', '='}) {
    if (std::memchr(kept.data(), c, kept.size()) != nullptr) return std::nullopt;
  }
  Bytes rest;
  rest.reserve(3 + tag.size());
  if (!lastWhole) rest.insert(rest.end(), lastBytes->begin(), lastBytes->end());
  rest.insert(rest.end(), tag.begin(), tag.end());
  const std::string restText = base64EncodePadded(rest);
  std::string text;
  text.reserve(kept.size() + restText.size());
  text.append(kept);
  text.append(restText);
  return text;
}

}  // namespace

EncryptedPackageEnvelope serverEnvelopeFromOpaquePayload(const OpaqueVaultPayload& payload) {
  std::optional<Bytes> tag = base64DecodeLenient(payload.macBase64());
  if (!tag.has_value()) throw ArgumentError("payload", "Encrypted package payload is not base64.");
  std::optional<std::string> text = envelopeTextOfCanonicalDraft(payload.ciphertextBase64(), *tag);
  if (!text) {
    std::optional<Bytes> ciphertext = base64DecodeLenient(payload.ciphertextBase64());
    if (!ciphertext.has_value()) throw ArgumentError("payload", "Encrypted package payload is not base64.");
    text = base64EncodePadded(concatBytes({*ciphertext, *tag}));
  }
  return EncryptedPackageEnvelope({.version = kEncryptedPackageEnvelopeVersion,
                                   .algorithm = std::string(kEncryptedPackageEnvelopeAlgorithm),
                                   .keyId = payload.keyId(),
                                   .nonceB64 = payload.nonceBase64(),
                                   .ciphertextB64 = std::move(*text)});
}

QCoro::Task<EncryptedPackageEnvelope> serverEnvelopeFromOpaquePayloadOnWorker(const OpaqueVaultPayload& payload) {
  constexpr std::size_t kOnWorkerFromBytes = 1024 * 1024;
  if (payload.ciphertextBase64().size() < kOnWorkerFromBytes) co_return serverEnvelopeFromOpaquePayload(payload);
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  const OpaqueVaultPayload* held = &payload;
  auto convert = [held] { return serverEnvelopeFromOpaquePayload(*held); };
  co_return co_await runOnWorker(std::move(convert));
}

}  // namespace zelvane
