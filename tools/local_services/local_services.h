// zelvane-local-services: the fakes of the tests in one program, for the
// development build of the app (development tooling, never shipped). It runs
// on fixed 127.0.0.1 ports, from `firstPort` on:
//   firstPort      the app server (user, preferences, devices, the device
//                  registration and session routes, the root's hydration
//                  reads, the owner-key operations and the check-in routes
//                  kept in step with the Key Authority, the encrypted
//                  packages, the pack assignments, the heartbeat state, the
//                  identity-verification start, the beneficiaries and the
//                  asset category suggestion: local_services_vault_routes;
//                  the owner-change codes and the beneficiaries a release
//                  retains: local_services_owner_changes; the current
//                  recovery and its claim: local_services_recovery_routes;
//                  the level-2 recovery after a claim:
//                  local_services_level2_routes, and its owner-key release:
//                  level2/; a beneficiary's request
//                  for a replacement claim link: claim/; pairing a new device
//                  through an active one: pairing/local_services_pairing_routes)
//   firstPort + 1  the hosted authentication service
//   firstPort + 2  the Key Authority, POST /functions/v1/key-authority
//   firstPort + 3  the drand relay, its quicknet "latest" round from the clock
// Each fake listens on a free port of its own; a relay on the fixed port pipes
// the bytes to it. Everything is kept in memory and lost when it stops.
//
// It writes to `out`, one line each: every e-mail code the app server sends
// (for a device registration), every owner-change code it sends, every 30 s the current code of each enrolled
// TOTP factor, when it marks a user's identity verification verified (by
// itself, 5 s after the user started one: local_services_identity_routes),
// every e-mail proof of a recovery, the continue link of a requested
// recovery (with which the owner stops it), the claim link of a recovery
// that reaches its grace period, and when the identity verification of a
// recovery claim completes (its verification URL, on the app server's port,
// was opened: local_services_identity_routes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QTimer>

#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/crypto/p256.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tools/local_services/assistant/local_services_assistant.h"
#include "tools/local_services/assistant_voice/local_services_assistant_voice.h"
#include "tools/local_services/channels/local_services_channels.h"
#include "tools/local_services/claim/local_services_claim_routes.h"
#include "tools/local_services/level2/local_services_level2_owner_key.h"
#include "tools/local_services/local_services_identity_routes.h"
#include "tools/local_services/local_services_key_authority_front.h"
#include "tools/local_services/local_services_level2_routes.h"
#include "tools/local_services/local_services_owner_changes.h"
#include "tools/local_services/local_services_port_relay.h"
#include "tools/local_services/local_services_recovery_routes.h"
#include "tools/local_services/local_services_vault_routes.h"
#include "tools/local_services/pairing/local_services_pairing_routes.h"
#include "tools/local_services/profile_update/local_services_profile_update_routes.h"
#include "tools/local_services/referral/local_services_referral.h"

namespace zelvane {

inline constexpr std::uint16_t kLocalServicesFirstPort = 47100;

class LocalServices final : public QObject {
 public:
  // The Key Authority signs its receipts with the P-256 key of
  // `receiptKeyPem` (a PEM private key: the development build pins the one of
  // development_receipt_key.pem), or with a fresh key when it is empty.
  // Throws std::runtime_error when a port is taken or the key is unreadable.
  LocalServices(std::uint16_t firstPort, std::FILE* out, std::string_view receiptKeyPem = {});
  ~LocalServices() override;

  std::uint16_t appServerPort() const { return firstPort_; }
  std::uint16_t hostedAuthPort() const { return firstPort_ + 1; }
  std::uint16_t keyAuthorityPort() const { return firstPort_ + 2; }
  std::uint16_t drandRelayPort() const { return firstPort_ + 3; }

  // The runtime readback of a new user: ready, onboarding required, naming
  // the fake Key Authority's receipt key and version.
  // A CURRENT account's readback at `generation` with the owner key `ownerKeyId`.
  std::string currentReadbackText(std::int64_t generation, const std::string& ownerKeyId) const;
  static std::string onboardingReadbackText(const P256PublicKey& receiptKey, std::int64_t keyVersion);
  // The fakes themselves, for tests that script an account's state.
  FakeAppServer& appServer() { return appServer_; }
  test::FakeKeyAuthority& keyAuthority() { return keyAuthority_; }
  const test::FakeZ7HeartbeatRoutes& checkIns() const { return checkIns_; }
  LocalServicesVaultRoutes& vaultRoutes() { return vault_; }
  // The owner-change codes and the retained beneficiaries (the commands mark them).
  LocalServicesOwnerChanges& ownerChanges() { return ownerChanges_; }
  // The encrypted-package routes (the commands script their failures).
  FakeEncryptedPackageRoutes& packages() { return packages_; }
  // The current recovery and its claim (the commands move a recovery to its grace).
  LocalServicesRecoveryRoutes& recovery() { return recovery_; }
  // The level-2 recovery that follows a claim (linked to the claims and the hosted auth).
  LocalServicesLevel2Routes& level2() { return level2_; }
  // The owner-key release of that recovery (its share release and challenge).
  LocalServicesLevel2OwnerKey& level2OwnerKey() { return *level2OwnerKey_; }
  FakeZ2SessionRoutes& sessions() { return sessions_; }
  // A beneficiary's request for a replacement claim link.
  LocalServicesClaimRoutes& claims() { return claims_; }
  LocalServicesPairingRoutes& pairing() { return pairing_; }
  FakeAssistantVoiceRoutes& assistantVoice() { return *assistantVoice_; }

