/*
 * Runs the message service against a fake app server, real offline and key stores and a clock from
 * the sync harness, and checks what each load and save leaves behind. The rig builds a new service
 * for each call and drives its coroutine to the end synchronously, so a test reads as a plain
 * sequence of calls. Its callbacks record session checks, escrow requests, key restores and wiped
 * buffers, while the secure store's call log also takes the random draws. Tests then compare the
 * returned value or error text with the outbox, the drafts, the server's package history and those
 * records. State lives in the rig and carries over from one call to the next, so the order of
 * steps within a test matters.
 */
#include "app/beneficiaries/message/encrypted_beneficiary_message_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/api/sync/persistent_zelvane_sync_queue.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/beneficiary_message_crypto.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_package_envelope.h"
#include "app/vault_crypto/vault_text.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kUser;

// The ids are in lower case because the service accepts only that spelling: SaveRefusals passes
// this same id in upper case and gets "Invalid message identity UUID."
constexpr char kBeneficiary[] = "8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e";
constexpr char kOtherBeneficiary[] = "3d4e5f6a-7b8c-4d9e-8f0a-1b2c3d4e5f6a";
constexpr char kOtherOwner[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
constexpr char kMessageId[] = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kOtherMessageId[] = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
constexpr char kBindingMismatch[] = "FormatException: Message owner or content binding mismatch.";
constexpr char kSuperseded[] = "Session superseded.";

// Derives from ZelvaneException so that saveFailure and loadFailure catch it and return its text,
// which the session tests compare with kSuperseded.
class SupersededException : public ZelvaneException {
 public:
  SupersededException() : ZelvaneException(kSuperseded) {}
};

// The system source, each draw's size logged among the secure store's calls,
// so a test sees where nonces were drawn between the key store's writes.
class LoggingRandom final : public SecureRandom {
 public:
  // Keeps a reference to the caller's log, so the log must outlive this source; the rig declares
  // its harness, which owns the log, before the source.
  explicit LoggingRandom(std::vector<std::string>& log) : log_(log) {}
  // The entry holds the number of bytes asked for, so a draw of 24 bytes is logged as "random 24".
  // Sharing one log with the secure store puts draws and writes in a single order.
  void fill(std::span<std::uint8_t> out) override {
    log_.push_back("random " + std::to_string(out.size()));
    inner_.fill(out);
  }

 private:
  std::vector<std::string>& log_;
  SystemSecureRandom inner_;
};

// Gives a well-formed package reference as long as the fill is a lower-case hex digit, since the
// real ones end in the 64 hex digits of a SHA-256 digest. It names no real content, so a package
// listed under it fails the digest check.
std::string reference(char fill) { return "z7.vaultpkg.v1." + std::string(64, fill); }

// The message id is fixed, while the service draws a random one for a first message. An identity
// from here therefore never matches a message the rig stored itself, even with the same owner,
// beneficiary and revision.
BeneficiaryMessageIdentity identityOf(std::string owner, std::string beneficiary, std::int64_t revision) {
  BeneficiaryMessageIdentity::Fields fields;
  fields.ownerId = std::move(owner);
  fields.beneficiaryId = std::move(beneficiary);
  fields.messageId = kMessageId;
  fields.revision = revision;
  return BeneficiaryMessageIdentity(std::move(fields));
}

bool allZero(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Everything this device and the server keep: what "nothing further is
// written" is checked against.
struct Written {
  std::map<std::string, std::string> secure;
  std::map<std::string, std::string> otherDeviceSecure;
  std::map<std::string, PreferenceValue> preferences;
  // Only the number of applied operations is kept. That is enough because the tests compare it for
  // equality, and one more delivered operation raises it.
  std::size_t serverOperations = 0;
  bool operator==(const Written&) const = default;
};

// Whether `later` holds nothing that `earlier` did not hold: no entry added
// or changed (a store may still roll its own staged entry back).
template <typename Map>
bool holdsNothingNew(const Map& later, const Map& earlier) {
  // Walks the later map only, so a removed entry passes while a new or changed one fails. With
  // {a:1, b:2} earlier, {a:1} later is accepted, but {a:3} or {a:1, c:4} is not.
  return std::all_of(later.begin(), later.end(), [&](const auto& entry) {
    auto it = earlier.find(entry.first);
    return it != earlier.end() && it->second == entry.second;
  });
}
bool nothingWrittenSince(const Written& earlier, const Written& later) {
  // The stores may lose entries through a rollback, but an operation applied by the server cannot
  // be taken back, so its count has to be equal.
  return holdsNothingNew(later.secure, earlier.secure) &&
         holdsNothingNew(later.otherDeviceSecure, earlier.otherDeviceSecure) &&
         holdsNothingNew(later.preferences, earlier.preferences) && later.serverOperations == earlier.serverOperations;
}

// GoogleTest finds this by argument-dependent lookup and uses it when EXPECT_PRED2 fails. It
// prints the keys of the entries without their values, so a value that changed under the same key
// does not show in the message.
void PrintTo(const Written& written, std::ostream* out) {
  *out << "secure:";
  for (const auto& [key, value] : written.secure) *out << " " << key;
  *out << " other device:";
  for (const auto& [key, value] : written.otherDeviceSecure) *out << " " << key;
  *out << " preferences:";
  for (const auto& [key, value] : written.preferences) *out << " " << key;
  *out << " server operations: " << written.serverOperations;
}

// The service over the real client, fake app server, offline store and key
// store, with the root's callbacks recorded.
class MessageRig {
 public:
  MessageRig() = default;
  // Copying is ruled out because members point at one another: the random source refers to the
  // harness's call log and the key store to the harness's stores. A copy would still refer to the
  // first rig.
  MessageRig(const MessageRig&) = delete;
  MessageRig& operator=(const MessageRig&) = delete;

  // Answers a new service for each call, as one instance serves one call. Passing another key
  // store makes the call behave as if the package keys were those of another device, while the
  // server, outbox and drafts stay the harness's own.
  std::unique_ptr<EncryptedBeneficiaryMessageService> service(SecureVaultKeyStore* store = nullptr) {
    BeneficiaryMessageServiceInputs inputs;
    inputs.apiClient = &h.apiClient;
    // Taken from the harness at the time of the call, so a service built after reopenStores works
    // with the store that is open then.
    inputs.offlineStore = h.durable;
    inputs.packageKeyStore = store != nullptr ? store : &keys;
    inputs.userId = kUser;
    inputs.sessionToken = h.tokens->tokens[kUser];
    inputs.escrowResolver = [this](BeneficiaryMessageIdentity identity, std::string keyId, std::string ref) {
      return resolveEscrow(std::move(identity), std::move(keyId), std::move(ref));
    };
    inputs.requireCurrent = [this] { checkCurrent(); };
    inputs.restorePackageKeys = [this](std::vector<EncryptedPackageReceipt> receipts) {
      return restoreKeys(std::move(receipts));
    };
    // The bytes are copied here because the buffer is only guaranteed to be alive during the
    // callback. Keeping the view itself would leave it dangling by the time a test looks at it.
    auto observer = [this](std::string_view buffer, ByteView bytes) {
      wiped.emplace_back(std::string(buffer), Bytes(bytes.begin(), bytes.end()));
    };
    return std::make_unique<EncryptedBeneficiaryMessageService>(std::move(inputs), random, h.scheduler.clock(),
                                                                observer);
  }

  // Answers the same test escrow whatever is asked and records the arguments. The number of
  // records tells a sealed revision, which asks for an escrow, from a removal, which does not.
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveEscrow(BeneficiaryMessageIdentity identity,
                                                                           std::string keyId, std::string ref) {
    escrowCalls.emplace_back(identity.canonical(), keyId, ref);
    co_return std::optional<EncryptedPackageOwnerKeyEscrow>(sync_test::testEscrow());
  }

  // Records the receipts before anything else, so a test can see that a restore was attempted even
  // when none is set up. Only with both stores set does it copy the key of each receipt, skipping
  // receipts without a key id and keys the source store does not hold.
  QCoro::Task<Z7PackageKeyRestoreReport> restoreKeys(std::vector<EncryptedPackageReceipt> receipts) {
    restoredSnapshots.push_back(receipts);
    if (restoreInto != nullptr && restoreFrom != nullptr) {
      for (const EncryptedPackageReceipt& receipt : receipts) {
        if (!receipt.keyId) continue;
        std::optional<VaultLocalPackageKey> key = co_await restoreFrom->readZ7PackageKeyById(*receipt.keyId, kUser);
        if (key) co_await restoreInto->writeZ7PackageKeyById(*key, kUser);
      }
    }
    co_return Z7PackageKeyRestoreReport{};
  }

  // Once the chosen check is reached, that one and all later ones throw, as a session that has
  // ended does not come back. What was written is captured at the first failure only. With
  // failFromCheck at 3, checks 1 and 2 pass, check 3 takes the snapshot and throws, and a check 4
  // would throw without moving the snapshot.
  void checkCurrent() {
    ++currentChecks;
    if (failFromCheck && currentChecks >= *failFromCheck) {
      if (!writtenAtFailure) writtenAtFailure = written();
      throw SupersededException();
    }
  }

  Written written() {
    return Written{h.stores.secureEntries(), device.memory.backing()->entries, h.stores.preferenceValues(),
                   h.packages.appliedOperationCount(kUser)};
  }

  // Drops every encrypted draft, as on a device that never kept one.
  void dropDrafts() {
    for (const auto& [key, value] : h.stores.preferenceValues()) {
      // Drafts are recognised by this part of their preference key; the outbox and other
      // preferences stay. A draft stored under a differently named key would survive, which is why
      // the restore test first asserts that its draft is gone.
      if (key.find("opaqueVaultPayload") != std::string::npos) h.stores.preferences.remove(key);
    }
    // The entries were removed underneath the open store, so it is reopened to work from the
    // preferences as they are now.
    h.reopenStores();
  }
  bool hasDraft(const std::string& ref) {
    return runToCompletion(h.durable->readEncryptedDraft(ref, kUser)).has_value();
  }
  // The log grows over the whole life of the rig, so a test that wants the calls of one step takes
  // the count before and after it.
  std::size_t countCalls(const std::function<bool(const std::string&)>& matches) const {
    return static_cast<std::size_t>(std::count_if(h.stores.secure.calls.begin(), h.stores.secure.calls.end(), matches));
  }

  // Without arguments this is a beneficiary that has a server id but no message yet. Passing
  // nullopt as the id gives one without a server identity, for which no message can be sealed. The
  // name and the allocation are compared after a save to see that the other fields come back
  // unchanged.
  static Beneficiary beneficiary(std::string messageRef = "", std::optional<std::string> id = kBeneficiary) {
    Beneficiary b;
    b.name = "Ada Lovelace";
    b.relationship = "Daughter";
    b.beneficiaryId = std::move(id);
    b.allocationPercent = 40;
    b.personalMessageEncrypted = std::move(messageRef);
    return b;
  }

  // The service is a local that must live until its coroutine has finished, which holds because
  // runToCompletion returns only then. Handing the task out instead would leave it with a
  // destroyed service.
  LoadedBeneficiaryMessage load(const Beneficiary& b, SecureVaultKeyStore* store = nullptr) {
    auto s = service(store);
    return runToCompletion(s->load(b));
  }
  Beneficiary save(const Beneficiary& b, std::string text, LoadedBeneficiaryMessage loaded,
                   SecureVaultKeyStore* store = nullptr) {
    auto s = service(store);
    return runToCompletion(s->save(b, std::move(text), std::move(loaded)));
  }
  // The text of the error a save fails with.
  std::string saveFailure(const Beneficiary& b, std::string text, LoadedBeneficiaryMessage loaded,
                          SecureVaultKeyStore* store = nullptr) {
    // Only errors of the application's own exception type become text; another exception passes
    // through and fails the test. A save that succeeds answers "no failure", so an unexpected
    // success shows up in the comparison of texts.
    try {
      save(b, std::move(text), std::move(loaded), store);
    } catch (const ZelvaneException& e) {
      return e.text();
    }
    return "no failure";
  }
  std::string loadFailure(const Beneficiary& b, SecureVaultKeyStore* store = nullptr) {
    try {
      load(b, store);
    } catch (const ZelvaneException& e) {
      return e.text();
    }
    return "no failure";
  }

  // A first message stored and delivered; the beneficiary with its reference.
  Beneficiary storedMessage(const std::string& text) { return save(beneficiary(), text, LoadedBeneficiaryMessage{}); }

  // The message packages the server holds for the user, oldest first.
  std::vector<FakeEncryptedPackageRoutes::StoredPackage> messagePackages() {
    std::vector<FakeEncryptedPackageRoutes::StoredPackage> found;
    // The history also keeps packages that a later one replaced. A message stored and revised once
    // gives two entries, revision 1 at index 0 and revision 2 at index 1. Packages without a
    // content identity are not message packages and are left out.
    for (const auto& package : h.packages.history(kUser)) {
      if (package.contentIdentity) found.push_back(package);
    }
    return found;
  }

  std::vector<ZelvaneSyncOperation> queued() { return h.queuedOperations(); }

  // A device with its own key store over its own secure storage.
  struct OtherDevice {
    // The order of these members matters: the storage is built over the memory and the lifecycle,
    // and the key store over the storage, the preferences and the random source, so each must be
    // declared after what it uses.
    InMemorySecureStore memory;
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage{memory, lifecycle};
    InMemoryPreferencesStore preferences;
    SystemSecureRandom random;
    SecureVaultKeyStore keys{storage, preferences, random};
  };

  // Declared first because the random source and the key store below are constructed from its
  // stores, and destroyed last for the same reason.
  sync_test::SyncHarness h;
  OtherDevice device;
  LoggingRandom random{h.stores.secure.calls};
  SecureVaultKeyStore keys{h.stores.storage, h.stores.preferences, random};
  int currentChecks = 0;
  // Counts from 1 over the whole life of the rig, so a test that has already made calls adds the
  // checks those used up.
  std::optional<int> failFromCheck;
  std::optional<Written> writtenAtFailure;
  std::vector<std::tuple<std::string, std::string, std::string>> escrowCalls;
  std::vector<std::vector<EncryptedPackageReceipt>> restoredSnapshots;
  // The restore callback copies keys from the first store into the second. While either is null it
  // brings nothing back, which is the state tests start in.
  SecureVaultKeyStore* restoreFrom = nullptr;
  SecureVaultKeyStore* restoreInto = nullptr;
  std::vector<std::pair<std::string, Bytes>> wiped;
};

// Deriving from the rig lets test bodies call its helpers directly. The rig stays a class of its
// own because the session and listing tests need further devices, each with its own server and
// stores.
class MessageServiceTest : public ::testing::Test, public MessageRig {};

// Matches only writes under the prefix for keys stored by key id, so reads of a key and writes of
// other entries do not count.
bool isKeyWrite(const std::string& call) {
  return call.starts_with("write ") && call.find("kPack.v1.byKeyId.") != std::string::npos;
}
// XChaCha20-Poly1305 takes a 24-byte nonce, so a draw of exactly this size marks the moment at
// which something is sealed.
bool isNonceDraw(const std::string& call) { return call == "random 24"; }

// The reference a listed message package is named by: the digest of its
// identity and envelope.
std::string contentReference(const FakeEncryptedPackageRoutes::StoredPackage& package) {
  // Goes through the receipt the server would send, so the digest covers the identity and envelope
  // as the service reads them. The package needs a content identity and a complete envelope, since
  // both are dereferenced here without a check.
  const EncryptedPackageReceipt receipt =
      EncryptedPackageReceipt::fromJson(FakeEncryptedPackageRoutes::receiptJson(package));
  const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receipt);
  return "z7.vaultpkg.v1." + sha256LowerHex(beneficiaryMessageReferenceJson(*receipt.contentIdentity, *payload));
}

// An envelope under a well-formed Z7 key id (of no stored key).
EncryptedPackageEnvelope strayEnvelope() {
  // The key id is derived from 32 bytes that were never stored as a key, so the envelope parses
  // while nothing on the device can open it.
  return EncryptedPackageEnvelope::fromJson(
      FakeEncryptedPackageRoutes::envelopeJson(z7PackageKeyIdOf(Bytes(32, 0x77)), 48));
}

// ---- The first message and later revisions

TEST_F(MessageServiceTest, AFirstMessageStoresANewKeyBeforeItEncryptsAndIsDeliveredWithAnAbsentBase) {
  // The outer blanks and the CRLF are there to be normalised: the last check reads the text back
  // trimmed and with a single LF between the lines.
  const Beneficiary saved = storedMessage("  Dear Ada,\r\nthe letters are in the desk.  ");

  const auto packages = messagePackages();
  ASSERT_EQ(packages.size(), 1u);
  const auto& package = packages.front();
  EXPECT_EQ(saved.personalMessageEncrypted, package.packageRef);
  EXPECT_TRUE(isZ7VaultPackageReference(saved.personalMessageEncrypted));
  EXPECT_EQ(saved.name, "Ada Lovelace");
  EXPECT_EQ(saved.allocationPercent, 40);
  EXPECT_TRUE(queued().empty());

  // The request: base absent, no earlier message, the identity of revision 1.
  const auto* applied = h.packages.appliedOperation(kUser, package.operationId);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->body["base"], Json::parse(R"({"kind":"absent"})"));
  // The message base is sent as an explicit null rather than left out, which states that no
  // earlier message is expected.
  EXPECT_EQ(applied->body["message_base"], Json::parse(R"({"package_ref":null})"));
  EXPECT_FALSE(applied->body.contains("remove_message"));
  const BeneficiaryMessageIdentity identity = BeneficiaryMessageIdentity::fromJson(*package.contentIdentity);
  EXPECT_EQ(identity.ownerId(), kUser);
  EXPECT_EQ(identity.beneficiaryId(), kBeneficiary);
  EXPECT_EQ(identity.revision(), 1);
  EXPECT_TRUE(isCanonicalRfcUuid(identity.messageId())) << identity.messageId();
  // In the text form of a UUID, eight digits, a hyphen, four digits and a hyphen fill positions 0
  // to 13, so position 14 is the version digit. A 4 there marks a randomly drawn id.
  EXPECT_EQ(identity.messageId()[14], '4');
  EXPECT_EQ(package.envelope["version"], 2);
  EXPECT_EQ(package.envelope["algorithm"], "xchacha20poly1305");

  // The envelope is the draft's nonce, and its ciphertext followed by its tag.
  const auto draft = runToCompletion(h.durable->readEncryptedDraft(saved.personalMessageEncrypted, kUser));
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(package.envelope["key_id"], draft->keyId());
  EXPECT_EQ(package.envelope["nonce_b64"], draft->nonceBase64());
  // The draft keeps the ciphertext and the tag as separate base64 values, while the envelope holds
  // one value over both. They are therefore decoded, joined and encoded again; joining the two
  // base64 texts would not give the same string.
  Bytes joined = *base64DecodeLenient(draft->ciphertextBase64());
  const Bytes mac = *base64DecodeLenient(draft->macBase64());
  joined.insert(joined.end(), mac.begin(), mac.end());
  EXPECT_EQ(package.envelope["ciphertext_b64"], base64EncodePadded(joined));

  // The escrow was asked for this identity, key and package.
  ASSERT_EQ(escrowCalls.size(), 1u);
  EXPECT_EQ(escrowCalls[0], std::make_tuple(identity.canonical(), draft->keyId(), package.packageRef));

  // The key was written before the nonce was drawn, and never after.
  const std::vector<std::string>& calls = h.stores.secure.calls;
  const auto nonce = std::find_if(calls.begin(), calls.end(), isNonceDraw);
  ASSERT_NE(nonce, calls.end());
  // The search covers only the calls before the nonce and answers its end, the nonce itself, when
  // it finds nothing, so a different result means a key write came first. This order matters
  // because ciphertext sealed under a key that was never stored could not be opened again.
  EXPECT_NE(std::find_if(calls.begin(), nonce, isKeyWrite), nonce);
  EXPECT_EQ(std::find_if(nonce, calls.end(), isKeyWrite), calls.end());
  EXPECT_TRUE(runToCompletion(keys.readZ7PackageKeyById(draft->keyId(), kUser)).has_value());

  // The stored text opens again as it was normalised.
  EXPECT_EQ(load(saved).text, "Dear Ada,\nthe letters are in the desk.");
}

