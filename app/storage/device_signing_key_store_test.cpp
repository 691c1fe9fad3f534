/*
 * Checks the device signing key store by running it over in-memory secure storage and preferences
 * whose contents a test can plant, inspect or make fail. The fixture joins both backings, one
 * authentication lifecycle and a random source with two fixed seeds into a store, so keys,
 * signatures and record texts are known in advance. Record builders supply the JSON that is
 * planted before a call or expected after it, and failureOf turns a failed task into a text to
 * compare. Scenarios run from key creation through signing, record validation, rotation data,
 * registration and binding to clearing. The last ones cover the ordering of concurrent changes,
 * with slowed writes on a virtual clock, and the platform factory.
 */
#include "app/storage/device_signing_key_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

// Canonical lowercase UUID texts, because the store refuses other forms. Apart from the fixed 4
// and 8, an id repeats a single character, so a mix-up of two ids is easy to see in a failure
// message.
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kOtherUser[] = "22222222-2222-4222-8222-222222222222";
constexpr char kInstall[] = "33333333-3333-4333-8333-333333333333";
constexpr char kOtherInstall[] = "44444444-4444-4444-8444-444444444444";
constexpr char kDevice[] = "55555555-5555-4555-8555-555555555555";
// Serves as the wrong device in binding tests and as the authorizing device of a paired intent. It
// must differ from kDevice, since an intent that names its own device as authorizer is refused.
constexpr char kOtherDevice[] = "66666666-6666-4666-8666-666666666666";
constexpr char kSession[] = "77777777-7777-4777-8777-777777777777";
constexpr char kOtherSession[] = "88888888-8888-4888-8888-888888888888";
constexpr char kChallenge[] = "99999999-9999-4999-8999-999999999999";
constexpr char kOtherChallenge[] = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// RFC 8032 section 7.1, tests 1 and 2: the store's random source yields these
// seeds, so keys and signatures are known.
constexpr char kSeed1Hex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kSeed2Hex[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// The seeds as the secure store holds them, in unpadded base64url. 32 bytes are 256 bits, so 42
// characters of 6 bits carry 252 and a 43rd carries the last 4. These must change together with
// the hex forms above.
constexpr char kSeed1Text[] = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
constexpr char kSeed2Text[] = "TM0Imyj_ltqdtsNG7BFOD1uKMZ81q6Yk2oz27U-4pvs";
constexpr char kPublicKey1[] = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
constexpr char kPublicKey2[] = "PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw";
// Digest belonging to the key of seed 1, in the form an intent carries. The store compares it with
// the key in the record, so an intent built with it fits only records that hold kPublicKey1.
constexpr char kPublicKey1Digest[] = "If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk";
// Signature of the empty message under seed 1, of the byte 0x72 under seed 2.
constexpr char kSignature1Empty[] =
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw";
// Ed25519 signatures are deterministic, so a signature can be compared with a constant. Its 64
// bytes are 512 bits, which take 86 characters without padding.
constexpr char kSignature2Of72[] =
    "kqAJqfDUyrhyDoILX2QlQKKye1QWUD-Ps3YiI-vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA";

// The call to value() throws when the text does not decode, so a mistyped constant stops the test
// instead of yielding a wrong seed.
Bytes fromHex(std::string_view text) { return hexDecodeLowerCase(text).value(); }

// The storage key names are spelled out here rather than taken from seedStorageKey and
// metadataStorageKey, so a change to either name makes tests fail. Such a change would leave seeds
// and records already on devices out of reach.
std::string seedPrefix(const std::string& user = kUser) { return "zelvane.user." + user + ".device.signing.seed.v2."; }
// The active seed's name ends in the install id. This helper puts kInstall there whatever the
// user, so it does not fit a key made for another installation.
std::string activeSeedKey(const std::string& user = kUser) { return seedPrefix(user) + kInstall; }
// The end of a pending or retired seed name need not be an install id. What the store insists on
// is that the name lies under the seed prefix of the record's own user.
std::string pendingSeedKey() { return seedPrefix() + "rotation-3"; }
std::string retiredSeedKey() { return seedPrefix() + "retired-1"; }
std::string recordKey(const std::string& user = kUser) {
  return "zelvane.user." + user + ".device.signing.metadata.v2";
}

// Hands out the queued seeds in order, then fails the test.
class QueuedSeedRandom final : public SecureRandom {
 public:
  // Order matters: the first key created gets the first seed. In the fixture that is seed 1, which
  // the record builders and intents assume.
  explicit QueuedSeedRandom(std::vector<Bytes> seeds) : seeds_(seeds.begin(), seeds.end()) {}
  // Counts the request before looking at it, so refused requests show up in the counter too.
  void fill(std::span<std::uint8_t> out) override {
    ++calls;
    // The size must match exactly. A store that asked for 31 or 64 bytes would fail the test here
    // instead of receiving a cut or padded seed.
    if (seeds_.empty() || seeds_.front().size() != out.size()) {
      ADD_FAILURE() << "unexpected random request";
      // ADD_FAILURE records the failure but does not stop the test, so the buffer is still filled
      // and the caller continues with defined bytes.
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    std::copy(seeds_.front().begin(), seeds_.front().end(), out.begin());
    seeds_.pop_front();
  }
  // Lets a test prove that no new key was drawn: the count stays at 1 when ensureSigningKey finds
  // an existing key, and at 0 when the platform store uses a source of its own.
  int calls = 0;

 private:
  std::deque<Bytes> seeds_;
};

// A secure store whose writes take one virtual second, for ordering scenarios.
class SlowWriteSecureStore final : public SecureStore {
 public:
  // Keeps references only, so the inner store and the scheduler must outlive this object and the
  // tasks it has started.
  SlowWriteSecureStore(SecureStore& inner, Scheduler& scheduler) : inner_(inner), scheduler_(scheduler) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override { return inner_.read(std::move(key)); }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The wait comes before the inner write. Until the virtual clock has moved on by a second the
    // value is not stored, and the mutation that is writing it stays unfinished, which keeps later
    // mutations of the same user waiting.
    co_await scheduler_.sleepFor(std::chrono::seconds(1));
    co_await inner_.write(std::move(key), std::move(value));
  }
  // Reads, removals and lookups pass straight through, so an operation that writes no seed can
  // finish without the clock moving.
  QCoro::Task<void> remove(std::string key) override { return inner_.remove(std::move(key)); }
  QCoro::Task<bool> contains(std::string key) override { return inner_.contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }

 private:
  SecureStore& inner_;
  Scheduler& scheduler_;
};

// The text of the failure of `task`, which must be of type E; else a marker
// that makes the comparison fail.
template <typename E, typename T>
std::string failureOf(QCoro::Task<T> task) {
  // The failure has to travel inside the task. A store method that threw while it was being called
  // would do so during the evaluation of this function's argument, before the try is entered, and
  // the exception would escape into the test.
  try {
    runToCompletion(std::move(task));
  } catch (const E& error) {
    // For an argument error the parameter name is put in front, so the test checks which argument
    // was blamed, as in "generation: Device generation must be positive."
    if constexpr (std::is_same_v<E, ArgumentError>) {
      return error.name() + ": " + error.message();
    } else if constexpr (std::is_base_of_v<FormatException, E> || std::is_base_of_v<StateError, E>) {
      // FormatException and StateError give the bare message, because the template argument
      // already fixes the type. With a wider type such as ZelvaneException the branch below uses
      // text(), which puts the kind in front, as in "Bad state: ...". One table can then mix both
      // kinds.
      return error.message();
    } else {
      return error.text();
    }
  } catch (const std::exception& other) {
    // A failure of an unexpected type becomes a text that matches no expected message, and what()
    // shows in the output what really happened.
    return std::string("<other failure> ") + other.what();
  }
  return "<no failure>";
}

// Fits the first key the fixture creates: same user, same installation and the digest of seed 1's
// public key. Tests that need a mismatch change one field afterwards or pass another challenge id.
DeviceRegistrationIntent initialIntent(const std::string& challenge = kChallenge) {
  DeviceRegistrationIntent intent;
  intent.userId = kUser;
  intent.challengeId = challenge;
  intent.deviceId = kDevice;
  intent.generation = 1;
  intent.clientInstallId = kInstall;
  intent.publicKeySha256Base64Url = kPublicKey1Digest;
  return intent;
}

// Sets both authorizer fields, because an authorizer without its generation is refused. The
// authorizer's generation may be above 1, here 4, while the generation of the device being
// registered stays 1.
DeviceRegistrationIntent pairedIntent(const std::string& challenge = kChallenge) {
  DeviceRegistrationIntent intent = initialIntent(challenge);
  intent.authorizingDeviceId = kOtherDevice;
  intent.authorizingDeviceGeneration = 4;
  return intent;
}

// The record ensureSigningKey writes for kUser / kInstall with seed 1.
Json unboundRecord() {
  // Member order is part of the expectation, since tests compare whole record texts. Device and
  // session ids are left out entirely while unset, whereas "pending" is written as an explicit
  // null.
  Json record = Json::object();
  record["client_install_id"] = kInstall;
  record["public_key"] = kPublicKey1;
  record["storage_capability"] = "native-secure-storage";
  record["generation"] = 0;
  record["seed_storage_key"] = activeSeedKey();
  record["pending"] = nullptr;
  return record;
}

// Used both as a planted record and as an expected result. Generation 1 is what a first
// registration produces. The default of 2 leaves room for a generation that is valid in itself but
// wrong for this binding, such as 3.
Json boundRecord(std::int64_t generation = 2) {
  Json record = Json::object();
  record["client_install_id"] = kInstall;
  record["public_key"] = kPublicKey1;
  record["storage_capability"] = "native-secure-storage";
  record["device_id"] = kDevice;
  record["generation"] = generation;
  record["session_id"] = kSession;
  record["seed_storage_key"] = activeSeedKey();
  record["pending"] = nullptr;
  return record;
}

// A bound key at generation 2 with a pending rotation key (seed 2) and one
// retired seed, as a rotating component would write it.
Json rotatingRecord() {
  // The pending part has to agree with the active part or the whole record is refused: same
  // installation, same device, current generation 2 as in the record, and next generation exactly
  // 3.
  Json record = boundRecord(2);
  Json pending = Json::object();
  pending["client_install_id"] = kInstall;
  pending["device_id"] = kDevice;
  pending["current_generation"] = 2;
  pending["next_generation"] = 3;
  pending["public_key"] = kPublicKey2;
  pending["storage_capability"] = "native-secure-storage";
  pending["seed_storage_key"] = pendingSeedKey();
  record["pending"] = pending;
  // Retired seeds are listed by name only and come after "pending" in the written record. They
  // matter to clear, which deletes them along with the other listed seeds.
  record["retired_seed_storage_keys"] = Json::array({retiredSeedKey()});
  return record;
}

// Copies member by member, because assigning a new member to the existing object would append it
// at the end and the text comparison would fail. The record must contain "seed_storage_key";
// without it the intent would be silently left out.
Json withIntent(Json record, const DeviceRegistrationIntent& intent) {
  // Keeps the record's member order: the intent goes before the seed key.
  Json out = Json::object();
  for (auto& [key, value] : record.items()) {
    if (key == "seed_storage_key") out["registration_intent"] = intent.toJson();
    out[key] = value;
  }
  return out;
}

// Members are built in declaration order and destroyed in reverse. The backings, stores, lifecycle
// and random source therefore have to stand above `store`, which keeps references to the services
// it is given.
class DeviceSigningKeyStoreTest : public ::testing::Test {
 protected:
  // The marker for a missing record cannot be mistaken for JSON, so a comparison with an expected
  // record text fails with a clear message.
  std::string storedRecordText(const std::string& user = kUser) {
    return preferences.getString(recordKey(user)).value_or("<none>");
  }
  // Writes past the store under test and so without its validation, which is how malformed records
  // get in. An ASSERT in a helper returns only from the helper, so the calling test runs on after
  // a failed write.
  void putRecord(const Json& record, const std::string& user = kUser) {
    ASSERT_TRUE(preferences.setString(recordKey(user), writeJson(record)));
  }
  // Puts text directly into the backing, bypassing the facade, so the store can be faced with
  // seeds it would not have written itself.
  void putSeed(const std::string& key, const std::string& text) { secureBacking->entries[key] = text; }
  bool hasSecureKey(const std::string& key) { return secureBacking->entries.count(key) == 1; }

  DeviceSigningKeyMetadata ensure(const std::string& install = kInstall, const std::string& user = kUser) {
    return runToCompletion(store.ensureSigningKey(install, user));
  }

  // Shared with the in-memory store, so a test sees and edits the same entries the store uses and
  // can switch it to unavailable. The preferences backing below works the same way through its
  // `writable` flag.
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferencesBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences{preferencesBacking};
  // Enough for two keys in one test. A third creation would find the queue empty and fail the
  // test.
  QueuedSeedRandom random{{fromHex(kSeed1Hex), fromHex(kSeed2Hex)}};
  SecureDeviceSigningKeyStore store{storage, preferences, lifecycle, random};
};

// --- Key pair -------------------------------------------------------------------

TEST(ZelvaneDeviceSigningKeyPairTest, DerivesRfc8032KeysAndSignatureTexts) {
  // Seed 2 with a one-byte message complements the store tests, which sign the empty message with
  // seed 1.
  auto pair = ZelvaneDeviceSigningKeyPair::fromSeed(fromHex(kSeed2Hex));
  EXPECT_EQ(pair.publicKeyBase64Url(), kPublicKey2);
  EXPECT_EQ(pair.signBase64Url(fromHex("72")), kSignature2Of72);
  EXPECT_EQ(pair.seedTextForSecureStorage(), kSeed2Text);

  // Covers the empty seed, the lengths on either side of 32, and 64. That last length is the form
  // in which some libraries keep a private key, seed and public key together, and it must not be
  // accepted as a seed.
  for (std::size_t length : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    try {
      ZelvaneDeviceSigningKeyPair::fromSeed(Bytes(length, 7));
      ADD_FAILURE() << "seed accepted";
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.name(), "privateSeed");
      EXPECT_EQ(error.message(), "Ed25519 private seed must contain 32 bytes.");
      // The error must not carry the rejected value, because the value is private key material and
      // error contents tend to end up in logs.
      EXPECT_FALSE(error.value().has_value());
    }
  }
}

