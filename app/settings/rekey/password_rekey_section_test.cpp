// The recovery-password section over scripted callbacks on virtual time: the
// password dialog's checks, the step-up and its user, the failures and their
// messages, the cancelled dialogs, and the authentication generation moving
// while a change runs.
#include "app/settings/rekey/password_rekey_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/http_client.h"
#include "app/settings/rekey/password_rekey_rules.h"
#include "app/settings/rekey/password_rekey_section_rig_fake.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::kRekeyAal1Token;
using testing::kRekeyAal2Token;
using testing::kRekeyOtherUser;
using testing::kRekeySessionToken;
using testing::kRekeySettledSessionToken;
using testing::kRekeyUser;
using testing::PasswordRekeyRig;

const std::string kUser = kRekeyUser;
const std::string kValidation = "Enter the current password and confirm the new password.";
// The catalogue writes the typographic apostrophe.
const std::string kFailed = "Couldn\u2019t change the password. Check your MFA code and try again.";
const std::string kNotChanged = "Couldn\u2019t change the password. Try again.";
const std::string kUnreachable = "The Zelvane server cannot be reached. Try again when you are online.";
const std::string kLeaked = "This password appears in a known data breach. Choose a new, unique password.";
const std::string kSuccess = "Recovery password changed.";

TEST(PasswordRekeyRulesTest, FirstRefusalWinsAndPasswordsAreTakenAsTyped) {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(ZelvaneLocale(QStringLiteral("en")));
  struct Case {
    const char* current;
    const char* next;
    const char* confirmation;
    const char* refusal;  // nullptr: the dialog closes
  };
  const Case cases[] = {
      {"", "Str0ng!pass", "Str0ng!pass", kValidation.c_str()},
      {"", "short", "short", kValidation.c_str()},  // the current password is checked first
      {"old", "", "", "Enter your password."},
      {"old", "Ab1!xyz", "Ab1!xyz", "Use at least 8 characters."},
      {"old", "str0ng!pass", "str0ng!pass", "Add at least one uppercase letter."},
      {"old", "STR0NG!PASS", "STR0NG!PASS", "Add at least one lowercase letter."},
      {"old", "Strong!pass", "Strong!pass", "Add at least one digit."},
      {"old", "Str0ngpass", "Str0ngpass", "Add at least one allowed symbol."},
      {"old", "Str0ng!pass", "", kValidation.c_str()},
      {"old", "Str0ng!pass", "Str0ng!pasS", kValidation.c_str()},
      // Blanks are part of the passwords: a trimmed confirmation differs.
      {"old", " Str0ng!pass ", "Str0ng!pass", kValidation.c_str()},
      {"old", " Str0ng!pass ", " Str0ng!pass ", nullptr},
      {"   ", "Str0ng!pass", "Str0ng!pass", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QString> refusal = passwordRekeyRefusal(
        texts, QString::fromUtf8(c.current), QString::fromUtf8(c.next), QString::fromUtf8(c.confirmation));
    SCOPED_TRACE(std::string("[") + c.current + "] [" + c.next + "] [" + c.confirmation + "]");
    if (c.refusal) {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->toStdString(), c.refusal);
    } else {
      EXPECT_FALSE(refusal.has_value()) << refusal->toStdString();
    }
  }
}

class PasswordRekeySectionTest : public ::testing::Test {
 protected:
  // Starts the change and answers the code dialog when one opens.
  void startThroughStepUp(const char* code = "123456") {
    section->start();
    rig.runFor(2s);
    if (section->dialog() == QStringLiteral("code")) {
      section->submitCode(QString::fromLatin1(code));
      rig.runFor(2s);
    }
  }

  PasswordRekeyRig rig;
  std::unique_ptr<PasswordRekeySection> section = rig.makeSection();
};

