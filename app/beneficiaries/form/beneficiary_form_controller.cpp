/*
 * Drives a four-step form that adds or edits a beneficiary: identity, assets, allocations and
 * message. The view writes through the setters and reads everything again after changed(); next()
 * lets a step go once its check passes. Selected asset keys and their shares are kept apart from
 * the model, and the rows, sums and checks are worked out anew from both at each call. Loading the
 * old message and saving run as coroutines that may outlive the form, so they hold a QPointer and
 * look at it and at closed_ again after waiting. Message text is wiped wherever a copy is given
 * up.
 */
#include "app/beneficiaries/form/beneficiary_form_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/beneficiaries/form/beneficiary_form_texts.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/http_client.h"
#include "app/records/vault_asset_catalog.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault_crypto/beneficiary_message_crypto.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

// A string_view need not end in a zero character, so the length is passed along.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Asks the localizations that were found, not the locale that was requested, so the form's own
// texts use the same language as those from ZelvaneLocalizations.
std::string languageOf(const ZelvaneLocale& locale) {
  return ZelvaneLocalizations::lookup(locale).locale().languageCode().toStdString();
}

// Overwrites the characters before letting the text go (best effort: a copy
// the view or the toolkit made is beyond reach).
void wipeQString(QString& text) {
  text.fill(QChar(0));
  text.clear();
}

// The form's messages: its window's messenger, shown while the form is, and
// inside a popup route (the bar lies under the form's barrier: no close icon).
class FormMessageContext final : public ReadableMessageContext {
 public:
  // Lives for the length of one showMessage call: the messenger is a borrowed pointer and mounted
  // is a snapshot, neither fit to be kept across a wait.
  FormMessageContext(ZdsSnackBarMessenger* messenger, bool mounted) : messenger_(messenger), mounted_(mounted) {}
  ZdsSnackBarMessenger* messenger() const override { return messenger_; }
  bool isMounted() const override { return mounted_; }
  bool isInsidePopupRoute() const override { return true; }

 private:
  ZdsSnackBarMessenger* messenger_;
  bool mounted_;
};

}  // namespace

// No value means that nothing is to be shown, which is the answer when the owner cancelled the
// code. The specific exceptions are caught ahead of ZelvaneApiException. A handler that does not
// return falls out of the try block, so the failure goes on to the unreachable check and at last
// to the general text.
std::optional<QString> beneficiaryFormFailureText(const ZelvaneLocale& locale, const std::exception_ptr& failure) {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(locale);
  try {
    // The failure must hold an exception; rethrowing an empty exception_ptr is undefined.
    std::rethrow_exception(failure);
  } catch (const ZelvaneOwnerChangeCancelledException&) {
    return std::nullopt;
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    return zelvaneOwnerChangeCodeLockedMessage(texts, locked.availableAt());
  } catch (const BeneficiaryDeliveryEmailRetainedForReleaseException&) {
    return texts.beneficiaryEmailRetainedForRelease();
  } catch (const ZelvaneApiException& api) {
    // Both the status and the exact message have to match. Another 403 falls through to the texts
    // below.
    if (api.statusCode() == 403 && api.message() == "kyc approval required") return texts.serverWriteKycRequired();
  } catch (...) {
  }
  // A beneficiary is written on the server only (nothing of it is queued):
  // offline the owner is told to try again online.
  if (isServerUnreachable(failure)) return texts.text(QStringLiteral("serverUnreachable"));
  return fromView(beneficiaryFormText(languageOf(locale), BeneficiaryFormText::saveFailed));
}

