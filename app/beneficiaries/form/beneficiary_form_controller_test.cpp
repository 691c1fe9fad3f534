// The form's steps, checks and save on virtual time, with an in-memory view
// model and scripted saves: the required fields, the asset rows, the
// allocation sliders and their limits, the message load and its 2000
// characters, the built beneficiary and the failure texts.
#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/platform/http_client.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/beneficiaries/form/beneficiary_form_rig_fake.h"
#include "app/core/errors.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/readable_messages.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using testing::BeneficiaryFormRig;
using testing::kSavedMessageRef;

// Makes a vault asset for the model's list. Without a kind it counts as a document; pass the
// category where a test reads the row's subtitle, because that text comes from it.
VaultAsset asset(std::string title, std::optional<std::string> ref,
                 VaultAssetCategory kind = VaultAssetCategory::document) {
  VaultAsset made;
  made.title = std::move(title);
  made.assetRef = std::move(ref);
  made.category = kind;
  return made;
}

// Makes a beneficiary with a fixed relationship and email address, so a test only varies the name,
// the shares and the id. Leave the id out for a person the server has not saved yet; those listed
// as other holders are given one.
Beneficiary person(std::string name, std::vector<BeneficiaryAssetAllocation> allocations,
                   std::optional<std::string> id = std::nullopt) {
  Beneficiary made;
  made.name = std::move(name);
  made.relationship = "Sister";
  made.email = "anna@example.org";
  made.allocations = std::move(allocations);
  made.beneficiaryId = std::move(id);
  return made;
}

// Serves both as the asset's reference and as the form's key for it. It is already in lower case,
// so the two still match where keys are lower-cased, as in the live allocation check.
const std::string kBoat = "z1.asset.boat";

// A complete identity with fixed ids at revision 1, for the load answers that also carry a
// reference, a text and a base package.
BeneficiaryMessageIdentity messageIdentity() {
  BeneficiaryMessageIdentity::Fields fields;
  fields.ownerId = "11111111-1111-4111-8111-111111111111";
  fields.beneficiaryId = "22222222-2222-4222-8222-222222222222";
  fields.messageId = "33333333-3333-4333-8333-333333333333";
  fields.revision = 1;
  return BeneficiaryMessageIdentity(fields);
}
const std::string kHouse = "z1.asset.house";

