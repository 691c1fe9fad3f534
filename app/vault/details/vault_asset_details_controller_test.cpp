/*
 * Drives the details step's controller through scripted picks and submissions that run on a
 * virtual scheduler, and checks the texts, flags and payloads it yields. Each test builds a rig
 * that wires the controller to the fakes, queues the answers or failures a fake will give, starts
 * an action and runs the scheduler until idle. Where a test needs the state in the middle of a
 * pick or a submission, it calls the controller directly and looks before the scheduler runs.
 * Whether a document was wiped is read from its shared bytes, which the test keeps after the
 * controller has let go.
 */
#include "app/vault/details/vault_asset_details_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/details/vault_asset_details_rig_fake.h"
#include "app/vault/vault_document_attachment_error.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::documentOf;
using testing::heldText;
using testing::PickAnswer;

// Both texts are the English wordings, so they are compared only in rigs made with the default
// language "en".
constexpr const char* kTooLarge = "File too large: Zelvane accepts up to 25 MB per asset.";
constexpr const char* kUploadFailed = "File upload error: select the document again and try again.";

// Searches every category's subtypes in English, whatever language the rig uses, and returns a
// copy. An id that no category has gives a value-initialised subtype and no error, so a mistyped
// id shows up only in later expectations.
VaultAssetSubtype subtypeWithId(const char* id) {
  for (const VaultCatalogCategory category : kVaultCatalogCategories) {
    for (const VaultAssetSubtype& subtype : vaultSubtypesForCategory(category, "en")) {
      if (subtype.id == id) return subtype;
    }
  }
  return {};
}

// The callbacks capture this and the fakes hold the scheduler's address, so a rig must stay where
// it was built. Members are destroyed in reverse order: the controller goes first and the
// scheduler last, so the controller's destructor still finds everything it was wired to.
struct DetailsRig {
  explicit DetailsRig(const char* subtypeId = kVaultDocumentFileSubtypeId, const char* language = "en") {
    picks->scheduler = &scheduler;
    submits->scheduler = &scheduler;
    // With "Unassigned" put first, the option indexes are 1 for Anna, 2 for Pending Person and 3
    // for Luca. The padded " ben-1 " checks that ids are trimmed, and the blank id checks that
    // such a person is listed but cannot be chosen.
    model->people = {testing::beneficiaryNamed("Anna Rossi", std::string(" ben-1 ")),
                     testing::beneficiaryNamed("Pending Person", std::string("  ")),
                     testing::beneficiaryNamed("Luca Bianchi", std::string("ben-2"))};
    VaultAssetDetailsInputs inputs;
    inputs.model = model;
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language)));
    inputs.subtype = subtypeWithId(subtypeId);
    inputs.submit = testing::scriptedSubmit(submits);
    inputs.pickDocument = testing::scriptedPicker(picks);
    inputs.messages = messages;
    inputs.onBack = [this] { ++backs; };
    inputs.onSubmittingChanged = [this](bool submitting) { submittingCalls.push_back(submitting); };
    controller = std::make_unique<VaultAssetDetailsController>(std::move(inputs));
  }

  // Queues the answer before the pick starts, so the scripted picker has it when asked, then runs
  // the pick to its end. Tests that look at the preparing state queue and start the pick
  // themselves.
  void pick(PickAnswer answer) {
    picks->answers.push_back(std::move(answer));
    controller->pickDocument();
    scheduler.runUntilIdle();
  }
  // Saves and runs to the end, so on return the submission has finished or been refused. The
  // default secret keeps the field filled for tests that are about something else.
  void submit(const char* title, const char* value = "", const char* secret = "s3cret", const char* notes = "") {
    controller->submit(QString::fromUtf8(title), QString::fromUtf8(value), QString::fromUtf8(secret),
                       QString::fromUtf8(notes));
    scheduler.runUntilIdle();
  }

  VirtualScheduler scheduler;
  std::shared_ptr<testing::FixedVaultWriteModel> model = std::make_shared<testing::FixedVaultWriteModel>();
  std::shared_ptr<testing::RecordingMessages> messages = std::make_shared<testing::RecordingMessages>();
  std::shared_ptr<testing::ScriptedPicks> picks = std::make_shared<testing::ScriptedPicks>();
  std::shared_ptr<testing::ScriptedSubmits> submits = std::make_shared<testing::ScriptedSubmits>();
  int backs = 0;
  std::vector<bool> submittingCalls;
  std::unique_ptr<VaultAssetDetailsController> controller;
};