TEST_F(MessageServiceTest, ARevisionKeepsMessageIdAndKeyAndCountsUp) {
  const Beneficiary first = storedMessage("First words.");
  const LoadedBeneficiaryMessage loaded = load(first);
  ASSERT_TRUE(loaded.identity.has_value());
  ASSERT_TRUE(loaded.basePackageId.has_value());
  EXPECT_EQ(loaded.messageRef, first.personalMessageEncrypted);
  EXPECT_EQ(loaded.text, "First words.");
  EXPECT_EQ(loaded.basePackageId, messagePackages().front().packageId);
  EXPECT_EQ(loaded.pendingOperationId, std::nullopt);

  // Storing the first message has already written a key, so the count is taken here and compared
  // after the revision instead of being expected to be zero.
  const std::size_t keyWrites = countCalls(isKeyWrite);

  const Beneficiary second = save(first, "Second words.", loaded);

  const auto packages = messagePackages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(second.personalMessageEncrypted, packages[1].packageRef);
  EXPECT_NE(second.personalMessageEncrypted, first.personalMessageEncrypted);
  const auto identity = BeneficiaryMessageIdentity::fromJson(*packages[1].contentIdentity);
  EXPECT_EQ(identity.messageId(), loaded.identity->messageId());
  EXPECT_EQ(identity.revision(), 2);
  EXPECT_EQ(packages[1].envelope["key_id"], packages[0].envelope["key_id"]);
  const auto* applied = h.packages.appliedOperation(kUser, packages[1].operationId);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->body["base"]["kind"], "package");
  // The request names what it replaces in two ways: the base by the server's package id, taken
  // from the load, and the message base by the content reference the beneficiary held.
  EXPECT_EQ(applied->body["base"]["package_id"], *loaded.basePackageId);
  EXPECT_EQ(applied->body["message_base"]["package_ref"], first.personalMessageEncrypted);
  // No new key was stored for the revision.
  EXPECT_EQ(countCalls(isKeyWrite), keyWrites);

  const LoadedBeneficiaryMessage reloaded = load(second);
  EXPECT_EQ(reloaded.text, "Second words.");
  EXPECT_EQ(reloaded.identity, identity);
}