BeneficiaryFormController::BeneficiaryFormController(BeneficiaryFormInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  if (inputs_.initialBeneficiary) {
    const Beneficiary& initial = *inputs_.initialBeneficiary;
    // Set before any load starts, so that the reference to the stored message survives a load that
    // fails and is still sent with a save.
    loadedMessage_.messageRef = initial.personalMessageEncrypted;
    const BeneficiaryNameParts parts = splitBeneficiaryName(initial.name);
    firstName_ = QString::fromStdString(parts.firstName);
    surname_ = QString::fromStdString(parts.surname);
    relationship_ = QString::fromStdString(initial.relationship);
    email_ = QString::fromStdString(initial.email.value_or(std::string()));
    phone_ = QString::fromStdString(initial.phone.value_or(std::string()));
    for (const BeneficiaryAssetAllocation& allocation : initial.allocations) {
      const std::string key = beneficiaryFormAllocationKey(allocation);
      // Two allocations with the same key become one selected entry, and the later percentage
      // wins: 30 followed by 20 leaves the key once, with 20.
      if (std::find(selectedKeys_.begin(), selectedKeys_.end(), key) == selectedKeys_.end()) {
        selectedKeys_.push_back(key);
      }
      shares_[key] = allocation.percent;
    }
    if (inputs_.loadMessage) {
      // Set before the launch, since a load that finishes without suspending clears the flag
      // within that call.
      messageLoading_ = true;
      launchDetached(loadMessageOn(QPointer<BeneficiaryFormController>(this), inputs_.loadMessage, initial),
                     "beneficiary message load");
    }
  }
  // Taken after the fields were filled from the beneficiary, so prefilled values do not count as
  // typed.
  openedFields_ = {firstName_, surname_, relationship_, email_, phone_};
}

bool BeneficiaryFormController::typedInput() const {
  // A field that is typed into and then put back counts as untouched, because the values are
  // compared. An edited message stays edited even when its text is restored.
  return messageEdited_ || QStringList{firstName_, surname_, relationship_, email_, phone_} != openedFields_;
}

QVariantMap BeneficiaryFormController::closeTexts() const {
  return closeGuardTexts(ZelvaneLocalizations::lookup(inputs_.locale));
}

// Covers a form that is destroyed without close() having run.
BeneficiaryFormController::~BeneficiaryFormController() {
  wipeQString(messageText_);
  if (loadedMessage_.text) wipeVaultText(*loadedMessage_.text);
}

std::string BeneficiaryFormController::languageCode() const { return languageOf(inputs_.locale); }

QString BeneficiaryFormController::title() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::title));
}

bool BeneficiaryFormController::rightToLeft() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).locale().textDirection() == Qt::RightToLeft;
}

QString BeneficiaryFormController::stepLabel() const {
  return fromView(beneficiaryFormStepLabel(languageCode(), step_));
}

// An unchanged value is dropped without a signal, so a view that writes back what it has just read
// does not start another round. The other field setters work alike. Values are stored as typed;
// trimming is left to the checks and the save.
void BeneficiaryFormController::setFirstName(const QString& value) {
  if (value == firstName_) return;
  firstName_ = value;
  emit changed();
}

void BeneficiaryFormController::setSurname(const QString& value) {
  if (value == surname_) return;
  surname_ = value;
  emit changed();
}

void BeneficiaryFormController::setRelationship(const QString& value) {
  if (value == relationship_) return;
  relationship_ = value;
  emit changed();
}

void BeneficiaryFormController::setEmail(const QString& value) {
  if (value == email_) return;
  email_ = value;
  emit changed();
}

void BeneficiaryFormController::setPhone(const QString& value) {
  if (value == phone_) return;
  phone_ = value;
  emit changed();
}

QString BeneficiaryFormController::nameLabel() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).beneficiaryNameFieldLabel();
}
QString BeneficiaryFormController::surnameLabel() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::surnameLabel));
}
QString BeneficiaryFormController::relationshipLabel() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).beneficiaryRelationshipFieldLabel();
}
QString BeneficiaryFormController::emailLabel() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).authEmailLabel();
}
QString BeneficiaryFormController::phoneLabel() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::phoneLabel));
}
QString BeneficiaryFormController::noAssetsText() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::noAssets));
}
QString BeneficiaryFormController::messageLabel() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::messageLabel));
}
QString BeneficiaryFormController::messageUnavailableText() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::messageUnavailable));
}
QString BeneficiaryFormController::backLabel() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::back));
}
QString BeneficiaryFormController::nextLabel() const {
  return fromView(beneficiaryFormText(languageCode(), BeneficiaryFormText::next));
}
QString BeneficiaryFormController::saveLabel() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).saveBeneficiary();
}