TEST(VaultAssetDetailsController, RefusesABlankTitleAndAnUnreadableValueWithoutSubmitting) {
  struct Case {
    const char* title;
    const char* value;
    const char* titleError;
    const char* valueError;
  };
  // Both fields are checked in the same save: the last row expects two errors at once, not just
  // the first one found. "12,50" is refused like "many", so a decimal comma does not count as a
  // readable value, while an empty value is accepted.
  const Case cases[] = {
      {"   ", "", "Enter a title.", ""},
      {"House", "many", "", "Enter a numeric value."},
      {"House", "12,50", "", "Enter a numeric value."},
      {"", "12,50", "Enter a title.", "Enter a numeric value."},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the errors and recorded calls of one row out of the next.
    DetailsRig rig;
    rig.submit(c.title, c.value);
    EXPECT_EQ(rig.controller->titleError().toStdString(), c.titleError) << c.title << "|" << c.value;
    EXPECT_EQ(rig.controller->estimatedValueError().toStdString(), c.valueError) << c.title << "|" << c.value;
    EXPECT_TRUE(rig.submits->received.empty());
    // A refused save must stop before the submitting state is announced, otherwise the form would
    // see a true for a submission that never ran.
    EXPECT_TRUE(rig.submittingCalls.empty());
  }
}

TEST(VaultAssetDetailsController, SubmitsTheTrimmedTitleTheValueAndTheSecretsAsTyped) {
  DetailsRig rig;
  rig.controller->chooseBeneficiary(1);
  // Called on the controller and not through the rig's helper, because the next checks need the
  // submission still running. The title is trimmed and "10 000 €" is read as 10000, but the secret
  // and the notes must keep their spaces and line break, which may be part of what the owner wants
  // stored.
  rig.controller->submit(QStringLiteral("  Villa  "), QStringLiteral("10 000 €"), QStringLiteral(" key phrase "),
                         QStringLiteral("in the drawer\n"));
  EXPECT_TRUE(rig.controller->submitting());
  EXPECT_EQ(rig.submittingCalls, (std::vector<bool>{true}));
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(rig.submits->received.size(), 1u);
  VaultAssetDraftPayload& payload = rig.submits->received[0];
  EXPECT_EQ(payload.title, "Villa");
  EXPECT_EQ(payload.estimatedValue, 10000);
  EXPECT_EQ(payload.beneficiaryValue, "ben-1");
  EXPECT_EQ(heldText(*payload.secretValue), " key phrase ");
  EXPECT_EQ(heldText(*payload.notesValue), "in the drawer\n");
  // The rig's default subtype is the document one, so this also shows that a document is optional:
  // with no pick made, the save goes through without one.
  EXPECT_FALSE(payload.attachment.has_value());
  EXPECT_FALSE(rig.controller->submitting());
  EXPECT_EQ(rig.submittingCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.controller->titleError(), QString());
}

TEST(VaultAssetDetailsController, ASecondSaveWhileOneRunsIsIgnoredAndAFailedSubmitEndsSubmitting) {
  DetailsRig rig;
  rig.submits->failures.push_back(std::make_exception_ptr(StateError("store refused")));
  rig.controller->submit(QStringLiteral("One"), {}, {}, {});
  // The first save has already set the submitting flag when this one starts, so "Two" is dropped,
  // not queued: one payload arrives and the callback sees a single true and false pair.
  rig.controller->submit(QStringLiteral("Two"), {}, {}, {});
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(rig.submits->received.size(), 1u);
  EXPECT_EQ(rig.submits->received[0].title, "One");
  EXPECT_FALSE(rig.controller->submitting());
  EXPECT_EQ(rig.submittingCalls, (std::vector<bool>{true, false}));
  // The awaited form passes the failure on.
  rig.submits->failures.push_back(std::make_exception_ptr(StateError("again")));
  // Unlike submit, which ends without handing its failure to the caller, submitNow returns a task,
  // and the observer records that it finished with an error.
  auto outcome = observe(rig.controller->submitNow(QStringLiteral("Three"), {}, {}, {}));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(outcome->error);
}

