// Pairing end to end: installation A, signed in on its own device, turns the
// candidate request of a new installation B into an authorization package;
// B registers with it at the server, gets its own device-bound session and
// goes on to its paired vault unlock. Both are whole root states over their
// own stores and the real session stack, talking over loopback HTTP to one
// fake app server that checks what the real server checks.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/l10n/zelvane_locale.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/http_client.h"
#include "app/platform/secure_store.h"
#include "app/platform/secure_store_key_source.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_locale.h"
#include "app/root/zelvane_app_root_state.h"
#include "tests/support/app_server/fake_pair_device_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/rigs/two_installation_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::TwoInstallationDevice;
using test::TwoInstallationRig;

std::string messageOf(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "invalidated";
  } catch (const WindowsPairingInvalidated&) {
    return "pairing invalidated";
  } catch (const ZelvaneZ2EmailOtpResolutionException& e) {
    return "code " + std::string(memberName(e.failure()));
  } catch (const HttpTransportException&) {
    return "transport";
  } catch (const ZelvaneApiException& e) {
    return "http " + std::to_string(e.statusCode()) + " " + e.message();
  } catch (const ZelvaneApiConfigurationException& e) {
    return "configuration: " + e.message();
  } catch (const FormatException& e) {
    return "format: " + e.message();
  } catch (const StateError& e) {
    return "state: " + e.message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The bytes of a file as they are now.
std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two installations with the steps of the pairing screens: B prepares
// its candidate, A authorizes it with its current step-up token, B completes.
class PairingWorld {
 public:
  RootNewDevicePairing& newDevice() { return rig.b->root().newDevicePairing(); }
  RootDevicePairingAuthorization& authorizer() { return rig.a->root().devicePairingAuthorization(); }

  // B's candidate, prepared by B's root.
  DevicePairingCandidateRequest prepare() {
    return rig.run(newDevice().prepareDevicePairingCandidateRequest(rig.b->generation()));
  }
  // A's package for the candidate, through the authorizer the shell is handed.
  DevicePairingAuthorizationPackage authorize(const DevicePairingCandidateRequest& candidate) {
    auto authorize = authorizer().pairingAuthorizerForGeneration(rig.a->generation());
    return rig.run(authorize(candidate, *sessionA, TwoInstallationRig::hostedAccessToken(*rig.a)));
  }
  QCoro::Task<ZelvaneRuntimeSession> complete(const DevicePairingCandidateRequest& candidate,
                                              const DevicePairingAuthorizationPackage& package,
                                              std::optional<std::string> code,
                                              ZelvaneZ2EmailOtpResolverPtr resolver = nullptr) {
    return newDevice().completeDevicePairingAuthorization(candidate, package, rig.b->generation(), std::move(code),
                                                          std::move(resolver));
  }
  // Both signed in (A's account in `state` at `generation`), B's candidate
  // prepared and authorized by A.
  void authorizeB(ZelvaneZ7AccountState state = ZelvaneZ7AccountState::onboardingRequired,
                  std::int64_t generation = 0) {
    sessionA = rig.signInA(state, generation);
    rig.b->readback = rig.readbackOf(state, generation);
    rig.signInB();
    candidate.emplace(prepare());
    package.emplace(authorize(*candidate));
    challengesBefore = rig.sessions.count(FakeZ2SessionRoutes::Step::sessionChallenge);
    tokensBefore = rig.sessions.count(FakeZ2SessionRoutes::Step::sessionToken);
  }
  // B's session challenges and completions (A's sign-in left out).
  int sessionChallenges() const {
    return rig.sessions.count(FakeZ2SessionRoutes::Step::sessionChallenge) - challengesBefore;
  }
  int sessionTokens() const { return rig.sessions.count(FakeZ2SessionRoutes::Step::sessionToken) - tokensBefore; }
  int challengesBefore = 0;
  int tokensBefore = 0;

  TwoInstallationRig rig;
  std::optional<ZelvaneRuntimeSession> sessionA;
  std::optional<DevicePairingCandidateRequest> candidate;
  std::optional<DevicePairingAuthorizationPackage> package;
};

ZelvaneZ2EmailOtpResolverPtr answering(std::function<std::optional<std::string>()> answer, int* asked) {
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [answer, asked](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
        ++*asked;
        std::optional<std::string> typed = answer();
        co_return typed;
      });
}