// Owns one form with everything its callbacks reach. Set up the rig first, then call open(), then
// drive the form through the helpers. The callbacks capture the fixture's address, so it must stay
// where it was built while the form lives.
struct FormFixture {
  explicit FormFixture(std::optional<Beneficiary> initial = std::nullopt, std::string language = "en") {
    rig.model->assets = {asset("Sailing boat", kBoat, VaultAssetCategory::crypto),
                         asset("House deeds", kHouse, VaultAssetCategory::document)};
    initialBeneficiary = std::move(initial);
    // The parameter hides the member of the same name, so this-> is needed to reach the member.
    this->language = std::move(language);
  }
  // Builds the form from the rig as it stands now. Rows, assets, load delays and load answers that
  // the form must meet at its start have to be set before this call, since an edit starts loading
  // in the constructor. A second call would destroy the first form and leave references to it
  // dangling.
  BeneficiaryFormController& open() {
    BeneficiaryFormInputs inputs;
    inputs.locale = ZelvaneLocale(QString::fromStdString(language));
    inputs.model = rig.model;
    inputs.isCurrent = rig.isCurrent();
    const BeneficiaryMessageActions actions = rig.actions();
    // The actions are captured by copy because the local ends with open(), while the form may save
    // much later. The count goes up before the rig's save runs, so a save that fails is counted
    // too, and 0 proves the form refused on its own.
    inputs.save = [this, actions](Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded) {
      ++saveCalls;
      return actions.save(std::move(beneficiary), std::move(text), std::move(loaded));
    };
    inputs.loadMessage = actions.load;
    inputs.initialBeneficiary = initialBeneficiary;
    inputs.messenger = &messenger;
    // Collects what the form hands over when it completes: one entry after a successful save, none
    // after a refusal or a failure.
    inputs.complete = [this](Beneficiary saved) { completed.push_back(std::move(saved)); };
    inputs.dismiss = [this] { ++dismissals; };
    form = std::make_unique<BeneficiaryFormController>(std::move(inputs));
    return *form;
  }
  // Fills the identity step and moves to the assets step.
  void passIdentity() {
    // Each value is padded with spaces, so the tests that read the built beneficiary also prove
    // the trimming. When editing, this replaces the name, relationship and email that the form was
    // filled with, but leaves the phone alone.
    form->setFirstName(QStringLiteral(" Anna "));
    form->setSurname(QStringLiteral(" Rossi "));
    form->setRelationship(QStringLiteral(" Sister "));
    form->setEmail(QStringLiteral(" anna@example.org "));
    form->next();
    // A fatal assertion in a helper only returns from the helper. The test itself goes on, so a
    // failure here may be followed by others that merely result from it.
    ASSERT_EQ(form->step(), BeneficiaryFormStep::assets);
  }
  // Takes the form from identity to the message step with the given keys and shares. At least one
  // share must still be above 0 after lowering to what is available, or the form stays on the
  // allocations step and the last assertion fails.
  void toMessage(const std::vector<std::pair<std::string, double>>& shares) {
    passIdentity();
    // Selecting gives a new key a share of 0, so the real shares are set in a second pass.
    for (const auto& [key, share] : shares) form->setAssetSelected(QString::fromStdString(key), true);
    form->next();
    ASSERT_EQ(form->step(), BeneficiaryFormStep::allocations);
    for (const auto& [key, share] : shares) form->setShare(QString::fromStdString(key), share);
    form->next();
    ASSERT_EQ(form->step(), BeneficiaryFormStep::message);
  }
  // Runs the save to its end on the rig's virtual clock, so delays cost no real time and the
  // results can be checked right after.
  void submit() { rig.scheduler.runTaskUntilIdle(form->submitNow()); }
  // Gives the text on the bar, or else the first one waiting in the messenger's queue, so a check
  // does not depend on whether the bar has appeared yet. With no queue, or an empty one, it gives
  // an empty string, which the tests read as nothing shown.
  QString shownText() const {
    const ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger);
    return messenger.showing() ? messenger.message() : (queue ? queue->waitingTexts().value(0) : QString());
  }
  QVariantMap allocationRow(const std::string& key) const {
    for (const QVariant& row : form->allocationRows()) {
      if (row.toMap().value("key").toString() == QString::fromStdString(key)) return row.toMap();
    }
    return {};
  }

  // Declared before the form, as is the messenger, so both are destroyed after it: members go in
  // reverse order, and the form uses them for as long as it lives.
  BeneficiaryFormRig rig;
  std::optional<Beneficiary> initialBeneficiary;
  std::string language;
  ZdsSnackBarMessenger messenger;
  std::unique_ptr<BeneficiaryFormController> form;
  std::vector<Beneficiary> completed;
  int dismissals = 0;
  int saveCalls = 0;
};

TEST(BeneficiaryFormController, TheStepLabelAndProgressFollowTheSteps) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  EXPECT_EQ(form.title(), "Guided beneficiary");
  EXPECT_EQ(form.stepLabel(), "1/4 Identity");
  // Progress is (stepIndex + 1) / 4, so the first step gives 1 / 4 = 0.25 and the last 4 / 4 = 1.
  EXPECT_DOUBLE_EQ(form.progress(), 0.25);
  f.passIdentity();
  EXPECT_EQ(form.stepLabel(), "2/4 Assets");
  EXPECT_FALSE(form.canAdvanceFromAssets());
  form.next();  // nothing selected: stays
  EXPECT_EQ(form.step(), BeneficiaryFormStep::assets);
  form.setAssetSelected(QString::fromStdString(kBoat), true);
  form.next();
  EXPECT_EQ(form.stepLabel(), "3/4 Allocations");
  EXPECT_FALSE(form.canAdvanceFromAllocations());  // the share is still 0
  form.next();
  EXPECT_EQ(form.step(), BeneficiaryFormStep::allocations);
  form.setShare(QString::fromStdString(kBoat), 50);
  form.next();
  EXPECT_EQ(form.stepLabel(), "4/4 Message");
  EXPECT_DOUBLE_EQ(form.progress(), 1.0);
  form.back();
  EXPECT_EQ(form.step(), BeneficiaryFormStep::allocations);
  form.back();
  form.back();
  EXPECT_EQ(form.step(), BeneficiaryFormStep::identity);
  // On the first step there is nothing to go back to, so the call leaves the step as it is.
  form.back();
  EXPECT_EQ(form.step(), BeneficiaryFormStep::identity);
}