TEST_F(PasswordRekeySectionTest, StepsUpWithTheCodeThenChangesThePasswordsAsTyped) {
  EXPECT_TRUE(section->available());
  EXPECT_EQ(section->rowSubtitle().toStdString(),
            "Change this password only if you know the current one. Zelvane remains zero-knowledge while you are "
            "active: devices and beneficiaries are not changed.");
  section->start();
  EXPECT_TRUE(section->busy());
  EXPECT_FALSE(section->available());
  EXPECT_EQ(section->rowSubtitle().toStdString(),
            "Password change is unavailable until the protected account-vault transaction can be prepared and "
            "verified.");
  section->start();  // one change at a time
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "code");
  section->submitCode(QStringLiteral("123456"));
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "passwords");

  // A refused submission keeps the dialog open and shows its message there.
  EXPECT_FALSE(
      section->submitPasswords(QStringLiteral("old pass"), QStringLiteral("Ab1!xyz"), QStringLiteral("Ab1!xyz")));
  EXPECT_EQ(section->dialog(), "passwords");
  EXPECT_EQ(section->message().toStdString(), "Use at least 8 characters.");
  EXPECT_FALSE(section->submitPasswords(QStringLiteral("old pass"), QStringLiteral("Str0ng!pass"), QString()));
  EXPECT_EQ(section->message().toStdString(), kValidation);
  EXPECT_EQ(rig.takeSnack(), "");

  // The dialog stays open, working, while the change runs.
  EXPECT_TRUE(section->submitPasswords(QStringLiteral(" old pass "), QStringLiteral(" Str0ng!pass "),
                                       QStringLiteral(" Str0ng!pass ")));
  EXPECT_EQ(section->dialog(), "passwords");
  EXPECT_TRUE(section->working());
  EXPECT_EQ(section->message(), QString());
  section->cancelDialog();  // not while working
  EXPECT_EQ(section->dialog(), "passwords");
  rig.runFor(6s);
  EXPECT_EQ(section->dialog(), "");
  EXPECT_FALSE(section->working());
  EXPECT_EQ(rig.sent, (std::vector<std::string>{
                          "bootstrap",
                          std::string("handoff ") + kRekeyAal1Token,
                          "challenge factor-totp",
                          "verify challenge-1 [123456] factor-totp",
                          "handOver " + kUser + " 7",
                          "settle",
                          "change " + kUser + " " + kRekeySettledSessionToken + " " + kRekeyAal2Token +
                              " [ old pass ] [ Str0ng!pass ]",
                      }));
  EXPECT_TRUE(rig.emailCodeGiven);
  EXPECT_EQ(rig.takeSnack(), kSuccess);
  EXPECT_EQ(rig.confirmations, 1);
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(rig.cleanedUp.empty());
}

TEST_F(PasswordRekeySectionTest, AnAccountWithoutAVerifiedFactorGoesStraightToThePasswords) {
  rig.factors = {testing::rekeyFactor("factor-new", "totp", "unverified")};
  section = rig.makeSection();
  section->start();
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "passwords");
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  ASSERT_EQ(rig.sent.size(), 4u);
  EXPECT_EQ(rig.sent[3],
            "change " + kUser + " " + kRekeySettledSessionToken + " " + kRekeyAal1Token + " [old] [Str0ng!pass]");
  EXPECT_EQ(rig.takeSnack(), kSuccess);
}

// Another user's step-up session is refused before the root sees it, whether
// it came from the code's verification or was the section's own session.
TEST_F(PasswordRekeySectionTest, AStepUpSessionOfAnotherUserFailsBeforeItIsHandedOver) {
  rig.stepUpUserId = kRekeyOtherUser;
  section = rig.makeSection();
  startThroughStepUp();
  EXPECT_EQ(rig.sent.back(), "verify challenge-1 [123456] factor-totp");
  EXPECT_EQ(section->dialog(), "");
  EXPECT_EQ(rig.takeSnack(), kNotChanged);
  EXPECT_FALSE(section->busy());

  PasswordRekeyRig unchanged;
  unchanged.factors.clear();
  unchanged.deviceUserId = kRekeyOtherUser;
  auto other = unchanged.makeSection();
  other->start();
  unchanged.runFor(3s);
  EXPECT_EQ(other->dialog(), "");
  EXPECT_EQ(unchanged.takeSnack(), kNotChanged);
  EXPECT_EQ(unchanged.sent.size(), 2u);  // bootstrap and hand-off only
}