TEST(PairingEndToEnd, AnOnboardingAccountPairsWithTheStepUpTokenAsBearerAndNoTicket) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  EXPECT_EQ(world.candidate->clientType(), "desktop");
  const DevicePairingAuthorizationPackage& package = *world.package;
  ASSERT_EQ(rig.pairing.starts().size(), 1u);
  EXPECT_EQ(rig.pairing.starts()[0].bearerKind, "access-token");
  EXPECT_EQ(rig.pairing.starts()[0].bearer, "Bearer " + TwoInstallationRig::hostedAccessToken(*rig.a));
  EXPECT_FALSE(rig.pairing.starts()[0].body.contains("candidate_request_id"));
  EXPECT_FALSE(rig.pairing.starts()[0].stepUpToken.has_value());
  EXPECT_FALSE(package.deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package.otpRequired());
  EXPECT_EQ(package.authorizingDeviceId(), test::kTwoInstallationDeviceA);

  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(*world.candidate, package, rig.pairing.emailCode));
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 0);
  EXPECT_EQ(sessionB.deviceId(), package.deviceId());
  EXPECT_NE(sessionB.sessionId(), world.sessionA->sessionId());
  // B holds its own session, its vault still locked, and its key is bound to it.
  EXPECT_TRUE(rig.b->runtime->matchesRuntimeSession(sessionB, true));
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());
  const std::optional<DeviceSigningKeyMetadata> keyB = rig.run(rig.b->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyB.has_value());
  EXPECT_EQ(keyB->deviceId, package.deviceId());
  EXPECT_EQ(keyB->sessionId, sessionB.sessionId());
  const FakeAppSession* issued = rig.server.sessionById(sessionB.sessionId());
  ASSERT_NE(issued, nullptr);
  EXPECT_EQ(issued->deviceId, package.deviceId());
  // A's device is untouched by B's key.
  const std::optional<DeviceSigningKeyMetadata> keyA = rig.run(rig.a->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyA.has_value());
  EXPECT_EQ(keyA->deviceId, std::string(test::kTwoInstallationDeviceA));
  EXPECT_NE(keyA->publicKeyBase64Url, keyB->publicKeyBase64Url);
  // B's session record and hosted-auth session sit in its own file store, sealed.
  const std::map<std::string, std::string> entries = rig.b->storedEntries();
  EXPECT_TRUE(entries.contains("zelvane.supabase.session"));
  EXPECT_GE(entries.size(), 3u);
  std::ifstream file(rig.b->storeFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(sessionB.sessionToken()), std::string::npos);
  EXPECT_EQ(bytes.find(TwoInstallationRig::hostedAccessToken(*rig.b)), std::string::npos);
  // A's store is another file under another key: B's store does not open with A's key.
  EXPECT_NE(rig.a->keyFile, rig.b->keyFile);
  KeyFileSecureStoreKeySource keyOfA(rig.a->keyFile);
  SystemSecureRandom random;
  FileSecureStore crossed(rig.b->storeFile, keyOfA, random);
  EXPECT_THROW(rig.run(crossed.readAll()), SecureStorageUnavailableException);
}

// The password dialog of B's paired vault unlock, shown over a dialog host
// that is there: answers `typed` in order (a failure once they ran out) and
// keeps the error text each prompt showed.
struct PasswordPrompt {
  explicit PasswordPrompt(TwoInstallationDevice& device, std::vector<std::string> answers) : typed(std::move(answers)) {
    PasswordPrompt* self = this;
    device.root().pairedVaultUnlock().setDialogHostAvailable([] { return true; });
    device.root().pairedVaultUnlock().setRequestPassword(
        [self](std::optional<std::string> errorText) { return ask(self, std::move(errorText)); });
  }
  static QCoro::Task<std::optional<std::string>> ask(PasswordPrompt* self, std::optional<std::string> errorText) {
    self->shown.push_back(std::move(errorText));
    if (self->onPrompt) self->onPrompt();
    // A loop that asks past the answers would spin: the test ends there.
    if (self->shown.size() > self->typed.size()) throw StateError("The password prompt ran out of answers.");
    co_return std::optional<std::string>(self->typed[self->shown.size() - 1]);
  }
  std::vector<std::string> typed;
  std::vector<std::optional<std::string>> shown;
  std::function<void()> onPrompt;
};