// The model may be gone while the form is still there; the form then works with empty lists.
std::vector<Beneficiary> BeneficiaryFormController::listed() const {
  return inputs_.model ? inputs_.model->beneficiaries() : std::vector<Beneficiary>{};
}

std::vector<VaultAsset> BeneficiaryFormController::assets() const {
  return inputs_.model ? inputs_.model->vaultAssets() : std::vector<VaultAsset>{};
}

// Goes with the listed rows into the sums and the validation, to tell the row being edited from
// those of the others.
std::optional<std::string> BeneficiaryFormController::replacingName() const {
  return beneficiaryFormReplacingName(listed(), inputs_.initialBeneficiary);
}

std::optional<double> BeneficiaryFormController::share(const std::string& key) const {
  const auto it = shares_.find(key);
  if (it == shares_.end()) return std::nullopt;
  return it->second;
}

// Goes through the vault's present assets. A selected key whose asset has left the vault gets no
// row here, though allocationRows(), which goes through the selected keys, still lists it.
QVariantList BeneficiaryFormController::assetRows() const {
  const std::string language = languageCode();
  QVariantList rows;
  for (const VaultAsset& asset : assets()) {
    const std::string key = beneficiaryFormAssetKey(asset);
    QVariantMap row;
    row.insert(QStringLiteral("key"), QString::fromStdString(key));
    row.insert(QStringLiteral("title"), QString::fromStdString(asset.title));
    row.insert(QStringLiteral("subtitle"), QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(
                                               beneficiaryFormCatalogCategory(asset), language)));
    row.insert(QStringLiteral("checked"),
               std::find(selectedKeys_.begin(), selectedKeys_.end(), key) != selectedKeys_.end());
    rows.push_back(row);
  }
  return rows;
}

// Keeps the selection and the shares in step: a selected key has a share, an unselected one has
// none. Selecting a key again leaves its share alone, because try_emplace does not overwrite.
// Unselecting drops the share, so a later selection starts at 0.
void BeneficiaryFormController::setAssetSelected(const QString& key, bool selected) {
  const std::string k = key.toStdString();
  const auto at = std::find(selectedKeys_.begin(), selectedKeys_.end(), k);
  if (selected) {
    if (at == selectedKeys_.end()) selectedKeys_.push_back(k);
    shares_.try_emplace(k, 0.0);
  } else {
    if (at != selectedKeys_.end()) selectedKeys_.erase(at);
    shares_.erase(k);
  }
  emit changed();
}

int BeneficiaryFormController::availableFor(const std::string& key) const {
  return beneficiaryFormAvailableAllocation(beneficiaryFormAllocatedByOthers(listed(), key, replacingName()));
}

// Fits the stored share to what is available at this moment and leaves the stored value as it is.
double BeneficiaryFormController::sliderValue(const std::string& key) const {
  return beneficiaryFormSliderValue(share(key).value_or(0.0), availableFor(key));
}

void BeneficiaryFormController::setShare(const QString& key, double value) {
  const std::string k = key.toStdString();
  // A slider change that arrives after the asset was unselected is ignored; storing it would leave
  // a share without a selection.
  if (std::find(selectedKeys_.begin(), selectedKeys_.end(), k) == selectedKeys_.end()) return;
  // Capped at what the others leave: with 40 available, 55.0 is stored as 40.0. Fractions are
  // kept, and rounding waits until the share is shown or saved.
  shares_[k] = std::min(value, static_cast<double>(availableFor(k)));
  emit changed();
}

