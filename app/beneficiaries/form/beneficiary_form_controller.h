// The beneficiary form's logic and state behind its view: four steps
// (identity, assets, allocations, personal message), the six text fields,
// the selected assets and their shares, the message loaded for an edit, and
// the save ("Save person"), which checks the draft, builds the Beneficiary
// and hands it with the message to the save callback the launcher gives.
// Nothing is written anywhere before the save.
//
// The form's view may go (the owner dismissed it) while a load or a save
// runs: the running call then finishes without touching the form's state or
// showing anything; the save itself goes on (the launcher writes its late
// results). The message typed is cleared when the form closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/beneficiaries/form/beneficiary_form_rules.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/beneficiary.h"
// moc cannot read all of what the message service's header includes; the
// properties need none of it.
#ifndef Q_MOC_RUN
#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/vault_crypto/beneficiary_message_service.h"
#endif

namespace zelvane {

// Saves the beneficiary the form built: the server writes and the message
// (normalised text, the loaded message the form started from); answers the
// beneficiary as saved.
using BeneficiaryFormSave =
    std::function<QCoro::Task<Beneficiary>(Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded)>;

struct BeneficiaryFormInputs {
  ZelvaneLocale locale{QStringLiteral("it")};
  std::shared_ptr<BeneficiaryScreenModel> model;
  // True while the authentication the caller captured is still the current one.
  std::function<bool()> isCurrent;
  BeneficiaryFormSave save;
  // The message actions' load (called once, when editing).
  std::function<QCoro::Task<LoadedBeneficiaryMessage>(Beneficiary)> loadMessage;
  std::optional<Beneficiary> initialBeneficiary;
  // Where the form's refusals show; may be null (nothing shown).
  QPointer<ZdsSnackBarMessenger> messenger;
  // Closes the form's route with the saved beneficiary (set by the launcher).
  std::function<void(Beneficiary)> complete;
  // Closes the form's route without a result (the view's own close).
  std::function<void()> dismiss;
};

// The text the owner reads for a failed save; none for a cancelled owner-change
// code (nothing is shown then).
std::optional<QString> beneficiaryFormFailureText(const ZelvaneLocale& locale, const std::exception_ptr& failure);

class BeneficiaryFormController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(int stepIndex READ stepIndex NOTIFY changed)
  Q_PROPERTY(QString stepLabel READ stepLabel NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool messageLoading READ messageLoading NOTIFY changed)
  // Identity.
  Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY changed)
  Q_PROPERTY(QString surname READ surname WRITE setSurname NOTIFY changed)
  Q_PROPERTY(QString relationship READ relationship WRITE setRelationship NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY changed)
  Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
  Q_PROPERTY(QString relationshipError READ relationshipError NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
  Q_PROPERTY(QString surnameLabel READ surnameLabel CONSTANT)
  Q_PROPERTY(QString relationshipLabel READ relationshipLabel CONSTANT)
  Q_PROPERTY(QString emailLabel READ emailLabel CONSTANT)
  Q_PROPERTY(QString phoneLabel READ phoneLabel CONSTANT)
  // Assets: rows of {key, title, subtitle, checked}.
  Q_PROPERTY(QVariantList assetRows READ assetRows NOTIFY changed)
  Q_PROPERTY(QString noAssetsText READ noAssetsText CONSTANT)
  Q_PROPERTY(bool canAdvanceFromAssets READ canAdvanceFromAssets NOTIFY changed)
  // Allocations: rows of {key, title, usage, value, valueLabel, enabled}.
  Q_PROPERTY(QVariantList allocationRows READ allocationRows NOTIFY changed)
  Q_PROPERTY(QString configuredSumText READ configuredSumText NOTIFY changed)
  Q_PROPERTY(QString allocationValidationText READ allocationValidationText NOTIFY changed)
  Q_PROPERTY(bool canAdvanceFromAllocations READ canAdvanceFromAllocations NOTIFY changed)
  // Message.
  Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
  Q_PROPERTY(QString messageLabel READ messageLabel CONSTANT)
  Q_PROPERTY(bool messageUnavailable READ messageUnavailable NOTIFY changed)
  Q_PROPERTY(QString messageUnavailableText READ messageUnavailableText CONSTANT)
  Q_PROPERTY(int messageMaxLength READ messageMaxLength CONSTANT)
  Q_PROPERTY(bool messageEdited READ messageEdited NOTIFY changed)
  Q_PROPERTY(bool typedInput READ typedInput NOTIFY changed)
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts CONSTANT)
  // Buttons.
  Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
  Q_PROPERTY(QString nextLabel READ nextLabel CONSTANT)
  Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)

 public:
  static constexpr int kMessageMaxLength = 2000;

  // When editing, starts loading the beneficiary's message.
  explicit BeneficiaryFormController(BeneficiaryFormInputs inputs, QObject* parent = nullptr);
  ~BeneficiaryFormController() override;

  QString title() const;
  bool rightToLeft() const;
  int stepIndex() const { return static_cast<int>(step_); }
  BeneficiaryFormStep step() const { return step_; }
  QString stepLabel() const;
  double progress() const { return (stepIndex() + 1) / 4.0; }
  bool busy() const { return busy_; }
  bool messageLoading() const { return messageLoading_; }

  QString firstName() const { return firstName_; }
  QString surname() const { return surname_; }
  QString relationship() const { return relationship_; }
  QString email() const { return email_; }
  QString phone() const { return phone_; }
  void setFirstName(const QString& value);
  void setSurname(const QString& value);
  void setRelationship(const QString& value);
  void setEmail(const QString& value);
  void setPhone(const QString& value);
  QString nameError() const { return nameError_; }
  QString relationshipError() const { return relationshipError_; }
  QString emailError() const { return emailError_; }
  QString nameLabel() const;
  QString surnameLabel() const;
  QString relationshipLabel() const;
  QString emailLabel() const;
  QString phoneLabel() const;

  QVariantList assetRows() const;
  QString noAssetsText() const;
  bool canAdvanceFromAssets() const { return !selectedKeys_.empty(); }
  // The selected keys in the order chosen, and their stored shares.
  const std::vector<std::string>& selectedKeys() const { return selectedKeys_; }
  std::optional<double> share(const std::string& key) const;

  QVariantList allocationRows() const;
  QString configuredSumText() const;
  QString allocationValidationText() const;
  bool canAdvanceFromAllocations() const;
  // For each selected key in selection order: title, rounded slider value,
  // reference; 0 % left out.
  std::vector<BeneficiaryAssetAllocation> draftAllocations() const;

  QString messageText() const { return messageText_; }
  QString messageLabel() const;
  bool messageUnavailable() const { return loadedMessage_.unavailable(); }
  QString messageUnavailableText() const;
  int messageMaxLength() const { return kMessageMaxLength; }
  const LoadedBeneficiaryMessage& loadedMessage() const { return loadedMessage_; }
  bool messageEdited() const { return messageEdited_; }
  // A field differs from what the form opened with, or the message was
  // edited: closing the form would lose it.
  bool typedInput() const;
  // The close control's label and the question before typed input is lost.
  QVariantMap closeTexts() const;

  QString backLabel() const;
  QString nextLabel() const;
  QString saveLabel() const;

  // Step moves: next() validates the identity step or checks what the step
  // needs; back() goes one step back (not while a save runs).
  Q_INVOKABLE void next();
  Q_INVOKABLE void back();
  Q_INVOKABLE void setAssetSelected(const QString& key, bool selected);
  // Stores the slider's new value lowered to the asset's available share.
  Q_INVOKABLE void setShare(const QString& key, double value);
  // The owner typed in the message field.
  Q_INVOKABLE void editMessage(const QString& text);
  // "Save person".
  Q_INVOKABLE void submit();
  // The view's own close (back action, tap outside, Escape).
  Q_INVOKABLE void dismiss();

  // The save as a task, for the view's submit() and tests.
  QCoro::Task<void> submitNow();
  // The form's route ended: the message field is cleared and nothing the
  // form runs touches its state from now on.
  void close();
  bool isOpen() const { return !closed_; }

 signals:
  void changed();

 private:
  struct AllocationRow;
  static QCoro::Task<void> loadMessageOn(QPointer<BeneficiaryFormController> self,
                                         std::function<QCoro::Task<LoadedBeneficiaryMessage>(Beneficiary)> load,
                                         Beneficiary beneficiary);
  static QCoro::Task<void> submitOn(QPointer<BeneficiaryFormController> self);
  std::string languageCode() const;
  std::vector<Beneficiary> listed() const;
  std::vector<VaultAsset> assets() const;
  std::optional<std::string> replacingName() const;
  int availableFor(const std::string& key) const;
  double sliderValue(const std::string& key) const;
  BeneficiaryAllocationValidationResult currentAllocationCheck() const;
  bool validateIdentity();
  bool current() const;
  void showMessage(const QString& text) const;

  BeneficiaryFormInputs inputs_;
  BeneficiaryFormStep step_ = BeneficiaryFormStep::identity;
  QString firstName_, surname_, relationship_, email_, phone_, messageText_;
  // The five identity fields as the form opened.
  QStringList openedFields_;
  QString nameError_, relationshipError_, emailError_;
  bool busy_ = false;
  bool messageLoading_ = false;
  bool messageEdited_ = false;
  bool closed_ = false;
  LoadedBeneficiaryMessage loadedMessage_;
  std::vector<std::string> selectedKeys_;
  std::map<std::string, double> shares_;
};

}  // namespace zelvane
