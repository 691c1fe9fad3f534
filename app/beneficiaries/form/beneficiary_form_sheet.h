// Opening the beneficiary form and saving through it: showBeneficiaryFormSheet
// shows the form over the calling screen (a dialog at 900 px and wider, a
// bottom sheet below, at most 640 wide), runs its saves through the home
// shell's server writes and the message actions, keeps the view model's list
// in step with what the server accepted (also when the form was dismissed
// while a save still ran) and tells the caller whether a beneficiary was
// saved.
#pragma once

#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/beneficiary.h"
#include "app/screen_kit/root_navigator.h"
#include "app/vault_crypto/beneficiary_message_service.h"

namespace zelvane {

using BeneficiaryServerWrite = std::function<QCoro::Task<Beneficiary>(Beneficiary)>;

// From this width on the form is a dialog; below it a bottom sheet.
inline constexpr double kBeneficiaryFormDialogMinWidth = 900;

struct BeneficiaryFormSheetInputs {
  ZelvaneLocale locale{QStringLiteral("it")};
  std::shared_ptr<BeneficiaryScreenModel> model;
  // True while the authentication the caller captured is still the current one.
  std::function<bool()> isCurrent;
  BeneficiaryMessageActions messageActions;
  // The shell's update of a beneficiary on the server.
  BeneficiaryServerWrite updateBeneficiary;
  // Absent when adding.
  std::optional<Beneficiary> initialBeneficiary;
  // The shell's create; none: a new beneficiary is not written to the server
  // (only its message is saved).
  BeneficiaryServerWrite createBeneficiary;
  // Awaited after the account's first beneficiary was added; may be empty.
  std::function<QCoro::Task<void>()> activateContextualProtection;
  // Where the form shows (a popup route over the caller's page).
  QPointer<RootNavigator> navigator;
  // The calling window's width in logical pixels.
  double windowWidth = 0;
  // The window's snack bars; may be null.
  QPointer<ZdsSnackBarMessenger> messenger;
  // The calling screen is still shown; empty counts as shown.
  std::function<bool()> callerMounted;
};

// The save callback of one shown form. It remembers across the form's
// retries the beneficiary the server answered, the latest row a server
// write gave, whether a row was added to the list, the row written last and
// whether the form has closed; after a first create every retry updates.
class BeneficiaryFormSaveSession {
 public:
  BeneficiaryFormSaveSession(
      std::shared_ptr<BeneficiaryScreenModel> model, std::function<bool()> isCurrent, BeneficiaryServerWrite update,
      BeneficiaryServerWrite create,
      std::function<QCoro::Task<Beneficiary>(Beneficiary, std::string, LoadedBeneficiaryMessage)> saveMessage,
      bool editing);

  // One attempt: the server write, then the message. Fails with
  // ZelvaneOwnerChangeCancelledException when the authentication is no
  // longer current before or after any step.
  static QCoro::Task<Beneficiary> save(std::shared_ptr<BeneficiaryFormSaveSession> session, Beneficiary beneficiary,
                                       std::string text, LoadedBeneficiaryMessage loaded);

  // Writes the row into the view model: an update when editing or once a
  // row was added, else an add.
  void listRow(const Beneficiary& beneficiary);
  // A row that arrives after the form closed: when editing or once a row
  // was added, written only while it is still listed (with message: the row
  // written last is still in the list; without: a row has its server id);
  // else written at once. A beneficiary deleted meanwhile never comes back.
  void listLateRow(const Beneficiary& beneficiary, bool withMessage);

  void markClosed() { closed_ = true; }
  bool isEditing() const { return editing_; }
  bool rowAdded() const { return rowAdded_; }
  const std::optional<Beneficiary>& latestRow() const { return latestRow_; }

 private:
  bool current() const { return !isCurrent_ || isCurrent_(); }
  void requireCurrent() const;

  std::shared_ptr<BeneficiaryScreenModel> model_;
  std::function<bool()> isCurrent_;
  BeneficiaryServerWrite update_;
  BeneficiaryServerWrite create_;
  std::function<QCoro::Task<Beneficiary>(Beneficiary, std::string, LoadedBeneficiaryMessage)> saveMessage_;
  bool editing_ = false;
  std::optional<Beneficiary> created_;
  std::optional<Beneficiary> serverBeneficiary_;
  std::optional<Beneficiary> latestRow_;
  std::optional<Beneficiary> lastWritten_;
  bool rowAdded_ = false;
  bool closed_ = false;
};

// The views of the shown form.
QUrl beneficiaryFormDialogView();
QUrl beneficiaryFormSheetView();

// Shows the form and waits for it to close; true when a beneficiary was saved
// through it (then, while the caller is shown, "Person saved: <name>" shows
// as a 60 s snack bar with a close icon).
QCoro::Task<bool> showBeneficiaryFormSheet(BeneficiaryFormSheetInputs inputs);

}  // namespace zelvane