QVariantList BeneficiaryFormController::allocationRows() const {
  // The vault, the list and the replaced name are read once, so that all rows are worked out from
  // the same state.
  const std::vector<VaultAsset> vault = assets();
  const std::vector<Beneficiary> rows = listed();
  const std::optional<std::string> replacing = replacingName();
  const std::string language = languageCode();
  struct Shown {
    std::string key;
    QString title;
  };
  std::vector<Shown> shown;
  shown.reserve(selectedKeys_.size());
  for (const std::string& key : selectedKeys_) {
    shown.push_back({key, QString::fromStdString(beneficiaryFormAssetTitle(vault, key))});
  }
  // Plain comparison of the titles' UTF-16 code units; equal titles keep
  // the order chosen.
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.title < b.title; });
  QVariantList out;
  for (const Shown& item : shown) {
    const int others = beneficiaryFormAllocatedByOthers(rows, item.key, replacing);
    const int available = beneficiaryFormAvailableAllocation(others);
    const double value = beneficiaryFormSliderValue(share(item.key).value_or(0.0), available);
    QVariantMap row;
    row.insert(QStringLiteral("key"), QString::fromStdString(item.key));
    row.insert(QStringLiteral("title"), item.title);
    row.insert(QStringLiteral("usage"),
               QString::fromStdString(beneficiaryFormUsedByOthers(language, others, available)));
    row.insert(QStringLiteral("value"), value);
    row.insert(QStringLiteral("valueLabel"), QString::number(roundShare(value)) + QStringLiteral("%"));
    // When the others leave nothing, the row stays visible but its slider cannot be moved.
    row.insert(QStringLiteral("enabled"), available > 0);
    out.push_back(row);
  }
  return out;
}

QString BeneficiaryFormController::configuredSumText() const {
  long long sum = 0;
  // Rounds each share before adding, so the sum is one of whole per cents, the unit in which
  // allocations are saved.
  for (const std::string& key : selectedKeys_) sum += roundShare(share(key).value_or(0.0));
  return QString::fromStdString(beneficiaryFormConfiguredSum(languageCode(), sum));
}

// Turns the selection into what would be saved, in the order chosen. An asset whose share rounds
// to 0 is left out, so the result can be empty although assets are selected.
std::vector<BeneficiaryAssetAllocation> BeneficiaryFormController::draftAllocations() const {
  const std::vector<VaultAsset> vault = assets();
  std::vector<BeneficiaryAssetAllocation> drafts;
  for (const std::string& key : selectedKeys_) {
    // Starts from the slider value and not the stored share, so that a share set earlier is fitted
    // again if the others' allocations have changed since.
    const int percent = roundShare(sliderValue(key));
    if (percent == 0) continue;
    drafts.push_back(BeneficiaryAssetAllocation{beneficiaryFormAssetTitle(vault, key), percent,
                                                beneficiaryFormAssetRef(vault, key)});
  }
  return drafts;
}

// Checks the shares before the whole beneficiary is put together; submitOn() checks the finished
// one again.
BeneficiaryAllocationValidationResult BeneficiaryFormController::currentAllocationCheck() const {
  const Beneficiary candidate =
      candidateBeneficiaryForValidation(draftAllocations(), firstName_.trimmed().toStdString());
  return validateBeneficiaryAssetAllocations(candidate, listed(), replacingName());
}

// An empty text means that no asset is over its limit. If several are, the first one found is
// named.
QString BeneficiaryFormController::allocationValidationText() const {
  const std::optional<BeneficiaryOverAllocation> over = firstOverAllocation(currentAllocationCheck());
  if (!over) return {};
  return QString::fromStdString(beneficiaryFormAllocationLimit(languageCode(), over->key, over->total));
}

// Needs both conditions: a single selected asset with share 0 gives no drafts, and the form stays
// on this step.
bool BeneficiaryFormController::canAdvanceFromAllocations() const {
  return currentAllocationCheck().isValid && !draftAllocations().empty();
}

// Runs all three checks before answering, so the owner sees the errors together, and a corrected
// field loses its old error. Surname and phone may stay empty.
bool BeneficiaryFormController::validateIdentity() {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(inputs_.locale);
  nameError_ = firstName_.trimmed().isEmpty() ? texts.beneficiaryNameRequired() : QString();
  relationshipError_ = relationship_.trimmed().isEmpty() ? texts.beneficiaryRelationshipRequired() : QString();
  emailError_ = isBeneficiaryEmailAddress(email_.toStdString()) ? QString() : texts.beneficiaryEmailRequired();
  return nameError_.isEmpty() && relationshipError_.isEmpty() && emailError_.isEmpty();
}

