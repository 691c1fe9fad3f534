// A fresh installation that finishes a level-2 recovery, over the app's real
// API, hosted-auth and session clients and the real level-2 journal and
// coordinator: `Level2Installation` reaches any app server and hosted
// authentication (the local services' too), `Level2DriveRig` is one against
// the in-process fakes on virtual time. The coordinator's owner-key
// completion is the installation's `completeOwnerKey` (by default it records
// the call and returns).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"
#include "tests/support/app_server/fake_level2_recovery_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane::test {

// The recipient key this installation holds for the target: every call
// answers one fixed P-256 key.
class Level2DriveRecipientBridge final : public KeyAuthorityDeviceEnrollmentBridge {
 public:
  QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string, std::string, std::int64_t, std::string) override;
  QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string, std::string, std::int64_t,
                                                           std::string) override;
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json, DeviceEnrollmentReceipt) override;
  int calls = 0;
};

// A fresh installation of the program, reaching an app server and a hosted
// authentication at the given addresses. Each `Process` is one start over
// the installation's stores (secure store, preferences, device key): a new
// API client, hosted-auth client, session runtime, level-2 journal and
// coordinator, current-recovery journal and coordinator, so every token held in memory by the earlier one is lost. The
// secure store can be cut at any write or removal (`cut`), as a process that
// dies there.
class Level2Installation {
 public:
  static constexpr char kNewPassword[] = "New-Password-2!";
  static constexpr char kClientType[] = "windows";

  struct Endpoints {
    std::string appServerUrl;   // "http://127.0.0.1:<port>"
    std::string hostedAuthUrl;  // "http://127.0.0.1:<port>"
    std::string publishableKey;
  };

  // One start of the program over the installation's stores.
  struct Process {
    Process(Level2Installation& installation, const Endpoints& endpoints);
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage;
    ZelvaneClientUpdateGate gate;
    std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
    std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
    std::unique_ptr<ZelvaneApiClient> client;
    std::unique_ptr<ZelvaneSupabaseAuthClient> hostedAuth;
    std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
    std::unique_ptr<Z7Level2RecoveryJournal> journal;
    std::unique_ptr<Z7Level2RecoveryCoordinator> coordinator;
    // The current recovery of this installation (its intake and its claim).
    std::unique_ptr<CurrentRecoveryJournal> currentJournal;
    std::unique_ptr<CurrentRecoveryCoordinator> current;
  };

  // Both must outlive the installation.
  Level2Installation(Scheduler& scheduler, const Clock& clock);
  ~Level2Installation();

  // The first start of the program.
  void start(Endpoints endpoints);
  Process& process() { return *process_; }
  // A new start of the program over the same stores; the earlier one is gone
  // and the cut revived.
  Process& restart();

  // A claim link consumed on this installation: its target prepared, the
  // claim started at the server and its session pinned (the trigger at
  // claimReserved).
  void reserveClaim(const std::string& triggerId, const std::string& linkToken);
  // resumeActiveAndResetAuthentication with the new password, on the current
  // process; the typed failure passes.
  Z7Level2AuthCompletion drive();

  // The stored record of a trigger, read through the current process.
  std::optional<Z7Level2RecoveryRecord> record(const std::string& triggerId);
  // Every level-2 secure-store key (without the common prefix).
  std::vector<std::string> level2Keys() const;

  Scheduler& scheduler;
  const Clock& clock;
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  DurableStepCut cut;
  CutSecureStore cutStore{secureStore, cut};
  InMemoryPreferencesStore preferences{preferenceBacking};
  SystemSecureRandom random;
  Level2DriveRecipientBridge bridge;

  // The owner-key completion the coordinator calls.
  Z7Level2RecoveryCoordinator::CompleteOwnerKey completeOwnerKey;
  // What the default completion was given: "<stage> <user> <password>" per call.
  std::vector<std::string> ownerKeyCompletions;
  int delays = 0;

 private:
  Endpoints endpoints_;
  std::unique_ptr<Process> process_;
};

// The virtual time of a Level2DriveRig, made before anything that reads it.
struct Level2VirtualTime {
  Level2VirtualTime();
  VirtualScheduler virtualScheduler;
};

// A fresh installation that finishes a level-2 recovery against the fakes:
// the fake app server (its claim, level-2 and Z2 session routes, linked as
// the real server links them: a claim start reserves its authorization, the
// device step registers the target device and hands its recovery token hash
// to the hosted authentication for the account's e-mail, a Z2 session
// challenge may name the child authorization of a completed auth step) and
// the fake hosted authentication, both over real HTTP on 127.0.0.1 and on
// the rig's virtual clock.
class Level2DriveRig : public Level2VirtualTime, public Level2Installation {
 public:
  static constexpr char kEmail[] = "owner@example.com";
  static constexpr char kOldPassword[] = "Old-Password-1!";
  static constexpr char kTrigger[] = "5e000000-0000-4000-8000-000000000001";
  static constexpr char kLinkToken[] = "claim-link-token-of-the-e-mail";

  // The account (its old password at the hosted auth), its level-2 trigger
  // at the server and the claim link of the recovery e-mail; a first process.
  Level2DriveRig();

  void reserveClaim() { Level2Installation::reserveClaim(kTrigger, kLinkToken); }
  std::optional<Z7Level2RecoveryRecord> record() { return Level2Installation::record(kTrigger); }

  std::string userId;
  FakeAppServer server{virtualScheduler.clock()};
  FakeCurrentRecoveryRoutes claims{server, virtualScheduler.clock()};
  FakeLevel2RecoveryRoutes level2{server, virtualScheduler.clock()};
  FakeZ2SessionRoutes sessions{server, virtualScheduler.clock()};
  FakeHostedAuthServer hostedAuth{virtualScheduler.clock()};

 private:
  std::map<std::string, std::string> authorizationOfDevice_;  // target device id -> authorization id
};

}  // namespace zelvane::test
