// The client device identity over the real device signing key store on
// in-memory stores: single-flight resolution, install-id repair, pairing
// requests, closed-account clean-up and failing preferences.
#include "app/auth/zelvane_client_device_identity.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include "app/core/async/run_to_completion.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

constexpr const char* kUser = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3";
// Written out in full instead of built with the service's helper, so a change to the key format,
// which would orphan stored ids, fails these tests.
constexpr const char* kInstallKey = "zelvane.user.0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3.device.clientInstallId";

// Preferences whose reload or writes can be made to fail.
class FlakyPreferences final : public PreferencesStore {
 public:
  std::optional<PreferenceValue> get(const std::string& key) const override { return inner.get(key); }
  // A refused write does not reach the inner store, so the value from before stays readable, as
  // after a real failed write.
  bool set(const std::string& key, PreferenceValue value) override { return !failWrites && inner.set(key, value); }
  bool remove(const std::string& key) override { return !failWrites && inner.remove(key); }
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override {
    return inner.keysWithPrefix(prefix);
  }
  bool reload() override {
    ++reloads;
    return !failReload && inner.reload();
  }
  InMemoryPreferencesStore inner;
  bool failWrites = false;
  bool failReload = false;
  int reloads = 0;
};

// Counts key creations and lets a call wait one event-loop turn, so two
// resolutions overlap.
class CountingKeyStore final : public DeviceSigningKeyStore {
 public:
  explicit CountingKeyStore(std::shared_ptr<DeviceSigningKeyStore> inner) : inner_(std::move(inner)) {}
  // The count rises before the wait, so a call still in flight is already included.
  QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKey(std::string installId, std::string userId) override {
    ++ensureCalls;
    // This suspension keeps the first resolution's entry in the service's map while the second
    // call arrives. Without it the first could finish at once, and the second would rightly start
    // its own.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return co_await inner_->ensureSigningKey(installId, userId);
  }
  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string userId) override {
    return inner_->readMetadata(userId);
  }
  QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> readPendingSigningKey(std::string userId) override {
    return inner_->readPendingSigningKey(userId);
  }
  QCoro::Task<std::string> signActive(Bytes m, std::string u) override { return inner_->signActive(m, u); }
  QCoro::Task<std::string> signPending(Bytes m, std::string u) override { return inner_->signPending(m, u); }
  QCoro::Task<void> persistRegistrationIntent(DeviceRegistrationIntent i, std::optional<DeviceRegistrationIntent> s,
                                              std::string u) override {
    return inner_->persistRegistrationIntent(i, s, u);
  }
  QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSession(std::string d, std::int64_t g,
                                                                   DeviceRegistrationIntent i, std::string s,
                                                                   std::string u) override {
    return inner_->confirmRegistrationSession(d, g, i, s, u);
  }
  QCoro::Task<DeviceSigningKeyMetadata> bindDevice(std::string d, std::int64_t g, std::string u) override {
    return inner_->bindDevice(d, g, u);
  }
  QCoro::Task<DeviceSigningKeyMetadata> bindSession(std::string d, std::int64_t g, std::string s,
                                                    std::string u) override {
    return inner_->bindSession(d, g, s, u);
  }
  QCoro::Task<void> clear(std::string userId) override { return inner_->clear(userId); }
  // Counts requests for a key, not new keys: a call that finds an existing key adds one too.
  int ensureCalls = 0;

 private:
  std::shared_ptr<DeviceSigningKeyStore> inner_;
};

// Both calls are made before either is awaited. The first runs up to the key store's wait, so the
// second finds its entry and joins it.
QCoro::Task<std::pair<ZelvaneClientDeviceIdentity, ZelvaneClientDeviceIdentity>> resolveTwice(
    ZelvaneClientDeviceIdentityService* service) {
  auto first = service->resolveClientDeviceIdentityForUser(kUser);
  // The padded id must trim to the same account and share the entry; otherwise ensureCalls would
  // reach 2.
  auto second = service->resolveClientDeviceIdentityForUser(std::string(" ") + kUser + " ");
  ZelvaneClientDeviceIdentity a = co_await first;
  ZelvaneClientDeviceIdentity b = co_await second;
  co_return std::make_pair(a, b);
}