// A step that fails its check still ends in changed(), which is how the identity errors reach the
// view. While a save runs, the step is fixed. The message step has no successor; from there the
// form goes on through submit().
void BeneficiaryFormController::next() {
  if (busy_) return;
  switch (step_) {
    case BeneficiaryFormStep::identity:
      if (validateIdentity()) step_ = BeneficiaryFormStep::assets;
      break;
    case BeneficiaryFormStep::assets:
      if (canAdvanceFromAssets()) step_ = BeneficiaryFormStep::allocations;
      break;
    case BeneficiaryFormStep::allocations:
      if (canAdvanceFromAllocations()) step_ = BeneficiaryFormStep::message;
      break;
    case BeneficiaryFormStep::message:
      return;
  }
  emit changed();
}

// Going back checks nothing and keeps what was entered.
void BeneficiaryFormController::back() {
  if (busy_) return;
  switch (step_) {
    case BeneficiaryFormStep::identity:
      return;
    case BeneficiaryFormStep::assets:
      step_ = BeneficiaryFormStep::identity;
      break;
    case BeneficiaryFormStep::allocations:
      step_ = BeneficiaryFormStep::assets;
      break;
    case BeneficiaryFormStep::message:
      step_ = BeneficiaryFormStep::allocations;
      break;
  }
  emit changed();
}

void BeneficiaryFormController::editMessage(const QString& text) {
  // Without this a late edit from the view could bring text back after close() has wiped it.
  if (closed_) return;
  // Set before the comparison, so that even an edit to the same text keeps a message still loading
  // from replacing it.
  messageEdited_ = true;
  if (text == messageText_) return;
  wipeQString(messageText_);
  messageText_ = text;
  emit changed();
}

// Without a callback the form counts as current.
bool BeneficiaryFormController::current() const { return !inputs_.isCurrent || inputs_.isCurrent(); }

void BeneficiaryFormController::showMessage(const QString& text) const {
  const FormMessageContext context(inputs_.messenger.data(), !closed_);
  showReadableMessage(context, text);
}

// For callers that do not wait; submitNow() gives the same save as a task that can be awaited.
void BeneficiaryFormController::submit() { launchDetached(submitNow(), "beneficiary form save"); }

// Just asks the owner of the form to take it away. The wiping is done by close().
void BeneficiaryFormController::dismiss() {
  if (closed_) return;
  if (inputs_.dismiss) inputs_.dismiss();
}

void BeneficiaryFormController::close() {
  if (closed_) return;
  // Set first, so that listeners of changed() and coroutines that resume later find the form
  // closed. A second call returns at once.
  closed_ = true;
  wipeQString(messageText_);
  if (loadedMessage_.text) wipeVaultText(*loadedMessage_.text);
  emit changed();
}

// Works through self and on parameters taken by value, which live in the coroutine frame, so the
// load can go on after the form is gone.
QCoro::Task<void> BeneficiaryFormController::loadMessageOn(
    QPointer<BeneficiaryFormController> self, std::function<QCoro::Task<LoadedBeneficiaryMessage>(Beneficiary)> load,
    Beneficiary beneficiary) {
  std::optional<LoadedBeneficiaryMessage> loaded;
  try {
    loaded = co_await load(std::move(beneficiary));
  } catch (...) {
    // A failed load leaves the message as it started (with its reference,
    // hence the notice that the old text cannot be shown).
  }
  if (!self || self->closed_) {
    // The form can no longer take the text, so this copy is wiped here before the coroutine ends.
    if (loaded && loaded->text) wipeVaultText(*loaded->text);
    co_return;
  }
  if (loaded) {
    self->loadedMessage_ = *loaded;
    // What the owner typed during the load wins over the loaded text. The loaded message itself is
    // still kept, because a save passes it on.
    if (!self->messageEdited_) self->messageText_ = QString::fromStdString(loaded->text.value_or(std::string()));
    // Wipes the frame's copy; the form's own copy in loadedMessage_ remains until close or
    // destruction.
    if (loaded->text) wipeVaultText(*loaded->text);
  }
  // Reached after a failed load as well, so the form does not stay in its loading state.
  self->messageLoading_ = false;
  emit self->changed();
}

QCoro::Task<void> BeneficiaryFormController::submitNow() { return submitOn(QPointer<BeneficiaryFormController>(this)); }