TEST(PairingEndToEnd, ACurrentAccountPairsBWhichStagesItsTicketAndUnlocksWithThePassword) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  rig.serveOwnerKey();
  world.authorizeB(ZelvaneZ7AccountState::current, 1);

  // A started the challenge with its own session and its fresh step-up token.
  ASSERT_EQ(rig.pairing.starts().size(), 1u);
  const FakePairDeviceRoutes::Start& start = rig.pairing.starts()[0];
  EXPECT_EQ(start.bearerKind, "session");
  EXPECT_EQ(start.bearer, "Bearer " + world.sessionA->sessionToken());
  EXPECT_EQ(start.stepUpToken, "Bearer " + TwoInstallationRig::hostedAccessToken(*rig.a));
  EXPECT_EQ(start.body.value("candidate_request_id", ""), world.candidate->requestId());
  EXPECT_EQ(start.body.value("ka_enrollment_context", ""), "z7-device-enrollment-context-v1");
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
  const DevicePairingAuthorizationPackage& package = *world.package;
  ASSERT_TRUE(package.deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package.deviceEnrollmentTicket()->isSigned());
  EXPECT_EQ(package.deviceEnrollmentTicket()->deviceId(), package.deviceId());

  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(*world.candidate, package, rig.pairing.emailCode));
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
  // A signed the ticket on a mount of its own Key Authority runtime, B
  // staged it on one of its own: B's enrolment journal holds it, with B's
  // own recipient key pinned.
  EXPECT_GE(rig.a->bridgesMade, 1);
  EXPECT_GE(rig.b->bridgesMade, 1);
  EXPECT_EQ(rig.a->bridge->disposeCalls, rig.a->bridgesMade);
  const std::optional<DeviceSigningKeyMetadata> keyB = rig.run(rig.b->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyB.has_value());
  const std::optional<DeviceEnrollmentJournalState> journal =
      rig.run(rig.b->enrollmentJournal->readState(rig.userId, keyB->clientInstallId));
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->originalTicket.toJson(), package.deviceEnrollmentTicket()->toJson());
  ASSERT_TRUE(journal->originalKeys.has_value());
  EXPECT_EQ(journal->originalKeys->signingPublicKey, keyB->publicKeyBase64Url);
  EXPECT_FALSE(journal->originalKeys->sealingKeySha256.empty());
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());

  // The screen records the new device; the unlock asks for the password
  // (a wrong one first) and restores the vault.
  rig.b->root().locale().setLocale(ZelvaneLocale(QStringLiteral("en")));
  PasswordPrompt prompt(*rig.b, {"not the password", test::kTwoInstallationPassword});
  bool markedDuringPrompt = false;
  RootPairedVaultUnlock* unlock = &rig.b->root().pairedVaultUnlock();
  const std::string user = rig.userId;
  prompt.onPrompt = [&markedDuringPrompt, unlock, user] {
    markedDuringPrompt = unlock->hasPendingPairedVaultUnlock(user);
  };
  const PairedVaultRestoreResult result =
      rig.run(world.newDevice().handleDevicePairingCompleted(sessionB, rig.b->generation()));
  EXPECT_EQ(result, PairedVaultRestoreResult::restored);
  EXPECT_TRUE(markedDuringPrompt);
  ASSERT_EQ(prompt.shown.size(), 2u);
  EXPECT_EQ(prompt.shown[0], std::nullopt);
  EXPECT_EQ(prompt.shown[1], std::string(DevicePairingVaultUnlockCopy::fromLanguage("en").unlockFailed));
  EXPECT_EQ(rig.restorePasswords, (std::vector<std::string>{"not the password", test::kTwoInstallationPassword}));
  // On its first live factor lease B enrolled at the Key Authority with the
  // ticket A signed (the Key Authority checked A's signature and learned B's
  // keys from it), and the server had the enrolment acknowledged; the Key
  // Authority then sealed the owner's live factor to B and B restored the
  // owner key with the password into its own secure store.
  EXPECT_EQ(rig.keyAuthority.enrollmentRefusals(), std::vector<std::string>{});
  ASSERT_EQ(rig.keyAuthority.enrolledTickets().size(), 1u);
  EXPECT_EQ(rig.keyAuthority.enrolledTickets()[0], package.deviceEnrollmentTicket()->toJson());
  EXPECT_EQ(rig.b->keyAuthorityServer->acknowledgedTickets,
            std::vector<Json>{package.deviceEnrollmentTicket()->toJson()});
  EXPECT_EQ(rig.b->keyAuthorityServer->refusals, std::vector<std::string>{});
  EXPECT_EQ(rig.b->storedOwnerKey(rig.userId, rig.ownerKey->material.ownerKeyId), rig.ownerKey->ownerKey);
  EXPECT_EQ(fileBytes(rig.b->storeFile).find(std::string(rig.ownerKey->ownerKey.begin(), rig.ownerKey->ownerKey.end())),
            std::string::npos);
  const std::optional<DeviceEnrollmentJournalState> enrolled =
      rig.run(rig.b->enrollmentJournal->readState(rig.userId, keyB->clientInstallId));
  ASSERT_TRUE(enrolled.has_value());
  EXPECT_TRUE(enrolled->acknowledged);
  ASSERT_TRUE(enrolled->winnerTicket.has_value());
  EXPECT_EQ(enrolled->winnerTicket->toJson(), package.deviceEnrollmentTicket()->toJson());
  // The wrong password failed in the owner key's own unwrap.
  EXPECT_EQ(
      rig.restoreFailures,
      (std::vector<std::string>{"OwnerKeyProtocolException: Owner key envelope failed integrity checks.", "none"}));
  // The marker is gone, the vault of B's own session is open.
  EXPECT_FALSE(unlock->hasPendingPairedVaultUnlock(rig.userId));
  ASSERT_TRUE(rig.b->runtime->currentSession().has_value());
  EXPECT_EQ(rig.b->runtime->currentSession()->sessionId(), sessionB.sessionId());
  // The authenticated hydration ran on B's own session: its reads reached
  // the server with B's token and a proof that held.
  const std::string devicesPath = "/v1/users/" + rig.userId + "/devices";
  int hydrationReads = 0;
  for (const FakeAppServerRecord& record : rig.server.records()) {
    if (record.request.method != "GET" || record.request.path() != devicesPath) continue;
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + rig.b->runtime->currentSession()->sessionToken());
    ++hydrationReads;
  }
  EXPECT_GE(hydrationReads, 1);
  // B's release materials are confirmed for its vault.
  EXPECT_TRUE(rig.b->appState->vaultReleaseMaterialsConfirmed());
}

