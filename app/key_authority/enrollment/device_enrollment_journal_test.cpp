// The device enrolment journal over the in-memory preferences store: pinning,
// re-pinning, refusals, staging with the installation keys, the winner's
// lifecycle, stored journals that fail their rules, and a restart (a second
// store object over the same storage) that reads back the same journal.
#include "app/key_authority/enrollment/device_enrollment_journal.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// The four replaced IDs make this a different candidate for the same owner and installation, so
// pin() appends it next to the default ticket. Refusal cases start from here and put a single
// original ID back, which leaves that ID as the one clash.
Json secondTicketJson() {
  Json t = deviceEnrollmentTicketJson();
  t["operation_id"] = "0e000000-0000-4000-8000-0000000000b1";
  t["idempotency_key"] = "0e000000-0000-4000-8000-0000000000b2";
  t["candidate_request_id"] = "0e000000-0000-4000-8000-0000000000b3";
  t["nonce"] = "0e000000-0000-4000-8000-0000000000b4";
  return t;
}

// Returns an empty string when nothing was thrown, so a call that wrongly succeeds fails the
// comparison with the expected message. Other exception types pass through and fail the test,
// which makes the exception type part of what is checked.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "";
}

struct JournalHarness {
  JournalHarness() : store(backing), journal(store) {}

  std::string storageKey() const {
    return DeviceEnrollmentJournal::storageKey(kEnrollmentOwnerId, kEnrollmentTargetInstallId);
  }
  // Reads the shared backing directly and not through a store object, so tests compare the text
  // that was really persisted. A missing key gives nullopt.
  std::optional<std::string> stored() const {
    auto it = backing->values.find(storageKey());
    if (it == backing->values.end()) return std::nullopt;
    return std::get<std::string>(it->second);
  }
  // Writes behind the store object's back, which lets a test plant a journal that the journal
  // class itself would refuse to write.
  void store_(const Json& value) { backing->values[storageKey()] = writeJson(value); }

  // The signing half comes from the default ticket and the sealing half from the given signer.
  // Keys made for two different recipients therefore differ in the sealing key alone.
  KeyAuthorityInstallationKey installationKey(const P256TestSigner& recipient) const {
    const DeviceEnrollmentTicket t = signedDeviceEnrollmentTicket();
    return KeyAuthorityInstallationKey{t.signingPublicKey(), t.signingKeySha256(), recipient.publicJwk(),
                                       deviceEnrollmentP256Thumbprint(recipient.publicJwk())};
  }
  // The keys are computed once and copied into the lambda. The lambda is a coroutine that reads
  // the copy through its closure, so the returned function has to stay alive until the task has
  // finished.
  DeviceEnrollmentJournal::InstallationKeyReader readerOf(const P256TestSigner& recipient) const {
    KeyAuthorityInstallationKey key = installationKey(recipient);
    return [key]() -> QCoro::Task<KeyAuthorityInstallationKey> { co_return key; };
  }

  // Members are initialized in declaration order: the store shares the backing and the journal
  // keeps a reference to the store. Moving the journal or the store above what it depends on would
  // hand over an object that is not constructed yet.
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore store;
  DeviceEnrollmentJournal journal;
};

TEST(DeviceEnrollmentJournalTest, PinWritesTheJournalAndARestartReadsBackTheSameJournal) {
  JournalHarness h;
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  EXPECT_EQ(runToCompletion(h.journal.pin(ticket)), ticket);
  Json expected = Json::object();
  expected["version"] = "z7-device-enrollment-public-journal-v2";
  expected["revision"] = 1;
  expected["original_ticket"] = ticket.toJson();
  expected["attempts"] = Json::array({ticket.toJson()});
  // Absent optionals are stored as explicit nulls, not left out.
  expected["original_keys"] = nullptr;
  expected["recipient_initialization_started"] = false;
  expected["attempted_ticket_digests"] = Json::array();
  expected["winner_ticket"] = nullptr;
  expected["winner_receipt"] = nullptr;
  expected["acknowledged"] = false;
  // Compares the whole stored text, so an added, dropped or renamed member fails here.
  EXPECT_EQ(h.stored(), writeJson(expected));
  // The key is spelled out in full instead of being built from the constants, because a changed
  // prefix or separator would leave journals already on a device unreachable.
  EXPECT_EQ(h.storageKey(),
            "zelvane.z7.device-enrollment-public-intent.v1.0e000000-0000-4000-8000-000000000004."
            "0e000000-0000-4000-8000-000000000008");

  // A second ticket for the same target is appended.
  const DeviceEnrollmentTicket second = signedDeviceEnrollmentTicket(secondTicketJson());
  EXPECT_EQ(runToCompletion(h.journal.pin(second)), second);

  // After a restart (another store object over the same storage) the journal reads back unchanged.
  InMemoryPreferencesStore restartedStore(h.backing);
  DeviceEnrollmentJournal restarted(restartedStore);
  std::optional<DeviceEnrollmentJournalState> state =
      runToCompletion(restarted.readState(std::string(kEnrollmentOwnerId), std::string(kEnrollmentTargetInstallId)));
  ASSERT_TRUE(state);
  // Parsing the stored text and serializing it again must give the same text, so nothing is lost
  // or normalized on the way through readState().
  EXPECT_EQ(writeJson(state->toJson()), h.stored());
  // Creating the journal gives revision 1 and appending the second ticket adds one.
  EXPECT_EQ(state->revision, 2);
  ASSERT_EQ(state->attempts.size(), 2u);
  EXPECT_EQ(state->attempts[1], second);
}