  // Every service's port plays the network given (see LocalServicesPortRelay).
  void setNetwork(LocalServicesPortRelay::Network network);

  // "<version>:<thumbprint>" of the Key Authority's receipt key, as a build's
  // ZELVANE_KEY_AUTHORITY_RECEIPT_PINS names it.
  std::string receiptKeyPin() const;
  // The quicknet round the clock says is the latest at `unixSeconds`.
  static std::int64_t quicknetRoundAt(std::int64_t unixSeconds);

  // The user id and the rest ("" or "/" and more, on one line) of an app
  // server path "/v1/users/<canonical lower-case UUID>[/...]"; none for any
  // other path.
  struct UserPath {
    std::string userId;
    std::string rest;
  };
  static std::optional<UserPath> userPathOf(std::string_view path);

  // The TOTP enrolments in a hosted-service answer's bytes, in order:
  // {"id":"<factor>","type":"totp" ... "totp":{ ... "secret":"<base32>"
  // with no brace between "totp" and "totp":{ nor after it up to the
  // secret. `consumed` is set to where the last one read ends (0 for none).
  struct TotpEnrolment {
    std::string factorId;
    std::string secret;
  };
  static std::vector<TotpEnrolment> totpEnrolmentsIn(std::string_view bytes, std::size_t& consumed);

 private:
  void line(const std::string& text);
  void watchAppServer();
  void readHostedAuthAnswer(const std::string& connectionId, const QByteArray& bytes);
  void printTotpCodes();
  void linkKeyAuthority(const std::string& userId);
  void addCheckInRoutes();
  void completeReservation(const FakeAppServerRequest& request, Json& operation);
  void addRecoveryShareARoute();
  void addCommitAcknowledgementRoutes();
  void addCurrentMaterialRoute();
  void addFactorLeaseRoute();

  std::uint16_t firstPort_;
  std::FILE* out_;
  SystemClock clock_;
  RealScheduler scheduler_;
  FakeAppServer appServer_;
  test::FakeRootHydrationRoutes hydration_;
  FakeZ2SessionRoutes sessions_;
  FakeHostedAuthServer hostedAuth_;
  test::FakeKeyAuthority keyAuthority_;
  LocalServicesKeyAuthorityFront keyAuthorityFront_;
  FakeOwnerKeyOperationRoutes ownerKeyOperations_;
  // After the owner-key operations: the two share the lifecycle intent path.
  test::FakeZ7HeartbeatRoutes checkIns_;
  FakeEncryptedPackageRoutes packages_;
  LocalServicesIdentityRoutes identity_;
  // After the identity routes: takes the profile-update starts, leaves the others to them.
  LocalServicesProfileUpdateRoutes profileUpdates_;
  LocalServicesOwnerChanges ownerChanges_;
  // After the hydration routes: takes over their beneficiaries read.
  LocalServicesVaultRoutes vault_;
  LocalServicesRecoveryRoutes recovery_;
  // After the recovery routes and the hosted auth: follows their claims and redeems there.
  LocalServicesLevel2Routes level2_;
  // Made once the Share A route is installed: it watches the registrations.
  std::unique_ptr<LocalServicesLevel2OwnerKey> level2OwnerKey_;
  LocalServicesClaimRoutes claims_;
  LocalServicesReferral referral_;
  LocalServicesChannels channels_;
  LocalServicesAssistant assistant_;
  // After the Z2 session routes: takes over the device challenge and registration paths.
  LocalServicesPairingRoutes pairing_;
  std::unique_ptr<FakeAssistantVoiceRoutes> assistantVoice_;
  FakeDrandRelay drandRelay_;
  std::vector<std::unique_ptr<LocalServicesPortRelay>> relays_;
  QTimer watch_;
  QTimer totp_;
  std::size_t recordsSeen_ = 0;
  std::set<std::string> users_;
  std::set<std::string> enrolledDevices_;
  std::set<std::string> acceptedBearers_;
  std::map<std::string, std::string> hostedAuthAnswers_;                      // connection -> bytes not yet read
  std::map<std::string, std::string> totpSecrets_;                            // factor id -> base32 secret
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> generations_;  // user -> authority, release
  std::map<std::string, std::pair<std::string, Json>> reservations_;          // operation id -> user, request
  std::map<std::string, std::string> acknowledgementChallenges_;              // challenge id -> operation id
  std::map<std::string, std::string> shareARegistrations_;                    // registration id -> its JSON text
};

}  // namespace zelvane