// Members are built in declaration order and destroyed in reverse, so the stores and the random
// source must stay above keyStore and service, which refer to them. The service gets no label and
// so uses the fallback.
struct Harness {
  Harness()
      : secureStorage(secureStore, nativeAuthentication),
        keyStore(std::make_shared<CountingKeyStore>(
            createPlatformDeviceSigningKeyStore(secureStorage, preferences, nativeAuthentication))),
        service(keyStore, preferences, random) {}
  ZelvaneNativeAuthenticationLifecycle nativeAuthentication;
  InMemorySecureStore secureStore;
  ZelvaneSecureStorage secureStorage;
  FlakyPreferences preferences;
  SystemSecureRandom random;
  std::shared_ptr<CountingKeyStore> keyStore;
  ZelvaneClientDeviceIdentityService service;
};

TEST(ZelvaneClientDeviceIdentityTest, ConcurrentResolutionsShareOneInstallIdAndKey) {
  Harness h;
  const auto [a, b] = runToCompletion(resolveTwice(&h.service));
  EXPECT_EQ(a, b);
  // One request for two callers shows that they shared the work; equal results alone could also
  // come from two runs over the same storage.
  EXPECT_EQ(h.keyStore->ensureCalls, 1);
  EXPECT_TRUE(isCanonicalRfcUuid(a.clientInstallId));
  // Index 14 follows eight digits, a hyphen, four digits and another hyphen (8 + 1 + 4 + 1), which
  // is where a UUID carries its version, here 4.
  EXPECT_EQ(a.clientInstallId[14], '4');
  EXPECT_EQ(h.preferences.getString(kInstallKey), a.clientInstallId);
  EXPECT_EQ(a.deviceLabel, "Zelvane device");
  // A fresh key has no server device id yet, so the generation stays 0 and isBound() is false on
  // both of its conditions.
  EXPECT_FALSE(a.deviceId.has_value());
  EXPECT_EQ(a.generation, 0);
  EXPECT_FALSE(a.isBound());

  // Nothing is cached: a later call reads storage again and finds the same identity.
  const auto again = runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
  EXPECT_EQ(again, a);
  EXPECT_EQ(h.keyStore->ensureCalls, 2);
}

TEST(ZelvaneClientDeviceIdentityTest, AStoredIdThatIsNoUuidIsReplaced) {
  const std::pair<const char*, bool> stored[] = {{"not-a-uuid", true}, {"", true}, {"  ", true}};
  for (const auto& [value, replaced] : stored) {
    SCOPED_TRACE(value);
    // Each case gets its own harness, so an install id or key made for one value cannot satisfy
    // the next.
    Harness h;
    h.preferences.setString(kInstallKey, value);
    const auto identity = runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
    EXPECT_EQ(identity.clientInstallId != value, replaced);
    EXPECT_EQ(h.preferences.getString(kInstallKey), identity.clientInstallId);
  }
  // A kept lower-case id is used as it is.
  Harness h;
  // The padding is dropped from the result, and the id inside it survives instead of being
  // replaced by a random one.
  h.preferences.setString(kInstallKey, " 11111111-2222-4333-8444-555555555555 ");
  EXPECT_EQ(runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser)).clientInstallId,
            "11111111-2222-4333-8444-555555555555");
}