// --- ensureSigningKey -----------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, EnsureCreatesTheKeyWithTheSeedOnlyInTheSecureStore) {
  const auto metadata = ensure();
  EXPECT_EQ(metadata.clientInstallId, kInstall);
  EXPECT_EQ(metadata.publicKeyBase64Url, kPublicKey1);
  EXPECT_EQ(metadata.storageCapability, DeviceSigningKeyStorageCapability::native);
  EXPECT_EQ(metadata.generation, 0);
  EXPECT_FALSE(metadata.deviceId || metadata.sessionId || metadata.registrationIntent);
  EXPECT_FALSE(metadata.hasSessionBinding());

  // The record is compared with literal text here and not with unboundRecord(), so this test
  // anchors the format that the builder reproduces for the others.
  EXPECT_EQ(storedRecordText(),
            std::string(R"({"client_install_id":")") + kInstall + R"(","public_key":")" + kPublicKey1 +
                R"(","storage_capability":"native-secure-storage","generation":0,"seed_storage_key":")" +
                activeSeedKey() + R"(","pending":null})");
  // Exactly one entry, so creating a key leaves no helper value or second copy of the seed in the
  // secure store.
  ASSERT_EQ(secureBacking->entries.size(), 1u);
  EXPECT_EQ(secureBacking->entries.at(activeSeedKey()), kSeed1Text);
  // The seed appears nowhere in the preferences.
  for (const auto& [key, value] : preferencesBacking->values) {
    // A preference value may hold types other than text, and only a text could contain the seed,
    // so other types count as passing.
    const auto* text = std::get_if<std::string>(&value);
    EXPECT_TRUE(text == nullptr || text->find(kSeed1Text) == std::string::npos) << key;
  }

  // The key signs with the generated seed.
  EXPECT_EQ(runToCompletion(store.signActive({}, kUser)), kSignature1Empty);
}