// A failure at a dialog shows in that dialog, which stays open for the next
// answer; one before any dialog shows in the snack bar. No text names a step
// the owner was not asked for.
TEST_F(PasswordRekeySectionTest, EachFailureShowsItsTextWhereItHappened) {
  struct Case {
    const char* name;
    std::function<void(PasswordRekeyRig&)> arrange;
    const char* code;
    std::string dialog;  // the dialog that stays open, "" for the snack bar
    std::string expected;
  };
  const auto changeFails = [](auto failure) {
    return [failure](PasswordRekeyRig& r) {
      r.factors.clear();
      r.changeFailure = std::make_exception_ptr(failure);
    };
  };
  const std::vector<Case> cases = {
      {"no device-bound session", [](PasswordRekeyRig& r) { r.deviceBound = false; }, "123456", "", kNotChanged},
      {"hand-off fails", [](PasswordRekeyRig& r) { r.handoffFails = true; }, "123456", "", kNotChanged},
      {"wrong code", [](PasswordRekeyRig&) {}, "000000", "code", kFailed},
      {"leaked password",
       changeFails(ZelvaneSupabaseAuthException(422, "Password is known to be weak", "/auth/v1/user",
                                                std::string("weak_password"), {"pwned"})),
       "", "passwords", kLeaked},
      {"weak but not leaked",
       changeFails(ZelvaneSupabaseAuthException(422, "Password is too weak", "/auth/v1/user",
                                                std::string("weak_password"), {"length"})),
       "", "passwords", kNotChanged},
      {"server not reached",
       changeFails(HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused")), "",
       "passwords", kUnreachable},
      {"server not answering in time",
       changeFails(HttpTransportException(HttpTransportException::Kind::timeout, "no answer")), "", "passwords",
       kUnreachable},
      {"current password wrong", changeFails(OwnerKeyProtocolException(kOwnerKeyEnvelopeIntegrityFailure)), "",
       "passwords", "The current password is wrong. Try again."},
      {"another owner-key failure", changeFails(OwnerKeyProtocolException("Owner key epoch is invalid.")), "",
       "passwords", kNotChanged},
      {"transaction fails", changeFails(std::runtime_error("server down")), "", "passwords", kNotChanged},
      {"the runtime holds another sign-in's session",
       [](PasswordRekeyRig& r) {
         r.factors.clear();
         r.settledSessionId = "session-2";
       },
       "", "passwords", kNotChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordRekeyRig r;
    c.arrange(r);
    auto s = r.makeSection();
    s->start();
    r.runFor(2s);
    if (s->dialog() == QStringLiteral("code")) {
      s->submitCode(QString::fromLatin1(c.code));
      r.runFor(2s);
    }
    if (s->dialog() == QStringLiteral("passwords")) {
      s->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
      r.runFor(6s);
    }
    EXPECT_EQ(s->dialog().toStdString(), c.dialog);
    EXPECT_FALSE(s->working());
    if (c.dialog.empty()) {
      EXPECT_EQ(r.takeSnack(), c.expected);
      EXPECT_FALSE(s->busy());
    } else {
      EXPECT_EQ(s->message().toStdString(), c.expected);
      EXPECT_TRUE(s->busy());
      s->cancelDialog();
      r.runFor(1s);
      EXPECT_FALSE(s->busy());
    }
    EXPECT_EQ(r.takeSnack(), "");
    EXPECT_EQ(r.confirmations, 0);
    EXPECT_TRUE(r.cleanedUp.empty());
  }
  // Another sign-in's session never reaches the transaction.
  PasswordRekeyRig other;
  other.factors.clear();
  other.settledSessionId = "session-2";
  auto s = other.makeSection();
  s->start();
  other.runFor(2s);
  s->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  other.runFor(6s);
  EXPECT_EQ(other.changes, 0);
  s->cancelDialog();
  other.runFor(1s);
  EXPECT_FALSE(s->busy());
}

// The owner answers again after a failure: the code dialog verifies the next
// code, the password dialog runs the change again, and the change then holds.
TEST_F(PasswordRekeySectionTest, AnAnswerAfterAFailureRunsTheStepAgain) {
  rig.changeFailure = std::make_exception_ptr(std::runtime_error("server down"));
  rig.changeFailsOnce = true;
  section->start();
  rig.runFor(2s);
  section->submitCode(QStringLiteral("000000"));
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "code");
  EXPECT_EQ(section->message().toStdString(), kFailed);
  section->submitCode(QStringLiteral("123456"));
  EXPECT_EQ(section->message(), QString());
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "passwords");
  EXPECT_EQ(section->message(), QString());

  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  ASSERT_EQ(section->dialog(), "passwords");
  EXPECT_EQ(section->message().toStdString(), kNotChanged);
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  EXPECT_EQ(rig.changes, 2);
  EXPECT_EQ(section->dialog(), "");
  EXPECT_EQ(rig.takeSnack(), kSuccess);
  EXPECT_EQ(rig.confirmations, 1);
  EXPECT_FALSE(section->busy());
}

TEST_F(PasswordRekeySectionTest, CancelledDialogsEndQuietly) {
  section->start();
  rig.runFor(2s);
  section->cancelDialog();
  rig.runFor(2s);
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(rig.sent.size(), 2u);

  startThroughStepUp();
  ASSERT_EQ(section->dialog(), "passwords");
  section->cancelDialog();
  rig.runFor(5s);
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(rig.takeSnack(), "");
  EXPECT_TRUE(rig.sent.back().starts_with("handOver"));
}

TEST_F(PasswordRekeySectionTest, UnavailableWithoutSessionOrConfirmedReleaseMaterials) {
  for (const bool signedIn : {false, true}) {
    PasswordRekeyRig r;
    r.signedIn = signedIn;
    r.materialsConfirmed = !signedIn;  // one of the two missing
    auto s = r.makeSection();
    EXPECT_FALSE(s->available());
    EXPECT_TRUE(s->rowSubtitle().startsWith(QStringLiteral("Password change is unavailable")));
    s->start();
    r.runFor(5s);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_FALSE(s->busy());
  }
}

