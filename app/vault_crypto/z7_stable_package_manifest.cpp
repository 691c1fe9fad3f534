/*
 * Derives the fixed description of an encrypted package: digests of its nonce and of its
 * ciphertext object, a JSON text in which the tag follows the ciphertext inside one base64 value.
 * The object exists in two forms that must agree byte for byte: z7CiphertextObjectBytes writes it
 * out, while fromPackage feeds the same pieces to a running hash. fromPackage falls back to the
 * written form when the payload's texts can't be continued in place. fromPackageOnWorker only
 * chooses the thread on which fromPackage runs.
 */
#include "app/vault_crypto/z7_stable_package_manifest.h"

#include <string_view>

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/base64_buffers.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The ciphertext object's text up to its algorithm's value.
constexpr std::string_view kCiphertextObjectHead =
    R"({"version":1,"kind":"zelvane-z4-ciphertext-object","envelope":{"version":2,"algorithm":")";

}  // namespace

Bytes z7CiphertextObjectBytes(const OpaqueVaultPayload& payload) {
  Bytes nonce = z7DecodeCanonicalBase64(payload.nonceBase64(), "nonceBase64", 24);
  WipeOnExit wipeNonce(nonce);
  // No exact length is asked here: the ciphertext is as long as its content makes it, while nonce
  // and tag are fixed at 24 and 16 bytes.
  Bytes ciphertext = z7DecodeCanonicalBase64(payload.ciphertextBase64(), "ciphertextBase64");
  WipeOnExit wipeCiphertext(ciphertext);
  Bytes tag = z7DecodeCanonicalBase64(payload.macBase64(), "macBase64", 16);
  WipeOnExit wipeTag(tag);
  Bytes joined;
  WipeOnExit wipeJoined(joined);
  // With the full size reserved, the two inserts don't reallocate, which would leave an unwiped
  // copy of the bytes in freed memory.
  joined.reserve(ciphertext.size() + tag.size());
  joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
  joined.insert(joined.end(), tag.begin(), tag.end());
  std::string joinedBase64 = base64EncodePadded(joined);
  // Every value is an ASCII token, so the text needs no escaping.
  constexpr std::string_view head = kCiphertextObjectHead;
  Bytes object;
  // The 64 spare bytes cover the fixed texts after the head: 12, 15, 20 and 3 characters, 50 in
  // all.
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
  // The joined text is a plain string with no WipeOnExit of its own, so it is wiped by hand. The
  // returned object still holds the same text, and wiping that is left to the caller.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(joinedBase64.data()), joinedBase64.size()));
  return object;
}

Z7StablePackageManifest Z7StablePackageManifest::fromPackage(const VaultOpaquePackage& package) {
  const OpaqueVaultPayload& payload = package.payload;
  if (!isZ7VaultPackageReference(package.metadata.packageRef) || !isZ7PackageKeyId(payload.keyId()) ||
      payload.algorithm() != kVaultOpaquePackageAlgorithm) {
    throw Z7PackageCryptoException("Z7 package manifest source is invalid.");
  }
  // The nonce digest is taken over the 24 decoded bytes, not over their base64 text.
  Bytes nonce = z7DecodeCanonicalBase64(payload.nonceBase64(), "nonceBase64", 24);
  WipeOnExit wipeNonce(nonce);
  Z7StablePackageManifest manifest{.packageReference = package.metadata.packageRef,
                                   .packageKeyId = payload.keyId(),
                                   .algorithm = payload.algorithm(),
                                   .nonceSha256 = z7Digest(nonce),
                                   .ciphertextObjectSha256 = {},
                                   .ciphertextObjectSizeBytes = 0};
  // The ciphertext object is hashed in its parts, its ciphertext text taken
  // from the payload's own where the payload's texts are canonical (as the
  // app writes them): no copy of tens of megabytes is decoded, joined,
  // encoded and written out to be hashed.
  const std::optional<Bytes> tag = base64DecodeCanonicalPadded(payload.macBase64());
  // Base64 encodes three bytes at a time, so appending the tag changes only the last, incomplete
  // group. With 16 bytes of ciphertext the first 15 keep their 20 characters, and the last byte
  // with the 16 tag bytes gives 24 more, 44 in all.
  const std::optional<Base64Continuation> joined =
      tag && tag->size() == 16 ? base64PaddedContinuation(payload.ciphertextBase64(), *tag) : std::nullopt;
  if (!joined) {
    // Any other text: written out whole, which refuses it as it refuses it.
    Bytes object = z7CiphertextObjectBytes(payload);
    WipeOnExit wipeObject(object);
    manifest.ciphertextObjectSha256 = z7Digest(object);
    manifest.ciphertextObjectSizeBytes = static_cast<std::int64_t>(object.size());
    return manifest;
  }
  // These parts must stay the same texts in the same order as the appends in
  // z7CiphertextObjectBytes; otherwise the digest would depend on which route a payload takes.
  const std::string_view parts[] = {kCiphertextObjectHead,
                                    payload.algorithm(),
                                    R"(","key_id":")",
                                    payload.keyId(),
                                    R"(","nonce_b64":")",
                                    payload.nonceBase64(),
                                    R"(","ciphertext_b64":")",
                                    std::string_view(payload.ciphertextBase64()).substr(0, joined->keptCharacters),
                                    joined->rest,
                                    R"("}})"};
  Sha256Stream digest;
  std::size_t size = 0;
  for (std::string_view part : parts) {
    digest.update(part);
    size += part.size();
  }
  manifest.ciphertextObjectSha256 = z7Base64Url(digest.finish());
  manifest.ciphertextObjectSizeBytes = static_cast<std::int64_t>(size);
  return manifest;
}

// The limit counts base64 characters, not bytes: 1,048,576 characters stand for about 786,000
// bytes of ciphertext.
QCoro::Task<Z7StablePackageManifest> Z7StablePackageManifest::fromPackageOnWorker(const VaultOpaquePackage& package) {
  // Small packages are hashed at once: a worker's round trip costs more.
  if (package.payload.ciphertextBase64().size() < (1u << 20)) co_return fromPackage(package);
  // Only a pointer goes to the worker, so the package isn't copied.
  const VaultOpaquePackage* source = &package;
  auto derive = [source] { return fromPackage(*source); };
  co_return co_await runOnWorker(std::move(derive));
}

// The golden test compares the written JSON character by character, so a renamed key, a new key or
// another order changes a text that is meant to be stable.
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