// A server binding belongs to one key pair, so a key that exists must survive every repeated
// request. The same installation gets the stored metadata back without new randomness; a different
// installation gets an error, with record and seed left as they were.
TEST_F(DeviceSigningKeyStoreTest, EnsureReturnsTheExistingKeyAndNeverReplacesIt) {
  const auto first = ensure();
  const std::string record = storedRecordText();
  EXPECT_EQ(ensure(), first);
  EXPECT_EQ(random.calls, 1);

  EXPECT_EQ(failureOf<StateError>(store.ensureSigningKey(kOtherInstall, kUser)),
            "The stored device key belongs to another client installation.");
  EXPECT_EQ(storedRecordText(), record);
  EXPECT_EQ(secureBacking->entries.at(activeSeedKey()), kSeed1Text);
  EXPECT_EQ(random.calls, 1);

  // Another user gets a key of its own.
  EXPECT_EQ(ensure(kInstall, kOtherUser).publicKeyBase64Url, kPublicKey2);
  EXPECT_EQ(secureBacking->entries.at(activeSeedKey(kOtherUser)), kSeed2Text);
}

// A seed without a record would be lost: clear deletes only the seeds a record names, so nothing
// would ever remove it. When saving the record fails, ensureSigningKey must therefore leave the
// secure store empty as well.
TEST_F(DeviceSigningKeyStoreTest, EnsureRemovesTheFreshSeedWhenTheRecordCannotBeSaved) {
  preferencesBacking->writable = false;
  EXPECT_EQ(failureOf<StateError>(store.ensureSigningKey(kInstall, kUser)),
            "Device signing key metadata could not be saved.");
  EXPECT_TRUE(secureBacking->entries.empty());
  EXPECT_FALSE(preferences.contains(recordKey()));
}

// The caller must be able to tell an unavailable secure store from a missing key, so the original
// exception type has to arrive. No record may be written either, since it would describe a key
// that cannot sign.
TEST_F(DeviceSigningKeyStoreTest, SecureStoreFailuresPassUnchanged) {
  secureBacking->available = false;
  EXPECT_THROW(runToCompletion(store.ensureSigningKey(kInstall, kUser)), SecureStorageUnavailableException);
  EXPECT_FALSE(preferences.contains(recordKey()));
}

TEST_F(DeviceSigningKeyStoreTest, RefusesNonCanonicalIdentifiers) {
  // Differs from kUser only in its last character, so it is a well-formed UUID and the capital A
  // alone causes the refusal.
  const std::string upper = "11111111-1111-4111-8111-11111111111A";
  EXPECT_EQ(failureOf<FormatException>(store.ensureSigningKey(kInstall, upper)),
            "userId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureOf<FormatException>(store.ensureSigningKey("install", kUser)),
            "clientInstallId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureOf<FormatException>(store.readMetadata(upper)), "userId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureOf<FormatException>(store.readPendingSigningKey("")), "userId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureOf<FormatException>(store.signActive({}, upper)), "userId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureOf<FormatException>(store.clear(upper)), "userId must be a canonical lowercase UUID.");
  // Both backings are still empty, so a refused identifier has not led to a storage key being
  // written under it.
  EXPECT_TRUE(preferencesBacking->values.empty());
  EXPECT_TRUE(secureBacking->entries.empty());
}

// --- Signing --------------------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, SigningFailsWithoutAUsableSeedAndSignsNothing) {
  // Without a record the message speaks of the key; the cases below have a record and fail on the
  // seed instead.
  EXPECT_EQ(failureOf<StateError>(store.signActive({}, kUser)), "The device signing key is unavailable.");

  ensure();
  struct Case {
    const char* name;
    std::optional<std::string> seedText;  // none: the seed is missing
    std::string expected;
  };
  // The seed of another key decodes without trouble and is caught only because the public key
  // derived from it differs from the one in the record. Padding is refused even though the bytes
  // would be right. The short text has 42 characters, which carry 252 bits, too few for the 256 of
  // a seed.
  const std::vector<Case> cases = {
      {"missing seed", std::nullopt, "Bad state: The device signing key seed is unavailable."},
      {"seed of another key", kSeed2Text, "Bad state: The device signing key metadata does not match."},
      {"padded seed", std::string(kSeed1Text) + "=",
       "FormatException: privateSeed must be canonical base64url without padding."},
      {"short seed", std::string(kSeed1Text).substr(0, 42),
       "FormatException: privateSeed must encode exactly 32 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.seedText) {
      putSeed(activeSeedKey(), *c.seedText);
    } else {
      secureBacking->entries.erase(activeSeedKey());
    }
    // The metadata stays readable without the seed.
    EXPECT_EQ(runToCompletion(store.readMetadata(kUser))->publicKeyBase64Url, kPublicKey1);
    // Caught through the common base type, so the expected text also fixes the kind of failure: a
    // missing or foreign seed is a state error, a badly encoded one a format error.
    EXPECT_EQ(failureOf<ZelvaneException>(store.signActive(bytesOf("message"), kUser)), c.expected);
  }
}

