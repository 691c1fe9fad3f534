// One whole sign-in of an account with a verified TOTP factor on the sign-in
// screen's controller, over the loopback fakes: the password grant and the
// multi-factor hand-off against the fake hosted-auth server, the TOTP
// challenge and verification, the device-bound session of the installation
// (its key bound to a device the fake app server knows) and the rehydration
// of the legacy vault-release materials: the materials read from the app
// server through the real API client, the vault key unwrapped from the
// password with Argon2id (19456 KiB, 2 passes, 1 lane) and written to the
// secure store. The root's other callbacks are the test rig's scripted ones.
//
// The Argon2id derivation is also timed alone, with the unwrap's parameters
// and associated data and a salt of the same length, on the same awaitable
// path, right after each sign-in; the time beyond Argon2id is the median of
// the runs' differences. Each sign-in runs on fresh fakes; only the two steps
// the person starts (password, then code) are timed.
// The auth-flow diagnostic lines are built but not printed.
//
//   zelvane_sign_in_totp_benchmark [runs]   (default 11)
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/argon2id.h"
#include "app/signin/zelvane_auth_screen_rig_fake.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_password_wrap.h"

using namespace zelvane;
using zelvane::testing::AuthScreenRig;
using zelvane::testing::kPassword;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The app server's legacy release materials of the rig's user: a fresh
// vault key wrapped under the password.
Json releaseMaterialsOf(AuthScreenRig& rig, SecureVaultKeyStore& keys) {
  VaultLocalPackageKey key = keys.generateVaultLocalPackageKey();
  const VaultReleaseMaterialsPayload payload = runToCompletion(
      buildVaultReleaseMaterialsPayload(kPassword, VaultTimeLockMaterials{"armored", 657413, "quicknet"}, key,
                                        rig.start.random, rig.z2.scheduler.clock()));
  key.dispose();
  Json json = Json::object();
  json["password_kdf_params"] = payload.passwordKdfParams;
  json["user_id"] = rig.userId;
  json["password_wrapped_vault_key"] = payload.passwordWrappedVaultKey;
  json["password_kdf_salt_b64"] = payload.passwordKdfSaltB64;
  json["time_lock_ciphertext"] = payload.timeLockCiphertext;
  json["time_lock_round"] = payload.timeLockRound;
  json["drand_network"] = payload.drandNetwork;
  json["created_at"] = "2029-12-01T00:00:00Z";
  json["updated_at"] = "2029-12-01T00:00:00Z";
  return json;
}

struct SignInTimes {
  double total = 0;        // password and code, until onAuthenticated
  double rehydration = 0;  // inside the root's rehydration step
};

// One sign-in on fresh fakes; false with a message on stderr when it did not complete.
bool signInOnce(SignInTimes* times) {
  AuthScreenRig rig;
  rig.bindDevice(rig.userId);
  const std::string secret = rig.enrollTotp();
  SecureVaultKeyStore keys(rig.start.storage, rig.start.preferences, rig.start.random);
  const Json materials = releaseMaterialsOf(rig, keys);
  rig.z2.server.route("GET", "/v1/users/([0-9a-f-]{36})/vault-release-materials", FakeAppServer::Access::session,
                      [materials](const FakeAppServerRequest&) { return FakeAppServer::json(200, materials); });

  VaultReleaseContext context;
  context.server = VaultReleaseServer::of(*rig.start.client);
  context.vaultKeys = &keys;
  context.random = &rig.start.random;
  context.clock = &rig.z2.scheduler.clock();
  VaultReleaseRehydrationService service(context);
  Clock::duration inRehydration{};
  Clock::duration* spent = &inRehydration;
  VaultReleaseRehydrationService* rehydration = &service;
  rig.rehydrate = [rehydration, spent](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
    const std::string password = zelvane::testing::bytesOf(request.password).value_or("");
    const auto started = Clock::now();
    co_await rehydration->rehydrateFromPassword(password, request.session.sessionToken(), request.session.userId());
    *spent += Clock::now() - started;
  };

  auto screen = rig.screen();
  const auto started = Clock::now();
  rig.submit(*screen);
  if (screen->panel() != ZelvaneAuthPanel::mfa) {
    std::fprintf(stderr, "the multi-factor form was not shown\n");
    return false;
  }
  runToCompletion(screen->verifyMfaAttempt(QString::fromStdString(rig.totpNow(secret))));
  const auto ended = Clock::now();
  const std::optional<VaultLocalPackageKey> stored = runToCompletion(keys.readPackageKey(rig.userId));
  if (rig.authenticated != 1 || !stored) {
    std::fprintf(
        stderr, "the sign-in did not complete (%zu snack bars%s%s)\n", rig.snacks.size(),
        rig.snacks.empty() ? "" : ", last: ", rig.snacks.empty() ? "" : rig.snacks.back().toStdString().c_str());
    return false;
  }
  times->total = milliseconds(ended - started);
  times->rehydration = milliseconds(inRehydration);
  return true;
}