TEST(VaultAssetDetailsController, ListsUnassignedFirstAndABeneficiaryWithoutIdDisabled) {
  DetailsRig rig;
  const QVariantList options = rig.controller->beneficiaryOptions();
  // Stops the test on a wrong count, since the checks below index into the list: one "Unassigned"
  // plus three people makes 4.
  ASSERT_EQ(options.size(), 4);
  const auto option = [&](int i, const char* key) { return options[i].toMap().value(QString::fromLatin1(key)); };
  EXPECT_EQ(option(0, "text").toString(), QStringLiteral("Unassigned"));
  EXPECT_EQ(option(0, "value").toString(), QStringLiteral("__unassigned__"));
  EXPECT_EQ(option(1, "value").toString(), QStringLiteral("ben-1"));
  EXPECT_EQ(option(2, "text").toString(), QStringLiteral("Pending Person"));
  EXPECT_FALSE(option(2, "enabled").toBool());
  EXPECT_TRUE(option(3, "enabled").toBool());
  // Index 2 is the person without an id. Choosing it must leave the earlier choice, here still the
  // initial "Unassigned", instead of storing a blank value.
  rig.controller->chooseBeneficiary(2);
  EXPECT_EQ(rig.controller->beneficiaryValue(), QStringLiteral("__unassigned__"));
  rig.controller->chooseBeneficiary(3);
  EXPECT_EQ(rig.controller->beneficiaryValue(), QStringLiteral("ben-2"));
  EXPECT_EQ(rig.controller->beneficiaryText(), QStringLiteral("Luca Bianchi"));
  rig.controller->chooseBeneficiary(0);
  EXPECT_EQ(rig.controller->beneficiaryValue(), QStringLiteral("__unassigned__"));
}

TEST(VaultAssetDetailsController, AttachesAPickedDocumentAndCancelKeepsIt) {
  DetailsRig rig;
  EXPECT_TRUE(rig.controller->documentSectionShown());
  EXPECT_EQ(rig.controller->documentStatus(), QStringLiteral("No document uploaded"));
  // Declared size and byte count are both 1536, so the draft passes the completeness check, and
  // 1536 / 1024 gives the "1.5 KB" expected in the document line.
  rig.picks->answers.push_back({documentOf("deed.pdf", 1536, 1536), nullptr});
  rig.controller->pickDocument();
  EXPECT_TRUE(rig.controller->preparingDocument());
  EXPECT_EQ(rig.controller->uploadLabel(), QStringLiteral("Preparing…"));
  rig.scheduler.runUntilIdle();
  EXPECT_FALSE(rig.controller->preparingDocument());
  EXPECT_EQ(rig.controller->uploadLabel(), QStringLiteral("Upload document"));
  ASSERT_TRUE(rig.controller->documentAttached());
  EXPECT_EQ(rig.controller->documentStatus(), QStringLiteral("Document ready for local encryption"));
  EXPECT_EQ(rig.controller->documentLine(), QStringLiteral("deed.pdf · 1.5 KB"));

  // Neither a document nor a failure means the owner cancelled, which differs from a failed pick:
  // the attached document stays and no message is shown.
  rig.pick({std::nullopt, nullptr});  // the dialog cancelled
  ASSERT_TRUE(rig.controller->documentAttached());
  EXPECT_EQ(rig.controller->attachment()->name, "deed.pdf");
  EXPECT_TRUE(rig.messages->shown.empty());

  rig.submit("Deed");
  ASSERT_EQ(rig.submits->received.size(), 1u);
  ASSERT_TRUE(rig.submits->received[0].attachment.has_value());
  EXPECT_EQ(rig.submits->received[0].attachment->name, "deed.pdf");
  EXPECT_TRUE(rig.submits->received[0].attachment->hasCompleteBytes());
}

