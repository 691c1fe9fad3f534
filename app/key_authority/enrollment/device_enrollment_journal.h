// The durable evidence of one device enrolment at the Key Authority, per owner
// and target installation: every signed ticket that may have been sent, the
// installation's public keys that the tickets name, the committed winner with
// its receipt and whether the app server acknowledged it. An interrupted
// enrolment is reconciled from it after a restart without ever enrolling a
// second, different recipient.
//
// The journal is public data (signed tickets, public keys, receipts) and lives
// in the plain preferences store as one compact JSON text per installation.
// Every operation of an owner runs under the owner's journal lock, reloads the
// store first, and every update re-reads the stored state and requires it to
// equal the state its decision was based on; every write is read back and
// compared before it counts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/api/devices/device_enrollment_ticket_pin.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/enrollment/device_enrollment_receipt_verifier.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class PreferencesStore;

inline constexpr std::string_view kDeviceEnrollmentJournalVersion = "z7-device-enrollment-public-journal-v2";
inline constexpr std::string_view kDeviceEnrollmentJournalKeyPrefix = "zelvane.z7.device-enrollment-public-intent.v1.";
inline constexpr std::string_view kDeviceEnrollmentJournalLockPrefix = "z7-device-enrollment-journal:";

// One stored journal.
struct DeviceEnrollmentJournalState {
  // A first-revision state with no attempts yet.
  explicit DeviceEnrollmentJournalState(DeviceEnrollmentTicket original) : originalTicket(std::move(original)) {}

  std::int64_t revision = 1;
  DeviceEnrollmentTicket originalTicket;         // never changes
  std::vector<DeviceEnrollmentTicket> attempts;  // oldest first, never empty
  std::optional<KeyAuthorityInstallationKey> originalKeys;
  bool recipientInitializationStarted = false;
  std::vector<std::string> attemptedTicketDigests;  // insertion order, no repeats
  std::optional<DeviceEnrollmentTicket> winnerTicket;
  std::optional<DeviceEnrollmentReceipt> winnerReceipt;
  bool acknowledged = false;

  // The stored form: "version", "revision", "original_ticket", "attempts",
  // "original_keys", "recipient_initialization_started",
  // "attempted_ticket_digests", "winner_ticket", "winner_receipt",
  // "acknowledged", in that order.
  Json toJson() const;
};

class DeviceEnrollmentJournal : public DeviceEnrollmentTicketPin {
 public:
  // Reads the installation's public keys (fails with
  // KeyAuthorityRecipientKeyMissingException when the recipient key is missing).
  using InstallationKeyReader = std::function<QCoro::Task<KeyAuthorityInstallationKey>()>;
  // Creates the recipient key when it is missing and answers the keys.
  using InstallationKeyResolver = std::function<QCoro::Task<KeyAuthorityInstallationKey>()>;
  // Throws when the caller's signed-in state is no longer current.
  using RequireCurrentSession = std::function<void()>;

  // `preferences` must outlive the journal and every operation it started.
  explicit DeviceEnrollmentJournal(PreferencesStore& preferences) : preferences_(preferences) {}

  // The ticket to send: an attempt already in the journal that equals the
  // ticket in every member but the signature, else the ticket itself after it
  // is appended as a new attempt (creating the journal when absent).
  QCoro::Task<DeviceEnrollmentTicket> pin(DeviceEnrollmentTicket ticket) const override;

  // Stages a ticket received by the target installation and pins the
  // installation's public keys with the first one; answers the state after.
  QCoro::Task<DeviceEnrollmentJournalState> stage(DeviceEnrollmentTicket ticket,
                                                  InstallationKeyResolver installationKeyResolver,
                                                  InstallationKeyReader installationKeyReader,
                                                  RequireCurrentSession requireCurrentSession = {}) const;

  // Records that a retained attempt may have been sent.
  QCoro::Task<DeviceEnrollmentJournalState> markAttempted(DeviceEnrollmentJournalState expectedState,
                                                          DeviceEnrollmentTicket ticket,
                                                          InstallationKeyReader installationKeyReader,
                                                          RequireCurrentSession requireCurrentSession = {}) const;

  // Records the committed winner with its verified receipt.
  QCoro::Task<DeviceEnrollmentJournalState> promoteCommittedWinner(
      DeviceEnrollmentJournalState expectedState, DeviceEnrollmentTicket ticket, DeviceEnrollmentReceipt receipt,
      InstallationKeyReader installationKeyReader, RequireCurrentSession requireCurrentSession,
      std::shared_ptr<DeviceEnrollmentReceiptVerifier> receiptVerifier) const;

  // Marks the winner acknowledged and reduces the journal to it.
  QCoro::Task<void> clearAcknowledged(DeviceEnrollmentTicket ticket, DeviceEnrollmentJournalState expectedState,
                                      InstallationKeyReader installationKeyReader, DeviceEnrollmentReceipt receipt,
                                      RequireCurrentSession requireCurrentSession,
                                      std::shared_ptr<DeviceEnrollmentReceiptVerifier> receiptVerifier) const;

  // The stored journal of the installation, or none.
  QCoro::Task<std::optional<DeviceEnrollmentJournalState>> readState(std::string ownerId, std::string installId) const;

  // Removes the journals of every installation of the owner.
  QCoro::Task<void> clearOwner(std::string ownerId) const;

  // "zelvane.z7.device-enrollment-public-intent.v1." + owner id + "." +
  // installation id; FormatException "ownerId is invalid." / "installId is
  // invalid." unless both are enrolment UUIDs.
  static std::string storageKey(std::string_view ownerId, std::string_view installId);

 private:
  PreferencesStore& preferences_;
};

}  // namespace zelvane
