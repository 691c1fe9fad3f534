// A Key Authority bridge for tests of the runtime and the mount: it holds at
// most one recipient key (a real P-256 key it made), opens sealed factors to
// a scripted factor, answers receipt checks with a scripted verdict, counts
// every call with what it was given, and can keep any call waiting for a
// stretch of virtual time so that a test can dispose the runtime meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"
#include "app/key_authority/native/key_authority_bridge.h"

namespace zelvane::test {

struct FakeKeyAuthorityBridgeState {
  // The recipient key, once ensured (or given by the test).
  std::optional<P256PublicKey> recipientKey;
  // The factor bytes every opening answers; a failure to throw instead.
  Bytes factor = Bytes(32, 0x3c);
  std::function<void()> openFailure;
  bool receiptVerdict = true;
  // Run inside every ensure/read, before it answers (tests rebind keys here).
  std::function<void()> onRecipientCall;
  // Each call waits this long on the scheduler before it answers.
  Duration delay{0};

  int ensureCalls = 0;
  int readCalls = 0;
  int deleteCalls = 0;
  int openCalls = 0;
  int verifyCalls = 0;
  int disposeCalls = 0;
  std::vector<std::string> identities;  // "<user>/<device>/<generation>/<install>" of each key call
  std::vector<Json> verifiedWithJwk;
};

class FakeKeyAuthorityBridge final : public KeyAuthorityBridge {
 public:
  // The state is shared with the test, which keeps it after the runtime has
  // dropped the bridge.
  FakeKeyAuthorityBridge(std::shared_ptr<FakeKeyAuthorityBridgeState> state, Scheduler& scheduler)
      : state_(std::move(state)), scheduler_(scheduler) {}

  QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string userId, std::string deviceId,
                                                         std::int64_t deviceGeneration,
                                                         std::string targetClientInstallId) override;
  QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string userId, std::string deviceId,
                                                           std::int64_t deviceGeneration,
                                                           std::string targetClientInstallId) override;
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json receiptPublicJwk, DeviceEnrollmentReceipt receipt) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openLevel2ReplayedShareB(
      ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
      KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<void> deleteInstallationKey(std::string userId, std::string deviceId, std::int64_t deviceGeneration,
                                          std::string clientInstallId) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openSealedFactor(ZelvaneAuthFlowFailureObserver& observer,
                                                                std::string expectedClientInstallId,
                                                                KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                   UtcInstant notBefore, std::int64_t round) override;
  QCoro::Task<bool> verifyLifecycleReceipt(Json receiptPublicJwk, KeyAuthorityLifecycleReceipt receipt) override;
  QCoro::Task<bool> verifyCandidateReceipt(Json receiptPublicJwk, KeyAuthorityOperationReceipt receipt) override;
  void dispose() override;

  // The recipient key record the bridge answers for a key.
  static KeyAuthorityRecipientKey recordOf(const P256PublicKey& key);

 private:
  QCoro::Task<void> wait();
  QCoro::Task<bool> verdict(Json receiptPublicJwk);
  void recordIdentity(const std::string& userId, const std::string& deviceId, std::int64_t generation,
                      const std::string& installId);

  std::shared_ptr<FakeKeyAuthorityBridgeState> state_;
  Scheduler& scheduler_;
  bool disposed_ = false;
};

}  // namespace zelvane::test