// A failed next() keeps the step and sets the error of every field that is wrong, not just the
// first; a field in order has an empty error. Spaces alone count as nothing entered, and an
// address needs a dotted domain, so marco@example is refused.
TEST(BeneficiaryFormController, IdentityNeedsNameRelationshipAndAnEmailAddress) {
  struct Case {
    const char* name;
    const char* relationship;
    const char* email;
    const char* nameError;
    const char* relationshipError;
    const char* emailError;
  };
  const Case cases[] = {
      {"", "", "", "Enter a name.", "Enter a relationship.", "Enter the beneficiary’s email address."},
      {"  ", "Sister", "anna@example.org", "Enter a name.", "", ""},
      {"Anna", " ", "anna@example.org", "", "Enter a relationship.", ""},
      {"Anna", "Sister", "  ", "", "", "Enter the beneficiary’s email address."},
      {"Anna", "Sister", "marco@", "", "", "Enter the beneficiary’s email address."},
      {"Anna", "Sister", "marco@example", "", "", "Enter the beneficiary’s email address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.relationship + "|" + c.email);
    // A new form for each case, so no error text carries over from the one before.
    FormFixture f;
    BeneficiaryFormController& form = f.open();
    form.setFirstName(QString::fromUtf8(c.name));
    form.setRelationship(QString::fromUtf8(c.relationship));
    form.setEmail(QString::fromUtf8(c.email));
    form.next();
    EXPECT_EQ(form.step(), BeneficiaryFormStep::identity);
    EXPECT_EQ(form.nameError(), QString::fromUtf8(c.nameError));
    EXPECT_EQ(form.relationshipError(), QString::fromUtf8(c.relationshipError));
    EXPECT_EQ(form.emailError(), QString::fromUtf8(c.emailError));
  }
  // Surname and phone are optional.
  FormFixture f;
  f.open();
  f.form->setFirstName(QStringLiteral("Anna"));
  f.form->setRelationship(QStringLiteral("Sister"));
  f.form->setEmail(QStringLiteral("anna@example.org"));
  f.form->next();
  EXPECT_EQ(f.form->step(), BeneficiaryFormStep::assets);
  EXPECT_EQ(f.form->nameError(), "");
}

// Rows follow the model's order. A share has three states to keep apart: none while the asset is
// not selected, 0 once it is selected, and the value set later. Clearing the selection drops the
// share as well, so 40 is gone afterwards.
TEST(BeneficiaryFormController, AssetRowsShowTheCatalogLabelAndSelectionSetsAShareOfZero) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  const QVariantList rows = form.assetRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value("title"), "Sailing boat");
  EXPECT_EQ(rows[0].toMap().value("subtitle"), "Digital wallets");
  EXPECT_EQ(rows[1].toMap().value("subtitle"), "Documents");
  EXPECT_EQ(rows[0].toMap().value("checked"), false);
  form.setAssetSelected(QString::fromStdString(kHouse), true);
  EXPECT_EQ(form.share(kHouse), 0.0);
  form.setShare(QString::fromStdString(kHouse), 40);
  form.setAssetSelected(QString::fromStdString(kHouse), true);  // already selected: keeps its share
  EXPECT_EQ(form.share(kHouse), 40.0);
  EXPECT_EQ(form.assetRows()[1].toMap().value("checked"), true);
  form.setAssetSelected(QString::fromStdString(kHouse), false);
  EXPECT_EQ(form.share(kHouse), std::nullopt);
  EXPECT_TRUE(form.selectedKeys().empty());
}

TEST(BeneficiaryFormController, WithoutVaultAssetsTheStepSaysSo) {
  FormFixture f;
  f.rig.model->assets.clear();
  BeneficiaryFormController& form = f.open();
  EXPECT_TRUE(form.assetRows().isEmpty());
  EXPECT_EQ(form.noAssetsText(), "No assets available. Add an asset in vault first.");
}