TEST(PairingEndToEnd, AnEnrolmentContextInAnOnboardingChallengeIsRefused) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.sessionA = rig.signInA(ZelvaneZ7AccountState::onboardingRequired, 0);
  rig.signInB();
  const DevicePairingCandidateRequest candidate = world.prepare();
  rig.pairing.enrollmentContextForAccessTokenStarts = true;
  auto authorize = world.authorizer().pairingAuthorizerForGeneration(rig.a->generation());
  const std::exception_ptr failure =
      rig.failureOf(authorize(candidate, *world.sessionA, TwoInstallationRig::hostedAccessToken(*rig.a)));
  // The API client's own check of the challenge refuses it before the
  // authorizer compares the source (its "The device authorization source
  // changed." is reached only with a client that lets the context through).
  EXPECT_EQ(messageOf(failure), "format: KA pair context does not match the exact Z2 challenge.");
  EXPECT_EQ(rig.pairing.starts().size(), 1u);
  EXPECT_EQ(rig.pairing.registrations(), 0);
}

// ---- Refusals of both sides, with their exact texts

QCoro::Task<void> bindKeyElsewhere(TwoInstallationDevice* device, std::string userId) {
  co_await device->keyStore->bindDevice("4c000000-0000-4000-8000-0000000000b2", 1, std::move(userId));
}

