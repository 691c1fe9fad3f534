#include "app/vault_crypto/z7_stable_package_manifest.h"

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

Bytes z7CiphertextObjectBytes(const OpaqueVaultPayload& payload) {
  Bytes nonce = z7DecodeCanonicalBase64(payload.nonceBase64(), "nonceBase64", 24);
  WipeOnExit wipeNonce(nonce);
  Bytes ciphertext = z7DecodeCanonicalBase64(payload.ciphertextBase64(), "ciphertextBase64");
  WipeOnExit wipeCiphertext(ciphertext);
  Bytes tag = z7DecodeCanonicalBase64(payload.macBase64(), "macBase64", 16);
  WipeOnExit wipeTag(tag);
  Bytes joined;
  WipeOnExit wipeJoined(joined);
  joined.reserve(ciphertext.size() + tag.size());
  joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
  joined.insert(joined.end(), tag.begin(), tag.end());
  std::string joinedBase64 = base64EncodePadded(joined);
  // Every value is an ASCII token, so the text needs no escaping.
  constexpr std::string_view head =
      R"({"version":1,"kind":"zelvane-z4-ciphertext-object","envelope":{"version":2,"algorithm":")";
  Bytes object;
  object.reserve(head.size() + payload.algorithm().size() + payload.keyId().size() + payload.nonceBase64().size() +
                 joinedBase64.size() + 64);
  append(object, head);
  append(object, payload.algorithm());
  append(object, R"(","key_id":")");
  append(object, payload.keyId());
  append(object, R"(","nonce_b64":")");
  append(object, payload.nonceBase64());
  append(object, R"(","ciphertext_b64":")");
  append(object, joinedBase64);
  append(object, R"("}})");
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(joinedBase64.data()), joinedBase64.size()));
  return object;
}

Z7StablePackageManifest Z7StablePackageManifest::fromPackage(const VaultOpaquePackage& package) {
  const OpaqueVaultPayload& payload = package.payload;
  if (!isZ7VaultPackageReference(package.metadata.packageRef) || !isZ7PackageKeyId(payload.keyId()) ||
      payload.algorithm() != kVaultOpaquePackageAlgorithm) {
    throw Z7PackageCryptoException("Z7 package manifest source is invalid.");
  }
  Bytes object = z7CiphertextObjectBytes(payload);
  WipeOnExit wipeObject(object);
  Bytes nonce = z7DecodeCanonicalBase64(payload.nonceBase64(), "nonceBase64", 24);
  WipeOnExit wipeNonce(nonce);
  return Z7StablePackageManifest{.packageReference = package.metadata.packageRef,
                                 .packageKeyId = payload.keyId(),
                                 .algorithm = payload.algorithm(),
                                 .nonceSha256 = z7Digest(nonce),
                                 .ciphertextObjectSha256 = z7Digest(object),
                                 .ciphertextObjectSizeBytes = static_cast<std::int64_t>(object.size())};
}

QCoro::Task<Z7StablePackageManifest> Z7StablePackageManifest::fromPackageOnWorker(const VaultOpaquePackage& package) {
  // Small packages are hashed at once: a worker's round trip costs more.
  if (package.payload.ciphertextBase64().size() < (1u << 20)) co_return fromPackage(package);
  const VaultOpaquePackage* source = &package;
  auto derive = [source] { return fromPackage(*source); };
  co_return co_await runOnWorker(std::move(derive));
}

Json Z7StablePackageManifest::toJson() const {
  Json json = Json::object();
  json["version"] = 1;
  json["kind"] = "z7-stable-package-manifest";
  json["package_reference"] = packageReference;
  json["package_key_id"] = packageKeyId;
  json["algorithm"] = algorithm;
  json["nonce_sha256"] = nonceSha256;
  json["ciphertext_object_sha256"] = ciphertextObjectSha256;
  json["ciphertext_object_size_bytes"] = ciphertextObjectSizeBytes;
  return json;
}

}  // namespace zelvane
