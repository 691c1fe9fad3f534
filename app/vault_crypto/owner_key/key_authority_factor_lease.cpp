/*
 * Hands a secret factor out at most once. The consume template in the header calls beginConsume
 * first, lends the bytes through requireFactorMatches, and disposes the factor when the action
 * ends. The shared state is consumed_: beginConsume and dispose set it and nothing resets it, so
 * an instance cannot be reopened.
 */
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"

#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr char kUnavailable[] = "Key Authority factor lease is unavailable.";

}  // namespace

// A null factor becomes an empty holder, so later calls through factor_ have an object to act on;
// its zero bytes cannot pass the 32-byte check.
KeyAuthorityFactorLease::KeyAuthorityFactorLease(std::string deviceId, UtcInstant expiresAt,
                                                 std::unique_ptr<SensitiveBytes> factor,
                                                 std::string factorCommitmentSha256, std::string factorReference,
                                                 std::int64_t generation, std::string ownerId, OwnerKeyPurpose purpose)
    : deviceId_(std::move(deviceId)),
      expiresAt_(expiresAt),
      factor_(factor ? std::move(factor) : std::make_unique<SensitiveBytes>(ByteView{})),
      factorCommitmentSha256_(std::move(factorCommitmentSha256)),
      factorReference_(std::move(factorReference)),
      generation_(generation),
      ownerId_(std::move(ownerId)),
      purpose_(purpose) {
  try {
    requireOwnerKeyUuid(factorReference_, "factorReference");
    requireOwnerKeyDigest(factorCommitmentSha256_, "factorCommitmentSha256");
    requireOwnerKeyUuid(ownerId_, "ownerId");
    requireOwnerKeyUuid(deviceId_, "deviceId");
    requirePositiveGeneration(generation_);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the holder is disposed here.
    factor_->dispose();
    throw;
  }
}

KeyAuthorityFactorLease::~KeyAuthorityFactorLease() { factor_->dispose(); }

void KeyAuthorityFactorLease::dispose() {
  if (consumed_) return;
  consumed_ = true;
  factor_->dispose();
}

void KeyAuthorityFactorLease::beginConsume(const OwnerKeyContext& context, UtcInstant now) {
  if (consumed_) throw StateError("Key Authority factor lease is already consumed.");
  context.validate();
  const bool matches = now < expiresAt_ && ownerId_ == context.ownerId && generation_ == context.generation &&
                       factorReference_ == context.factorReference &&
                       factorCommitmentSha256_ == context.factorCommitmentSha256 &&
                       purpose_ == OwnerKeyPurpose::liveUnlock;
  // Set before the outcome is examined, so a mismatch uses up the lease too and a second call ends
  // in StateError.
  consumed_ = true;
  if (!matches) {
    factor_->dispose();
    throw OwnerKeyProtocolException(kUnavailable);
  }
  if (factor_->isDisposed()) throw OwnerKeyProtocolException(kUnavailable);
}

void KeyAuthorityFactorLease::requireFactorMatches(std::span<const std::uint8_t> factor) const {
  // The size is tested first, so a digest is computed only for 32-byte input.
  if (factor.size() != 32 || z7Digest(ByteView(factor.data(), factor.size())) != factorCommitmentSha256_) {
    throw OwnerKeyProtocolException(kUnavailable);
  }
}

}  // namespace zelvane