// Two refusals of the table never show end to end, as other layers refuse
// first (each has its own test): a candidate of a client type without a
// label, since the candidate record admits only the four labelled types, and
// a key rebound between A's reads, since the server then refuses the
// session's proof (before the challenge) or the mount its session binding
// (after it).
TEST(PairingEndToEnd, EachSideRefusesWithItsExactText) {
  struct Case {
    std::string name;
    std::function<std::exception_ptr(PairingWorld&)> run;
    std::string expected;
    std::size_t starts;  // the challenge starts the server received
    int registrations;
  };
  // A and B signed in, A's account in `state` at `generation`, B's candidate prepared.
  auto prepared = [](PairingWorld& world, ZelvaneZ7AccountState state, std::int64_t generation) {
    TwoInstallationRig& rig = world.rig;
    world.sessionA = rig.signInA(state, generation);
    rig.b->readback = rig.readbackOf(state, generation);
    rig.signInB();
    world.candidate.emplace(world.prepare());
  };
  auto authorizing = [](PairingWorld& world, const DevicePairingCandidateRequest& candidate) {
    auto authorize = world.authorizer().pairingAuthorizerForGeneration(world.rig.a->generation());
    return world.rig.failureOf(
        authorize(candidate, *world.sessionA, TwoInstallationRig::hostedAccessToken(*world.rig.a)));
  };
  const std::vector<Case> cases = {
      {"a CURRENT account at generation 0",
       [&](PairingWorld& world) {
         prepared(world, ZelvaneZ7AccountState::current, 0);
         return authorizing(world, *world.candidate);
       },
       "configuration: Device access authority is unavailable.", 0, 0},
      {"B's held candidate once B's key is bound",
       [&](PairingWorld& world) {
         prepared(world, ZelvaneZ7AccountState::onboardingRequired, 0);
         world.rig.run(bindKeyElsewhere(world.rig.b.get(), world.rig.userId));
         return world.rig.failureOf(world.newDevice().prepareDevicePairingCandidateRequest(world.rig.b->generation()));
       },
       "format: The original pairing request is no longer current.", 0, 0},
      {"a registered device of another installation",
       [&](PairingWorld& world) {
         world.authorizeB();
         world.rig.pairing.editRegistration = [](Json& answer) {
           answer["client_install_id"] = "4c000000-0000-4000-8000-0000000000b3";
         };
         return world.rig.failureOf(world.complete(*world.candidate, *world.package, world.rig.pairing.emailCode));
       },
       // The API client's own check of the answer against the challenge
       // refuses it first; the root's comparison with the package and the
       // candidate (the same values) has its own test.
       "format: Authorized device does not match the completed challenge.", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingWorld world;
    EXPECT_EQ(messageOf(c.run(world)), c.expected);
    EXPECT_EQ(world.rig.pairing.starts().size(), c.starts);
    EXPECT_EQ(world.rig.pairing.registrations(), c.registrations);
    EXPECT_FALSE(world.rig.b->runtime->currentSession().has_value());
  }
}

// ---- The shared pairing snapshot

TEST(PairingEndToEnd, ACandidateExpiringIn200SecondsSetsTheSnapshotDeadline) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.sessionA = rig.signInA(ZelvaneZ7AccountState::onboardingRequired, 0);
  rig.signInB();
  const DevicePairingCandidateRequest candidate = world.prepare();
  // The owner turns to A when B's candidate has 200 s left.
  rig.jumpBy(candidate.expiresAt() - rig.b->now() - seconds(200));
  const DevicePairingAuthorizationPackage package = world.authorize(candidate);
  // The owner types A's code on B: human activity moves B's pre-sign-in
  // window on, so the candidate is the earliest limit of the snapshot.
  rig.b->lifecycle->recordHumanActivity();
  const std::int64_t generation = rig.b->generation();
  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(candidate, package, rig.pairing.emailCode));

  RootContext& context = rig.b->context();
  ASSERT_TRUE(context.sharedPairingIntentDeadline.has_value());
  EXPECT_EQ(*context.sharedPairingIntentDeadline, candidate.expiresAt());
  EXPECT_EQ(*context.sharedPairingIntentDeadline, rig.b->now() + seconds(200));
  EXPECT_TRUE(rig.b->root().pairingAdmission().windowsSharedPairingTimerPending());
  EXPECT_TRUE(isCurrentAuthenticationAttempt(context, generation));
  EXPECT_EQ(rig.b->purges, 0);

  rig.advanceBy(seconds(199));
  EXPECT_TRUE(isCurrentAuthenticationAttempt(context, generation));
  EXPECT_EQ(rig.b->purges, 0);
  rig.advanceBy(seconds(1));
  rig.runUntil([&] { return rig.b->purges > 0; }, std::chrono::milliseconds(2000));
  // The timer locked the app and purged; every check of the attempt fails.
  EXPECT_EQ(rig.b->purges, 1);
  EXPECT_FALSE(isCurrentAuthenticationAttempt(context, generation));
  EXPECT_EQ(messageOf(rig.failureOf(world.newDevice().handleDevicePairingCompleted(sessionB, generation))),
            "invalidated");
}

