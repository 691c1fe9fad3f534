// Seals a 32-byte secret so that it opens only once a future round of the
// drand quicknet beacon has been published, and opens such a seal with that
// round's signature. The provider does the round arithmetic and two reads from
// a drand relay; the cryptography is the time-lock library's
// (libzelvane_tlock_ffi.so), which it loads by absolute path for every
// operation and never caches.
//
// The relay is untrusted for timing: its "latest" round must agree with the
// injected clock, or a bad relay could make the provider lock a secret to a
// round that is already public.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/vault_crypto/time_lock/zelvane_tlock_native_bindings.h"
#include "app/vault_crypto/vault_time_lock_materials.h"

namespace zelvane {

class Clock;
class HttpClient;
class SensitiveBytes;
class VaultLocalPackageKey;
class ZelvaneAuthFlowFailureObserver;

inline constexpr std::string_view kDrandQuicknetNetwork = "drand-quicknet";
inline constexpr std::string_view kZ7TimeLockedShareAScheme = "DRAND_QUICKNET_V1";
inline constexpr std::int64_t kDrandQuicknetGenesisSeconds = 1692803367;
inline constexpr std::int64_t kDrandQuicknetPeriodSeconds = 3;
inline constexpr std::int64_t kDrandQuicknetRoundsPerDay = 28800;
// How far the relay's latest round may lie from the round the clock gives.
inline constexpr std::int64_t kDrandLatestRoundClockTolerance = 100;
inline constexpr std::size_t kDrandResponseMaxBytes = 16384;

// Text form "VaultTimeLockProviderUnavailableException: <message>".
class VaultTimeLockProviderUnavailableException : public ZelvaneException {
 public:
  explicit VaultTimeLockProviderUnavailableException(std::string message)
      : ZelvaneException("VaultTimeLockProviderUnavailableException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A time lock whose round's time is still ahead: it opens from `notBefore` on.
class VaultTimeLockNotYetOpenException final : public VaultTimeLockProviderUnavailableException {
 public:
  explicit VaultTimeLockNotYetOpenException(UtcInstant notBefore)
      : VaultTimeLockProviderUnavailableException("The quicknet time-lock is not currently openable."),
        notBefore_(notBefore) {}
  UtcInstant notBefore() const { return notBefore_; }

 private:
  UtcInstant notBefore_;
};

// A Share A locked to a quicknet round. Immutable; construction checks the
// scheme, the round, that notBefore is the round's time, and that the
// ciphertext is canonical unpadded base64url of 64 to 16,384 bytes.
class Z7TimeLockedShareA {
 public:
  static Z7TimeLockedShareA create(std::string scheme, std::int64_t round, UtcInstant notBefore,
                                   std::string ciphertext);

  const std::string& scheme() const { return scheme_; }
  std::int64_t round() const { return round_; }
  UtcInstant notBefore() const { return notBefore_; }
  const std::string& ciphertext() const { return ciphertext_; }

  bool operator==(const Z7TimeLockedShareA&) const = default;

 private:
  Z7TimeLockedShareA() = default;
  std::string scheme_;
  std::int64_t round_ = 0;
  UtcInstant notBefore_;
  std::string ciphertext_;
};

// The current round plus 28,800 rounds per day of the frequency.
std::int64_t vaultTimeLockTargetRound(std::int64_t currentRound, std::int64_t frequencyDays);
// The quicknet time of the round: genesis + (round - 1) * 3 s.
UtcInstant vaultTimeLockNotBeforeUtc(std::int64_t targetRound, std::string_view drandNetwork = kDrandQuicknetNetwork);
// The round the clock says is the latest: floor((now - genesis) / 3) + 1.
std::int64_t drandQuicknetRoundAt(UtcInstant now);
// "drand-quicknet" for "quicknet" or "drand-quicknet" (trimmed, any case);
// else VaultTimeLockProviderUnavailableException "Unsupported drand network: <name>.".
std::string normalizeDrandNetwork(std::string_view network);
// The text with every run of CR, LF and tab replaced by one blank, trimmed.
std::string sanitizeTimeLockErrorText(std::string_view text);

class VaultTimeLockProvider {
 public:
  virtual ~VaultTimeLockProvider() = default;
  virtual QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t frequencyDays,
                                                               const VaultLocalPackageKey& key) = 0;
  // Borrows the share for a copy; the caller keeps and disposes it.
  virtual QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver& observer,
                                                         std::int64_t frequencyDays, SensitiveBytes& shareA) = 0;
  // The 32 opened bytes in a new holder the caller owns.
  virtual QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                           UtcInstant notBefore,
                                                                           std::int64_t round) = 0;
};

// Where the provider's relay and library are. The relay base URL must be
// https, or plain http on a loopback host; otherwise every operation fails
// with the setting's message. The library path must be absolute.
struct VaultTimeLockProviderSettings {
  std::string drandRelayUrl;
  std::string libraryPath;
};

class NativeLibraryVaultTimeLockProvider final : public VaultTimeLockProvider {
 public:
  using BindingsOpener = std::function<std::unique_ptr<ZelvaneTlockNativeBindings>()>;

  // The HTTP client and clock must outlive the provider. Without an opener
  // the provider loads the library at settings.libraryPath.
  NativeLibraryVaultTimeLockProvider(HttpClient& http, const Clock& clock, VaultTimeLockProviderSettings settings,
                                     BindingsOpener openBindings = {});

  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t frequencyDays,
                                                       const VaultLocalPackageKey& key) override;
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver& observer, std::int64_t frequencyDays,
                                                 SensitiveBytes& shareA) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                   UtcInstant notBefore, std::int64_t round) override;

  // The relay's latest quicknet round, checked against the clock.
  QCoro::Task<std::int64_t> fetchLatestDrandRound(std::string network);
  // The 48 signature bytes of the round. `client` defaults to the provider's.
  QCoro::Task<Bytes> fetchDrandRoundSignature(std::string network, std::int64_t round, HttpClient* client = nullptr,
                                              Duration timeout = std::chrono::seconds(60));

 private:
  std::unique_ptr<ZelvaneTlockNativeBindings> openLibrary() const;
  std::string relayOrigin() const;
  std::string relayPathPrefix() const;

  HttpClient& http_;
  const Clock& clock_;
  VaultTimeLockProviderSettings settings_;
  BindingsOpener openBindings_;
  // The relay URL split into origin and base path, or the setting's error.
  std::optional<std::string> relayError_;
  std::string relayOrigin_;
  std::string relayBasePath_;
};

// The app's provider: relay from ZELVANE_DRAND_RELAY_URL, library
// libzelvane_tlock_ffi.so from the program's own folder.
std::unique_ptr<VaultTimeLockProvider> createVaultTimeLockProvider(HttpClient& http, const Clock& clock);

}  // namespace zelvane