// Luca holds 100%, which leaves 0%, so asking for 60 stores 0. The asset stays selected with its
// slider disabled, but a 0% share is left out of the draft, which is then empty and blocks the
// step.
TEST(BeneficiaryFormController, OthersHoldingTheWholeAssetDisableItsSlider) {
  FormFixture f;
  f.rig.model->rows = {person("Luca", {{"Sailing boat", 100, kBoat}}, std::string("b-2"))};
  BeneficiaryFormController& form = f.open();
  f.passIdentity();
  form.setAssetSelected(QString::fromStdString(kBoat), true);
  form.next();
  form.setShare(QString::fromStdString(kBoat), 60);
  const QVariantMap row = f.allocationRow(kBoat);
  EXPECT_EQ(row.value("usage"), "Used by others: 100% · Available: 0%");
  EXPECT_EQ(row.value("enabled"), false);
  EXPECT_EQ(row.value("value").toDouble(), 0.0);
  EXPECT_EQ(row.value("valueLabel"), "0%");
  EXPECT_EQ(form.share(kBoat), 0.0);
  EXPECT_TRUE(form.draftAllocations().empty());
  EXPECT_FALSE(form.canAdvanceFromAllocations());
}

// The others hold 70%, so 100 - 70 = 30 is available and 55 is stored as 30. The lowered value is
// what the label, the sum and the step check then use.
TEST(BeneficiaryFormController, MovingASliderIsLoweredToWhatIsAvailable) {
  FormFixture f;
  f.rig.model->rows = {person("Luca", {{"Sailing boat", 70, kBoat}}, std::string("b-2"))};
  BeneficiaryFormController& form = f.open();
  f.passIdentity();
  form.setAssetSelected(QString::fromStdString(kBoat), true);
  form.next();
  form.setShare(QString::fromStdString(kBoat), 55);
  EXPECT_EQ(form.share(kBoat), 30.0);
  EXPECT_EQ(f.allocationRow(kBoat).value("usage"), "Used by others: 70% · Available: 30%");
  EXPECT_EQ(f.allocationRow(kBoat).value("valueLabel"), "30%");
  EXPECT_EQ(form.configuredSumText(), "Configured sum: 30%");
  EXPECT_TRUE(form.canAdvanceFromAllocations());
}

// The list already contains this person's own 100%. If that counted as used by others, nothing
// would be available and the slider would drop to 0; the form leaves out the entry being edited,
// so others use 0% and 100% stays valid.
TEST(BeneficiaryFormController, EditingABeneficiaryAtTheWholeAssetNeedsNoLowering) {
  const Beneficiary anna = person("Anna Rossi", {{"Sailing boat", 100, kBoat}}, std::string("b-1"));
  FormFixture f(anna);
  f.rig.model->rows = {anna};
  BeneficiaryFormController& form = f.open();
  EXPECT_EQ(form.selectedKeys(), std::vector<std::string>{kBoat});
  EXPECT_EQ(form.share(kBoat), 100.0);
  // This enters the same name again, Anna Rossi, so the entry in the list is still recognised as
  // the one being edited.
  f.passIdentity();
  form.next();
  const QVariantMap row = f.allocationRow(kBoat);
  EXPECT_EQ(row.value("usage"), "Used by others: 0% · Available: 100%");
  EXPECT_EQ(row.value("enabled"), true);
  EXPECT_EQ(row.value("value").toDouble(), 100.0);
  EXPECT_EQ(form.allocationValidationText(), "");
  EXPECT_TRUE(form.canAdvanceFromAllocations());
  ASSERT_EQ(form.draftAllocations().size(), 1u);
  EXPECT_EQ(form.draftAllocations()[0].percent, 100);
}

// Two orders exist side by side: the rows are sorted by title for display, while the draft keeps
// the order of selection. Code must therefore not match a row to a draft entry by position.
TEST(BeneficiaryFormController, AllocationRowsAreOrderedByTitle) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.passIdentity();
  form.setAssetSelected(QString::fromStdString(kBoat), true);   // "Sailing boat"
  form.setAssetSelected(QString::fromStdString(kHouse), true);  // "House deeds"
  const QVariantList rows = form.allocationRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value("title"), "House deeds");
  EXPECT_EQ(rows[1].toMap().value("title"), "Sailing boat");
  // Drafts keep the order chosen.
  form.setShare(QString::fromStdString(kBoat), 10);
  form.setShare(QString::fromStdString(kHouse), 20);
  ASSERT_EQ(form.draftAllocations().size(), 2u);
  EXPECT_EQ(form.draftAllocations()[0].assetName, "Sailing boat");
  EXPECT_EQ(form.draftAllocations()[0].assetRef, kBoat);
}