TEST(PairingEndToEnd, AWrongCodeIsTheServersRefusal) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  const std::exception_ptr failure =
      rig.failureOf(world.complete(*world.candidate, *world.package, std::string("000000")));
  EXPECT_EQ(messageOf(failure).rfind("http 403", 0), 0u) << messageOf(failure);
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{"403 email_confirmation_rejected"});
  EXPECT_EQ(rig.pairing.registrations(), 0);
  EXPECT_EQ(world.sessionChallenges(), 0);
  EXPECT_FALSE(rig.b->context().sharedPairingIntentDeadline.has_value());
}

TEST(PairingEndToEnd, ACodeForAPackageThatNeedsNoneIsRefused) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  rig.pairing.emailCodeRequired = false;
  world.authorizeB();
  EXPECT_FALSE(world.package->otpRequired());
  const std::exception_ptr failure =
      rig.failureOf(world.complete(*world.candidate, *world.package, std::string("615204")));
  EXPECT_EQ(messageOf(failure), "pairing invalidated");
  EXPECT_EQ(rig.pairing.registrations(), 0);
  EXPECT_FALSE(rig.b->context().sharedPairingIntentDeadline.has_value());
  // Without the code the same package pairs.
  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(*world.candidate, *world.package, std::nullopt));
  EXPECT_EQ(sessionB.deviceId(), world.package->deviceId());
}

// ---- Key Authority completion of the existing device

TEST(PairingEndToEnd, OneCompletionRequestPerGenerationAndHostedAuthIdentity) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.sessionA = rig.signInA(ZelvaneZ7AccountState::current, 1);
  RootDeviceKeyAuthorityCompletion& completion = rig.a->root().deviceKeyAuthorityCompletion();
  const std::int64_t generation = rig.a->generation();

  const auto first = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  const auto second = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(rig.pairing.keyAuthorityStarts().size(), 1u);
  EXPECT_EQ(second->candidateRequestId(), first->candidateRequestId());
  EXPECT_EQ(second->sourceChallenge().challengeId(), first->sourceChallenge().challengeId());
  ASSERT_EQ(rig.pairing.keyAuthorityStarts().size(), 1u);
  EXPECT_EQ(rig.pairing.keyAuthorityStarts()[0].value("scope", ""), "device-enrollment");
  EXPECT_EQ(rig.pairing.keyAuthorityStarts()[0].value("mode", ""), "prefer");

  // The owner signs in to the hosted-auth service again on A: another identity.
  rig.signInHosted(*rig.a);
  const auto third = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(rig.pairing.keyAuthorityStarts().size(), 2u);
  EXPECT_NE(third->candidateRequestId(), first->candidateRequestId());
  EXPECT_NE(third->sourceChallenge().challengeId(), first->sourceChallenge().challengeId());
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
}

// ---- The paired vault unlock

// A CURRENT pairing of B up to its recorded device, the unlock not started.
struct PairedB {
  explicit PairedB(PairingWorld& world) {
    world.authorizeB(ZelvaneZ7AccountState::current, 1);
    session.emplace(world.rig.run(world.complete(*world.candidate, *world.package, world.rig.pairing.emailCode)));
  }
  std::optional<ZelvaneRuntimeSession> session;
};