// --- Stored record validation -------------------------------------------------------

struct MalformedRecordCase {
  const char* name;
  // A function rather than a value, so the record is built when its case runs and edits to one
  // cannot reach another.
  std::function<Json()> record;
  std::string message;
};

// Takes the record by value, so the caller's copy stays as it was. An existing member keeps its
// place when its value is replaced, which the text comparison in the bindSession test depends on;
// a new member goes to the end.
Json changed(Json record, const std::string& key, Json value) {
  record[key] = std::move(value);
  return record;
}
Json without(Json record, const std::string& key) {
  record.erase(key);
  return record;
}
// Starts from a valid rotating record, so the field given here is what makes it invalid. The
// active key, the retired list and the other pending fields remain consistent.
Json withPendingField(const std::string& key, Json value) {
  Json record = rotatingRecord();
  record["pending"][key] = std::move(value);
  return record;
}
// The intent sits on an unbound key because a bound key may not hold one at all, and that rule
// would hide the field error being tested.
Json withIntentField(const std::string& key, Json value, bool paired = false) {
  Json record = withIntent(unboundRecord(), paired ? pairedIntent() : initialIntent());
  record["registration_intent"][key] = std::move(value);
  return record;
}

// Values are chosen so that the intended rule is the one reported. A generation of 2.0 is refused
// although it equals 2, because the stored number must be an integer. The intent for another key
// uses kPublicKey1 as its digest: the shape is right at 43 characters, so only the comparison with
// the real digest can fail. Text with a blank or a non-breaking space around it is reported like a
// missing field.
std::vector<MalformedRecordCase> malformedRecordCases() {
  const std::string field = "Device signing key metadata field ";
  return {
      {"seed key missing", [] { return without(unboundRecord(), "seed_storage_key"); },
       "Device signing seed storage key is required."},
      {"seed key blank", [] { return changed(unboundRecord(), "seed_storage_key", " \t"); },
       "Device signing seed storage key is required."},
      {"install id missing", [] { return without(unboundRecord(), "client_install_id"); },
       field + "\"client_install_id\" is required."},
      {"public key with a blank", [] { return changed(unboundRecord(), "public_key", std::string(kPublicKey1) + " "); },
       field + "\"public_key\" is required."},
      {"public key with a non-breaking space",
       [] { return changed(unboundRecord(), "public_key", "\xC2\xA0" + std::string(kPublicKey1)); },
       field + "\"public_key\" is required."},
      {"capability unknown", [] { return changed(unboundRecord(), "storage_capability", "tpm"); },
       "Unsupported device signing key storage capability."},
      {"capability of the browser",
       [] { return changed(unboundRecord(), "storage_capability", "browser-webcrypto-sealed"); },
       "Device signing key storage capability mismatch."},
      {"device id empty", [] { return changed(boundRecord(), "device_id", ""); },
       field + "\"device_id\" must be non-empty."},
      {"session id a number", [] { return changed(boundRecord(), "session_id", 5); },
       field + "\"session_id\" must be non-empty."},
      {"generation a text", [] { return changed(unboundRecord(), "generation", "0"); },
       "Device signing key generation must be a non-negative integer."},
      {"generation fractional", [] { return changed(boundRecord(), "generation", 2.0); },
       "Device signing key generation must be a non-negative integer."},
      {"generation negative", [] { return changed(unboundRecord(), "generation", -1); },
       "Device signing key generation must be a non-negative integer."},
      {"install id upper case",
       [] { return changed(unboundRecord(), "client_install_id", "33333333-3333-4333-8333-33333333333A"); },
       "clientInstallId must be a canonical lowercase UUID."},
      {"public key of 31 bytes", [] { return changed(unboundRecord(), "public_key", std::string(kPublicKey1, 42)); },
       "publicKeyBase64Url must encode exactly 32 bytes."},
      {"device id not canonical", [] { return changed(boundRecord(), "device_id", "device"); },
       "deviceId must be a canonical lowercase UUID."},
      {"bound with generation 0", [] { return changed(boundRecord(), "generation", 0); },
       "A bound device signing key requires a positive generation."},
      {"unbound with generation 1", [] { return changed(unboundRecord(), "generation", 1); },
       "An unbound device signing key cannot have session metadata."},
      {"unbound with a session", [] { return changed(unboundRecord(), "session_id", kSession); },
       "An unbound device signing key cannot have session metadata."},
      {"session id not canonical", [] { return changed(boundRecord(), "session_id", "SESSION"); },
       "sessionId must be a canonical lowercase UUID."},
      {"intent not an object", [] { return changed(unboundRecord(), "registration_intent", "intent"); },
       "Registration intent must be an object."},
      {"intent version unknown", [] { return withIntentField("version", "z2-registration-intent-v2"); },
       "Unsupported registration intent version."},
      {"intent with an extra key", [] { return withIntentField("note", "x"); },
       "Registration intent fields do not match its purpose."},
      {"paired version without authorizer",
       [] { return withIntentField("version", "z2-paired-registration-intent-v1"); },
       "Registration intent fields do not match its purpose."},
      {"intent generation 2", [] { return withIntentField("generation", 2); },
       "Initial registration generation must be 1."},
      {"intent generation a text", [] { return withIntentField("generation", "1"); },
       field + "\"generation\" must be an integer."},
      {"intent challenge id missing", [] { return withIntentField("challenge_id", nullptr); },
       field + "\"challenge_id\" is required."},
      {"intent digest not canonical", [] { return withIntentField("public_key_sha256", "abc="); },
       "publicKeySha256Base64Url must be canonical base64url without padding."},
      {"paired authorizer is the device", [] { return withIntentField("authorizing_device_id", kDevice, true); },
       "Pairing intent authorizer is invalid."},
      {"paired authorizer generation 0", [] { return withIntentField("authorizing_device_generation", 0, true); },
       "Pairing intent authorizer is invalid."},
      {"paired authorizer not canonical", [] { return withIntentField("authorizing_device_id", "authorizer", true); },
       "authorizingDeviceId must be a canonical lowercase UUID."},
      {"intent on a bound key", [] { return withIntent(boundRecord(), initialIntent()); },
       "A confirmed key cannot retain registration intent."},
      {"intent for another key", [] { return withIntentField("public_key_sha256", kPublicKey1); },
       "Registration intent does not match the original key."},
      {"intent of another user", [] { return withIntentField("user_id", kOtherUser); },
       "Registration intent does not match the original key."},
      {"seed key of another user",
       [] { return changed(unboundRecord(), "seed_storage_key", activeSeedKey(kOtherUser)); },
       "Device signing key seed storage key is out of scope."},
      {"seed key outside the seed keys",
       [] {
         // This name is in the user's own namespace but not among the signing seeds. The scope
         // check must refuse it, because clear removes the seed name found in the record and would
         // otherwise delete an unrelated entry.
         return changed(unboundRecord(), "seed_storage_key", "zelvane.user." + std::string(kUser) + ".vault.kVault.v1");
       },
       "Device signing key seed storage key is out of scope."},
      {"pending not an object", [] { return changed(boundRecord(), "pending", Json::array()); },
       "Pending device signing key record must be an object."},
      {"pending seed key missing", [] { return withPendingField("seed_storage_key", ""); },
       "Pending device signing seed storage key is required."},
      {"pending next generation skips", [] { return withPendingField("next_generation", 4); },
       "Pending device signing key generations are invalid."},
      {"pending current generation 0",
       [] {
         // The step from 0 to 1 is a correct increment, so the refusal comes from the current
         // generation having to be at least 1 and not from a gap between the two.
         Json record = withPendingField("current_generation", 0);
         record["pending"]["next_generation"] = 1;
         return record;
       },
       "Pending device signing key generations are invalid."},
      {"pending generation a fraction", [] { return withPendingField("current_generation", 2.5); },
       field + "\"current_generation\" must be an integer."},
      {"pending key not canonical", [] { return withPendingField("public_key", "key"); },
       "publicKeyBase64Url must encode exactly 32 bytes."},
      {"pending for another generation",
       [] {
         // The step from 3 to 4 is valid in itself. It fails because the active key is at
         // generation 2, and a pending key has to start from the active generation.
         Json record = withPendingField("current_generation", 3);
         record["pending"]["next_generation"] = 4;
         return record;
       },
       "Pending device signing key storage boundary mismatch."},
      {"pending for another device", [] { return withPendingField("device_id", kOtherDevice); },
       "Pending device signing key storage boundary mismatch."},
      {"pending for another install", [] { return withPendingField("client_install_id", kOtherInstall); },
       "Pending device signing key storage boundary mismatch."},
      {"pending in the browser", [] { return withPendingField("storage_capability", "browser-webcrypto-sealed"); },
       "Pending device signing key storage boundary mismatch."},
      {"pending seed of another user", [] { return withPendingField("seed_storage_key", activeSeedKey(kOtherUser)); },
       "Pending device signing key storage boundary mismatch."},
      {"retired not a list", [] { return changed(boundRecord(), "retired_seed_storage_keys", retiredSeedKey()); },
       "Retired device signing key references must be strings."},
      {"retired holds a number", [] { return changed(boundRecord(), "retired_seed_storage_keys", Json::array({1})); },
       "Retired device signing key references must be strings."},
      {"retired of another user",
       [] { return changed(boundRecord(), "retired_seed_storage_keys", Json::array({activeSeedKey(kOtherUser)})); },
       "Retired device signing key storage boundary mismatch."},
  };
}