// Yacht adds up to 70 + 50 = 120% and Art to 60 + 80 = 140%. Only Art is reported, although Yacht
// comes first in both lists. The check covers the whole list, so the form is held back even though
// neither asset is selected and its own 20% fits.
TEST(BeneficiaryFormController, TheLiveCheckNamesTheFirstOverAllocatedKeyLowerCased) {
  FormFixture f;
  // The list itself already gives out more than the whole of two assets.
  f.rig.model->rows = {
      person("Luca", {{"Yacht", 70, std::string("z1.asset.Yacht")}, {"Art", 60, std::string("z1.asset.Art")}},
             std::string("b-2")),
      person("Marta", {{"Yacht", 50, std::string("z1.asset.Yacht")}, {"Art", 80, std::string("z1.asset.Art")}},
             std::string("b-3")),
  };
  BeneficiaryFormController& form = f.open();
  f.passIdentity();
  form.setAssetSelected(QString::fromStdString(kHouse), true);
  form.next();
  form.setShare(QString::fromStdString(kHouse), 20);
  EXPECT_EQ(form.allocationValidationText(), "Allocation limit exceeded on z1.asset.art: total 140%.");
  EXPECT_FALSE(form.canAdvanceFromAllocations());
  form.next();
  EXPECT_EQ(form.step(), BeneficiaryFormStep::allocations);
}

// Follows each field from the form to the save. The first name and surname are joined with one
// space, a phone of spaces becomes no phone, and the message is trimmed with its line ends turned
// into a single newline.
TEST(BeneficiaryFormController, TheSavedBeneficiaryIsBuiltFromTheTrimmedFields) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.toMessage({{kBoat, 30}, {kHouse, 45}});
  form.setPhone(QStringLiteral("   "));
  form.editMessage(QStringLiteral("  Dear Anna,\r\nthe boat is yours.  "));
  f.submit();
  ASSERT_EQ(f.rig.messageSaves.size(), 1u);
  const Beneficiary& sent = f.rig.messageSaves[0];
  EXPECT_EQ(sent.name, "Anna Rossi");
  EXPECT_EQ(sent.relationship, "Sister");
  EXPECT_EQ(sent.email, "anna@example.org");
  EXPECT_EQ(sent.phone, std::nullopt);
  // A new person goes out without an id and with an empty message reference. The reference appears
  // only in the completed beneficiary, which shows that the form hands on the save's answer and
  // not its own draft.
  EXPECT_EQ(sent.beneficiaryId, std::nullopt);
  EXPECT_EQ(sent.allocationPercent, 37);  // (30 + 45) / 2 toward zero
  ASSERT_EQ(sent.allocations.size(), 2u);
  EXPECT_EQ(sent.allocations[0], (BeneficiaryAssetAllocation{"Sailing boat", 30, kBoat}));
  EXPECT_EQ(sent.allocations[1], (BeneficiaryAssetAllocation{"House deeds", 45, kHouse}));
  EXPECT_EQ(sent.personalMessageEncrypted, "");
  EXPECT_EQ(f.rig.messageTexts[0], "Dear Anna,\nthe boat is yours.");
  ASSERT_EQ(f.completed.size(), 1u);
  EXPECT_EQ(f.completed[0].personalMessageEncrypted, kSavedMessageRef);
  EXPECT_FALSE(form.busy());
}

// The limit applies to the normalised text. The first message is 2003 characters as typed (2
// spaces, 2000 letters, 1 newline) and passes because trimming leaves 2000. In the second nothing
// can be trimmed, so 2001 is refused before the save callback is called.
TEST(BeneficiaryFormController, AMessageOf2000CharactersIsSentAnd2001IsRefusedBeforeSending) {
  {
    FormFixture f;
    BeneficiaryFormController& form = f.open();
    f.toMessage({{kBoat, 50}});
    form.editMessage(QStringLiteral("  ") + QString(2000, QLatin1Char('m')) + QStringLiteral("\n"));
    f.submit();
    ASSERT_EQ(f.rig.messageTexts.size(), 1u);
    // size() counts bytes, which equals the number of characters here only because the text is
    // plain ASCII.
    EXPECT_EQ(f.rig.messageTexts[0].size(), 2000u);
    EXPECT_EQ(f.completed.size(), 1u);
  }
  {
    FormFixture f;
    BeneficiaryFormController& form = f.open();
    f.toMessage({{kBoat, 50}});
    form.editMessage(QString(2001, QLatin1Char('m')));
    f.submit();
    EXPECT_EQ(f.saveCalls, 0);
    EXPECT_EQ(f.shownText(), "Personal message is too long. Keep it within 2000 characters.");
    EXPECT_TRUE(f.completed.empty());
    EXPECT_FALSE(form.busy());
  }
}