TEST_F(MessageServiceTest, ARemovalSendsTheCurrentCiphertextAgainAndAnswersAnEmptyReference) {
  const Beneficiary first = storedMessage("Words to remove.");
  const LoadedBeneficiaryMessage loaded = load(first);

  // Blanks and line ends normalise to an empty text, and an empty text for a message that was
  // loaded means its removal.
  const Beneficiary removed = save(first, " \r\n ", loaded);

  EXPECT_EQ(removed.personalMessageEncrypted, "");
  const auto packages = messagePackages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_TRUE(packages[1].removeMessage);
  // The removal goes out under the old reference with an identical envelope, so nothing was sealed
  // again. Only the revision in its identity moves on, from 1 to 2.
  EXPECT_EQ(packages[1].packageRef, first.personalMessageEncrypted);
  EXPECT_EQ(packages[1].envelope, packages[0].envelope);
  EXPECT_EQ(BeneficiaryMessageIdentity::fromJson(*packages[1].contentIdentity).revision(), 2);
  const auto* applied = h.packages.appliedOperation(kUser, packages[1].operationId);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->body["remove_message"], true);
  EXPECT_EQ(applied->body["message_base"]["package_ref"], first.personalMessageEncrypted);
  // A removal carries no escrow: only the first store asked for one.
  EXPECT_EQ(escrowCalls.size(), 1u);
  EXPECT_TRUE(queued().empty());
}