TEST(DeviceEnrollmentJournalTest, RepinningAnIdenticalTicketReturnsTheStoredOneAndWritesNothing) {
  JournalHarness h;
  const DeviceEnrollmentTicket first = signedDeviceEnrollmentTicket();
  runToCompletion(h.journal.pin(first));
  const std::optional<std::string> before = h.stored();
  h.backing->writable = false;  // any write would now fail the call

  // Identical, and identical but for its signature: the stored ticket is the one to send.
  auto otherSignature = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false)
                            .withSignature(base64UrlEncodeUnpadded(Bytes(64, 9)));
  for (const DeviceEnrollmentTicket& ticket : {first, otherSignature}) {
    DeviceEnrollmentTicket sent = runToCompletion(h.journal.pin(ticket));
    EXPECT_EQ(sent, first);
    // Compared separately so that the result does not rest on whether ticket equality covers the
    // signature: the one already stored must come back, not the one just passed in.
    EXPECT_EQ(sent.toJson()["authorization_signature"], first.toJson()["authorization_signature"]);
  }
  EXPECT_EQ(h.stored(), before);
}

TEST(DeviceEnrollmentJournalTest, PinRefusalsLeaveTheStoredJournalAsItWas) {
  // Tickets are built on demand, and arrange runs after the first ticket is pinned, so a case that
  // blocks writes does not also block its own setup.
  struct Case {
    const char* name;
    std::function<DeviceEnrollmentTicket()> ticket;
    std::function<void(JournalHarness&)> arrange;
    std::string message;
  };
  // The unsigned ticket matches the stored one in all but its signature, which would otherwise be
  // answered with the stored ticket. Its refusal shows that the signature requirement is checked
  // before the match is used.
  const Case cases[] = {
      {"unsigned", [] { return DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false); },
       [](JournalHarness&) {}, "A signed enrollment ticket is required."},
      {"another target device",
       [] {
         // The storage key holds the owner and installation but not the device, so this ticket
         // reaches the same journal and is refused for naming another target there.
         Json t = secondTicketJson();
         t["target_device_id"] = "0e000000-0000-4000-8000-0000000000d7";
         return signedDeviceEnrollmentTicket(t);
       },
       [](JournalHarness&) {}, "Device enrollment ticket target is invalid."},
      {"operation id reused by a different ticket",
       [] {
         Json t = secondTicketJson();
         t["operation_id"] = kEnrollmentOperationId;
         return signedDeviceEnrollmentTicket(t);
       },
       [](JournalHarness&) {}, "Device enrollment candidate IDs cannot be rewritten."},
      {"candidate request id reused",
       [] {
         Json t = secondTicketJson();
         t["candidate_request_id"] = kEnrollmentCandidateRequestId;
         return signedDeviceEnrollmentTicket(t);
       },
       [](JournalHarness&) {}, "Device enrollment candidate IDs cannot be rewritten."},
      {"idempotency key reused",
       [] {
         Json t = secondTicketJson();
         t["idempotency_key"] = kEnrollmentIdempotencyKey;
         return signedDeviceEnrollmentTicket(t);
       },
       [](JournalHarness&) {}, "Device enrollment candidate IDs cannot be rewritten."},
      {"storage refuses the write", [] { return signedDeviceEnrollmentTicket(secondTicketJson()); },
       [](JournalHarness& h) { h.backing->writable = false; }, "Device enrollment journal could not be retained."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalHarness h;
    runToCompletion(h.journal.pin(signedDeviceEnrollmentTicket()));
    const std::optional<std::string> before = h.stored();
    c.arrange(h);
    const DeviceEnrollmentTicket ticket = c.ticket();
    EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.pin(ticket)); }), c.message);
    // Also covers the refused write: the earlier journal text has to survive it intact.
    EXPECT_EQ(h.stored(), before);
  }
}