TEST(PairingEndToEnd, TheUnlockDialogSpeaksItalianForItAndEveryOtherLanguage) {
  struct Case {
    std::string language;
    std::string copyOf;
  };
  const std::vector<Case> cases = {{"it", "it"}, {"nl", "it"}, {"en", "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    PairingWorld world;
    TwoInstallationRig& rig = world.rig;
    rig.serveOwnerKey();
    PairedB paired(world);
    rig.b->root().locale().setLocale(ZelvaneLocale(QString::fromStdString(c.language)));
    PasswordPrompt prompt(*rig.b, {"", "not the password", test::kTwoInstallationPassword});
    const PairedVaultRestoreResult result =
        rig.run(world.newDevice().handleDevicePairingCompleted(*paired.session, rig.b->generation()));
    EXPECT_EQ(result, PairedVaultRestoreResult::restored);
    const DevicePairingVaultUnlockCopy& copy = DevicePairingVaultUnlockCopy::fromLanguage(c.copyOf);
    ASSERT_EQ(prompt.shown.size(), 3u);
    EXPECT_EQ(prompt.shown[0], std::nullopt);
    EXPECT_EQ(prompt.shown[1], std::string(copy.passwordRequired));
    EXPECT_EQ(prompt.shown[2], std::string(copy.unlockFailed));
    // The empty answer never reached the restore.
    EXPECT_EQ(rig.restorePasswords, (std::vector<std::string>{"not the password", test::kTwoInstallationPassword}));
  }
}

TEST(PairingEndToEnd, AWrongPasswordFailsInTheUnwrapAndStoresNothing) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  rig.serveOwnerKey();
  PairedB paired(world);
  rig.b->root().locale().setLocale(ZelvaneLocale(QStringLiteral("en")));
  const std::string before = fileBytes(rig.b->storeFile);
  PasswordPrompt prompt(*rig.b, {"not the password"});
  std::optional<std::string> afterWrongPassword;
  PasswordPrompt* asked = &prompt;
  TwoInstallationDevice* b = rig.b.get();
  prompt.onPrompt = [asked, b, &afterWrongPassword] {
    if (asked->shown.size() == 2) afterWrongPassword = fileBytes(b->storeFile);
  };
  const std::exception_ptr failure =
      rig.failureOf(world.newDevice().handleDevicePairingCompleted(*paired.session, rig.b->generation()));
  EXPECT_EQ(messageOf(failure), "state: The password prompt ran out of answers.");
  // The restore ran to the owner key's unwrap, which refused the password,
  // and the dialog asked again with the failure text.
  EXPECT_EQ(rig.restoreFailures,
            std::vector<std::string>{"OwnerKeyProtocolException: Owner key envelope failed integrity checks."});
  ASSERT_EQ(prompt.shown.size(), 2u);
  EXPECT_EQ(prompt.shown[1], std::string(DevicePairingVaultUnlockCopy::fromLanguage("en").unlockFailed));
  // Not a byte of B's secure store changed, and it holds no owner key.
  ASSERT_TRUE(afterWrongPassword.has_value());
  EXPECT_EQ(*afterWrongPassword, before);
  EXPECT_EQ(rig.b->storedOwnerKey(rig.userId, rig.ownerKey->material.ownerKeyId), std::nullopt);
}

TEST(PairingEndToEnd, MissingReleaseMaterialsKeepTheMarkerAndTheVaultLocked) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  PairedB paired(world);
  // The release materials are read only by the legacy restore: the server
  // now reports the account before its owner-key cutover, with legacy
  // material, and has no release materials to serve (404).
  rig.b->readback = rig.readbackOf(ZelvaneZ7AccountState::preCutover, 1);
  rig.b->readback.legacyReleaseMaterialPresent = true;
  PasswordPrompt prompt(*rig.b, {test::kTwoInstallationPassword});
  const PairedVaultRestoreResult result =
      rig.run(world.newDevice().handleDevicePairingCompleted(*paired.session, rig.b->generation()));
  EXPECT_EQ(result, PairedVaultRestoreResult::missingMaterials);
  // The server answered 404 to the release materials read.
  bool answered404 = false;
  for (const FakeAppServerRecord& record : rig.server.records()) {
    answered404 = answered404 || record.request.path() == "/v1/users/" + rig.userId + "/vault-release-materials";
  }
  EXPECT_TRUE(answered404);
  EXPECT_EQ(prompt.shown.size(), 1u);
  EXPECT_TRUE(rig.b->root().pairedVaultUnlock().hasPendingPairedVaultUnlock(rig.userId));
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());
  EXPECT_TRUE(rig.b->runtime->matchesRuntimeSession(*paired.session, true));
}