// ---- What queues nothing

TEST_F(MessageServiceTest, SavingTheLoadedTextOrRemovingNothingQueuesNothing) {
  const Beneficiary first = storedMessage("Unchanged.");
  const LoadedBeneficiaryMessage loaded = load(first);
  // A reference with neither text nor identity is what a load answers for a message it could not
  // open.
  LoadedBeneficiaryMessage unreadable;
  unreadable.messageRef = reference('c');
  struct Case {
    const char* name;
    Beneficiary beneficiary;
    std::string text;
    LoadedBeneficiaryMessage loaded;
    std::string answered;
  };
  // The first text differs from the loaded one only by a line end that normalising drops. In the
  // last case the empty text must not remove the message: the person saw an empty field because
  // the message could not be opened, so the reference is answered as it was.
  const std::vector<Case> cases = {
      {"the loaded text", first, "Unchanged.\r\n", loaded, first.personalMessageEncrypted},
      {"empty for a new beneficiary", beneficiary("", std::nullopt), "   ", LoadedBeneficiaryMessage{}, ""},
      {"empty for an unreadable message", beneficiary(reference('c')), "", unreadable, reference('c')},
  };
  for (const Case& c : cases) {
    const std::size_t before = h.server.records().size();
    const Beneficiary saved = save(c.beneficiary, c.text, c.loaded);
    EXPECT_EQ(saved.personalMessageEncrypted, c.answered) << c.name;
    EXPECT_EQ(saved.name, c.beneficiary.name) << c.name;
    EXPECT_EQ(h.server.records().size(), before) << c.name;
    EXPECT_TRUE(queued().empty()) << c.name;
  }
  EXPECT_EQ(messagePackages().size(), 1u);
}

TEST_F(MessageServiceTest, ATextForAnUnreadableMessageStartsANewMessageNamingTheOldReference) {
  LoadedBeneficiaryMessage unreadable;
  unreadable.messageRef = reference('c');
  ASSERT_TRUE(unreadable.unavailable());
  // This server holds nothing under that reference: it refuses the store, which is parked.
  EXPECT_EQ(saveFailure(beneficiary(reference('c')), "A new start.", unreadable),
            "Bad state: Encrypted message save is still pending.");

  const auto operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  const ZelvaneSyncOperation& operation = operations.front();
  // The new message starts at revision 1 with an absent base, because no package of the old one is
  // known here. The old reference still goes along as the expected one, so the server can tell
  // which message is being replaced.
  EXPECT_EQ(operation.expectedMessageRef(), reference('c'));
  EXPECT_EQ(operation.base(), EncryptedPackageBase::absent());
  EXPECT_FALSE(operation.removeMessage());
  ASSERT_TRUE(operation.contentIdentity().has_value());
  EXPECT_EQ(operation.contentIdentity()->revision(), 1);
  EXPECT_NE(operation.packageRef(), reference('c'));
  EXPECT_TRUE(runToCompletion(keys.readZ7PackageKeyById(operation.envelope()->keyId(), kUser)).has_value());
}

// ---- Pending revisions

TEST_F(MessageServiceTest, AFlushThatFailsPassesItsErrorAndTheNextLoadReadsTheQueuedText) {
  // Two failures are needed to leave the operation queued, because the flush tries a store that
  // answered 500 once more. Compare the 400 further down, where a single refusal parks the
  // operation.
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 500, "unavailable");
  const std::string failure = saveFailure(beneficiary(), "Queued words.", LoadedBeneficiaryMessage{});
  EXPECT_NE(failure, "Bad state: Encrypted message save is still pending.");
  EXPECT_NE(failure, "no failure");
  const auto operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_FALSE(operations.front().parked());

  const LoadedBeneficiaryMessage loaded = load(beneficiary());
  // The reference is still the beneficiary's own, empty here, although the text comes from the
  // queued package. The next save sends it as the expected reference, so it must name what the
  // server holds and not what is still waiting.
  EXPECT_EQ(loaded.messageRef, "");
  EXPECT_EQ(loaded.text, "Queued words.");
  EXPECT_EQ(loaded.identity, operations.front().contentIdentity());
  EXPECT_EQ(loaded.basePackageId, std::nullopt);
  EXPECT_EQ(loaded.pendingOperationId, operations.front().operationId());
  EXPECT_FALSE(loaded.unavailable());
}

TEST_F(MessageServiceTest, APendingStoreOfTheSameTextIsOnlyFlushedAgain) {
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 500, "unavailable");
  saveFailure(beneficiary(), "Queued words.", LoadedBeneficiaryMessage{});
  const ZelvaneSyncOperation pending = queued().front();
  const LoadedBeneficiaryMessage loaded = load(beneficiary());
  // Both counts are taken after the load, so whatever differs later comes from the save alone.
  const std::size_t keyWrites = countCalls(isKeyWrite);
  const std::size_t nonces = countCalls(isNonceDraw);

  const Beneficiary saved = save(beneficiary(), "Queued words.", loaded);

  // The answer names the package queued by the failed save, and the server records that same
  // operation id. Sealing the text again would have drawn a new nonce and so given another
  // reference.
  EXPECT_EQ(saved.personalMessageEncrypted, *pending.packageRef());
  const auto packages = messagePackages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages.front().operationId, pending.operationId());
  EXPECT_TRUE(queued().empty());
  // Nothing new was sealed: no nonce drawn, no key written.
  EXPECT_EQ(countCalls(isNonceDraw), nonces);
  EXPECT_EQ(countCalls(isKeyWrite), keyWrites);
}