TEST(VaultAssetDetailsController, ChecksThePickedDocumentAgainAndAFailureDropsTheEarlierOneSayingWhyInTheStep) {
  struct Case {
    const char* what;
    std::int64_t sizeBytes;
    std::size_t byteCount;
    std::exception_ptr failure;
    const char* message;
  };
  // In the first row the declared size is one over the limit while only 16 bytes are present, and
  // the size message is still expected, so the limit must be checked before the size is compared
  // with the bytes. In the empty row 0 equals 0, yet the document is refused. A failure other than
  // the size refusal gets the general upload text.
  const Case cases[] = {
      {"one byte over the limit", kVaultDocumentAttachmentMaxBytes + 1, 16, nullptr, kTooLarge},
      {"size and bytes differ", 10, 9, nullptr, kUploadFailed},
      {"empty", 0, 0, nullptr, kUploadFailed},
      {"the picker's size refusal", 0, 0,
       std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentTooLargeCode)), kTooLarge},
      {"a file failure", 0, 0, std::make_exception_ptr(std::runtime_error("fifo")), kUploadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetailsRig rig;
    rig.pick({documentOf("first.pdf", 4, 4), nullptr});
    ASSERT_TRUE(rig.controller->documentAttached());
    // Keeps the bytes alive through a second owner, so that the test can see they were wiped after
    // the controller dropped its draft.
    std::shared_ptr<SensitiveBytes> earlier = rig.controller->attachment()->bytes;
    PickAnswer answer{std::nullopt, c.failure};
    std::shared_ptr<SensitiveBytes> refused;
    if (!c.failure) {
      answer.document = documentOf("second.pdf", c.sizeBytes, c.byteCount);
      // Taken before the answer is moved into the pick below, after which it can no longer be read
      // here.
      refused = answer.document->bytes;
    }
    rig.pick(std::move(answer));
    EXPECT_FALSE(rig.controller->documentAttached());
    EXPECT_TRUE(rig.controller->hasPickFailure());
    // Said in the step at once; nothing goes to the window's snack bar,
    // which the open sheet covers.
    EXPECT_EQ(rig.controller->documentError().toStdString(), c.message);
    EXPECT_TRUE(rig.messages->shown.empty());
    if (refused) {
      EXPECT_TRUE(refused->isDisposed());
    }
    // The earlier document goes even though it was good: otherwise a save after a failed pick
    // could send a document the owner meant to replace.
    EXPECT_TRUE(earlier->isDisposed());
    // Saving now saves nothing; the step still says why.
    rig.submit("Deed");
    EXPECT_TRUE(rig.submits->received.empty());
    EXPECT_EQ(rig.controller->documentError().toStdString(), c.message);
    EXPECT_TRUE(rig.messages->shown.empty());
    // A document attached since lifts the block and the text.
    rig.pick({documentOf("third.pdf", 3, 3), nullptr});
    EXPECT_EQ(rig.controller->documentError(), QString());
    rig.submit("Deed");
    ASSERT_EQ(rig.submits->received.size(), 1u);
    EXPECT_EQ(rig.submits->received[0].attachment->name, "third.pdf");
  }
}

// The limit is inclusive. The byte count has to match the declared size, so a buffer of the full
// length is built; together with the row above that is one byte over, this pins the boundary on
// both sides.
TEST(VaultAssetDetailsController, ADocumentOfExactlyTheLimitIsAttached) {
  DetailsRig rig;
  rig.pick({documentOf("scan.tiff", kVaultDocumentAttachmentMaxBytes,
                       static_cast<std::size_t>(kVaultDocumentAttachmentMaxBytes)),
            nullptr});
  ASSERT_TRUE(rig.controller->documentAttached());
  EXPECT_EQ(rig.controller->documentLine(), QStringLiteral("scan.tiff · 25 MB"));
  EXPECT_TRUE(rig.messages->shown.empty());
}

TEST(VaultAssetDetailsController, SavingWhileAPickRunsSendsTheDocumentAttachedBefore) {
  DetailsRig rig;
  rig.pick({documentOf("first.pdf", 4, 4), nullptr});
  // Keeps the submission running past the end of the second pick, so the attachment is replaced
  // while the payload still shares the first document's bytes.
  rig.submits->delay = 2s;
  rig.picks->answers.push_back({documentOf("second.pdf", 5, 5), nullptr});
  rig.controller->pickDocument();
  rig.controller->submit(QStringLiteral("Deed"), {}, {}, {});
  rig.scheduler.runUntilIdle();
  ASSERT_EQ(rig.submits->received.size(), 1u);
  // The payload took the document attached at the moment of saving; the pick that ended later
  // changes the controller's attachment but not the payload already handed over.
  EXPECT_EQ(rig.submits->received[0].attachment->name, "first.pdf");
  EXPECT_EQ(rig.controller->attachment()->name, "second.pdf");
  // The second pick ended while the submission ran: the document the
  // submission holds is left for it to wipe.
  EXPECT_FALSE(rig.submits->received[0].attachment->bytes->isDisposed());
}