TEST_F(DeviceSigningKeyStoreTest, MalformedRecordsFailEveryOperationAndStayUntouched) {
  // Both seeds are present and match the record builders, so a failure to sign cannot be blamed on
  // a missing seed.
  putSeed(activeSeedKey(), kSeed1Text);
  putSeed(pendingSeedKey(), kSeed2Text);
  for (const auto& c : malformedRecordCases()) {
    SCOPED_TRACE(c.name);
    putRecord(c.record());
    const std::string before = storedRecordText();
    const auto secureBefore = secureBacking->entries;

    // The arguments of these calls are well formed, so the message must come from the record. Even
    // a plain read of the active metadata reports a bad pending or retired entry, because the
    // record is accepted or refused as a whole.
    EXPECT_EQ(failureOf<FormatException>(store.readMetadata(kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.readPendingSigningKey(kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.signActive({}, kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.signPending({}, kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.ensureSigningKey(kInstall, kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.bindDevice(kDevice, 2, kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.bindSession(kDevice, 2, kOtherSession, kUser)), c.message);
    EXPECT_EQ(failureOf<FormatException>(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser)),
              c.message);
    EXPECT_EQ(
        failureOf<FormatException>(store.confirmRegistrationSession(kDevice, 1, initialIntent(), kSession, kUser)),
        c.message);
    // Clearing is refused too. A record that cannot be validated gives no reliable list of seeds
    // to delete, and removing it alone would leave its seeds with nothing that names them.
    EXPECT_EQ(failureOf<FormatException>(store.clear(kUser)), c.message);

    EXPECT_EQ(storedRecordText(), before);
    EXPECT_EQ(secureBacking->entries, secureBefore);
  }
}

// Covers text that does not parse, JSON of the wrong kind, and preferences that are not text. An
// object with a repeated member is refused as well, because the result would depend on which of
// the two values a parser keeps.
TEST_F(DeviceSigningKeyStoreTest, RecordTextsThatAreNoObjectAreRefused) {
  const std::vector<PreferenceValue> values = {std::string("not json"),         std::string("[]"), std::string("null"),
                                               std::string(R"({"a":1,"a":2})"), std::int64_t{7},   true};
  for (const auto& value : values) {
    ASSERT_TRUE(preferences.set(recordKey(), value));
    EXPECT_EQ(failureOf<FormatException>(store.readMetadata(kUser)), "Device signing key metadata must be an object.");
  }
}

// Null and missing are equivalent when a record is read, although the store itself writes
// "pending" as null. A reader that insisted on one form would reject usable records.
TEST_F(DeviceSigningKeyStoreTest, AbsentOptionalEntriesReadAsNone) {
  // "pending" null or missing, no retired list, intent null: all read as none.
  const std::vector<Json> records = {unboundRecord(), without(unboundRecord(), "pending"),
                                     changed(unboundRecord(), "registration_intent", nullptr),
                                     changed(boundRecord(), "retired_seed_storage_keys", nullptr)};
  for (const Json& record : records) {
    SCOPED_TRACE(writeJson(record));
    putRecord(record);
    EXPECT_TRUE(runToCompletion(store.readMetadata(kUser)).has_value());
    EXPECT_FALSE(runToCompletion(store.readPendingSigningKey(kUser)).has_value());
    EXPECT_EQ(failureOf<StateError>(store.signPending({}, kUser)), "The pending device signing key is unavailable.");
  }
  // No record is an ordinary answer and not a failure, unlike a record that exists but is
  // malformed.
  EXPECT_FALSE(runToCompletion(store.readMetadata(kOtherUser)).has_value());
}

// --- Pending rotation key ------------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, PendingKeyIsReadUsedCarriedOverAndDeleted) {
  putRecord(rotatingRecord());
  putSeed(activeSeedKey(), kSeed1Text);
  putSeed(pendingSeedKey(), kSeed2Text);
  // This text is not a valid seed, so the test also shows that clear deletes a listed seed without
  // having to decode it.
  putSeed(retiredSeedKey(), "retired seed");
  // Lies under the user's prefix but is not named in the record. It must survive, which shows that
  // clear follows the record's list and does not sweep by prefix.
  putSeed(seedPrefix() + "unlisted", "kept");
  putSeed(activeSeedKey(kOtherUser), "kept");

  const auto pending = runToCompletion(store.readPendingSigningKey(kUser));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, (PendingDeviceSigningKeyMetadata{kInstall, kDevice, 2, 3, kPublicKey2,
                                                       DeviceSigningKeyStorageCapability::native}));
  // Two messages and two seeds, each with its own known signature, so a swap of the active and
  // pending keys would be noticed.
  EXPECT_EQ(runToCompletion(store.signPending(fromHex("72"), kUser)), kSignature2Of72);
  EXPECT_EQ(runToCompletion(store.signActive({}, kUser)), kSignature1Empty);

  // A pending key whose seed does not derive its public key signs nothing.
  putSeed(pendingSeedKey(), kSeed1Text);
  EXPECT_EQ(failureOf<StateError>(store.signPending({}, kUser)), "The device signing key metadata does not match.");
  putSeed(pendingSeedKey(), kSeed2Text);

  // The device binding is frozen while the rotation is pending; the session is not.
  const std::string before = storedRecordText();
  // The pending entry names the device and its current generation, 2. Moving the binding to 3
  // would break that agreement, and the record would no longer pass validation when read.
  EXPECT_EQ(failureOf<StateError>(store.bindDevice(kDevice, 3, kUser)),
            "A device binding cannot change while key rotation is pending.");
  EXPECT_EQ(storedRecordText(), before);
  const auto rebound = runToCompletion(store.bindSession(kDevice, 2, kOtherSession, kUser));
  EXPECT_EQ(rebound.sessionId, kOtherSession);
  // Comparing the whole text proves that the pending key and the retired list come through a
  // session change unaltered, since a change rewrites the complete record.
  Json expected = rotatingRecord();
  expected["session_id"] = kOtherSession;
  EXPECT_EQ(storedRecordText(), writeJson(expected));
  // A bound key holds no intent, so a registration cannot start either.
  EXPECT_EQ(failureOf<FormatException>(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser)),
            "Registration intent does not match the original key.");

  // Removes the active, pending and retired seeds as well as the record. A seed that was skipped
  // here could no longer be found through the store.
  runToCompletion(store.clear(kUser));
  EXPECT_FALSE(preferences.contains(recordKey()));
  EXPECT_FALSE(hasSecureKey(activeSeedKey()));
  EXPECT_FALSE(hasSecureKey(pendingSeedKey()));
  EXPECT_FALSE(hasSecureKey(retiredSeedKey()));
  EXPECT_TRUE(hasSecureKey(seedPrefix() + "unlisted"));
  EXPECT_TRUE(hasSecureKey(activeSeedKey(kOtherUser)));
}

// --- Registration intents ------------------------------------------------------------

TEST(DeviceRegistrationIntentTest, JsonFormsAreExactAndRoundTrip) {
  // Literal texts fix the member names, their order and the version of each form. An initial
  // intent has seven members with no trace of an authorizer; a paired one adds two at the end.
  const auto initial = initialIntent();
  EXPECT_EQ(writeJson(initial.toJson()), std::string(R"({"version":"z2-initial-registration-intent-v1","user_id":")") +
                                             kUser + R"(","challenge_id":")" + kChallenge + R"(","device_id":")" +
                                             kDevice + R"(","generation":1,"client_install_id":")" + kInstall +
                                             R"(","public_key_sha256":")" + kPublicKey1Digest + R"("})");
  const auto paired = pairedIntent();
  EXPECT_EQ(writeJson(paired.toJson()), std::string(R"({"version":"z2-paired-registration-intent-v1","user_id":")") +
                                            kUser + R"(","challenge_id":")" + kChallenge + R"(","device_id":")" +
                                            kDevice + R"(","generation":1,"client_install_id":")" + kInstall +
                                            R"(","public_key_sha256":")" + kPublicKey1Digest +
                                            R"(","authorizing_device_id":")" + kOtherDevice +
                                            R"(","authorizing_device_generation":4})");
  EXPECT_EQ(DeviceRegistrationIntent::fromJson(initial.toJson()), initial);
  EXPECT_EQ(DeviceRegistrationIntent::fromJson(paired.toJson()), paired);
  EXPECT_TRUE(initial.sameIntent(initialIntent()));
  EXPECT_FALSE(initial.sameIntent(paired));
  EXPECT_FALSE(initial.sameIntent(initialIntent(kOtherChallenge)));
}