TEST_F(MessageServiceTest, AnUndeliveredFlushLeavesTheSavePendingAndTheNextLoadReadsTheQueuedText) {
  // One refusal is enough here: the operation is parked, the flush itself ends without an error,
  // and the save then finds its operation still in the outbox.
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 1, 400, "invalid_request");
  EXPECT_EQ(saveFailure(beneficiary(), "Parked words.", LoadedBeneficiaryMessage{}),
            "Bad state: Encrypted message save is still pending.");
  const auto operations = queued();
  ASSERT_EQ(operations.size(), 1u);

  const LoadedBeneficiaryMessage loaded = load(beneficiary());
  EXPECT_EQ(loaded.text, "Parked words.");
  EXPECT_EQ(loaded.pendingOperationId, operations.front().operationId());
}

// ---- Loads that open nothing

TEST_F(MessageServiceTest, TwoMatchingServerPackagesLoadTheReferenceOnly) {
  const Beneficiary first = storedMessage("One of two.");
  const auto original = messagePackages().front();
  // The copy has the same reference, envelope and identity as the delivered package, so nothing
  // tells which of the two is current. The load then opens neither and raises no error.
  auto& copy = h.packages.seedPackage(kUser, "copy", original.packageRef, original.envelope);
  // A message package that carries an asset reference is refused as a binding mismatch, so it is
  // cleared to let the load get as far as counting the matches.
  copy.assetRef.reset();
  copy.contentIdentity = original.contentIdentity;

  const LoadedBeneficiaryMessage loaded = load(first);
  EXPECT_EQ(loaded, LoadedBeneficiaryMessage{.messageRef = first.personalMessageEncrypted});
  EXPECT_TRUE(loaded.unavailable());
}

TEST_F(MessageServiceTest, AKeyTheOwnerKeyRestoreCannotBringBackLoadsTheReferenceOnly) {
  const Beneficiary first = storedMessage("Elsewhere.");

  // The other device's key store never held the key, and with no restore set up the callback
  // brings nothing back. The load then answers the bare reference instead of failing.
  const LoadedBeneficiaryMessage loaded = load(first, &device.keys);

  EXPECT_EQ(loaded, LoadedBeneficiaryMessage{.messageRef = first.personalMessageEncrypted});
  ASSERT_EQ(restoredSnapshots.size(), 1u);
  const auto& snapshot = restoredSnapshots.front();
  EXPECT_TRUE(std::any_of(snapshot.begin(), snapshot.end(), [&](const EncryptedPackageReceipt& receipt) {
    return receipt.packageRef == first.personalMessageEncrypted;
  }));
}

TEST_F(MessageServiceTest, AKeyTheRestoreBringsBackOpensTheServerCopyAndKeepsItsDraft) {
  const Beneficiary first = storedMessage("Restored words.");
  restoreFrom = &keys;
  restoreInto = &device.keys;
  // Saving the message left a draft in the shared offline store. It has to go first, or the check
  // after the load could not tell a draft kept by that load from the old one.
  dropDrafts();
  ASSERT_FALSE(hasDraft(first.personalMessageEncrypted));

  const LoadedBeneficiaryMessage loaded = load(first, &device.keys);

  EXPECT_EQ(loaded.text, "Restored words.");
  EXPECT_EQ(loaded.messageRef, first.personalMessageEncrypted);
  EXPECT_EQ(loaded.basePackageId, messagePackages().front().packageId);
  EXPECT_EQ(loaded.pendingOperationId, std::nullopt);
  EXPECT_EQ(restoredSnapshots.size(), 1u);
  // Kept, so that a removal can send it again.
  EXPECT_TRUE(hasDraft(first.personalMessageEncrypted));
  // The removal succeeds only because the load kept the draft;
  // ARemovalWithoutTheLocalDraftIsRefused shows the same call without one.
  EXPECT_EQ(save(first, "", loaded, &device.keys).personalMessageEncrypted, "");
}

TEST_F(MessageServiceTest, ReferencesThatNameNoServerPackageLoadAsTheyAre) {
  const std::size_t before = h.server.records().size();
  EXPECT_EQ(load(beneficiary("")), LoadedBeneficiaryMessage{});
  EXPECT_EQ(load(beneficiary("  legacy-ref  ")), LoadedBeneficiaryMessage{.messageRef = "legacy-ref"});
  // Neither an empty reference nor one of another form is a Z7 package reference, so both are
  // answered without reaching the server. Only the well-formed one that follows is looked up
  // there, and nothing is found.
  EXPECT_EQ(h.server.records().size(), before);
  EXPECT_EQ(load(beneficiary(reference('d'))), LoadedBeneficiaryMessage{.messageRef = reference('d')});
}

TEST_F(MessageServiceTest, ServerPackagesThatBreakTheBindingFailTheLoad) {
  const VaultLocalPackageKey key = keys.generateZ7PackageKey();
  // The key is stored on the device so that a load fails for the reason its case names and not for
  // want of a key.
  runToCompletion(keys.writeZ7PackageKeyById(key, kUser));
  const Json ownIdentity = identityOf(kUser, kBeneficiary, 1).toJson();
  const Json foreignIdentity = identityOf(kOtherOwner, kBeneficiary, 1).toJson();
  // The envelope has the right shape, but its content was not sealed with this key. The cases
  // before the last are refused without opening it; the last one gets that far and fails on the
  // tag.
  const Json complete = FakeEncryptedPackageRoutes::envelopeJson(key.keyId(), 48);
  Json withoutKeyId = complete;
  withoutKeyId.erase("key_id");
  Json withoutCiphertext = complete;
  withoutCiphertext.erase("ciphertext_b64");
  struct Case {
    const char* name;
    Json identity;
    std::optional<std::string> assetRef;
    Json envelope;
    // When set, the package is listed under the digest of its own identity and envelope and so
    // passes the reference check. "Another owner" is then refused for its owner alone, and the
    // last case reaches the decryption.
    bool listedByItsContent;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"another owner", foreignIdentity, std::nullopt, complete, true, kBindingMismatch},
      {"an asset reference", ownIdentity, "asset-1", complete, false, kBindingMismatch},
      {"no key id", ownIdentity, std::nullopt, withoutKeyId, false, kBindingMismatch},
      {"no ciphertext", ownIdentity, std::nullopt, withoutCiphertext, false,
       "FormatException: Message ciphertext is unavailable."},
      {"a reference its identity and envelope do not name", ownIdentity, std::nullopt, complete, false,
       kBindingMismatch},
      {"a ciphertext that does not open", ownIdentity, std::nullopt, complete, true,
       "BeneficiaryMessageAuthenticationException: Message authentication failed."},
  };
  // Six cases use the digits 'a' to 'f', so the made-up references stay within hex and differ from
  // one another. A seventh case would give 'g' and a reference that is no longer well formed.
  char fill = 'a';
  for (const Case& c : cases) {
    auto& package = h.packages.seedPackage(kUser, reference(fill), reference(fill), c.envelope);
    ++fill;
    package.assetRef = c.assetRef;
    package.contentIdentity = c.identity;
    // Done after the identity is set, because the digest covers it; a reference computed earlier
    // would no longer match.
    if (c.listedByItsContent) package.packageRef = contentReference(package);
    const std::string ref = package.packageRef;
    EXPECT_EQ(loadFailure(beneficiary(ref)), c.failure) << c.name;
    EXPECT_FALSE(hasDraft(ref)) << c.name;
  }
}

// ---- Another or an older revision answered as the current message

// Revisions 1 and 2 of the message and another message of the beneficiary,
// sealed under one key that this device holds.
class HostileListingTest : public MessageServiceTest {
 protected:
  struct Sealed {
    BeneficiaryMessageIdentity identity;
    VaultOpaquePackage package;
    const std::string& ref() const { return package.metadata.packageRef; }
  };

