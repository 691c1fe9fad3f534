/*
 * Locks a Share A by lending its bytes to the native time-lock library, then checks the JSON reply
 * and wraps its ciphertext in a Z7TimeLockedShareA. The round is always the fake relay's beacon
 * round, so the relay can serve the beacon for it. The other two provider operations throw
 * StateError.
 */
#include "tests/support/drand/fixture_round_share_a_lock.h"

#include <span>
#include <vector>

#include "app/core/base64.h"
#include "app/core/json.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/drand/fake_drand_relay.h"

namespace zelvane::test {

QCoro::Task<VaultTimeLockMaterials> FixtureRoundShareALock::timeLockVaultKey(std::int64_t,
                                                                             const VaultLocalPackageKey&) {
  throw StateError("the fixture-round lock locks Share A only");
}

QCoro::Task<std::unique_ptr<SensitiveBytes>> FixtureRoundShareALock::openTimeLockedShare(std::string, std::string,
                                                                                         UtcInstant, std::int64_t) {
  throw StateError("the fixture-round lock does not open shares");
}

QCoro::Task<Z7TimeLockedShareA> FixtureRoundShareALock::timeLockShareA(ZelvaneAuthFlowFailureObserver&,
                                                                       std::int64_t frequencyDays,
                                                                       SensitiveBytes& shareA) {
  // Recorded before anything can fail, so failed attempts are counted too. The value has no
  // influence on the round.
  lockedFrequencies.push_back(frequencyDays);
  // Opened anew for each call and held until the coroutine ends, so the library is there for both
  // encrypt and stringFree.
  std::unique_ptr<DynamicLibraryZelvaneTlockNativeBindings> library =
      DynamicLibraryZelvaneTlockNativeBindings::open(libraryPath_);
  const std::int64_t round = FakeDrandRelay::kBeaconRound;
  const std::string network(kDrandQuicknetNetwork);
  std::string replyText;
  // A named local, because a coroutine lambda reaches its captures through the lambda object,
  // which must live until the co_await below has finished.
  auto lock = [&](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    char* reply = library->encrypt(bytes.data(), bytes.size(), static_cast<std::uint64_t>(round), network.c_str());
    if (reply == nullptr) throw StateError("the time-lock library answered nothing");
    // Copied first, since the reply goes back to the library that allocated it on the next line.
    replyText = reply;
    library->stringFree(reply);
    co_return;
  };
  co_await shareA.use(lock);
  const std::optional<Json> parsed = tryParseJson(replyText);
  // Missing fields fail as well: "ok" defaults to false and the round to 0, which is not the
  // beacon round.
  if (!parsed || !parsed->is_object() || parsed->value("ok", false) != true ||
      parsed->value("timeLockRound", std::int64_t{0}) != round || !parsed->contains("timeLockCiphertext") ||
      !parsed->at("timeLockCiphertext").is_string()) {
    throw StateError("the time-lock library did not lock the share");
  }
  const std::string armored = parsed->at("timeLockCiphertext").get<std::string>();
  // The ciphertext arrives as text, and the bytes of that text are base64url-encoded for the
  // share.
  co_return Z7TimeLockedShareA::create(std::string(kZ7TimeLockedShareAScheme), round, vaultTimeLockNotBeforeUtc(round),
                                       base64UrlEncodeUnpadded(bytesOf(armored)));
}

}  // namespace zelvane::test