TEST(PairingEndToEnd, AnotherHostedAuthIdentityStoredDuringTheDialogPurges) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  rig.serveOwnerKey();
  PairedB paired(world);
  // A second sign-in of the owner on B, remembered while the dialog is open.
  const ZelvaneSupabaseAuthSession other = rig.run(
      rig.b->base.supabaseAuth->signInWithPassword(test::kTwoInstallationEmail, test::kTwoInstallationPassword));
  PasswordPrompt prompt(*rig.b, {test::kTwoInstallationPassword});
  std::shared_ptr<const TaskOutcome<void>> remembered;
  TwoInstallationDevice* b = rig.b.get();
  prompt.onPrompt = [&remembered, b, other] {
    remembered =
        observe(b->root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(other, b->generation()));
  };
  const std::int64_t generation = rig.b->generation();
  const std::exception_ptr failure =
      rig.failureOf(world.newDevice().handleDevicePairingCompleted(*paired.session, generation));
  ASSERT_TRUE(remembered && remembered->done);
  EXPECT_EQ(messageOf(failure), "invalidated");
  // The restore ran with the password; the check of the pairing's hosted-auth
  // identity after it failed, and the app was locked and purged.
  EXPECT_EQ(rig.restorePasswords, std::vector<std::string>{test::kTwoInstallationPassword});
  EXPECT_GE(rig.b->purges, 1);
}

// ---- Registration

TEST(PairingEndToEnd, ADroppedRegistrationAnswerIsReconciledWithTheStoredPairedIntent) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::dropped;
  const ZelvaneRuntimeSession sessionB =
      rig.run(world.complete(*world.candidate, *world.package, rig.pairing.emailCode));
  // The server registered B once; B then asked for the session of the
  // intent's device instead of registering again.
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 1);
  EXPECT_EQ(world.sessionTokens(), 1);
  EXPECT_EQ(sessionB.deviceId(), world.package->deviceId());
  EXPECT_TRUE(rig.b->runtime->matchesRuntimeSession(sessionB, true));
  const std::optional<DeviceSigningKeyMetadata> keyB = rig.run(rig.b->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyB.has_value());
  EXPECT_EQ(keyB->deviceId, world.package->deviceId());
  EXPECT_EQ(keyB->sessionId, sessionB.sessionId());
  EXPECT_FALSE(keyB->registrationIntent.has_value());
}

TEST(PairingEndToEnd, AnHttpErrorAnswerAfterTheRegistrationIsNotReconciled) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::refused;
  const std::exception_ptr failure =
      rig.failureOf(world.complete(*world.candidate, *world.package, rig.pairing.emailCode));
  EXPECT_EQ(messageOf(failure).rfind("http 503", 0), 0u) << messageOf(failure);
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 0);
  EXPECT_FALSE(rig.b->runtime->matchesRuntimeSession(*world.sessionA, true));
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());
}

TEST(PairingEndToEnd, TheSessionCodeTheReconciliationAsksFor) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> typed;
    Duration dialogOpen;
    std::string expected;
    int tokens;
  };
  const std::vector<Case> cases = {
      {"six digits with blanks, trimmed", [](const std::string& code) { return "  " + code + " "; }, seconds(1), "none",
       1},
      {"five digits", [](const std::string& code) { return code.substr(0, 5); }, seconds(1), "code invalid", 0},
      // The session challenge lives 60 s here, the package's 300 s.
      {"typed after the session challenge expired", [](const std::string& code) { return code; }, seconds(61),
       "code expired", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingWorld world;
    TwoInstallationRig& rig = world.rig;
    world.authorizeB();
    rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::dropped;
    rig.sessions.sessionChallengeNeedsEmailCode = true;
    rig.sessions.challengeLifetimeSeconds = 60;
    int asked = 0;
    TwoInstallationRig* r = &rig;
    const Duration open = c.dialogOpen;
    const std::string code = c.typed(rig.sessions.emailCode);
    auto resolver = answering(
        [r, open, code]() -> std::optional<std::string> {
          r->jumpBy(open);
          return code;
        },
        &asked);
    const std::exception_ptr failure =
        rig.failureOf(world.complete(*world.candidate, *world.package, rig.pairing.emailCode, resolver));
    EXPECT_EQ(messageOf(failure), c.expected);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(world.sessionTokens(), c.tokens);
  }
}

}  // namespace
}  // namespace zelvane
