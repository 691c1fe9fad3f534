// The people tab's and the detail page's controllers on virtual time, over
// an in-memory view model, a root navigator and scripted server writes: the
// rows follow the view model (and the listeners go with the controllers),
// the add and preview buttons reach their openers, the detail is a page that
// the tab waits on, a save through the edit form closes it (popped on top,
// removed under another page), and the delete: the confirmation (cancel
// writes nothing), the write, the pages above closed first, and each
// failure's snack bar.
#include "app/beneficiaries/people/beneficiaries_tab.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/beneficiaries/people/beneficiary_delete_dialog.h"
#include "app/beneficiaries/people/beneficiary_detail_page.h"
#include "app/beneficiaries/people/people_model_fake.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using people_test::FakeBeneficiaryScreenModel;

// The relationship and email are the same for each person, and the phone stays unset; the detail
// test that expects an empty phone relies on that.
Beneficiary person(std::string name, int percent, std::string id) {
  Beneficiary b;
  b.name = std::move(name);
  b.relationship = "Daughter · Executor";
  b.allocationPercent = percent;
  b.beneficiaryId = std::move(id);
  b.email = "anna@example.org";
  return b;
}

// Sets the flag only after the task has finished without throwing. The flag is shared because the
// test and the detached coroutine both hold it, and either may outlast the other.
QCoro::Task<void> marking(QCoro::Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

// Wires the tab to fakes and records what reaches the openers and the remove write. The tab is
// declared last and so destroyed first, while the navigator and messenger that its inputs point to
// still exist. The callbacks capture this, so a Rig has to stay where it was built.
struct Rig {
  VirtualScheduler scheduler;
  std::shared_ptr<FakeBeneficiaryScreenModel> model = std::make_shared<FakeBeneficiaryScreenModel>();
  testing::PlainPageFactory factory{QUrl(QStringLiteral("qrc:/none.qml"))};
  SteppedFrameScheduler frames;
  RootNavigator navigator{factory, frames};
  ZdsSnackBarMessenger messenger;
  // Read through isCurrent at the moment of each call, so a test can flip it after the page has
  // opened.
  bool current = true;
  // What the remove write and the form answer, each after one virtual second.
  std::deque<std::exception_ptr> removeFailures;
  // Filled before a scripted failure is thrown, so a failed write counts here too.
  std::vector<Beneficiary> removed;
  std::vector<std::optional<Beneficiary>> formsOpened;
  // The form's answer is read after its one second sleep, not when the form opens.
  bool formSaves = true;
  std::vector<Beneficiary> previewed;
  std::unique_ptr<BeneficiariesTabController> tab;

  Rig() {
    // The list is filled before the tab is built, because the constructor reads it at once. 60 and
    // 40 make exactly 100%, the complete state.
    model->list = {person("Anna Rossi", 60, "b-1"), person("Luca Bianchi", 40, "b-2")};
    // The base route stands for the shell, so one open detail page makes two routes.
    navigator.push({QStringLiteral("/")});
    navigator.setMounted(true);
    tab = std::make_unique<BeneficiariesTabController>(inputs());
  }

  // Builds a new set around the same model and fakes at each call, so a test can change one field
  // and pass the result to setInputs().
  BeneficiariesTabInputs inputs() {
    BeneficiariesTabInputs in;
    in.model = model;
    in.writes.remove = [this](Beneficiary beneficiary) -> QCoro::Task<void> {
      // The sleep leaves a gap between the confirmation and the write's outcome, in which tests
      // open or close pages.
      co_await scheduler.sleepFor(1s);
      removed.push_back(beneficiary);
      // An empty queue means success, and so does a null entry; each write uses up one entry from
      // the front.
      if (!removeFailures.empty()) {
        const std::exception_ptr failure = removeFailures.front();
        removeFailures.pop_front();
        if (failure) std::rethrow_exception(failure);
      }
    };
    in.openForm = [this](std::optional<Beneficiary> initial) -> QCoro::Task<bool> {
      // Recorded before the sleep, so tests can check the initial value while the form is still
      // open.
      formsOpened.push_back(initial);
      co_await scheduler.sleepFor(1s);
      co_return formSaves;
    };
    in.openPreview = [this](Beneficiary beneficiary) { previewed.push_back(beneficiary); };
    in.isCurrent = [this] { return current; };
    in.locale = ZelvaneLocale(QStringLiteral("en"));
    in.messenger = &messenger;
    in.navigator = &navigator;
    return in;
  }

  // Opens the first row's detail; the flag turns true once the page closed.
  std::shared_ptr<bool> openDetail(int row = 0) {
    auto closed = std::make_shared<bool>(false);
    launchDetached(marking(tab->openDetailNow(row), closed), "test detail");
    // Lets the launched coroutine reach the open page; without it the route would not be there for
    // the caller to look up.
    scheduler.settle();
    return closed;
  }
  BeneficiaryDetailController* detail() const {
    // Searches the whole stack, since a dialog or another page may lie over the detail.
    // Controllers of another type cast to null and are skipped.
    for (const auto& route : navigator.routes()) {
      if (auto* found = qobject_cast<BeneficiaryDetailController*>(route->controller())) return found;
    }
    return nullptr;
  }
  BeneficiaryDeleteDialogController* dialog() const {
    // Looks at the top route only: the confirmation counts as open just when nothing covers it.
    const auto top = navigator.top();
    return top ? qobject_cast<BeneficiaryDeleteDialogController*>(top->controller()) : nullptr;
  }
  // Starts the delete and answers the confirmation.
  void deleteAnswering(bool yes) {
    BeneficiaryDetailController* page = detail();
    // A failed ASSERT returns from this helper, not from the calling test, which then goes on to
    // its own checks.
    ASSERT_NE(page, nullptr);
    page->confirmDelete();
    scheduler.settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(navigator.top()->name(), QString::fromLatin1(kBeneficiaryDeleteDialogRoute));
    EXPECT_TRUE(navigator.top()->isPopup());
    dialog()->answer(yes);
    // The answer is handled here, but the write is still in its one second sleep; the caller ends
    // it with runUntilIdle().
    scheduler.settle();
  }
};

// Starts at 60 + 40 = 100%, which reads as complete, then adds 20 for 120%, which must turn the
// pill and set the over flag. The last notification comes after the tab is gone and must reach
// nobody.
TEST(BeneficiariesTab, RowsFollowTheViewModelAndTheListenerGoesWithTheTab) {
  Rig rig;
  EXPECT_EQ(rig.tab->rows().size(), 2);
  EXPECT_EQ(rig.tab->featured().value(QStringLiteral("name")).toString(), QStringLiteral("Anna Rossi"));
  EXPECT_EQ(rig.tab->desktopMeta(), QStringLiteral("2 people · 100% allocated"));
  EXPECT_EQ(rig.tab->summary().value(QStringLiteral("meta")).toString(), QStringLiteral("2 people · 0 in review"));
  EXPECT_EQ(rig.tab->summary().value(QStringLiteral("pillLabel")).toString(), QStringLiteral("Complete"));
  // The spy is attached after construction, so the constructor's own signal is not counted and one
  // notification has to give exactly one.
  QSignalSpy changed(rig.tab.get(), &BeneficiariesTabController::changed);
  rig.model->list.push_back(person("Marco Verdi", 20, "b-3"));
  rig.model->notifyChanged();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(rig.tab->rows().size(), 3);
  EXPECT_EQ(rig.tab->summary().value(QStringLiteral("pillLabel")).toString(), QStringLiteral("Needs review"));
  EXPECT_TRUE(rig.tab->summary().value(QStringLiteral("over")).toBool());

  EXPECT_EQ(rig.model->listenerCount(), 1u);
  rig.tab.reset();
  EXPECT_EQ(rig.model->listenerCount(), 0u);
  rig.model->notifyChanged();
}

// The new model has no people, so the empty rows show that the tab was rebuilt from it and not
// just listening to it.
TEST(BeneficiariesTab, ANewModelMovesTheListener) {
  Rig rig;
  auto other = std::make_shared<FakeBeneficiaryScreenModel>();
  BeneficiariesTabInputs in = rig.inputs();
  in.model = other;
  rig.tab->setInputs(in);
  EXPECT_EQ(rig.model->listenerCount(), 0u);
  EXPECT_EQ(other->listenerCount(), 1u);
  EXPECT_TRUE(rig.tab->rows().isEmpty());
}

// Each break is checked on both of its sides: 819 is still narrow and 820 wide, 1039 still gives
// two columns and 1040 three.
TEST(BeneficiariesTab, TheLayoutBreaksAtItsWidths) {
  Rig rig;
  EXPECT_FALSE(rig.tab->layout(819).value(QStringLiteral("wide")).toBool());
  EXPECT_EQ(rig.tab->layout(819).value(QStringLiteral("sidePadding")).toDouble(), 20);
  EXPECT_TRUE(rig.tab->layout(820).value(QStringLiteral("wide")).toBool());
  EXPECT_EQ(rig.tab->layout(820).value(QStringLiteral("sidePadding")).toDouble(), 28);
  EXPECT_EQ(rig.tab->gridColumns(1039), 2);
  EXPECT_EQ(rig.tab->gridColumns(1040), 3);
}

TEST(BeneficiariesTab, TheAddButtonOpensTheEmptyFormAndPreviewTakesTheRowsBeneficiary) {
  Rig rig;
  // Runs the virtual clock through the form's sleep and hands back the coroutine's result, which
  // is formSaves.
  const bool saved = rig.scheduler.runTaskUntilIdle(rig.tab->addBeneficiaryNow());
  EXPECT_TRUE(saved);
  ASSERT_EQ(rig.formsOpened.size(), 1u);
  EXPECT_FALSE(rig.formsOpened[0].has_value());

  rig.tab->openPreview(1);
  // With two rows the valid indexes are 0 and 1. Index 2 is the first past the end and -1 lies
  // before the start, so only the call above may be recorded.
  rig.tab->openPreview(2);
  rig.tab->openPreview(-1);
  ASSERT_EQ(rig.previewed.size(), 1u);
  EXPECT_EQ(rig.previewed[0].beneficiaryId, std::optional<std::string>("b-2"));
}

// Opens the second row, so that a page which ignored the index and took the first would show the
// wrong name. The closed flag stays false through the preview, and back() is what completes the
// tab's wait.
TEST(BeneficiaryDetail, IsAPageTheTabWaitsOnUntilItCloses) {
  Rig rig;
  const auto closed = rig.openDetail(1);
  ASSERT_NE(rig.detail(), nullptr);
  EXPECT_EQ(rig.navigator.routes().size(), 2u);
  EXPECT_FALSE(rig.navigator.top()->isPopup());
  EXPECT_EQ(rig.navigator.top()->name(), QString::fromLatin1(kBeneficiaryDetailRoute));
  EXPECT_EQ(rig.detail()->name(), QStringLiteral("Luca Bianchi"));
  EXPECT_EQ(rig.detail()->relationship(), QStringLiteral("Daughter · Executor"));
  EXPECT_EQ(rig.detail()->email(), QStringLiteral("anna@example.org"));
  EXPECT_EQ(rig.detail()->phone(), QString());
  rig.detail()->openPreview();
  ASSERT_EQ(rig.previewed.size(), 1u);
  EXPECT_EQ(rig.previewed[0].name, "Luca Bianchi");
  EXPECT_FALSE(*closed);

  rig.detail()->back();
  rig.scheduler.settle();
  EXPECT_TRUE(*closed);
  EXPECT_EQ(rig.navigator.routes().size(), 1u);
  // Without a navigator nothing opens and nothing waits.
  BeneficiariesTabInputs in = rig.inputs();
  in.navigator = nullptr;
  rig.tab->setInputs(in);
  // Returns at all only if the coroutine ends by itself, since there is no page here whose closing
  // could complete it.
  rig.scheduler.runTaskUntilIdle(rig.tab->openDetailNow(0));
}

// Covers blanks around contact data: an email of two spaces counts as missing and gives the
// fallback text, while a phone with spaces around it is shown trimmed.
TEST(BeneficiaryDetail, WithoutAContactItSaysSo) {
  Rig rig;
  rig.model->list[0].email = "  ";
  rig.model->list[0].phone = " +39 333 ";
  // The rows are a snapshot, so the tab has to be notified before the page opens, or it would get
  // the person as first listed.
  rig.model->notifyChanged();
  rig.openDetail(0);
  ASSERT_NE(rig.detail(), nullptr);
  EXPECT_EQ(rig.detail()->email(), QStringLiteral("No contact saved"));
  EXPECT_EQ(rig.detail()->phone(), QStringLiteral("+39 333"));
}

// Closing differs by position: on top the page is popped, under another page it must be taken out
// from below without touching the one above. So "/" alone is left in the first case, and "/" with
// "/other" in the second.
TEST(BeneficiaryDetail, ASavedEditClosesThePageOnTopOrUnderAnother) {
  for (const bool covered : {false, true}) {
    SCOPED_TRACE(covered ? "under another page" : "on top");
    Rig rig;
    const auto closed = rig.openDetail(0);
    rig.detail()->edit();
    rig.scheduler.settle();
    ASSERT_EQ(rig.formsOpened.size(), 1u);
    EXPECT_EQ(rig.formsOpened[0]->beneficiaryId, std::optional<std::string>("b-1"));
    // Pushed while the form is in its sleep, so the page is already covered when the save comes
    // back.
    if (covered) rig.navigator.push({QStringLiteral("/other")});
    rig.scheduler.runUntilIdle();
    EXPECT_TRUE(*closed);
    EXPECT_EQ(rig.detail(), nullptr);
    EXPECT_EQ(rig.navigator.routes().size(), covered ? 2u : 1u);
    EXPECT_EQ(rig.navigator.top()->name(), covered ? QStringLiteral("/other") : QStringLiteral("/"));
  }
}

// Awaits the edit itself rather than launching it, so the checks run after the form's refusal has
// been handled.
TEST(BeneficiaryDetail, AnEditNotSavedKeepsThePage) {
  Rig rig;
  rig.formSaves = false;
  const auto closed = rig.openDetail(0);
  rig.scheduler.runTaskUntilIdle(rig.detail()->editNow());
  EXPECT_FALSE(*closed);
  EXPECT_NE(rig.detail(), nullptr);
}

TEST(BeneficiaryDetail, ADeleteConfirmedRemovesThenClosesThePagesAboveAndThePage) {
  Rig rig;
  const auto closed = rig.openDetail(0);
  rig.deleteAnswering(true);
  // A page opened meanwhile above the detail goes first.
  rig.navigator.push({QStringLiteral("/above")});
  // Ends the write's sleep with "/above" on top of the detail. Popping only once would close
  // "/above" and leave the detail of a deleted person open.
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(rig.removed.size(), 1u);
  EXPECT_EQ(rig.removed[0].beneficiaryId, std::optional<std::string>("b-1"));
  EXPECT_TRUE(*closed);
  ASSERT_EQ(rig.navigator.routes().size(), 1u);
  EXPECT_EQ(rig.navigator.top()->name(), QStringLiteral("/"));
  EXPECT_FALSE(rig.messenger.showing());
}

// Two ways to the same result. Cancel answers no with a current authentication; the stale case
// answers yes with isCurrent false. In both the dialog closes, and the two routes left are the
// base and the detail page.
TEST(BeneficiaryDetail, CancelOrAStaleAuthenticationWritesNothing) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "cancel");
    Rig rig;
    const auto closed = rig.openDetail(0);
    if (stale) rig.current = false;
    // Stale: the owner confirms, but the authentication moved on.
    rig.deleteAnswering(stale);
    rig.scheduler.runUntilIdle();
    EXPECT_TRUE(rig.removed.empty());
    EXPECT_FALSE(*closed);
    EXPECT_NE(rig.detail(), nullptr);
    EXPECT_EQ(rig.navigator.routes().size(), 2u);
  }
}