  // Seals for real with the shared key, so each revision has a reference that fits its content and
  // a ciphertext that opens. A refusal in these tests is therefore about which revision is listed,
  // not about a damaged package.
  Sealed seal(const BeneficiaryMessageIdentity& identity, const std::string& text) {
    return Sealed{identity,
                  runToCompletion(encryptBeneficiaryMessage(identity, key, text, random, h.scheduler.clock()))};
  }

  // The rig's server answers `sealed` as the beneficiary's one message
  // package, under `listedRef`, in place of what it answered before.
  static void list(MessageRig& rig, const Sealed& sealed, const std::string& listedRef) {
    auto& package = rig.h.packages.seedPackage(kUser, "message", listedRef,
                                               serverEnvelopeFromOpaquePayload(sealed.package.payload).toJson());
    package.assetRef.reset();
    package.contentIdentity = sealed.identity.toJson();
  }

  // A device that holds the key and has opened revision 2, restarted since.
  std::unique_ptr<MessageRig> deviceThatOpenedRevision2() {
    // A fresh rig for each use keeps the highest revision recorded in one case from deciding the
    // next.
    auto rig = std::make_unique<MessageRig>();
    runToCompletion(rig->keys.writeZ7PackageKeyById(key, kUser));
    list(*rig, second, second.ref());
    EXPECT_EQ(rig->load(beneficiary(second.ref())).text, "Current words.");
    // Reopening means that the highest revision seen has to come from what was stored, not from an
    // object still in memory.
    rig->h.reopenStores();
    return rig;
  }

  // Members are initialised in the order they are declared, so the key has to stand before the
  // three packages sealed with it.
  VaultLocalPackageKey key = keys.generateZ7PackageKey();
  Sealed first = seal(identityOf(kUser, kBeneficiary, 1), "Old words.");
  Sealed second = seal(identityOf(kUser, kBeneficiary, 2), "Current words.");
  Sealed other =
      seal(BeneficiaryMessageIdentity(
               {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kOtherMessageId, .revision = 3}),
           "Other words.");
};

TEST_F(HostileListingTest, AnotherOrAnOlderRevisionIsRefusedAndTheCurrentMessageStillLoads) {
  struct Case {
    const char* name;
    const Sealed& listed;
    std::string listedRef;
  };
  // The first two listings carry an identity that does not fit the reference, so the digest gives
  // them away. The third fits its own reference and opens with the key; it is refused only because
  // revision 1 is below the recorded revision 2.
  const std::vector<Case> cases = {
      {"revision 1 under revision 2's reference", first, second.ref()},
      {"another message under this message's reference", other, second.ref()},
      {"revision 1 under its own reference after revision 2", first, first.ref()},
  };
  for (const Case& c : cases) {
    auto rig = deviceThatOpenedRevision2();
    // Two of the cases use revision 2's reference, whose draft the earlier load has kept, and the
    // third uses one without a draft. The state before and after is compared for that reason,
    // rather than expecting no draft.
    const auto draftBefore = runToCompletion(rig->h.durable->readEncryptedDraft(c.listedRef, kUser));
    rig->wiped.clear();

    list(*rig, c.listed, c.listedRef);
    EXPECT_EQ(rig->loadFailure(beneficiary(c.listedRef)), kBindingMismatch) << c.name;
    // Nothing of the answer was kept or opened.
    EXPECT_EQ(runToCompletion(rig->h.durable->readEncryptedDraft(c.listedRef, kUser)), draftBefore) << c.name;
    // A wipe of message bytes is reported only after a decryption, so the absence of one shows
    // that the listing was refused before its ciphertext was opened.
    EXPECT_TRUE(std::none_of(rig->wiped.begin(), rig->wiped.end(), [](const auto& entry) {
      return entry.first == "message bytes";
    })) << c.name;

    // Revision 2 still loads as the current message, and a later one after it.
    list(*rig, second, second.ref());
    const LoadedBeneficiaryMessage current = rig->load(beneficiary(second.ref()));
    EXPECT_EQ(current.text, "Current words.") << c.name;
    EXPECT_EQ(current.identity, second.identity) << c.name;
  }
  auto rig = deviceThatOpenedRevision2();
  // The recorded revision is a lower bound and not a fixed value: with 2 recorded, 1 is refused
  // and 3 is accepted.
  const Sealed third = seal(identityOf(kUser, kBeneficiary, 3), "Newest words.");
  list(*rig, third, third.ref());
  EXPECT_EQ(rig->load(beneficiary(third.ref())).text, "Newest words.");
}

TEST_F(MessageServiceTest, ARevisionThisDeviceDeliveredIsNotGoneBackBelow) {
  const Beneficiary first = storedMessage("First words.");
  // Revision 2 is saved but never loaded, so what rules out revision 1 below must have been
  // recorded when the save was delivered.
  save(first, "Second words.", load(first));
  // The server answers revision 1 again, under its own reference.
  const auto original = messagePackages().front();
  auto& replayed = h.packages.seedPackage(kUser, "replay", original.packageRef, original.envelope);
  replayed.assetRef.reset();
  replayed.contentIdentity = original.contentIdentity;
  h.reopenStores();

  EXPECT_EQ(loadFailure(first), kBindingMismatch);
}

// ---- Refusals of a save

TEST_F(MessageServiceTest, SaveRefusals) {
  const Beneficiary first = storedMessage("Stored words.");
  const LoadedBeneficiaryMessage loaded = load(first);
  LoadedBeneficiaryMessage lastRevision = loaded;
  // This is the largest signed 32-bit value and the last revision allowed. The next save would
  // need one more, which is refused rather than wrapped round.
  lastRevision.identity = BeneficiaryMessageIdentity({.ownerId = kUser,
                                                      .beneficiaryId = kBeneficiary,
                                                      .messageId = loaded.identity->messageId(),
                                                      .revision = 2147483647});
  LoadedBeneficiaryMessage otherIdentity = loaded;
  // Same owner, beneficiary and revision as the stored message but another message id, so no
  // package at the server matches the loaded identity.
  otherIdentity.identity = identityOf(kUser, kBeneficiary, 1);
  LoadedBeneficiaryMessage otherReference = loaded;
  otherReference.messageRef = reference('e');
  Beneficiary upperCaseId = beneficiary();
  upperCaseId.beneficiaryId = "8B2C3D4E-5F6A-4B7C-9D8E-0F1A2B3C4D5E";

  struct Case {
    const char* name;
    Beneficiary beneficiary;
    std::string text;
    LoadedBeneficiaryMessage loaded;
    SecureVaultKeyStore* keys;
    std::string failure;
  };
  // A null key store means the rig's own. In the last case the revision would have to keep the
  // message's key; since that is not on the device, the save fails instead of sealing under a new
  // one.
  const std::vector<Case> cases = {
      {"2001 characters", first, std::string(2001, 'x'), loaded, nullptr,
       "FormatException: Personal message exceeds 2000 characters."},
      {"no server id", beneficiary("", std::nullopt), "Words.", LoadedBeneficiaryMessage{}, nullptr,
       "Bad state: Server beneficiary identity is required before encryption."},
      {"an empty server id", beneficiary("", std::string()), "Words.", LoadedBeneficiaryMessage{}, nullptr,
       "Bad state: Server beneficiary identity is required before encryption."},
      {"a server id that is not canonical", upperCaseId, "Words.", LoadedBeneficiaryMessage{}, nullptr,
       "FormatException: Invalid message identity UUID."},
      {"the last revision", first, "Once more.", lastRevision, nullptr, "FormatException: Invalid message revision."},
      {"no server package of the loaded identity", first, "Once more.", otherIdentity, nullptr,
       "Offline storage changed concurrently."},
      {"no server package of the loaded reference", first, "Once more.", otherReference, nullptr,
       "Offline storage changed concurrently."},
      {"the key is not on this device", first, "Once more.", loaded, &device.keys,
       "Bad state: Current message key is unavailable."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saveFailure(c.beneficiary, c.text, c.loaded, c.keys), c.failure) << c.name;
    EXPECT_TRUE(queued().empty()) << c.name;
  }
  EXPECT_EQ(messagePackages().size(), 1u);
  // 2000 characters are still one message.
  EXPECT_EQ(load(save(first, std::string(2000, 'y'), loaded)).text, std::string(2000, 'y'));
}