// The save checks the draft against the list as it is now, not as it was when the allocations step
// was passed. The 50% was valid then; with Luca at 100% nothing is available, so the draft is
// empty and the save is refused.
TEST(BeneficiaryFormController, WithoutAShareAboveZeroNothingIsSent) {
  FormFixture f;
  f.open();
  f.toMessage({{kBoat, 50}});
  // The share drops to 0 behind the step (another beneficiary took the whole asset).
  f.rig.model->rows = {person("Luca", {{"Sailing boat", 100, kBoat}}, std::string("b-2"))};
  f.submit();
  EXPECT_EQ(f.saveCalls, 0);
  EXPECT_EQ(f.shownText(), "Assign at least one asset with share > 0%.");
}

// Art stands at 70 + 70 = 140% through other people alone, while the form's 50% of the boat is
// fine. The save is still refused, with a general text that does not name the asset as the live
// check does, and the owner stays on the message step.
TEST(BeneficiaryFormController, AListThatExceedsAnAssetRefusesTheSave) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.toMessage({{kBoat, 50}});
  f.rig.model->rows = {person("Luca", {{"Art", 70, std::string("z1.asset.art")}}, std::string("b-2")),
                       person("Marta", {{"Art", 70, std::string("z1.asset.art")}}, std::string("b-3"))};
  f.submit();
  EXPECT_EQ(f.saveCalls, 0);
  EXPECT_EQ(f.shownText(), "For at least one asset, allocated shares exceed 100%.");
  EXPECT_EQ(form.step(), BeneficiaryFormStep::message);
}

// Each failure is thrown by the rig's save, so the form has already passed its own checks.
// Whatever the failure, it must end the busy state, stay on the message step and not complete, so
// that the owner can try again.
TEST(BeneficiaryFormController, EachFailureOfTheSaveHasItsText) {
  // The locked text shows a local clock time, so the zone is fixed to keep the expected hour the
  // same on every machine.
  const ScopedTimeZone utc("UTC");
  struct Case {
    const char* label;
    std::exception_ptr failure;
    const char* shown;  // empty: nothing shown
  };
  const ZelvaneApiException retained(409, "beneficiary_retained_for_release", "/v1/users/u/beneficiaries/b-1",
                                     std::string("beneficiary_retained_for_release"));
  // The two plain 403 answers differ only in their message: the one about kyc gets its own text,
  // the other the general one. The locked code is free at 10:15:30 but shown as 10:16, since 10:15
  // would be too early. A refused connection and a timeout share one text.
  const Case cases[] = {
      {"cancelled", std::make_exception_ptr(ZelvaneOwnerChangeCancelledException()), ""},
      {"locked",
       std::make_exception_ptr(ZelvaneOwnerChangeCodeLockedException(
           429, "owner_change_code_locked;available_at=2026-12-28T10:15:30Z", "/v1/users/u/owner-change-codes",
           std::nullopt, UtcInstant::fromSeconds(1798452930))),
       "Too many wrong codes. You can ask for a new code at 10:16."},
      {"retained", std::make_exception_ptr(BeneficiaryDeliveryEmailRetainedForReleaseException(retained)),
       "This person is part of a release that has started: their delivery address can no longer be changed."},
      {"kyc", std::make_exception_ptr(ZelvaneApiException(403, "kyc approval required", "/v1/users/u/beneficiaries")),
       "Complete identity verification first, then try again."},
      {"other 403", std::make_exception_ptr(ZelvaneApiException(403, "forbidden", "/v1/users/u/beneficiaries")),
       "Unable to save the beneficiary. Try again shortly."},
      {"state", std::make_exception_ptr(StateError("offline")), "Unable to save the beneficiary. Try again shortly."},
      {"connection refused",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused")),
       "The Zelvane server cannot be reached. Try again when you are online."},
      {"no answer in time", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "t")),
       "The Zelvane server cannot be reached. Try again when you are online."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FormFixture f;
    BeneficiaryFormController& form = f.open();
    f.toMessage({{kBoat, 50}});
    f.rig.saveFailures.push_back(c.failure);
    f.submit();
    EXPECT_EQ(f.saveCalls, 1);
    EXPECT_EQ(f.shownText(), QString::fromUtf8(c.shown));
    EXPECT_TRUE(f.completed.empty());
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(form.step(), BeneficiaryFormStep::message);
  }
}

