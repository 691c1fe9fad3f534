/*
 * Seals test factors with real cryptography and captures the diagnostic lines written while they
 * are opened. sealedFactorAadOf turns the inputs into one text, and sealFactorForTest uses it
 * three times: as key derivation input, as the additional data of the encryption and for the
 * digest it reports. readAndDispose takes the plaintext out of what an opening returns.
 * AuthFlowStageCapture swaps the diagnostic line writer while it lives, so nested captures must
 * end in reverse order of creation.
 */
#include "tests/support/key_authority/z7_sealed_factor_test_support.h"

#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/json.h"

namespace zelvane::test {

namespace {

// A purpose without a case here does not fail: it gets the placeholder text, which then goes into
// the additional data like the others.
std::string purposeText(KeyAuthorityPurpose purpose) {
  switch (purpose) {
    case KeyAuthorityPurpose::liveFactor:
      return "live-factor";
    case KeyAuthorityPurpose::level2OwnerKey:
      return "level2-owner-key";
    case KeyAuthorityPurpose::onboarding:
      return "onboarding";
    default:
      return "unsupported-in-tests";
  }
}

}  // namespace

// The order of the lines, the decimal numbers and the final line end are all part of the result,
// since it is used byte for byte. Generation 1 gives "generation:1".
std::string sealedFactorAadOf(const SealedFactorInputs& inputs) {
  return "zelvane.z7.sealed-key.p256-hkdf-aesgcm.v1\n"
         "purpose:" +
         purposeText(inputs.purpose) + "\nowner:" + inputs.ownerId + "\nrecipient:" + inputs.recipientId +
         "\ngeneration:" + std::to_string(inputs.generation) + "\nkey-reference:" + inputs.keyReference +
         "\nchallenge:" + inputs.challengeId + "\nexpires-at:" + std::to_string(inputs.expiresAt) +
         "\nrecipient-key-sha256:" + inputs.recipientKeySha256 + "\n";
}

// recipientKeySha256 is copied from the inputs, not computed from `recipient`, so the caller
// decides whether the two agree.
KeyAuthoritySealedFactor sealFactorForTest(const P256PublicKey& recipient, ByteView plaintext,
                                           const SealedFactorInputs& inputs, SecureRandom& random) {
  const std::string aad = sealedFactorAadOf(inputs);
  const auto ephemeral = P256PrivateKey::generate(random);
  const Bytes shared = p256EcdhSharedSecret(ephemeral, recipient);
  // The label the Key Authority and the app share, written out here.
  const Bytes salt = sha256(bytesOf("zelvane.z7.ka.sealed-factor-salt.v1"));
  // The additional data is also the derivation's context, so changing one input changes the key as
  // well as the data the tag covers.
  const Bytes key = hkdfSha256(shared, salt, bytesOf(aad), 32);
  const Bytes nonce = random.bytes(12);
  KeyAuthoritySealedFactor factor;
  factor.purpose = inputs.purpose;
  factor.ownerId = inputs.ownerId;
  factor.recipientId = inputs.recipientId;
  factor.generation = inputs.generation;
  factor.keyReference = inputs.keyReference;
  factor.challengeId = inputs.challengeId;
  factor.expiresAt = UtcInstant::fromSeconds(inputs.expiresAt);
  factor.recipientKeySha256 = inputs.recipientKeySha256;
  // Only the public half travels: the recipient combines it with its own private key to reach the
  // same shared secret.
  factor.ephemeralPublicKey = Json::object();
  factor.ephemeralPublicKey["kty"] = "EC";
  factor.ephemeralPublicKey["crv"] = "P-256";
  factor.ephemeralPublicKey["x"] = base64UrlEncodeUnpadded(ephemeral.publicKey().x());
  factor.ephemeralPublicKey["y"] = base64UrlEncodeUnpadded(ephemeral.publicKey().y());
  factor.nonce = base64UrlEncodeUnpadded(nonce);
  factor.ciphertext = base64UrlEncodeUnpadded(aes256GcmEncrypt(key, nonce, plaintext, bytesOf(aad)));
  factor.aadSha256 = base64UrlEncodeUnpadded(sha256(bytesOf(aad)));
  return factor;
}

QCoro::Task<Bytes> readAndDispose(QCoro::Task<std::unique_ptr<SensitiveBytes>> opening) {
  std::unique_ptr<SensitiveBytes> holder = co_await std::move(opening);
  auto reader = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
    co_return Bytes(bytes.begin(), bytes.end());
  };
  // The reader and its task are named locals, so both stay alive in this coroutine's frame until
  // the await is over.
  auto reading = holder->use(reader);
  Bytes bytes = co_await std::move(reading);
  holder->dispose();
  co_return bytes;
}

// The writer holds its own share of the vector, not a pointer to this object.
AuthFlowStageCapture::AuthFlowStageCapture() : lines_(std::make_shared<std::vector<std::string>>()) {
  auto lines = lines_;
  previous_ = setZelvaneAuthFlowLineWriter([lines](std::string_view line) { lines->emplace_back(line); });
}

AuthFlowStageCapture::~AuthFlowStageCapture() { setZelvaneAuthFlowLineWriter(previous_); }

ZelvaneAuthFlowFailureObserver AuthFlowStageCapture::observer(ZelvaneAuthFlowStage stage) {
  return ZelvaneAuthFlowFailureObserver(beginZelvaneAuthFlowObservation(), stage);
}

std::vector<std::string> AuthFlowStageCapture::stages() const {
  std::vector<std::string> stages;
  constexpr std::string_view prefix = "ZELVANE_AUTH_FLOW ";
  for (const std::string& line : *lines_) {
    if (line.rfind(prefix, 0) != 0) continue;
    const Json parsed = parseJson(std::string_view(line).substr(prefix.size()), "diagnostic line");
    // A line without a "stage" member adds an empty string, so the result keeps one entry for each
    // prefixed line.
    stages.push_back(parsed.value("stage", std::string()));
  }
  return stages;
}

}  // namespace zelvane::test
