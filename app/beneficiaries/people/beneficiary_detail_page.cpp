/*
 * Drives the detail page of one beneficiary, from its texts and fact blocks to the edit and delete
 * flows. openBeneficiaryDetail builds the controller and its route, links them before the push and
 * then waits for the route's result. Edit and delete are coroutines that suspend while the owner
 * or the server answers, so after resuming they check a QPointer to the controller and the weakly
 * held route again. Delete runs from the dialog's answer to the server write, and ends in
 * closeAfterDelete or showDeleteFailure.
 */
#include "app/beneficiaries/people/beneficiary_detail_page.h"

#include "app/core/errors.h"

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/beneficiaries/people/beneficiary_delete_dialog.h"
#include "app/beneficiaries/people/people_copy.h"
#include "app/beneficiaries/people/people_rules.h"
#include "app/beneficiaries/people/people_variants.h"
#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {

namespace {

// Takes the code from the locale the lookup settled on, not from the requested one, so the people
// copy follows the same language choice as ZelvaneLocalizations.
std::string languageOf(const ZelvaneLocale& locale) {
  return ZelvaneLocalizations::lookup(locale).locale().languageCode().toStdString();
}

// Status and exact message text must both match; a 403 with another message does not count as this
// case.
bool isKycApprovalRequired(const ZelvaneApiException& error) {
  return error.statusCode() == 403 && error.message() == "kyc approval required";
}

}  // namespace

BeneficiaryDetailController::BeneficiaryDetailController(BeneficiariesTabInputs inputs, Beneficiary beneficiary,
                                                         QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      beneficiary_(std::move(beneficiary)),
      copy_(peopleCopyVariant(languageOf(inputs_.locale))) {
  if (inputs_.model) {
    QPointer<BeneficiaryDetailController> self(this);
    // The callback holds a QPointer instead of this, so a notification that comes after the
    // controller is destroyed emits nothing.
    listener_ = inputs_.model->addChangeListener([self] {
      if (self) emit self->changed();
    });
  }
}

BeneficiaryDetailController::~BeneficiaryDetailController() {
  // 0 is the value listener_ keeps when no model was there to register with.
  if (inputs_.model && listener_ != 0) inputs_.model->removeChangeListener(listener_);
}

bool BeneficiaryDetailController::rightToLeft() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).locale().textDirection() == Qt::RightToLeft;
}

QString BeneficiaryDetailController::name() const { return QString::fromStdString(beneficiary_.name); }

QString BeneficiaryDetailController::relationship() const { return QString::fromStdString(beneficiary_.relationship); }

QString BeneficiaryDetailController::email() const {
  const QString email = QString::fromStdString(beneficiary_.email.value_or(std::string())).trimmed();
  return email.isEmpty() ? copy_.value(QStringLiteral("noContact")).toString() : email;
}

QString BeneficiaryDetailController::phone() const {
  return QString::fromStdString(beneficiary_.phone.value_or(std::string())).trimmed();
}

QVariantMap BeneficiaryDetailController::assets() const {
  const std::vector<VaultAsset> vault = inputs_.model ? inputs_.model->vaultAssets() : std::vector<VaultAsset>{};
  return peopleFactVariant(peopleAssetLinesFor(beneficiary_, vault));
}

QVariantMap BeneficiaryDetailController::conditions() const {
  return peopleFactVariant(peopleConditionLinesFor(languageOf(inputs_.locale)));
}

QUrl BeneficiaryDetailController::view() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/people/qml/BeneficiaryDetailPage.qml"));
}

bool BeneficiaryDetailController::mountedAndCurrent() const {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || !route->isMounted()) return false;
  // An unset isCurrent counts as current, so only the route decides then.
  return !inputs_.isCurrent || inputs_.isCurrent();
}

void BeneficiaryDetailController::openPreview() {
  if (inputs_.openPreview) inputs_.openPreview(beneficiary_);
}

void BeneficiaryDetailController::edit() { launchDetached(editNow(), "beneficiary detail edit"); }

void BeneficiaryDetailController::confirmDelete() { launchDetached(confirmDeleteNow(), "beneficiary detail delete"); }

void BeneficiaryDetailController::back() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (route && inputs_.navigator) inputs_.navigator->popRoute(*route);
}

QCoro::Task<void> BeneficiaryDetailController::editNow() {
  if (!inputs_.openForm) co_return;
  QPointer<BeneficiaryDetailController> self(this);
  // The copy lives in the coroutine frame, so the callable outlasts the controller if the page is
  // destroyed while the form is open.
  const BeneficiaryFormOpener openForm = inputs_.openForm;
  const bool saved = co_await openForm(beneficiary_);
  if (!saved || !self) co_return;
  const std::shared_ptr<NavigatorRoute> route = self->route_.lock();
  RootNavigator* navigator = self->inputs_.navigator.data();
  if (!route || !navigator || !route->isMounted()) co_return;
  // The owner goes back to the refreshed tab.
  if (route->isActive()) {
    navigator->popRoute(*route);
  } else {
    // The page is still mounted but not the active route here, so it is removed rather than
    // popped.
    navigator->removeRoute(*route);
  }
}