// Checks and builds the beneficiary without suspending, then waits for the save and reports how it
// ended. After the wait the form may be gone, closed or out of date, so self is tested again
// before it is used.
QCoro::Task<void> BeneficiaryFormController::submitOn(QPointer<BeneficiaryFormController> self) {
  // busy_ turns away a second press while a save is running.
  if (!self || self->closed_ || self->busy_) co_return;
  const std::string language = self->languageCode();
  std::vector<BeneficiaryAssetAllocation> drafts = self->draftAllocations();
  if (drafts.empty()) {
    self->showMessage(fromView(beneficiaryFormText(language, BeneficiaryFormText::assignAtLeastOneAsset)));
    co_return;
  }
  // A plain copy of the message, which has to be wiped on both ways out of the normalization
  // below.
  std::string typed = self->messageText_.toStdString();
  std::string text;
  try {
    text = normalizeBeneficiaryMessage(typed);
  } catch (const FormatException&) {
    wipeVaultText(typed);
    self->showMessage(fromView(beneficiaryFormText(language, BeneficiaryFormText::messageTooLong)));
    co_return;
  }
  wipeVaultText(typed);

  Beneficiary beneficiary;
  beneficiary.name = joinBeneficiaryName(self->firstName_.toStdString(), self->surname_.toStdString());
  beneficiary.relationship = self->relationship_.trimmed().toStdString();
  // An edited beneficiary keeps its id; a new one goes to the save without one.
  if (self->inputs_.initialBeneficiary) beneficiary.beneficiaryId = self->inputs_.initialBeneficiary->beneficiaryId;
  // Has to come before the drafts are moved into the beneficiary below.
  beneficiary.allocationPercent = beneficiaryFormAveragePercent(drafts);
  beneficiary.email = self->email_.trimmed().toStdString();
  const QString phone = self->phone_.trimmed();
  if (!phone.isEmpty()) beneficiary.phone = phone.toStdString();
  beneficiary.allocations = std::move(drafts);
  // The reference of the loaded message, or the one the form opened with if the load failed or has
  // not finished.
  beneficiary.personalMessageEncrypted = self->loadedMessage_.messageRef;
  // Checked again although the allocations step has passed, because the list may have changed
  // since then. The normalized text is wiped before leaving.
  if (!validateBeneficiaryAssetAllocations(beneficiary, self->listed(), self->replacingName()).isValid) {
    wipeVaultText(text);
    self->showMessage(fromView(beneficiaryFormText(language, BeneficiaryFormText::sharesExceed)));
    co_return;
  }

  // Announced before the wait, so the view can show the save while next(), back() and another
  // submit are held off.
  self->busy_ = true;
  emit self->changed();
  // What the save needs lives in this frame: the form may go while it runs.
  const BeneficiaryFormSave save = self->inputs_.save;
  const std::function<bool()> isCurrent = self->inputs_.isCurrent;
  const ZelvaneLocale locale = self->inputs_.locale;
  // A copy, because close() wipes the form's own text and may run while the save is still using
  // it.
  LoadedBeneficiaryMessage loaded = self->loadedMessage_;
  std::optional<Beneficiary> saved;
  std::exception_ptr failure;
  try {
    // A missing save takes the same path as a failed one, so the texts are wiped and the owner
    // gets a message.
    if (!save) throw StateError("The beneficiary form has no save.");
    saved = co_await save(std::move(beneficiary), text, loaded);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike, and not before the save has finished with both texts.
  wipeVaultText(text);
  if (loaded.text) wipeVaultText(*loaded.text);
  // Asked through the copied callback, so it works even when the form no longer exists.
  const bool stillCurrent = !isCurrent || isCurrent();
  // A result that is no longer current is neither reported nor completed, though busy_ is still
  // cleared below.
  if (self && !self->closed_ && stillCurrent) {
    if (failure) {
      // A cancelled code has no text: the form stays open as it was, ready for another try.
      if (const std::optional<QString> shown = beneficiaryFormFailureText(locale, failure)) self->showMessage(*shown);
    } else if (saved && self->inputs_.complete) {
      self->inputs_.complete(*saved);
    }
  }
  // Tested a second time because complete() may have closed or destroyed the form.
  if (self && !self->closed_) {
    self->busy_ = false;
    emit self->changed();
  }
}

}  // namespace zelvane