// The same failure does show a text while the authentication is current, as the state case above
// proves, so the empty result here comes from the change alone.
TEST(BeneficiaryFormController, AFailureIsNotShownOnceTheAuthenticationChanged) {
  FormFixture f;
  f.open();
  f.toMessage({{kBoat, 50}});
  f.rig.saveDelay = std::chrono::seconds(2);
  f.rig.saveFailures.push_back(std::make_exception_ptr(StateError("offline")));
  // The save starts at once and then waits out the 2 second delay. The authentication has to
  // change before the scheduler runs, or the failure would arrive while it is still current.
  auto task = f.form->submitNow();
  f.rig.current = false;
  f.rig.scheduler.runTaskUntilIdle(std::move(task));
  EXPECT_EQ(f.shownText(), "");
}

// The delay keeps the first save pending while a step move and a second save are tried. Both must
// find the form busy and do nothing.
TEST(BeneficiaryFormController, ASaveRunsOnceAtATime) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.toMessage({{kBoat, 50}});
  f.rig.saveDelay = std::chrono::seconds(2);
  auto first = form.submitNow();
  EXPECT_TRUE(form.busy());
  form.back();  // no step moves while saving
  EXPECT_EQ(form.step(), BeneficiaryFormStep::message);
  // The argument is evaluated before the clock moves, so this second call meets the first save
  // still waiting and returns without calling the save callback.
  f.rig.scheduler.runTaskUntilIdle(form.submitNow());
  f.rig.scheduler.runTaskUntilIdle(std::move(first));
  EXPECT_EQ(f.saveCalls, 1);
  EXPECT_EQ(f.completed.size(), 1u);
}

// The stored name is split at its first word and the spaces in the rest are collapsed: "  Anna
// Maria   Rossi " gives Anna and Maria Rossi.
TEST(BeneficiaryFormController, EditingFillsTheFieldsAndLoadsTheMessageOnce) {
  Beneficiary anna = person("  Anna Maria   Rossi ", {{"Sailing boat", 40, kBoat}}, std::string("b-1"));
  anna.phone = "+39 333";
  anna.personalMessageEncrypted = kSavedMessageRef;
  FormFixture f(anna);
  f.rig.model->rows = {anna};
  f.rig.loadDelay = std::chrono::seconds(1);
  f.rig.loadAnswer.messageRef = kSavedMessageRef;
  f.rig.loadAnswer.text = "Dear Anna";
  f.rig.loadAnswer.identity = messageIdentity();
  f.rig.loadAnswer.basePackageId = "pkg-1";
  BeneficiaryFormController& form = f.open();
  EXPECT_EQ(form.firstName(), "Anna");
  EXPECT_EQ(form.surname(), "Maria Rossi");
  EXPECT_EQ(form.relationship(), "Sister");
  EXPECT_EQ(form.email(), "anna@example.org");
  EXPECT_EQ(form.phone(), "+39 333");
  EXPECT_TRUE(form.messageLoading());
  // The reference is known from the beneficiary before the load ends, so the form knows there is a
  // stored message even while its text is still on the way.
  EXPECT_EQ(form.loadedMessage().messageRef, kSavedMessageRef);
  f.rig.scheduler.runUntilIdle();
  EXPECT_FALSE(form.messageLoading());
  EXPECT_EQ(form.messageText(), "Dear Anna");
  EXPECT_FALSE(form.messageUnavailable());
  ASSERT_EQ(f.rig.loads.size(), 1u);
  EXPECT_EQ(f.rig.loads[0].beneficiaryId, "b-1");
  // The save keeps the server id and hands back what was loaded.
  f.passIdentity();
  // The boat is already selected with its 40%, so two moves lead from assets through allocations
  // to the message step.
  form.next();
  form.next();
  f.submit();
  ASSERT_EQ(f.rig.messageSaves.size(), 1u);
  EXPECT_EQ(f.rig.messageSaves[0].beneficiaryId, "b-1");
  EXPECT_EQ(f.rig.messageSaves[0].phone, "+39 333");
  EXPECT_EQ(f.rig.messageSaves[0].personalMessageEncrypted, kSavedMessageRef);
  // The base package came only from the load, so finding it here proves that the save receives the
  // loaded message itself and not just its reference.
  EXPECT_EQ(f.rig.messageLoadedGiven[0].basePackageId, "pkg-1");
  EXPECT_EQ(f.rig.messageTexts[0], "Dear Anna");
}