// The intent is stored between "generation" and the seed name, with the rest of the record
// unchanged. Storing the same intent twice is harmless, so a caller may repeat the step after an
// interruption without passing a superseded intent.
TEST_F(DeviceSigningKeyStoreTest, PersistIntentStoresItOnTheUnboundKey) {
  ensure();
  runToCompletion(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser));
  EXPECT_EQ(storedRecordText(), writeJson(withIntent(unboundRecord(), initialIntent())));
  EXPECT_EQ(runToCompletion(store.readMetadata(kUser))->registrationIntent, initialIntent());
  // The same intent again is accepted and changes nothing.
  runToCompletion(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser));
  EXPECT_EQ(storedRecordText(), writeJson(withIntent(unboundRecord(), initialIntent())));
}

// Replacement needs three things together: the stored intent is initial, the new one is initial,
// and the superseded one equals the stored one. The last two rows name the stored intent correctly
// and are still refused, because a paired intent is involved on one side.
TEST_F(DeviceSigningKeyStoreTest, PersistIntentReplacesOnlyTheGivenSupersededInitialIntent) {
  const auto first = initialIntent(kChallenge);
  const auto second = initialIntent(kOtherChallenge);
  const std::string conflict = "An unresolved original registration intent already exists.";
  struct Case {
    const char* name;
    DeviceRegistrationIntent stored;
    DeviceRegistrationIntent next;
    std::optional<DeviceRegistrationIntent> superseded;
    bool replaced;
  };
  const auto pairedSecond = pairedIntent(kOtherChallenge);
  const std::vector<Case> cases = {
      {"initial without superseded", first, second, std::nullopt, false},
      {"initial superseding the stored one", first, second, first, true},
      {"initial superseding another one", first, second, second, false},
      {"paired over initial", first, pairedSecond, first, false},
      {"initial over paired", pairedIntent(), second, pairedIntent(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putRecord(withIntent(unboundRecord(), c.stored));
    // A QCoro task starts running when it is created, so the call has already begun here; the
    // branches below only collect its outcome. The record must therefore be planted first.
    auto task = store.persistRegistrationIntent(c.next, c.superseded, kUser);
    if (c.replaced) {
      runToCompletion(std::move(task));
      EXPECT_EQ(storedRecordText(), writeJson(withIntent(unboundRecord(), c.next)));
    } else {
      EXPECT_EQ(failureOf<StateError>(std::move(task)), conflict);
      EXPECT_EQ(storedRecordText(), writeJson(withIntent(unboundRecord(), c.stored)));
    }
  }
}

TEST_F(DeviceSigningKeyStoreTest, PersistIntentRefusesIntentsOfAnotherKeyOrWithBadFields) {
  EXPECT_EQ(failureOf<StateError>(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser)),
            "The device signing key is unavailable.");
  ensure();
  const std::string before = storedRecordText();
  struct Case {
    const char* name;
    std::function<void(DeviceRegistrationIntent&)> change;
    std::string expected;
  };
  // The first three rows are well formed but belong to another key. The others fit the key and
  // break a rule of the intent itself. In the final row the authorizer id alone makes the intent
  // count as paired, so the absent generation is an error and not read as an initial registration.
  const std::vector<Case> cases = {
      {"another user", [](auto& i) { i.userId = kOtherUser; }, "Registration intent does not match the original key."},
      {"another install", [](auto& i) { i.clientInstallId = kOtherInstall; },
       "Registration intent does not match the original key."},
      {"another public key", [](auto& i) { i.publicKeySha256Base64Url = kPublicKey2; },
       "Registration intent does not match the original key."},
      // Fields are checked when the intent is stored.
      {"generation 2", [](auto& i) { i.generation = 2; }, "Initial registration generation must be 1."},
      {"challenge id not canonical", [](auto& i) { i.challengeId = "challenge"; },
       "challengeId must be a canonical lowercase UUID."},
      {"authorizer is the device",
       [](auto& i) {
         i.authorizingDeviceId = kDevice;
         i.authorizingDeviceGeneration = 1;
       },
       "Pairing intent authorizer is invalid."},
      {"authorizer without generation", [](auto& i) { i.authorizingDeviceId = kOtherDevice; },
       "Pairing intent authorizer is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto intent = initialIntent();
    c.change(intent);
    EXPECT_EQ(failureOf<FormatException>(store.persistRegistrationIntent(intent, std::nullopt, kUser)), c.expected);
    // A refused intent must leave the record exactly as it was, so one planted key serves all
    // rows.
    EXPECT_EQ(storedRecordText(), before);
  }
  // A key already bound to a device cannot take an intent.
  runToCompletion(store.bindDevice(kDevice, 1, kUser));
  EXPECT_EQ(failureOf<FormatException>(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser)),
            "Registration intent does not match the original key.");
}

// Registration takes two steps: the intent is stored while the key is unbound, then confirmed with
// the session it led to. Confirming sets device, generation and session in one record write, which
// also drops the intent, because a bound key may not hold one.
TEST_F(DeviceSigningKeyStoreTest, ConfirmRegistrationBindsTheIntentsDeviceWithItsSession) {
  ensure();
  runToCompletion(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser));
  const auto confirmed =
      runToCompletion(store.confirmRegistrationSession(kDevice, 1, initialIntent(), kSession, kUser));
  EXPECT_EQ(confirmed.deviceId, kDevice);
  EXPECT_EQ(confirmed.generation, 1);
  EXPECT_EQ(confirmed.sessionId, kSession);
  EXPECT_FALSE(confirmed.registrationIntent.has_value());
  EXPECT_TRUE(confirmed.hasSessionBinding());
  // The whole text is compared, so the intent must be gone as a member and not merely set to null.
  EXPECT_EQ(storedRecordText(), writeJson(boundRecord(1)));
}