TEST(VaultAssetDetailsController, OtherSubtypesHaveNoDocumentSection) {
  // These subtypes must save without any pick, and the payload must carry no attachment.
  for (const char* id : {"btc-wallet", "exchange", "access-credentials", "personal-message"}) {
    DetailsRig rig(id);
    EXPECT_FALSE(rig.controller->documentSectionShown()) << id;
    rig.submit("Wallet");
    ASSERT_EQ(rig.submits->received.size(), 1u) << id;
    EXPECT_FALSE(rig.submits->received[0].attachment.has_value()) << id;
  }
  DetailsRig wallet("btc-wallet");
  EXPECT_EQ(wallet.controller->secretLabel(), QStringLiteral("Recovery key"));
  EXPECT_EQ(wallet.controller->heading(), QStringLiteral("Bitcoin wallet"));
}

TEST(VaultAssetDetailsController, TheStepWipesTheDocumentWhenItGoesAndIgnoresALatePick) {
  DetailsRig rig;
  rig.pick({documentOf("deed.pdf", 4, 4), nullptr});
  std::shared_ptr<SensitiveBytes> held = rig.controller->attachment()->bytes;
  // A pick still running when the step goes: its document is wiped on arrival.
  VaultDocumentAttachmentDraft late = documentOf("late.pdf", 4, 4);
  std::shared_ptr<SensitiveBytes> lateBytes = late.bytes;
  rig.picks->answers.push_back({late, nullptr});
  rig.controller->pickDocument();
  // Destroys the controller with a pick pending. The attached document must be wiped at once, and
  // the pick, which resumes only when the scheduler runs, must wipe its own result without
  // touching the destroyed controller.
  rig.controller.reset();
  EXPECT_TRUE(held->isDisposed());
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(lateBytes->isDisposed());
}

TEST(VaultAssetDetailsController, ADocumentTheSubmissionWipedMustBePickedAgain) {
  DetailsRig rig;
  // The fake submission wipes the document it was given and then fails. The bytes are shared with
  // the controller's attachment, so a retry would have nothing to send; the controller must drop
  // the draft and show that no document is there.
  rig.submits->wipeAttachment = true;
  rig.submits->failures.push_back(std::make_exception_ptr(StateError("store refused")));
  rig.pick({documentOf("deed.pdf", 4, 4), nullptr});
  rig.submit("Deed");
  ASSERT_EQ(rig.submits->received.size(), 1u);
  EXPECT_FALSE(rig.controller->documentAttached());
  EXPECT_EQ(rig.controller->documentStatus(), QStringLiteral("No document uploaded"));
}

TEST(VaultAssetDetailsController, BackRunsTheBackStepExceptWhileSubmitting) {
  DetailsRig rig;
  rig.controller->submit(QStringLiteral("Deed"), {}, {}, {});
  // The submission is still running here, so back does nothing and is not remembered: after the
  // run, one more call gives a count of 1, not 2.
  rig.controller->back();
  EXPECT_EQ(rig.backs, 0);
  rig.scheduler.runUntilIdle();
  rig.controller->back();
  EXPECT_EQ(rig.backs, 1);
  EXPECT_TRUE(rig.controller->secretHidden());
  rig.controller->toggleSecretHidden();
  EXPECT_FALSE(rig.controller->secretHidden());
}

TEST(VaultAssetDetailsController, InlineTextsFollowTheLanguage) {
  DetailsRig italian(kVaultDocumentFileSubtypeId, "it");
  EXPECT_EQ(italian.controller->contextLabel(), QStringLiteral("Dettagli di contesto"));
  EXPECT_EQ(italian.controller->backLabel(), QStringLiteral("Indietro"));
  // The rig takes its subtype from the English catalogue in each language, and the controller
  // shows the subtype's own title without translating it again.
  EXPECT_EQ(italian.controller->heading(), QStringLiteral("Encrypted document"));  // the subtype as given
  DetailsRig english;
  EXPECT_EQ(english.controller->note(),
            QStringLiteral("Saved encrypted. Only you and assigned beneficiaries can see it, never us."));
  EXPECT_EQ(english.controller->contextLabel(), QStringLiteral("Context details"));
  EXPECT_EQ(english.controller->saveLabel(), QStringLiteral("Save item"));
  EXPECT_EQ(english.controller->titleLabel(), QStringLiteral("Title"));
  DetailsRig arabic(kVaultDocumentFileSubtypeId, "ar");
  EXPECT_TRUE(arabic.controller->rightToLeft());
  EXPECT_FALSE(english.controller->rightToLeft());
}

}  // namespace
}  // namespace zelvane