// Argon2id with the unwrap's parameters and associated data.
double argon2idOnce(const Argon2idParameters& parameters, const Bytes& salt) {
  const std::string password = kPassword;
  const ByteView passwordBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  const ByteView associatedData(reinterpret_cast<const std::uint8_t*>(kVaultPasswordKdfAssociatedData.data()),
                                kVaultPasswordKdfAssociatedData.size());
  const auto started = Clock::now();
  const Bytes tag = runToCompletion(argon2id(passwordBytes, salt, associatedData, parameters));
  const auto ended = Clock::now();
  if (tag.size() != parameters.outputLength) std::fprintf(stderr, "unexpected Argon2id tag length\n");
  return milliseconds(ended - started);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  // The auth-flow lines are built as always but not printed.
  std::size_t flowLines = 0;
  const ZelvaneAuthFlowLineWriter previousWriter =
      setZelvaneAuthFlowLineWriter([&flowLines](std::string_view) { ++flowLines; });

  const VaultPasswordKdfProfile profile = VaultPasswordKdfProfile::forNewWraps();
  Argon2idParameters parameters;
  parameters.memoryKiB = static_cast<std::uint32_t>(profile.memoryKib);
  parameters.iterations = static_cast<std::uint32_t>(profile.iterations);
  parameters.lanes = static_cast<std::uint32_t>(profile.parallelism);
  parameters.outputLength = static_cast<std::size_t>(profile.hashLengthBytes);
  const Bytes salt(16, 0x5a);

  // Each run is one sign-in and then one derivation alone, so that both see
  // the same load of the machine; the difference is taken run by run.
  std::vector<double> totals;
  std::vector<double> rehydrations;
  std::vector<double> derivations;
  std::vector<double> beyond;
  for (int i = 1; i <= runs; ++i) {
    SignInTimes times;
    if (!signInOnce(&times)) {
      setZelvaneAuthFlowLineWriter(previousWriter);
      return 1;
    }
    const double derivation = argon2idOnce(parameters, salt);
    totals.push_back(times.total);
    rehydrations.push_back(times.rehydration);
    derivations.push_back(derivation);
    beyond.push_back(times.total - derivation);
    std::printf("run %d: sign-in %.1f ms (rehydration step %.1f ms), Argon2id alone %.1f ms, beyond it %.1f ms\n", i,
                times.total, times.rehydration, derivation, times.total - derivation);
  }

  std::printf("\nmedians over %d runs (%zu auth-flow lines written)\n", runs, flowLines);
  std::printf("  whole sign-in (password, TOTP, device session, rehydration): %.1f ms\n", median(totals));
  std::printf("  rehydration step (materials read, Argon2id unwrap, key write): %.1f ms\n", median(rehydrations));
  std::printf("  Argon2id alone (%u KiB, %u passes, %u lane): %.1f ms\n", parameters.memoryKiB, parameters.iterations,
              parameters.lanes, median(derivations));
  std::printf("  time beyond Argon2id (sign-in less the derivation, run by run): %.1f ms\n", median(beyond));
  setZelvaneAuthFlowLineWriter(previousWriter);
  return 0;
}