TEST(DeviceEnrollmentJournalTest, StoredJournalsThatBreakTheirRulesBlockTheInstallation) {
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  DeviceEnrollmentJournalState base(ticket);
  // The constructor leaves attempts empty, which a stored journal may not be. With the original
  // ticket added, base keeps the rules and each journal case below breaks one of them.
  base.attempts.push_back(ticket);
  struct Case {
    const char* name;
    std::function<Json()> stored;
    std::string message;
  };
  const Case cases[] = {
      {"lost attempted ticket",
       [&] {
         // The digest belongs to a signed ticket that is not among the attempts, so the journal
         // claims a send whose ticket it can no longer show.
         Json j = base.toJson();
         j["attempted_ticket_digests"] = Json::array(
             {deviceEnrollmentDigest(bytesOf(signedDeviceEnrollmentTicket(secondTicketJson()).transcript()))});
         return j;
       },
       "An attempted enrollment ticket was lost."},
      {"winner without receipt",
       [&] {
         Json j = base.toJson();
         // winner_receipt stays null here; a winner ticket and its receipt are accepted only
         // together.
         j["winner_ticket"] = ticket.toJson();
         return j;
       },
       "Device enrollment winner evidence is invalid."},
      {"acknowledged without winner",
       [&] {
         Json j = base.toJson();
         j["acknowledged"] = true;
         return j;
       },
       "Device enrollment winner evidence is invalid."},
      {"two attempts under one idempotency key",
       [&] {
         // Operation, request and nonce IDs are fresh, so the shared idempotency key is the one
         // conflict. The attempt is added to the JSON directly because pin() would refuse it.
         Json second = secondTicketJson();
         second["idempotency_key"] = kEnrollmentIdempotencyKey;
         Json j = base.toJson();
         j["attempts"].push_back(signedDeviceEnrollmentTicket(second).toJson());
         return j;
       },
       "Device enrollment candidate IDs conflict."},
      {"revision 0",
       [&] {
         Json j = base.toJson();
         // Revisions start at 1, so 0 is just below the valid range.
         j["revision"] = 0;
         return j;
       },
       "revision is invalid."},
      {"empty attempts",
       [&] {
         Json j = base.toJson();
         j["attempts"] = Json::array();
         return j;
       },
       "Device enrollment journal binding is invalid."},
      {"extra member",
       [&] {
         Json j = base.toJson();
         j["note"] = "x";
         return j;
       },
       "Device enrollment contains unexpected fields."},
      {"legacy ticket of another installation",
       [&] {
         // This is a bare ticket, not a journal object. store_() files it under the default
         // installation's key while the ticket names another one, so key and content disagree.
         Json t = deviceEnrollmentTicketJson();
         t["target_client_install_id"] = "0e000000-0000-4000-8000-0000000000e8";
         return signedDeviceEnrollmentTicket(t).toJson();
       },
       "Device enrollment journal binding is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalHarness h;
    h.store_(c.stored());
    h.store.reload();
    // Pinning this ticket over an unaltered base would simply return it, so the refusal comes from
    // the stored journal and not from the argument.
    EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.pin(ticket)); }), c.message);
  }

  // A legacy journal (a bare signed ticket) reads as pinned, possibly sent, and is not rewritten.
  JournalHarness h;
  h.store_(ticket.toJson());
  auto state =
      runToCompletion(h.journal.readState(std::string(kEnrollmentOwnerId), std::string(kEnrollmentTargetInstallId)));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->recipientInitializationStarted);
  EXPECT_EQ(state->attemptedTicketDigests,
            std::vector<std::string>{deviceEnrollmentDigest(bytesOf(ticket.transcript()))});
  // The legacy form is converted in memory only; reading leaves the stored text alone.
  EXPECT_EQ(h.stored(), writeJson(ticket.toJson()));
}

