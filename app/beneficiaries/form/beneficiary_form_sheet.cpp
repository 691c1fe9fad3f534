/*
 * Shows the beneficiary form as a popup route, waits for it to close and settles what the list
 * holds afterwards. The opening coroutine and the form's save callback share one
 * BeneficiaryFormSaveSession, so a save that is still running after the close can finish and knows
 * that the form is gone. Each save attempt writes to the server first and saves the message
 * second, because the message goes with the beneficiary the server answered. Rows reach the model
 * from the opening coroutine after the close, or from the save itself when editing or already
 * closed.
 */
#include "app/beneficiaries/form/beneficiary_form_sheet.h"

#include <utility>

#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {

BeneficiaryFormSaveSession::BeneficiaryFormSaveSession(
    std::shared_ptr<BeneficiaryScreenModel> model, std::function<bool()> isCurrent, BeneficiaryServerWrite update,
    BeneficiaryServerWrite create,
    std::function<QCoro::Task<Beneficiary>(Beneficiary, std::string, LoadedBeneficiaryMessage)> saveMessage,
    bool editing)
    : model_(std::move(model)),
      isCurrent_(std::move(isCurrent)),
      update_(std::move(update)),
      create_(std::move(create)),
      saveMessage_(std::move(saveMessage)),
      editing_(editing) {}

void BeneficiaryFormSaveSession::requireCurrent() const {
  if (!current()) throw ZelvaneOwnerChangeCancelledException();
}

void BeneficiaryFormSaveSession::listRow(const Beneficiary& beneficiary) {
  // Kept even without a model; a late message row is later compared with exactly this value.
  lastWritten_ = beneficiary;
  if (!model_) return;
  // When adding, the first call adds and sets rowAdded_, so the row with its message, arriving
  // second, updates instead of adding a duplicate.
  if (editing_ || rowAdded_) {
    model_->updateBeneficiary(beneficiary);
  } else {
    model_->addBeneficiary(beneficiary);
    rowAdded_ = true;
  }
}

void BeneficiaryFormSaveSession::listLateRow(const Beneficiary& beneficiary, bool withMessage) {
  if (!model_) return;
  // An added beneficiary that was not listed yet has no row to look for, so it goes straight to
  // listRow.
  if (editing_ || rowAdded_) {
    const std::vector<Beneficiary> rows = model_->beneficiaries();
    bool listed = false;
    for (const Beneficiary& row : rows) {
      if (withMessage) {
        // Compares whole rows: a listed row that has changed since the last write no longer
        // matches and is left alone.
        listed = lastWritten_ && row == *lastWritten_;
      } else {
        // A missing id matches nothing, not even a row that lacks one too.
        listed = beneficiary.beneficiaryId && row.beneficiaryId == beneficiary.beneficiaryId;
      }
      if (listed) break;
    }
    if (!listed) return;
  }
  listRow(beneficiary);
}

// The session comes in by value, so the coroutine frame keeps it alive across each wait.
QCoro::Task<Beneficiary> BeneficiaryFormSaveSession::save(std::shared_ptr<BeneficiaryFormSaveSession> session,
                                                          Beneficiary beneficiary, std::string text,
                                                          LoadedBeneficiaryMessage loaded) {
  session->requireCurrent();
  // After this form's first create every attempt updates, with the server's id.
  const bool updates = session->editing_ || session->created_.has_value();
  // On a retry the id of the first create is put in: after an answer with srv-1 the update is sent
  // for srv-1.
  if (session->created_) {
    BeneficiaryChanges changes;
    changes.beneficiaryId = session->created_->beneficiaryId;
    beneficiary = beneficiary.copyWith(changes);
  }
  const BeneficiaryServerWrite write = updates ? session->update_ : session->create_;
  Beneficiary server = beneficiary;
  const bool wrote = static_cast<bool>(write);
  if (wrote) {
    Beneficiary answered = co_await write(beneficiary);
    session->requireCurrent();
    // Stored before the message is tried, so a failing message turns the next attempt into an
    // update.
    if (!updates) session->created_ = answered;
    session->serverBeneficiary_ = answered;
    session->latestRow_ = answered;
    // An add in an open form lists nothing here; its row waits in latestRow_ until the form
    // closes.
    if (session->closed_) {
      session->listLateRow(answered, false);
    } else if (session->editing_) {
      session->listRow(answered);
    }
    server = std::move(answered);
  }
  if (!session->saveMessage_) throw StateError("Beneficiary messages are unavailable.");
  Beneficiary saved = co_await session->saveMessage_(std::move(server), std::move(text), std::move(loaded));
  session->requireCurrent();
  if (wrote) {
    session->latestRow_ = saved;
    if (session->closed_) session->listLateRow(saved, true);
  }
  co_return saved;
}