// The owner types while the load is still waiting. When the answer comes, its text is dropped but
// the rest is kept, because the save needs the message it started from, base package included, to
// replace it.
TEST(BeneficiaryFormController, ALateLoadDoesNotOverwriteWhatTheOwnerTyped) {
  Beneficiary anna = person("Anna", {{"Sailing boat", 40, kBoat}}, std::string("b-1"));
  anna.personalMessageEncrypted = kSavedMessageRef;
  FormFixture f(anna);
  f.rig.loadDelay = std::chrono::seconds(1);
  f.rig.loadAnswer.messageRef = kSavedMessageRef;
  f.rig.loadAnswer.text = "Old text";
  f.rig.loadAnswer.identity = messageIdentity();
  f.rig.loadAnswer.basePackageId = "pkg-1";
  BeneficiaryFormController& form = f.open();
  form.editMessage(QStringLiteral("New text"));
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(form.messageText(), "New text");
  EXPECT_EQ(form.loadedMessage().basePackageId, "pkg-1");
}

// A failed load ends quietly: the loading state is cleared, the field stays empty and the form
// reports the old content as unavailable. The reference taken from the beneficiary survives, so
// the stored message is not mistaken for a missing one.
TEST(BeneficiaryFormController, AFailedLoadLeavesTheMessageUnavailable) {
  Beneficiary anna = person("Anna", {{"Sailing boat", 40, kBoat}}, std::string("b-1"));
  anna.personalMessageEncrypted = kSavedMessageRef;
  FormFixture f(anna);
  f.rig.loadFailure = std::make_exception_ptr(StateError("no key"));
  BeneficiaryFormController& form = f.open();
  f.rig.scheduler.runUntilIdle();
  EXPECT_FALSE(form.messageLoading());
  EXPECT_EQ(form.messageText(), "");
  EXPECT_TRUE(form.messageUnavailable());
  EXPECT_EQ(form.messageUnavailableText(), "The previous message content is unavailable. Re-enter text to replace it.");
  EXPECT_EQ(form.loadedMessage().messageRef, kSavedMessageRef);
}

// An empty field alone does not mean an unavailable message. Without a beneficiary to edit there
// is no reference, so no load starts and no notice appears.
TEST(BeneficiaryFormController, AddingLoadsNothing) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.rig.scheduler.runUntilIdle();
  EXPECT_TRUE(f.rig.loads.empty());
  EXPECT_FALSE(form.messageLoading());
  EXPECT_FALSE(form.messageUnavailable());
}

// The form is closed on the message step with a draft that would otherwise save, so only the
// closed state can stop the submit. A dismiss after closing is ignored too, which keeps the route
// from being closed twice.
TEST(BeneficiaryFormController, ClosingClearsTheMessageAndStopsTheForm) {
  FormFixture f;
  BeneficiaryFormController& form = f.open();
  f.toMessage({{kBoat, 50}});
  form.editMessage(QStringLiteral("A secret letter"));
  form.close();
  EXPECT_EQ(form.messageText(), "");
  EXPECT_FALSE(form.isOpen());
  form.dismiss();
  EXPECT_EQ(f.dismissals, 0);
  f.submit();
  EXPECT_EQ(f.saveCalls, 0);
}

// The form asks for its close through the dismiss callback it was given, once per call here, and
// does not complete with a beneficiary.
TEST(BeneficiaryFormController, TheViewsCloseDismissesTheForm) {
  FormFixture f;
  f.open().dismiss();
  EXPECT_EQ(f.dismissals, 1);
}

// The other tests run in English by default, so this one checks that the texts come from the
// locale passed in and that Arabic turns the layout right to left.
TEST(BeneficiaryFormController, TextsFollowTheLanguage) {
  FormFixture f(std::nullopt, "it");
  BeneficiaryFormController& form = f.open();
  EXPECT_EQ(form.title(), "Beneficiario guidato");
  EXPECT_EQ(form.stepLabel(), "1/4 Identità");
  EXPECT_FALSE(form.rightToLeft());
  FormFixture arabic(std::nullopt, "ar");
  EXPECT_TRUE(arabic.open().rightToLeft());
}

}  // namespace
}  // namespace zelvane