TEST(DeviceEnrollmentJournalTest, StagingPinsTheKeysAndAllowsRecipientCreationOnlyBeforeAnySend) {
  JournalHarness h;
  const P256TestSigner recipient = P256TestSigner::generate();
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  // Tracks whether the recipient key exists: the reader fails while this is false and the resolver
  // sets it.
  bool created = false;
  std::optional<std::string> journalWhenCreating;
  auto reader = [&created, &h, &recipient]() -> QCoro::Task<KeyAuthorityInstallationKey> {
    if (!created) throw KeyAuthorityRecipientKeyMissingException();
    co_return h.installationKey(recipient);
  };
  // Captures the journal text at the moment of key creation. The started flag must already be
  // stored by then, so that a restart after an interruption here can tell that a recipient may
  // exist.
  auto resolver = [&]() -> QCoro::Task<KeyAuthorityInstallationKey> {
    journalWhenCreating = h.stored();
    created = true;
    co_return h.installationKey(recipient);
  };
  DeviceEnrollmentJournalState state = runToCompletion(h.journal.stage(ticket, resolver, reader));
  ASSERT_TRUE(journalWhenCreating);
  EXPECT_TRUE(parseJson(*journalWhenCreating, "json")["recipient_initialization_started"].get<bool>());
  ASSERT_TRUE(state.originalKeys);
  EXPECT_EQ(state.originalKeys->sealingKeySha256, deviceEnrollmentP256Thumbprint(recipient.publicJwk()));
  EXPECT_EQ(state.revision, 3);  // created, initialization started, keys pinned

  // The recipient key missing again later is the caller's failure, not a second creation.
  created = false;
  // Cleared so that a value appearing later would prove that the resolver ran again.
  journalWhenCreating.reset();
  // No ticket was marked as attempted, yet creation is already refused: the journal holds pinned
  // keys and the started flag, and a new recipient would differ from the pinned one.
  EXPECT_THROW(runToCompletion(h.journal.stage(ticket, resolver, reader)), KeyAuthorityRecipientKeyMissingException);
  EXPECT_FALSE(journalWhenCreating);
}

TEST(DeviceEnrollmentJournalTest, APinnedJournalWithoutKeysCannotPromoteAWinner) {
  JournalHarness h;
  const P256TestSigner recipient = P256TestSigner::generate();
  const P256TestSigner keyAuthority = P256TestSigner::generate();
  auto verifier = std::make_shared<PinnedTestReceiptKey>(keyAuthority.publicKey());
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  // Unlike stage(), pin() stores no installation keys, so original_keys stays null.
  runToCompletion(h.journal.pin(ticket));
  const auto pinned = runToCompletion(h.journal.readState(ticket.ownerId(), ticket.clientInstallId()));
  ASSERT_TRUE(pinned);
  // The receipt fits the ticket, the recipient and the verifier's key, so it cannot be the cause
  // of the refusal.
  const DeviceEnrollmentReceipt receipt =
      signedDeviceEnrollmentReceipt(ticket, deviceEnrollmentP256Thumbprint(recipient.publicJwk()), keyAuthority);
  EXPECT_EQ(messageOf([&] {
              runToCompletion(
                  h.journal.promoteCommittedWinner(*pinned, ticket, receipt, h.readerOf(recipient), {}, verifier));
            }),
            "The original public recipient was not retained.");
  // The missing keys are noticed before any signature check is made.
  EXPECT_EQ(verifier->calls(), 0);
}