QUrl beneficiaryFormDialogView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/form/qml/BeneficiaryFormDialogRoute.qml"));
}

QUrl beneficiaryFormSheetView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/form/qml/BeneficiaryFormSheetRoute.qml"));
}

QCoro::Task<bool> showBeneficiaryFormSheet(BeneficiaryFormSheetInputs inputs) {
  const auto current = [isCurrent = inputs.isCurrent] { return !isCurrent || isCurrent(); };
  const auto callerMounted = [mounted = inputs.callerMounted] { return !mounted || mounted(); };
  if (!current() || !callerMounted()) co_return false;
  if (!inputs.navigator) co_return false;
  const bool editing = inputs.initialBeneficiary.has_value();
  // Read before the form opens, because listing the new row would change the answer.
  const bool hadNoBeneficiary = !inputs.model || !inputs.model->hasBeneficiary();

  auto session =
      std::make_shared<BeneficiaryFormSaveSession>(inputs.model, inputs.isCurrent, inputs.updateBeneficiary,
                                                   inputs.createBeneficiary, inputs.messageActions.save, editing);
  // The route does not exist yet when the form is built; the form reaches it
  // through this slot, and leaves its result in the other.
  auto routeSlot = std::make_shared<std::weak_ptr<NavigatorRoute>>();
  auto resultSlot = std::make_shared<std::optional<Beneficiary>>();
  const QPointer<RootNavigator> navigator = inputs.navigator;

  BeneficiaryFormInputs form;
  form.locale = inputs.locale;
  form.model = inputs.model;
  form.isCurrent = inputs.isCurrent;
  form.save = [session](Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded) {
    return BeneficiaryFormSaveSession::save(session, std::move(beneficiary), std::move(text), std::move(loaded));
  };
  form.loadMessage = inputs.messageActions.load;
  form.initialBeneficiary = inputs.initialBeneficiary;
  form.messenger = inputs.messenger;
  // Closes the form's own route with the result: nothing when it is no
  // longer on the navigator, popped when it is on top, else taken off the
  // stack from where it is (the routes above it stay).
  form.complete = [routeSlot, resultSlot, navigator](Beneficiary saved) {
    // The slot is weak because the route owns the controller, which holds this callback; a shared
    // pointer would form a cycle.
    const std::shared_ptr<NavigatorRoute> route = routeSlot->lock();
    if (!route || !navigator || !route->isMounted()) return;
    *resultSlot = std::move(saved);
    if (route->isActive()) {
      navigator->popRoute(*route, QVariant(true));
    } else {
      navigator->removeRoute(*route);
    }
  };
  form.dismiss = [routeSlot, navigator] {
    const std::shared_ptr<NavigatorRoute> route = routeSlot->lock();
    if (route && navigator && route->isMounted()) navigator->removeRoute(*route);
  };
  auto* controller = new BeneficiaryFormController(std::move(form));
  // The route may already have deleted the controller when the wait ends; the guarded pointer is
  // null then.
  const QPointer<BeneficiaryFormController> shown(controller);
  const QUrl view =
      inputs.windowWidth >= kBeneficiaryFormDialogMinWidth ? beneficiaryFormDialogView() : beneficiaryFormSheetView();
  // The route owns the form from here on (it deletes it after it ends).
  const std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QStringLiteral("beneficiary-form-dialog"), QVariant()}, RouteKind::popup,
                             RouteContent{controller, view});
  *routeSlot = route;
  DialogHost host(*navigator);
  const std::optional<QVariant> answer = co_await host.showRoute(route);
  (void)answer;
  if (shown) shown->close();
  session->markClosed();
  // The slot decides between saved and dismissed, since a route taken off with removeRoute is
  // given no answer value.
  const std::optional<Beneficiary> saved = *resultSlot;

  if (!current()) co_return false;
  if (!saved) {
    // Dismissed: a row a server write of this form gave still reaches the list.
    if (const std::optional<Beneficiary> latest = session->latestRow()) session->listRow(*latest);
    co_return false;
  }
  // Listed before the protection step, so a failure there cannot keep the saved row out of the
  // list.
  session->listRow(*saved);
  if (!editing && hadNoBeneficiary && inputs.activateContextualProtection) {
    co_await inputs.activateContextualProtection();
  }
  if (!current()) co_return false;
  // Asked again here because the caller or the messenger may have gone during the waits above.
  if (callerMounted() && inputs.messenger) {
    const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(inputs.locale);
    showReadableOutcomeOn(*inputs.messenger, texts.beneficiarySaved(QString::fromStdString(saved->name)));
  }
  co_return true;
}

}  // namespace zelvane