TEST_F(DeviceSigningKeyStoreTest, ConfirmRegistrationRefusesAnythingButTheStoredIntent) {
  ensure();
  const std::string mismatch = "The confirmed session does not match the original registration.";
  // No stored intent at all.
  EXPECT_EQ(failureOf<StateError>(store.confirmRegistrationSession(kDevice, 1, initialIntent(), kSession, kUser)),
            mismatch);
  runToCompletion(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser));
  const std::string before = storedRecordText();
  struct Case {
    const char* name;
    std::string deviceId;
    std::int64_t generation;
    DeviceRegistrationIntent intent;
    std::string sessionId;
    std::string expected;
  };
  // Each row departs from a valid call in one argument. The stored intent is the reference, so a
  // different device or generation is refused even if the caller's intent is right.
  const std::vector<Case> cases = {
      {"another intent", kDevice, 1, initialIntent(kOtherChallenge), kSession, "Bad state: " + mismatch},
      {"another device", kOtherDevice, 1, initialIntent(), kSession, "Bad state: " + mismatch},
      {"generation 2", kDevice, 2, initialIntent(), kSession, "Bad state: " + mismatch},
      {"session id not canonical", kDevice, 1, initialIntent(), "session",
       "FormatException: sessionId must be a canonical lowercase UUID."},
      {"intent of another key", kDevice, 1,
       [] {
         // This intent differs from the stored one and also from the key. The expected format
         // error shows that the check against the key comes before the comparison with the stored
         // intent, which would report a state error.
         auto intent = initialIntent();
         intent.publicKeySha256Base64Url = kPublicKey2;
         return intent;
       }(),
       kSession, "FormatException: Registration intent does not match the original key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf<ZelvaneException>(
                  store.confirmRegistrationSession(c.deviceId, c.generation, c.intent, c.sessionId, kUser)),
              c.expected);
    EXPECT_EQ(storedRecordText(), before);
  }
  // The seed must still be there.
  secureBacking->entries.clear();
  // The record and arguments are valid now, so only the missing seed stands in the way. Without
  // this check a device could be confirmed for a key that can no longer sign.
  EXPECT_EQ(failureOf<StateError>(store.confirmRegistrationSession(kDevice, 1, initialIntent(), kSession, kUser)),
            "The device signing key seed is unavailable.");
  EXPECT_EQ(storedRecordText(), before);
}

// --- Device and session bindings -------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, BindDeviceDropsIntentAndSession) {
  EXPECT_EQ(failureOf<StateError>(store.bindDevice(kDevice, 1, kUser)), "The device signing key is unavailable.");
  ensure();
  runToCompletion(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser));
  auto bound = runToCompletion(store.bindDevice(kDevice, 1, kUser));
  EXPECT_EQ(bound.deviceId, kDevice);
  EXPECT_EQ(bound.generation, 1);
  EXPECT_FALSE(bound.sessionId || bound.registrationIntent);
  EXPECT_FALSE(bound.hasSessionBinding());

  // Starts again from a key with a session, since the first half had only an intent to drop. The
  // session belongs to the old binding and must not carry over to the new device. The generation
  // may jump, here from 2 to 5.
  putRecord(boundRecord(2));
  bound = runToCompletion(store.bindDevice(kOtherDevice, 5, kUser));
  EXPECT_EQ(bound.deviceId, kOtherDevice);
  EXPECT_EQ(bound.generation, 5);
  EXPECT_FALSE(bound.sessionId || bound.registrationIntent);
  EXPECT_EQ(runToCompletion(store.readMetadata(kUser)), bound);

  const std::string before = storedRecordText();
  // Generation 0 marks an unbound key, so it is not allowed in a binding. It is reported as an
  // argument error, whereas a malformed id is a format error.
  EXPECT_EQ(failureOf<ArgumentError>(store.bindDevice(kDevice, 0, kUser)),
            "generation: Device generation must be positive.");
  EXPECT_EQ(failureOf<FormatException>(store.bindDevice("DEVICE", 1, kUser)),
            "deviceId must be a canonical lowercase UUID.");
  EXPECT_EQ(storedRecordText(), before);
}