TEST_F(MessageServiceTest, AServerPackageWithoutKeyIdRefusesARevision) {
  const Beneficiary first = storedMessage("Stored words.");
  const LoadedBeneficiaryMessage loaded = load(first);
  const auto original = messagePackages().front();
  Json envelope = original.envelope;
  envelope.erase("key_id");
  auto& bare = h.packages.seedPackage(kUser, "bare", original.packageRef, envelope);
  bare.assetRef.reset();
  bare.contentIdentity = original.contentIdentity;
  // Only the package without key id is current: the server's copy is replaced.
  auto current = h.packages.packages(kUser);
  ASSERT_EQ(current.size(), 2u);

  EXPECT_EQ(saveFailure(first, "Once more.", loaded), "Offline storage changed concurrently.");
  EXPECT_TRUE(queued().empty());
}

TEST_F(MessageServiceTest, ARemovalWithoutTheLocalDraftIsRefused) {
  const Beneficiary first = storedMessage("Stored words.");
  const LoadedBeneficiaryMessage loaded = load(first);
  // The message is loaded first, so the loaded value is complete and only the draft is gone. A
  // removal has to send the current ciphertext again and takes it from that draft.
  dropDrafts();

  EXPECT_EQ(saveFailure(first, "", loaded), "Bad state: Loaded encrypted message draft is unavailable.");
  EXPECT_TRUE(queued().empty());
}

TEST_F(MessageServiceTest, PendingOperationConflicts) {
  // One operation left queued by a flush that failed twice.
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 500, "unavailable");
  saveFailure(beneficiary(), "Queued words.", LoadedBeneficiaryMessage{});
  const LoadedBeneficiaryMessage loaded = load(beneficiary());
  ASSERT_TRUE(loaded.pendingOperationId.has_value());
  LoadedBeneficiaryMessage otherReference = loaded;
  otherReference.messageRef = reference('f');

  struct Case {
    const char* name;
    std::string text;
    LoadedBeneficiaryMessage loaded;
    SecureVaultKeyStore* keys;
    std::string failure;
  };
  // The pending operation is flushed again only if it is a store that expects the same reference
  // and its draft opens to the same text. The last case cannot compare the texts, since the
  // draft's key is not in the store given, and fails with an error of its own.
  const std::vector<Case> cases = {
      {"another text", "Other words.", loaded, nullptr, "Offline storage changed concurrently."},
      {"another expected reference", "Queued words.", otherReference, nullptr, "Offline storage changed concurrently."},
      {"a removal against a store", "", loaded, nullptr, "Offline storage changed concurrently."},
      {"the key is not on this device", "Queued words.", loaded, &device.keys,
       "Bad state: The original encrypted message draft is unavailable."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saveFailure(beneficiary(), c.text, c.loaded, c.keys), c.failure) << c.name;
    const auto operations = queued();
    ASSERT_EQ(operations.size(), 1u) << c.name;
    EXPECT_EQ(operations.front().operationId(), *loaded.pendingOperationId) << c.name;
  }
  // The two set-up failures are used up by now, so a flush would have delivered the operation. An
  // empty server shows that each refusal came before the flush.
  EXPECT_TRUE(messagePackages().empty());
}

TEST_F(MessageServiceTest, QueuedOperationsThatRefuseASave) {
  const BeneficiaryMessageIdentity identity = identityOf(kUser, kBeneficiary, 1);
  ZelvaneSyncOperation::StoreOptions storeOptions;
  storeOptions.contentIdentity = identity;
  const ZelvaneSyncOperation store = ZelvaneSyncOperation::storeEncryptedPackage(
      kUser, reference('a'), strayEnvelope(), std::nullopt, EncryptedPackageBase::absent(), storeOptions);
  // Carries the same identity as the store above under another reference, so the outbox holds two
  // operations for one message.
  const ZelvaneSyncOperation second = ZelvaneSyncOperation::storeEncryptedPackage(
      kUser, reference('b'), strayEnvelope(), std::nullopt, EncryptedPackageBase::absent(), storeOptions);
  ZelvaneSyncOperation::StoreOptions removalOptions = storeOptions;
  removalOptions.removeMessage = true;
  const ZelvaneSyncOperation removal = ZelvaneSyncOperation::storeEncryptedPackage(
      kUser, reference('a'), strayEnvelope(), std::nullopt, EncryptedPackageBase::absent(), removalOptions);
  ZelvaneSyncOperation::StoreOptions otherOptions;
  otherOptions.contentIdentity = identityOf(kUser, kOtherBeneficiary, 1);
  const ZelvaneSyncOperation otherBeneficiary = ZelvaneSyncOperation::storeEncryptedPackage(
      kUser, reference('c'), strayEnvelope(), std::nullopt, EncryptedPackageBase::absent(), otherOptions);
  LoadedBeneficiaryMessage loaded;
  loaded.text = "Words.";
  loaded.identity = identity;
  loaded.pendingOperationId = store.operationId();

  struct Case {
    const char* name;
    // The stored form of the operations is written straight into the outbox, which allows
    // combinations that the service's own saves would refuse to queue.
    std::vector<std::string> outbox;
    std::string failure;
  };
  // In the last case the other beneficiary's operation is not counted, so the store is the single
  // pending one. The save then gets past the conflict check and fails on the draft, which was
  // never written.
  const std::vector<Case> cases = {
      {"two operations", {store.toStorageItem(), second.toStorageItem()}, "Offline storage changed concurrently."},
      {"a store and a removal",
       {store.toStorageItem(), removal.toStorageItem()},
       "Offline storage changed concurrently."},
      {"a store without its draft",
       {store.toStorageItem(), otherBeneficiary.toStorageItem()},
       "Bad state: The original encrypted message draft is unavailable."},
  };
  for (const Case& c : cases) {
    h.writeOutbox(c.outbox);
    EXPECT_EQ(saveFailure(beneficiary(), "Words.", loaded), c.failure) << c.name;
    EXPECT_EQ(h.outbox(), c.outbox) << c.name;
  }
  // Another beneficiary's operation, and a removal, are no pending revision to load.
  h.writeOutbox({otherBeneficiary.toStorageItem()});
  EXPECT_EQ(load(beneficiary()), LoadedBeneficiaryMessage{});
  // The same removal counts as a conflict for a save but not as something to load, because it
  // holds no new text.
  h.writeOutbox({removal.toStorageItem()});
  EXPECT_EQ(load(beneficiary()), LoadedBeneficiaryMessage{});
  // Two stores are no single pending revision either: the server copy is read.
  h.writeOutbox({store.toStorageItem(), second.toStorageItem()});
  EXPECT_EQ(load(beneficiary(reference('d'))), LoadedBeneficiaryMessage{.messageRef = reference('d')});
}

