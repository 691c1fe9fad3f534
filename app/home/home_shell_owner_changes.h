// The owner's account writes that the destination screens ask the home shell
// for: the check-in interval, and creating, updating and removing
// beneficiaries, each behind the owner-change code when the server asks for
// one; and the vault-key unlock with the account password.
//
// Every write takes the shell's generation test when it starts. It ends with
// ZelvaneOwnerChangeCancelledException when the generation changed (a
// sign-out, a purge) before or after the write, when the shell went before
// the code flow, or when the owner cancelled the code dialog; the view model
// is touched only after the server accepted the write and the generation
// still holds.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/beneficiary.h"

namespace zelvane {

class HomeShellShared;

inline constexpr std::string_view kHomeShellHeartbeatSessionRequired =
    "Device session is required before heartbeat preference sync.";
inline constexpr std::string_view kHomeShellBeneficiarySessionRequired =
    "Device session is required before beneficiary sync.";
inline constexpr std::string_view kHomeShellBeneficiaryUpdateIdRequired =
    "Beneficiary id is required before beneficiary update.";
inline constexpr std::string_view kHomeShellBeneficiaryDeleteIdRequired =
    "Beneficiary id is required before beneficiary delete.";

// The text with its ASCII letters A to Z lower-cased; every other byte stays.
std::string asciiLowerCase(std::string_view text);

// Whether the new delivery e-mail of beneficiary `id` differs from the one
// held for it: the new e-mail is trimmed; a blank one is no change; a
// beneficiary not held is a change; otherwise it is one only when the two
// differ beyond surrounding blanks and the case of ASCII letters (and the
// fully lower-cased new e-mail is not the held one as it is).
bool beneficiaryDeliveryEmailChanged(const std::vector<Beneficiary>& held, const std::string& id,
                                     const std::string& newEmail);

class HomeShellOwnerChanges : public std::enable_shared_from_this<HomeShellOwnerChanges> {
 public:
  // Asks the owner for the account password; none when dismissed.
  using PasswordPrompt = std::function<QCoro::Task<std::optional<std::string>>()>;

  static std::shared_ptr<HomeShellOwnerChanges> create(std::shared_ptr<HomeShellShared> shell,
                                                       PasswordPrompt promptPassword);

  // The interval the server holds afterwards: with a code the update's
  // answer; when the server needs no code, the preferences read back.
  QCoro::Task<int> updateRemoteHeartbeatFrequency(int days);
  // The beneficiary the server created.
  QCoro::Task<Beneficiary> createRemoteBeneficiary(Beneficiary beneficiary);
  // The beneficiary the server holds afterwards. A changed delivery e-mail
  // goes through the code flow and is always sent, with the code when the
  // server asked for one; an unchanged one is left out of the request.
  QCoro::Task<Beneficiary> updateRemoteBeneficiary(Beneficiary beneficiary);
  // Removes the beneficiary from the view model once the server removed it.
  QCoro::Task<void> deleteRemoteBeneficiary(Beneficiary beneficiary);
  // Asks for the password and unlocks the vault keys with it; a failure
  // shows the unlock-failed snack bar and goes no further.
  QCoro::Task<void> promptAndUnlockVaultKeys();

 private:
  HomeShellOwnerChanges(std::shared_ptr<HomeShellShared> shell, PasswordPrompt promptPassword)
      : shell_(std::move(shell)), promptPassword_(std::move(promptPassword)) {}

  static QCoro::Task<int> runFrequencyChange(std::shared_ptr<HomeShellOwnerChanges> self, int days);
  static QCoro::Task<Beneficiary> runCreate(std::shared_ptr<HomeShellOwnerChanges> self, Beneficiary beneficiary);
  static QCoro::Task<Beneficiary> runUpdate(std::shared_ptr<HomeShellOwnerChanges> self, Beneficiary beneficiary);
  static QCoro::Task<void> runDelete(std::shared_ptr<HomeShellOwnerChanges> self, Beneficiary beneficiary);
  static QCoro::Task<void> runUnlock(std::shared_ptr<HomeShellOwnerChanges> self);

  std::shared_ptr<HomeShellShared> shell_;
  PasswordPrompt promptPassword_;
};

}  // namespace zelvane