TEST_F(DeviceSigningKeyStoreTest, BindSessionOnlyRefreshesTheSessionOfTheSameBinding) {
  putRecord(boundRecord(2));
  const auto bound = runToCompletion(store.bindSession(kDevice, 2, kOtherSession, kUser));
  EXPECT_EQ(bound.sessionId, kOtherSession);
  EXPECT_TRUE(bound.hasSessionBinding());
  // Only the value of "session_id" may differ. The other members keep their values and places, as
  // the text comparison demands.
  EXPECT_EQ(storedRecordText(), writeJson(changed(boundRecord(2), "session_id", kOtherSession)));

  const std::string before = storedRecordText();
  const std::string mismatch = "The session binding does not match the stored device key.";
  EXPECT_EQ(failureOf<StateError>(store.bindSession(kDevice, 3, kSession, kUser)), mismatch);
  EXPECT_EQ(failureOf<StateError>(store.bindSession(kOtherDevice, 2, kSession, kUser)), mismatch);
  EXPECT_EQ(failureOf<FormatException>(store.bindSession(kDevice, 2, "s", kUser)),
            "sessionId must be a canonical lowercase UUID.");
  EXPECT_EQ(storedRecordText(), before);

  putRecord(unboundRecord());
  // The stored generation is 0 as well, so the generations agree. The call must still fail because
  // the key has no device, and a session is allowed only on a bound key.
  EXPECT_EQ(failureOf<StateError>(store.bindSession(kDevice, 0, kSession, kUser)), mismatch);
}

TEST_F(DeviceSigningKeyStoreTest, ChangesThatCannotBeSavedReportIt) {
  ensure();
  preferencesBacking->writable = false;
  const std::string message = "Device signing key metadata could not be saved.";
  EXPECT_EQ(failureOf<StateError>(store.persistRegistrationIntent(initialIntent(), std::nullopt, kUser)), message);
  EXPECT_EQ(failureOf<StateError>(store.bindDevice(kDevice, 1, kUser)), message);
  // After both failed saves the stored key still reads as unbound, so a caller that gets this
  // error can go on working with the old record.
  EXPECT_EQ(runToCompletion(store.readMetadata(kUser))->generation, 0);
}

// --- clear ----------------------------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, ClearRemovesSeedAndRecordAndReportsARefusedRemoval) {
  runToCompletion(store.clear(kUser));  // nothing stored: succeeds

  ensure();
  ensure(kInstall, kOtherUser);
  runToCompletion(store.clear(kUser));
  EXPECT_FALSE(preferences.contains(recordKey()));
  EXPECT_FALSE(hasSecureKey(activeSeedKey()));
  EXPECT_TRUE(preferences.contains(recordKey(kOtherUser)));
  EXPECT_TRUE(hasSecureKey(activeSeedKey(kOtherUser)));

  preferencesBacking->writable = false;
  EXPECT_EQ(failureOf<StateError>(store.clear(kOtherUser)), "Device signing key metadata could not be removed.");
  // This user's record was already removed above, yet the refusal is still reported. A caller
  // cannot mistake a store that refuses removals for a successful clear.
  EXPECT_EQ(failureOf<StateError>(store.clear(kUser)), "Device signing key metadata could not be removed.");
}

// --- Mutual exclusion ----------------------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, MutationsOfOneUserRunInCallOrderAndOtherUsersDoNotWait) {
  // QCoro tasks run from the moment of the call up to their first wait, so the calls below take
  // their place in the user's queue in the order they are written.
  VirtualScheduler scheduler;
  SlowWriteSecureStore slowStore(secureStore, scheduler);
  ZelvaneSecureStorage slowStorage(slowStore, lifecycle);
  // Shares preferences and randomness with the fixture and differs only in its slow secure store.
  // The new key thus comes from seed 1 and the result can be read with the usual helpers.
  SecureDeviceSigningKeyStore slow(slowStorage, preferences, lifecycle, random);

  // Each of these needs the one before it to have finished.
  auto created = observe(slow.ensureSigningKey(kInstall, kUser));
  // Its failure must not block the queue: the mutation after it still has to run. The same call
  // succeeds further down, once bindDevice has run in between.
  auto failed = observe(slow.bindSession(kDevice, 1, kSession, kUser));  // not bound yet: fails
  auto bound = observe(slow.bindDevice(kDevice, 1, kUser));
  auto session = observe(slow.bindSession(kDevice, 1, kSession, kUser));
  // Another user's mutation is not held up by the first user's slow write.
  auto otherCleared = observe(slow.clear(kOtherUser));

  scheduler.settle();
  // The first user's creation is still waiting for its slow seed write and the binding waits
  // behind it, while the other user's clear is finished. The exclusion is therefore per user and
  // not for the whole store.
  EXPECT_TRUE(otherCleared->done);
  EXPECT_FALSE(created->done);
  EXPECT_FALSE(bound->done);

  scheduler.runUntilIdle();
  // Stops the test if something never finished, because the error and value fields mean nothing
  // before completion.
  ASSERT_TRUE(created->done && failed->done && bound->done && session->done);
  EXPECT_FALSE(created->error);
  EXPECT_TRUE(failed->error);
  EXPECT_FALSE(bound->error);
  ASSERT_FALSE(session->error);
  EXPECT_TRUE(session->value->hasSessionBinding());
  // The end state equals that of running the calls one by one: created at generation 0, bound at
  // 1, then given its session. A lost update would leave one of these steps out.
  EXPECT_EQ(storedRecordText(), writeJson(boundRecord(1)));
}

// --- Factory ----------------------------------------------------------------------------------

TEST_F(DeviceSigningKeyStoreTest, PlatformStoreWorksOverTheGivenServices) {
  auto platform = createPlatformDeviceSigningKeyStore(storage, preferences, lifecycle);
  const auto metadata = runToCompletion(platform->ensureSigningKey(kInstall, kUser));
  // The platform store draws a real random seed, so neither the key nor the signature can be
  // compared with a constant. The public key is decoded and used to verify the signature instead.
  const auto publicKey = base64UrlDecodeCanonical(metadata.publicKeyBase64Url);
  ASSERT_TRUE(publicKey && publicKey->size() == 32);
  const auto signature = base64UrlDecodeCanonical(runToCompletion(platform->signActive(bytesOf("proof"), kUser)));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(ed25519Verify(*publicKey, bytesOf("proof"), *signature));
  // The fixture's queue was never asked, so the factory supplied its own random source.
  EXPECT_EQ(random.calls, 0);
}

}  // namespace
}  // namespace zelvane