// A sign-out while the transaction runs: its failure is dropped, no message
// shows and the root's clean-up runs for the section's hosted-auth user.
TEST_F(PasswordRekeySectionTest, ASignOutDuringTheTransactionDropsItsResult) {
  rig.duringChange = [this] { ++rig.generation; };
  rig.changeFailure = std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException());
  startThroughStepUp();
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  EXPECT_EQ(rig.cleanedUp, (std::vector<std::string>{kUser}));
  EXPECT_EQ(rig.takeSnack(), "");
  EXPECT_FALSE(section->busy());

  // Any failure after the generation moved counts as invalidated.
  PasswordRekeyRig other;
  other.duringChange = [&other] { ++other.generation; };
  other.changeFailure = std::make_exception_ptr(std::runtime_error("server down"));
  other.factors.clear();
  auto s = other.makeSection();
  s->start();
  other.runFor(2s);
  s->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  other.runFor(6s);
  EXPECT_EQ(other.cleanedUp, (std::vector<std::string>{kUser}));
  EXPECT_EQ(other.takeSnack(), "");
}

TEST_F(PasswordRekeySectionTest, ASignOutWhileADialogIsOpenStopsBeforeTheNextStep) {
  startThroughStepUp();
  ASSERT_EQ(section->dialog(), "passwords");
  ++rig.generation;
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  EXPECT_TRUE(rig.sent.back().starts_with("handOver"));  // the transaction never ran
  EXPECT_EQ(rig.cleanedUp, (std::vector<std::string>{kUser}));
  EXPECT_EQ(rig.takeSnack(), "");

  // During the code dialog: the verified session is never handed over.
  PasswordRekeyRig other;
  auto s = other.makeSection();
  s->start();
  other.runFor(2s);
  ASSERT_EQ(s->dialog(), "code");
  ++other.generation;
  s->submitCode(QStringLiteral("123456"));
  other.runFor(5s);
  EXPECT_EQ(other.sent.size(), 2u);
  EXPECT_EQ(other.cleanedUp, (std::vector<std::string>{kUser}));
}

// The root signs out as soon as the change committed and only then answers:
// the owner is told, and the signed-out view model keeps its reset flag.
TEST_F(PasswordRekeySectionTest, ACommittedChangeIsToldAfterTheRootsOwnSignOut) {
  rig.duringChange = [this] { ++rig.generation; };
  startThroughStepUp();
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  EXPECT_EQ(rig.takeSnack(), kSuccess);
  EXPECT_EQ(rig.confirmations, 0);
  EXPECT_TRUE(rig.cleanedUp.empty());
}

// The profile page makes its views afresh over the same section: while one
// still shows it nothing changes; once none does, an open dialog ends as
// cancelled, a failure of a change that was running shows nowhere, and the
// next view finds the section available again and tells the next outcome.
TEST_F(PasswordRekeySectionTest, AViewMadeAfreshShowsTheNextChange) {
  rig.factors.clear();
  section = rig.makeSection();
  section->attachView();
  section->start();
  rig.runFor(2s);
  ASSERT_EQ(section->dialog(), "passwords");
  section->attachView();  // the next layout's view, before the last one goes
  section->detachView();
  EXPECT_EQ(section->dialog(), "passwords");
  section->detachView();
  rig.runFor(1s);
  EXPECT_EQ(section->dialog(), "");
  EXPECT_FALSE(section->busy());

  rig.changeFailure = std::make_exception_ptr(std::runtime_error("server down"));
  rig.changeFailsOnce = true;
  section->attachView();
  ASSERT_TRUE(section->available());
  section->start();
  rig.runFor(2s);
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  section->detachView();  // while the change runs
  rig.runFor(6s);
  EXPECT_EQ(section->dialog(), "");
  EXPECT_EQ(rig.takeSnack(), "");
  EXPECT_FALSE(section->busy());

  section->attachView();
  section->start();
  rig.runFor(2s);
  section->submitPasswords(QStringLiteral("old"), QStringLiteral("Str0ng!pass"), QStringLiteral("Str0ng!pass"));
  rig.runFor(6s);
  EXPECT_EQ(rig.takeSnack(), kSuccess);
}

TEST_F(PasswordRekeySectionTest, TheSectionDestroyedWhileItsDialogIsOpenEndsAsCancelled) {
  PasswordRekeyRig other;
  auto s = other.makeSection();
  s->start();
  other.runFor(2s);
  ASSERT_EQ(s->dialog(), "code");
  s.reset();
  other.scheduler.settle();
  other.runFor(5s);
  EXPECT_EQ(other.sent.size(), 2u);
  EXPECT_EQ(other.takeSnack(), "");
}

}  // namespace
}  // namespace zelvane