// Each case gets its own Rig, so no snack bar or queued failure carries over to the next. Whatever
// the failure, the write was tried once and the page stays open for another attempt.
TEST(BeneficiaryDetail, EachDeleteFailureShowsItsSnackBarAndKeepsThePage) {
  // The same instant is given to the exception and to the expected text, so the two must agree on
  // the time shown.
  const UtcInstant lockedUntil = UtcInstant::fromMicroseconds(1'767'225'600'000'000);
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(ZelvaneLocale(QStringLiteral("en")));
  const std::string path = "/v1/users/u-1/beneficiaries/b-1";
  // Used twice below, wrapped in its own exception type and as a plain 409; both have to lead to
  // the same message.
  const ZelvaneApiException retained(409, std::string(kBeneficiaryRetainedForReleaseMessage), path);
  struct Case {
    const char* label;
    std::exception_ptr failure;
    QString shown;  // empty: no snack bar
  };
  const Case cases[] = {
      {"the code dialog cancelled", std::make_exception_ptr(ZelvaneOwnerChangeCancelledException()), QString()},
      {"the code locked",
       std::make_exception_ptr(ZelvaneOwnerChangeCodeLockedException(
           429, "owner_change_code_locked;available_at=2026-01-01T00:00:00Z", path, std::nullopt, lockedUntil)),
       zelvaneOwnerChangeCodeLockedMessage(texts, lockedUntil)},
      {"retained for a release", std::make_exception_ptr(BeneficiaryRetainedForReleaseException(retained)),
       QStringLiteral("The release that includes this beneficiary has already started: the beneficiary stays in it "
                      "and cannot be deleted.")},
      {"the plain retained refusal", std::make_exception_ptr(retained),
       QStringLiteral("The release that includes this beneficiary has already started: the beneficiary stays in it "
                      "and cannot be deleted.")},
      {"identity verification", std::make_exception_ptr(ZelvaneApiException(403, "kyc approval required", path)),
       QStringLiteral("Complete identity verification first, then try again.")},
      {"another 403", std::make_exception_ptr(ZelvaneApiException(403, "forbidden", path)),
       QStringLiteral("Cannot delete the beneficiary right now.")},
      {"anything else", std::make_exception_ptr(StateError("offline")),
       QStringLiteral("Cannot delete the beneficiary right now.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.removeFailures = {c.failure};
    const auto closed = rig.openDetail(0);
    rig.deleteAnswering(true);
    rig.scheduler.runUntilIdle();
    EXPECT_EQ(rig.removed.size(), 1u);
    EXPECT_FALSE(*closed);
    EXPECT_NE(rig.detail(), nullptr);
    EXPECT_EQ(rig.messenger.showing(), !c.shown.isEmpty());
    // For the cancelled code dialog the expected text is empty, so this also checks that no
    // message was set behind the hidden bar.
    EXPECT_EQ(rig.messenger.message(), c.shown);
  }
}

// The page closes while the write is asleep, so the failure arrives with no page left to report
// it. Compare the previous test, where the same error with the page still open shows a snack bar.
TEST(BeneficiaryDetail, AFailureAfterThePageWentShowsNothing) {
  Rig rig;
  rig.removeFailures = {std::make_exception_ptr(StateError("offline"))};
  const auto closed = rig.openDetail(0);
  rig.deleteAnswering(true);
  rig.detail()->back();
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(*closed);
  EXPECT_FALSE(rig.messenger.showing());
}

TEST(BeneficiaryDetail, TheListenerGoesWithThePage) {
  Rig rig;
  rig.openDetail(0);
  // One listener belongs to the tab and one to the detail page. At the end a single one has to be
  // left, the tab's.
  EXPECT_EQ(rig.model->listenerCount(), 2u);
  QSignalSpy changed(rig.detail(), &BeneficiaryDetailController::changed);
  rig.model->notifyChanged();
  EXPECT_EQ(changed.count(), 1);
  rig.detail()->back();
  rig.scheduler.settle();
  // The route goes on the event loop, then the controller it owned.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rig.model->listenerCount(), 1u);
}

}  // namespace
}  // namespace zelvane
