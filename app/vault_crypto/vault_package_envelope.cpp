#include "app/vault_crypto/vault_package_envelope.h"

#include <optional>
#include <string_view>

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/base64_buffers.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

// The envelope's text when the draft's ciphertext text is already in the
// envelope's form (padded standard base64, canonical): its whole groups are
// taken as they are, and only the last partial group of bytes and the tag
// are encoded. None for any other form of the text.
std::optional<std::string> envelopeTextOfCanonicalDraft(std::string_view ciphertext, ByteView tag) {
  const std::optional<Base64Continuation> continued = base64PaddedContinuation(ciphertext, tag);
  if (!continued) return std::nullopt;
  std::string text;
  text.reserve(continued->keptCharacters + continued->rest.size());
  text.append(ciphertext.substr(0, continued->keptCharacters));
  text.append(continued->rest);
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
