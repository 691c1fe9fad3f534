// The Key Authority bridge over the host program's recipient channel: the
// installation's recipient keys behind the owner's account-closure fence,
// sealed factors and replayed level-2 shares for installations this bridge
// has itself ensured or read, time-locked shares through the drand quicknet
// provider, and receipt signatures checked on the native side.
//
// Per user, ensuring, reading and opening run under the account-closure lock;
// deletion takes the owner-key usage lock and the account-closure lock inside
// it. Work still queued when the bridge is disposed (or destroyed) fails with
// the disposed state error once its turn comes; its state outlives the
// bridge object, so such work never touches freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/clock.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/key_authority/native/z7_native_key_authority_recipient.h"
#include "app/platform/method_channel.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

inline constexpr char kKeyAuthorityRecipientPurgedMessage[] = "The Z7 recipient key was purged during account closure.";
inline constexpr char kKeyAuthorityInstallationOfAnotherOwnerMessage[] =
    "The native recipient installation belongs to another owner.";
inline constexpr char kKeyAuthorityRecipientNotActiveMessage[] = "The native recipient identity is not active.";
inline constexpr char kKeyAuthorityReplayNotLevel2Message[] =
    "Only a Level 2 owner-key share can be opened as a replay.";

class NativeKeyAuthorityBridge final : public KeyAuthorityBridge {
 public:
  // The clock, the secure storage and the time-lock provider must outlive
  // the bridge and all of its work.
  NativeKeyAuthorityBridge(std::unique_ptr<Z7KeyAuthorityRecipientPlatform> platform, const Clock& clock,
                           ZelvaneSecureStorage& secureStorage, VaultTimeLockProvider& timeLockProvider);
  // Disposes the bridge.
  ~NativeKeyAuthorityBridge() override;
  NativeKeyAuthorityBridge(const NativeKeyAuthorityBridge&) = delete;
  NativeKeyAuthorityBridge& operator=(const NativeKeyAuthorityBridge&) = delete;

  QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string userId, std::string deviceId,
                                                           std::int64_t deviceGeneration,
                                                           std::string targetClientInstallId) override;
  QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string userId, std::string deviceId,
                                                         std::int64_t deviceGeneration,
                                                         std::string targetClientInstallId) override;
  QCoro::Task<void> deleteInstallationKey(std::string userId, std::string deviceId, std::int64_t deviceGeneration,
                                          std::string clientInstallId) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openSealedFactor(ZelvaneAuthFlowFailureObserver& observer,
                                                                std::string expectedClientInstallId,
                                                                KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openLevel2ReplayedShareB(
      ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
      KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                   UtcInstant notBefore, std::int64_t round) override;
  QCoro::Task<bool> verifyLifecycleReceipt(Json receiptPublicJwk, KeyAuthorityLifecycleReceipt receipt) override;
  QCoro::Task<bool> verifyCandidateReceipt(Json receiptPublicJwk, KeyAuthorityOperationReceipt receipt) override;
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json receiptPublicJwk, DeviceEnrollmentReceipt receipt) override;
  void dispose() override;

  // The recipient the bridge works through (tests inspect its openings).
  Z7NativeKeyAuthorityRecipient& recipient();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A new bridge over the recipient channel, wired by the application root
// with its clock, secure storage and time-lock provider; all four must
// outlive the bridge and its work.
std::unique_ptr<KeyAuthorityBridge> createKeyAuthorityBridge(MethodChannel& recipientChannel, const Clock& clock,
                                                             ZelvaneSecureStorage& secureStorage,
                                                             VaultTimeLockProvider& timeLockProvider);

}  // namespace zelvane