TEST_F(MessageServiceTest, AParkedPendingOperationRefusesTheSave) {
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 1, 400, "invalid_request");
  saveFailure(beneficiary(), "Parked words.", LoadedBeneficiaryMessage{});
  const LoadedBeneficiaryMessage loaded = load(beneficiary());
  ASSERT_EQ(queued().size(), 1u);
  ASSERT_TRUE(queued().front().parked());

  // The text matches the queued one, which would be flushed again if the operation were not
  // parked, as in APendingStoreOfTheSameTextIsOnlyFlushedAgain.
  EXPECT_EQ(saveFailure(beneficiary(), "Parked words.", loaded), "Offline storage changed concurrently.");
  EXPECT_EQ(queued().size(), 1u);
}

// ---- Wiping

TEST_F(MessageServiceTest, DecryptedBytesAndKeysReadZeroAfterEveryCall) {
  const Beneficiary first = storedMessage("Secret words.");
  LoadedBeneficiaryMessage pendingLoad;
  struct Step {
    const char* name;
    std::function<void()> run;
    // The length in bytes of the one decrypted message the step should wipe: "Secret words." has
    // 13 and "Next words!!" has 12. Zero means that no message buffer may be reported at all.
    std::size_t messageLength;
  };
  // The steps build on each other and must stay in this order: the failed flush leaves the
  // revision that the third step loads, and the fourth step opens it again to compare the texts
  // before delivering it.
  const std::vector<Step> steps = {
      {"load of the server copy", [&] { load(first); }, 13},
      {"a revision whose flush fails",
       [&] {
         const LoadedBeneficiaryMessage loaded = load(first);
         // Drops what the load just wiped, so that the step counts only the buffers of the save.
         wiped.clear();
         h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 500, "unavailable");
         saveFailure(first, "Next words!!", loaded);
       },
       0},
      {"load of the pending revision", [&] { pendingLoad = load(first); }, 12},
      {"the check of the pending revision", [&] { save(first, "Next words!!", pendingLoad); }, 12},
      {"a load that fails to open",
       [&] {
         const auto current = h.packages.packages(kUser).front();
         auto& broken = h.packages.seedPackage(kUser, "broken", reference('9'), current.envelope);
         broken.assetRef.reset();
         // This identity has another message id than the stored message, so the highest revision
         // recorded for that one does not apply and the load goes on to the decryption. The key it
         // reads for that must be wiped although nothing opens.
         broken.contentIdentity = identityOf(kUser, kBeneficiary, 1).toJson();
         broken.packageRef = contentReference(broken);
         // Bound to another identity: the tag does not verify.
         EXPECT_EQ(loadFailure(beneficiary(broken.packageRef)),
                   "BeneficiaryMessageAuthenticationException: Message authentication failed.");
       },
       0},
  };
  for (const Step& step : steps) {
    wiped.clear();
    step.run();
    std::size_t messageBuffers = 0;
    std::size_t keyBuffers = 0;
    for (const auto& [buffer, content] : wiped) {
      // An empty buffer would pass the zero check without proving anything, so it is ruled out
      // first.
      EXPECT_FALSE(content.empty()) << step.name << ": " << buffer;
      EXPECT_TRUE(allZero(content)) << step.name << ": " << buffer;
      if (buffer == "message bytes") {
        ++messageBuffers;
        EXPECT_EQ(content.size(), step.messageLength) << step.name;
      }
      if (buffer == "package key") ++keyBuffers;
    }
    EXPECT_EQ(messageBuffers, step.messageLength > 0 ? 1u : 0u) << step.name;
    EXPECT_EQ(keyBuffers, 1u) << step.name;
  }
}

// ---- The session check

TEST_F(MessageServiceTest, ASessionThatEndsAtAnyStepOfAFirstSaveWritesNothingFurther) {
  // A complete save on the fixture's own rig counts the session checks. Each run below uses a new
  // rig, so it passes through the same checks in the same order up to the one that fails.
  storedMessage("Counting.");
  const int total = currentChecks;
  ASSERT_GT(total, 10);

  for (int step = 1; step <= total; ++step) {
    auto rig = std::make_unique<MessageRig>();
    rig->failFromCheck = step;
    EXPECT_EQ(rig->saveFailure(beneficiary(), "Counting.", LoadedBeneficiaryMessage{}), kSuperseded) << "step " << step;
    ASSERT_TRUE(rig->writtenAtFailure.has_value()) << "step " << step;
    // The state captured at the failing check is compared with the state after the save has
    // unwound, so writes made before the session ended are allowed and later ones are not.
    EXPECT_PRED2(nothingWrittenSince, *rig->writtenAtFailure, rig->written()) << "step " << step;
  }
}

TEST_F(MessageServiceTest, ASessionThatEndsAtAnyStepOfARevisionOrRemovalWritesNothingFurther) {
  for (const std::string text : {"Revised.", ""}) {
    int total = 0;
    // The first pass only measures: it runs the call to its end, stores the number of checks and
    // sets the step to 0, which the increment turns into 1. With 12 checks the loop makes 13
    // passes, one to measure and one for each step from 1 to 12.
    for (int step = 1; total == 0 || step <= total; ++step) {
      auto rig = std::make_unique<MessageRig>();
      const Beneficiary first = rig->storedMessage("Counting revisions.");
      const LoadedBeneficiaryMessage loaded = rig->load(first);
      const int before = rig->currentChecks;
      if (total == 0) {
        rig->save(first, text, loaded);
        total = rig->currentChecks - before;
        ASSERT_GT(total, 5);
        step = 0;
        continue;
      }
      // The set-up calls have used up checks of their own, so the step is counted from there: with
      // 20 checks before and step 3, the 23rd check fails, which is the third one of the save.
      rig->failFromCheck = before + step;
      EXPECT_EQ(rig->saveFailure(first, text, loaded), kSuperseded) << "'" << text << "' step " << step;
      ASSERT_TRUE(rig->writtenAtFailure.has_value()) << "step " << step;
      EXPECT_PRED2(nothingWrittenSince, *rig->writtenAtFailure, rig->written()) << "'" << text << "' step " << step;
    }
  }
}

TEST_F(MessageServiceTest, ASessionThatEndsAtAnyStepOfALoadWritesNothingFurther) {
  int total = 0;
  for (int step = 1; total == 0 || step <= total; ++step) {
    auto rig = std::make_unique<MessageRig>();
    const Beneficiary first = rig->storedMessage("Counting loads.");
    // Loading with the other device's key store and without drafts takes the longest path: the key
    // is restored and a draft is kept. The session can so end around each of these writes, and the
    // snapshot covers the other device's store for this reason.
    rig->restoreFrom = &rig->keys;
    rig->restoreInto = &rig->device.keys;
    rig->dropDrafts();
    const int before = rig->currentChecks;
    if (total == 0) {
      EXPECT_EQ(rig->load(first, &rig->device.keys).text, "Counting loads.");
      total = rig->currentChecks - before;
      ASSERT_GT(total, 5);
      step = 0;
      continue;
    }
    rig->failFromCheck = before + step;
    EXPECT_EQ(rig->loadFailure(first, &rig->device.keys), kSuperseded) << "step " << step;
    ASSERT_TRUE(rig->writtenAtFailure.has_value()) << "step " << step;
    EXPECT_PRED2(nothingWrittenSince, *rig->writtenAtFailure, rig->written()) << "step " << step;
  }
}

}  // namespace
}  // namespace zelvane