TEST(DeviceEnrollmentJournalTest, WinnerIsPromotedAcknowledgedAndThenAloneAccepted) {
  JournalHarness h;
  const P256TestSigner recipient = P256TestSigner::generate();
  const P256TestSigner keyAuthority = P256TestSigner::generate();
  auto verifier = std::make_shared<PinnedTestReceiptKey>(keyAuthority.publicKey());
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  const std::string thumbprint = deviceEnrollmentP256Thumbprint(recipient.publicJwk());
  auto reader = h.readerOf(recipient);

  // The reader succeeds at once, so no resolver is needed. Calling an empty std::function would
  // throw.
  DeviceEnrollmentJournalState staged = runToCompletion(h.journal.stage(ticket, nullptr, reader));
  DeviceEnrollmentJournalState attempted = runToCompletion(h.journal.markAttempted(staged, ticket, reader));
  EXPECT_EQ(attempted.attemptedTicketDigests.size(), 1u);
  // A second update based on the same (now stale) state is refused.
  EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.markAttempted(staged, ticket, reader)); }),
            "Device enrollment journal revision changed.");

  // Another recipient key than the staged one.
  const P256TestSigner otherRecipient = P256TestSigner::generate();
  // Paired with the current state, so the revision check passes and the changed sealing key is
  // what gets refused.
  KeyAuthorityInstallationKey changed = h.installationKey(otherRecipient);
  auto changedReader = [changed]() -> QCoro::Task<KeyAuthorityInstallationKey> { co_return changed; };
  EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.markAttempted(attempted, ticket, changedReader)); }),
            "The original recipient is unavailable or changed.");

  const DeviceEnrollmentReceipt receipt = signedDeviceEnrollmentReceipt(ticket, thumbprint, keyAuthority);
  // Same ticket and recipient but signed by an unrelated key, so only the signature is wrong. The
  // refusal must leave the journal unchanged, because the next promotion reuses the same attempted
  // state.
  const DeviceEnrollmentReceipt forged = signedDeviceEnrollmentReceipt(ticket, thumbprint, P256TestSigner::generate());
  EXPECT_EQ(messageOf([&] {
              runToCompletion(h.journal.promoteCommittedWinner(attempted, ticket, forged, reader, {}, verifier));
            }),
            "Device enrollment receipt signature is invalid.");
  DeviceEnrollmentJournalState promoted =
      runToCompletion(h.journal.promoteCommittedWinner(attempted, ticket, receipt, reader, {}, verifier));
  ASSERT_TRUE(promoted.winnerTicket);

  // From here on, no other ticket can be pinned.
  const DeviceEnrollmentTicket second = signedDeviceEnrollmentTicket(secondTicketJson());
  // The first test shows this ticket being appended while no winner exists; the recorded winner is
  // what blocks it now.
  EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.pin(second)); }),
            "The committed enrollment winner must be acknowledged.");

  // Takes the promoted state, since the earlier ones no longer equal what is stored.
  runToCompletion(h.journal.clearAcknowledged(ticket, promoted, reader, receipt, {}, verifier));
  InMemoryPreferencesStore restartedStore(h.backing);
  DeviceEnrollmentJournal restarted(restartedStore);
  auto state =
      runToCompletion(restarted.readState(std::string(kEnrollmentOwnerId), std::string(kEnrollmentTargetInstallId)));
  // Acknowledging does not delete the journal. It stays as evidence of the winner, and the winning
  // ticket can still be pinned again.
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->acknowledged);
  EXPECT_EQ(state->attempts, std::vector<DeviceEnrollmentTicket>{ticket});
  EXPECT_EQ(state->attemptedTicketDigests, attempted.attemptedTicketDigests);
  EXPECT_EQ(runToCompletion(restarted.pin(ticket)), ticket);
}

TEST(DeviceEnrollmentJournalTest, ClearOwnerRemovesEveryInstallationOfThatOwnerOnly) {
  JournalHarness h;
  runToCompletion(h.journal.pin(signedDeviceEnrollmentTicket()));
  Json otherInstall = secondTicketJson();
  otherInstall["target_client_install_id"] = "0e000000-0000-4000-8000-0000000000e8";
  runToCompletion(h.journal.pin(signedDeviceEnrollmentTicket(otherInstall)));
  Json otherOwner = deviceEnrollmentTicketJson();
  // Reuses the first ticket's operation, request and idempotency IDs. This is accepted because the
  // ID rules apply within one journal and another owner has a separate one.
  otherOwner["owner_id"] = "0e000000-0000-4000-8000-0000000000f4";
  runToCompletion(h.journal.pin(signedDeviceEnrollmentTicket(otherOwner)));
  EXPECT_EQ(h.store.keysWithPrefix(std::string(kDeviceEnrollmentJournalKeyPrefix)).size(), 3u);

  runToCompletion(h.journal.clearOwner(std::string(kEnrollmentOwnerId)));
  // Both installations of the cleared owner are gone, while the other owner's journal for the same
  // installation ID remains.
  EXPECT_EQ(h.store.keysWithPrefix(std::string(kDeviceEnrollmentJournalKeyPrefix)),
            std::vector<std::string>{DeviceEnrollmentJournal::storageKey("0e000000-0000-4000-8000-0000000000f4",
                                                                         kEnrollmentTargetInstallId)});
  // An owner ID that is not an enrolment UUID is refused, not treated as an owner without
  // journals.
  EXPECT_EQ(messageOf([&] { runToCompletion(h.journal.clearOwner("Owner")); }), "ownerId is invalid.");
}

}  // namespace
}  // namespace zelvane
