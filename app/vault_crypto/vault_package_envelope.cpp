#include "app/vault_crypto/vault_package_envelope.h"

#include <optional>

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {

EncryptedPackageEnvelope serverEnvelopeFromOpaquePayload(const OpaqueVaultPayload& payload) {
  std::optional<Bytes> ciphertext = base64DecodeLenient(payload.ciphertextBase64());
  std::optional<Bytes> tag = base64DecodeLenient(payload.macBase64());
  if (!ciphertext.has_value() || !tag.has_value())
    throw ArgumentError("payload", "Encrypted package payload is not base64.");
  std::string text = base64EncodePadded(concatBytes({*ciphertext, *tag}));
  return EncryptedPackageEnvelope({.version = kEncryptedPackageEnvelopeVersion,
                                   .algorithm = std::string(kEncryptedPackageEnvelopeAlgorithm),
                                   .keyId = payload.keyId(),
                                   .nonceB64 = payload.nonceBase64(),
                                   .ciphertextB64 = std::move(text)});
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