TEST(ZelvaneClientDeviceIdentityTest, RefusesBlankUsersAndFailingPreferences) {
  Harness h;
  try {
    // A blank id is refused by requiredUserId before the preferences are read, hence the
    // configuration exception and not a StateError.
    runToCompletion(h.service.resolveClientDeviceIdentityForUser(" "));
    ADD_FAILURE() << "accepted";
  } catch (const ZelvaneException& error) {
    EXPECT_EQ(error.text(), "ZelvaneDeviceSessionConfigurationException: User id is required for an Z2 session");
  }
  // The reload is the first storage step, so this failure ends the resolution before an install id
  // is read or made.
  h.preferences.failReload = true;
  try {
    runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
    ADD_FAILURE() << "accepted";
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Device session preferences are unavailable.");
  }
  h.preferences.failReload = false;
  // Reload works again but no id was stored by the attempts above, so the service generates one
  // and fails on saving it. The error text is the same as for the reload.
  h.preferences.failWrites = true;
  try {
    runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
    ADD_FAILURE() << "accepted";
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Device session preferences are unavailable.");
  }
  // None of the three failures got as far as the key store, so no key exists for an id that was
  // not saved.
  EXPECT_EQ(h.keyStore->ensureCalls, 0);
  // The failed resolution left nothing behind: the next one runs afresh.
  h.preferences.failWrites = false;
  EXPECT_NO_THROW(runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser)));
}

TEST(ZelvaneClientDeviceIdentityTest, PairingRequestExpiresAfter900Seconds) {
  Harness h;
  const UtcInstant noon = *parseIso8601("2024-05-01T12:00:00Z");
  const auto request = runToCompletion(h.service.prepareDevicePairingCandidateRequest("desktop", noon, kUser));
  // Resolved separately after the request. Storage returns the same install id and key, which
  // makes the comparisons below meaningful.
  const auto identity = runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
  // 900 seconds are 15 minutes: noon becomes 12:15.
  EXPECT_EQ(formatIso8601Utc(request.expiresAt()), "2024-05-01T12:15:00.000Z");
  EXPECT_EQ(request.candidatePublicKey(), identity.publicKey);
  EXPECT_EQ(request.clientInstallId(), identity.clientInstallId);
  EXPECT_EQ(request.clientType(), "desktop");
  EXPECT_TRUE(isCanonicalRfcUuid(request.requestId()));
  EXPECT_FALSE(request.clientOs().has_value());
  EXPECT_FALSE(request.supportsKeyAuthorityEnrollment());
}

TEST(ZelvaneClientDeviceIdentityTest, ClearsTheInstallIdOnlyWithoutKeyMetadata) {
  Harness h;
  runToCompletion(h.service.resolveClientDeviceIdentityForUser(kUser));
  // Resolving has just created a key, so this clean-up finds its metadata and must leave the
  // install id alone without raising an error.
  runToCompletion(h.service.clearInstallIdOfClosedAccount(kUser));
  EXPECT_TRUE(h.preferences.contains(kInstallKey));

  // The key store was built over these same preferences, so the key is cleared before writes are
  // made to fail.
  runToCompletion(h.keyStore->clear(kUser));
  h.preferences.failWrites = true;
  // With the metadata gone the removal is attempted, and its failure must reach the caller instead
  // of passing for a finished clean-up. The id is still stored, so the repeat below can remove it.
  EXPECT_THROW(runToCompletion(h.service.clearInstallIdOfClosedAccount(kUser)), StateError);
  h.preferences.failWrites = false;
  runToCompletion(h.service.clearInstallIdOfClosedAccount(kUser));
  EXPECT_FALSE(h.preferences.contains(kInstallKey));
}

TEST(ZelvaneClientDeviceIdentityTest, LabelFallsBackAndIdentityIsAlwaysThere) {
  Harness h;
  EXPECT_TRUE(h.service.hasDeviceIdentity());
  EXPECT_EQ(h.service.resolvedDeviceLabel(), "Zelvane device");
  // A second service over the same stores; only the label differs, and its padding is trimmed by
  // the constructor.
  ZelvaneClientDeviceIdentityService labelled(h.keyStore, h.preferences, h.random, " Desk ");
  EXPECT_EQ(labelled.resolvedDeviceLabel(), "Desk");
  // Upper and mixed case pass. The next text has only 11 digits in its last group instead of 12
  // and fails.
  EXPECT_TRUE(looksLikeUuid("ABCDEF01-2345-4789-8bcd-ef0123456789"));
  EXPECT_FALSE(looksLikeUuid("ABCDEF01-2345-4789-8bcd-ef012345678"));
}

}  // namespace
}  // namespace zelvane
