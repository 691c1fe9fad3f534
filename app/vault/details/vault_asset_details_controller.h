// The asset form's details step: the title, an optional beneficiary, the
// secret of the subtype's secret field, free context details, an optional
// estimated value and, for the "document-file" subtype, one document read
// whole on the device. "Save item" validates (a title, a readable estimated
// value, no failed pick left without a document), packs the fields into a
// VaultAssetDraftPayload and awaits the injected submit step, which encrypts
// and stores it. The typed secret and notes go into SensitiveBytes as the
// payload is built; the attached document's bytes are held in SensitiveBytes
// by the picker already, and the step lets go of them (wiping them unless a
// running submission still holds them) when it is disposed or destroyed. The
// view's text fields keep their own QString copies, which cannot be wiped;
// the view empties them when it goes. Its view is VaultAssetDetailsStep.qml.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/zelvane_localizations.h"
#include "app/records/vault_asset.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/vault_asset_write_types.h"

namespace zelvane {

// Not included: its records reach headers that moc cannot read (the
// platform enumeration member `linux` is a macro in moc's predefinitions).
class VaultWriteModel;

// Opens the file dialog and reads the picked document; none when the owner
// cancels. Fails with VaultDocumentAttachmentException or the platform's
// file failure.
using VaultDocumentPicker = std::function<QCoro::Task<std::optional<VaultDocumentAttachmentDraft>>()>;
// The form's submission of a validated payload.
using VaultAssetDraftSubmit = std::function<QCoro::Task<void>(VaultAssetDraftPayload)>;

struct VaultAssetDetailsInputs {
  // The beneficiaries the choice offers (read once, when the step is made).
  std::shared_ptr<VaultWriteModel> model;
  ZelvaneLocalizations texts{ZelvaneLocalizations::italian()};
  VaultAssetSubtype subtype;
  VaultAssetDraftSubmit submit;
  std::function<void()> onBack;
  // Called with true before the submit step starts and with false after it ended.
  std::function<void(bool submitting)> onSubmittingChanged;
  VaultDocumentPicker pickDocument;
  // Where the attachment errors are shown.
  std::shared_ptr<const ReadableMessageContext> messages;
};

class VaultAssetDetailsController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString heading READ heading CONSTANT)
  Q_PROPERTY(QString subheading READ subheading CONSTANT)
  Q_PROPERTY(QString titleLabel READ titleLabel CONSTANT)
  Q_PROPERTY(QString titleError READ titleError NOTIFY changed)
  Q_PROPERTY(QString beneficiaryLabel READ beneficiaryLabel CONSTANT)
  // One map per item: "text", "value" and "enabled"; "Unassigned" first.
  Q_PROPERTY(QVariantList beneficiaryOptions READ beneficiaryOptions CONSTANT)
  Q_PROPERTY(QString beneficiaryValue READ beneficiaryValue NOTIFY changed)
  Q_PROPERTY(QString beneficiaryText READ beneficiaryText NOTIFY changed)
  Q_PROPERTY(QString secretLabel READ secretLabel CONSTANT)
  Q_PROPERTY(bool secretHidden READ secretHidden NOTIFY changed)
  Q_PROPERTY(QString contextLabel READ contextLabel CONSTANT)
  Q_PROPERTY(QString estimatedValueLabel READ estimatedValueLabel CONSTANT)
  Q_PROPERTY(QString estimatedValueError READ estimatedValueError NOTIFY changed)
  Q_PROPERTY(bool documentSectionShown READ documentSectionShown CONSTANT)
  Q_PROPERTY(bool documentAttached READ documentAttached NOTIFY changed)
  Q_PROPERTY(QString documentStatus READ documentStatus NOTIFY changed)
  Q_PROPERTY(QString documentLine READ documentLine NOTIFY changed)
  Q_PROPERTY(QString documentError READ documentError NOTIFY changed)
  Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY changed)
  Q_PROPERTY(bool preparingDocument READ preparingDocument NOTIFY changed)
  Q_PROPERTY(QString note READ note CONSTANT)
  Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
  Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)

 public:
  explicit VaultAssetDetailsController(VaultAssetDetailsInputs inputs, QObject* parent = nullptr);
  ~VaultAssetDetailsController() override;

  bool rightToLeft() const;
  QString heading() const;
  QString subheading() const;
  QString titleLabel() const;
  QString titleError() const { return titleError_; }
  QString beneficiaryLabel() const;
  QVariantList beneficiaryOptions() const;
  QString beneficiaryValue() const { return QString::fromStdString(beneficiaryValue_); }
  QString beneficiaryText() const;
  QString secretLabel() const;
  bool secretHidden() const { return secretHidden_; }
  QString contextLabel() const;
  QString estimatedValueLabel() const;
  QString estimatedValueError() const { return estimatedValueError_; }
  bool documentSectionShown() const;
  bool documentAttached() const { return attachment_.has_value(); }
  QString documentStatus() const;
  QString documentLine() const;
  // Why the last picked document was not taken ("File too large: …"), shown
  // in the step at once; empty once a document is taken or a new pick starts.
  QString documentError() const;
  QString uploadLabel() const;
  bool preparingDocument() const { return preparing_; }
  QString note() const;
  QString backLabel() const;
  QString saveLabel() const;
  bool submitting() const { return submitting_; }

  const VaultAssetSubtype& subtype() const { return inputs_.subtype; }
  // The attached document, if any (its bytes are shared, not copied).
  const std::optional<VaultDocumentAttachmentDraft>& attachment() const { return attachment_; }
  // The last pick failed and no document has been attached since.
  bool hasPickFailure() const { return static_cast<bool>(lastFailure_); }

  // Chooses the item of that index of beneficiaryOptions; a disabled item or
  // an index out of range changes nothing.
  Q_INVOKABLE void chooseBeneficiary(int index);
  Q_INVOKABLE void toggleSecretHidden();
  // The owner typed in the title or the estimated value since the last
  // save: that field's error goes until the next save checks it again.
  Q_INVOKABLE void titleEdited();
  Q_INVOKABLE void estimatedValueEdited();
  // Starts a pick (nothing while one runs or once disposed).
  Q_INVOKABLE void pickDocument();
  // Starts "Save item" with the fields as typed.
  Q_INVOKABLE void submit(const QString& title, const QString& estimatedValue, const QString& secret,
                          const QString& notes);
  Q_INVOKABLE void back();

  // The same two as tasks, for the callers that await them. A failure of the
  // submit step is passed on.
  QCoro::Task<void> pickDocumentNow();
  QCoro::Task<void> submitNow(QString title, QString estimatedValue, QString secret, QString notes);

  // The step is gone: drops the document (wiped unless a running submission
  // still holds it) and every later result of a pick or a submission.
  void dispose();
  bool isDisposed() const { return disposed_; }

 signals:
  void changed();

 private:
  std::string languageCode() const;
  void setPreparing(bool preparing);
  // Lets go of the attached document, wiping it unless a submission runs.
  void releaseAttachment();

  VaultAssetDetailsInputs inputs_;
  struct Option {
    QString text;
    std::string value;
    bool enabled = true;
  };
  std::vector<Option> options_;
  std::string beneficiaryValue_ = kVaultUnassignedBeneficiaryValue;
  bool secretHidden_ = true;
  bool preparing_ = false;
  bool submitting_ = false;
  bool disposed_ = false;
  QString titleError_;
  QString estimatedValueError_;
  std::exception_ptr lastFailure_;
  std::optional<VaultDocumentAttachmentDraft> attachment_;
};

}  // namespace zelvane