QCoro::Task<void> BeneficiaryDetailController::confirmDeleteNow() {
  QPointer<BeneficiaryDetailController> self(this);
  RootNavigator* navigator = inputs_.navigator.data();
  if (!navigator) co_return;
  BeneficiaryDeleteDialogTexts texts;
  texts.title = copy_.value(QStringLiteral("deleteTitle")).toString();
  texts.body = copy_.value(QStringLiteral("deleteBody")).toString();
  texts.cancelLabel = copy_.value(QStringLiteral("cancel")).toString();
  texts.deleteLabel = copy_.value(QStringLiteral("deleteBeneficiary")).toString();
  texts.rightToLeft = rightToLeft();
  auto* dialog = new BeneficiaryDeleteDialogController(std::move(texts));
  const std::shared_ptr<NavigatorRoute> dialogRoute =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(kBeneficiaryDeleteDialogRoute), QVariant()},
                             RouteKind::popup, RouteContent{dialog, BeneficiaryDeleteDialogController::view()});
  // Must come before showRoute: answer() can only finish a route it holds, and it marks itself
  // answered even without one, so a late link would leave the wait below without a result.
  // dialogRoute keeps the route alive for the dialog's weak pointer.
  dialog->setRoute(dialogRoute);
  DialogHost host(*navigator);
  const std::optional<QVariant> answer = co_await host.showRoute(dialogRoute);
  // A dialog closed without a result, or with a value that is not a bool, counts as no.
  const bool confirmed = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
  if (!confirmed || !self || !self->mountedAndCurrent()) co_return;

  // Copied into the frame because the controller may be destroyed during the write; the
  // beneficiary and the callbacks then stay valid.
  const Beneficiary beneficiary = self->beneficiary_;
  const BeneficiaryServerWrites writes = self->inputs_.writes;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing callback takes the same path as a failed write and ends
    // in the general deleteFailed text.
    if (!writes.remove) throw StateError("No beneficiary removal is available.");
    co_await writes.remove(beneficiary);
  } catch (...) {
    // Kept for later so that the page check below runs before either outcome is shown.
    failure = std::current_exception();
  }
  // If the page closed or the authentication changed during the write, nothing is popped and no
  // message appears, whatever the result was.
  if (!self || !self->mountedAndCurrent()) co_return;
  if (failure) {
    self->showDeleteFailure(failure);
    co_return;
  }
  self->closeAfterDelete();
}

void BeneficiaryDetailController::closeAfterDelete() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  RootNavigator* navigator = inputs_.navigator.data();
  if (!route || !navigator) return;
  // With tab, detail, A, B on the stack, B and A are popped here and detail by popRoute below. The
  // contains test ends the loop if the page itself has gone, and a refused pop ends it instead of
  // repeating forever.
  while (navigator->contains(*route) && navigator->top() != route) {
    if (!navigator->pop()) break;
  }
  navigator->popRoute(*route);
}

void BeneficiaryDetailController::showDeleteFailure(std::exception_ptr failure) {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(inputs_.locale);
  const PeopleCopy& copy = PeopleCopy::fromLanguage(texts.locale().languageCode().toStdString());
  // Stays the message for any exception that the handlers below don't single out.
  QString message = peopleText(copy.deleteFailed);
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneOwnerChangeCancelledException&) {
    // A cancelled code flow is the owner's own choice, so no snack bar is shown.
    return;
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    message = zelvaneOwnerChangeCodeLockedMessage(texts, locked.availableAt());
  } catch (const BeneficiaryRetainedForReleaseException&) {
    message = peopleText(copy.deleteRetained);
  } catch (const ZelvaneApiException& error) {
    // The retained and locked cases can also arrive as a plain API exception; they are recognised
    // here and get the same texts as their typed forms above.
    if (BeneficiaryRetainedForReleaseException::matches(error)) {
      message = peopleText(copy.deleteRetained);
    } else if (const std::optional<ZelvaneOwnerChangeCodeLockedException> locked =
                   ZelvaneOwnerChangeCodeLockedException::tryFrom(error)) {
      message = zelvaneOwnerChangeCodeLockedMessage(texts, locked->availableAt());
    } else if (isKycApprovalRequired(error)) {
      message = texts.serverWriteKycRequired();
    }
  } catch (...) {
  }
  if (inputs_.messenger) showReadableOutcomeOn(*inputs_.messenger, message);
}

QCoro::Task<void> openBeneficiaryDetail(BeneficiariesTabInputs inputs, Beneficiary beneficiary) {
  // Read before inputs is moved into the controller below.
  RootNavigator* navigator = inputs.navigator.data();
  if (!navigator) co_return;
  auto* controller = new BeneficiaryDetailController(std::move(inputs), std::move(beneficiary));
  const std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(kBeneficiaryDetailRoute), QVariant()}, RouteKind::page,
                             RouteContent{controller, BeneficiaryDetailController::view()});
  controller->setRoute(route);
  navigator->pushRoute(route);
  co_await route->result();
}

}  // namespace zelvane
