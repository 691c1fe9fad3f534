// The multi-factor section against the fake hosted authentication service on
// a fixed virtual clock: the enrolment (a wrong code, the right code, cancel),
// the removal against the factor's current code at either level, the new
// sign-in at aal1 and aal2 and its refusals, the generation guard, the view's
// session changes and the copies.
#include "app/settings/mfa/mfa_section.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/platform/http_client_fake.h"
#include "app/settings/mfa/mfa_section_rig_fake.h"

namespace zelvane {
namespace {

using test::kMfaEmail;
using test::kMfaOtherEmail;
using test::kMfaPassword;
using test::MfaSectionRig;
using Level = ZelvaneSupabaseAuthenticatorAssuranceLevel;

// Built once for the namespace and read by the byte-for-byte copy test; the section tests spell
// out their expected texts, so they do not depend on this object.
const MfaProfileCopy kEnglish = MfaProfileCopy::fromLanguage(QStringLiteral("en"));

// Dereferences the session without a check, so it may be called only where the section is known to
// hold one.
Level levelOf(const std::shared_ptr<const ZelvaneSupabaseAuthSession>& session) {
  return session->authenticatorAssuranceLevel();
}

// Searches the whole request log since the last clearRequests(). The match is on the prefix, so a
// removal of any factor counts, not only the one under test.
bool sentRemoval(const MfaSectionRig& rig) {
  const std::vector<std::string> lines = rig.requestLines();
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.starts_with("DELETE /auth/v1/factors/"); });
}

TEST(MfaSectionTest, EnrolsRefusesAWrongCodeKeepingTheFormThenVerifiesAndHandsTheSessionToTheRoot) {
  MfaSectionRig rig;
  const ZelvaneSupabaseAuthSession session = rig.signIn();
  rig.open(session);
  EXPECT_FALSE(rig.section->mfaEnabled());
  EXPECT_EQ(rig.section->badge(), "Inactive");
  EXPECT_EQ(rig.section->badgeTone(), "neutral");
  EXPECT_EQ(rig.section->rowTitle(), "Authenticator code inactive");
  EXPECT_EQ(rig.section->rowSubtitle(), "Enable TOTP from your profile when needed.");
  EXPECT_EQ(rig.section->primaryLabel(), "Enable");
  EXPECT_EQ(rig.section->primaryGlyph(), "shieldCheck");
  EXPECT_TRUE(rig.section->primaryEnabled());

  // With a session and no verified factor the primary action starts the enrolment. The form exists
  // only after settle() has let the service's answer arrive.
  rig.section->activatePrimary();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());
  TotpEnrollmentForm* form = rig.section->form();
  // A fatal assertion, because the pointer is dereferenced right below and again after the refused
  // code.
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), "Enable MFA");
  ASSERT_FALSE(form->secret().isEmpty());
  EXPECT_TRUE(form->provisioningUri().startsWith("otpauth://totp/"));
  EXPECT_TRUE(rig.server.requests().back().body.find(R"("friendly_name":"Zelvane Profile")") != std::string::npos);
  // The service's secret is handed to the rig so that the codes made below belong to this very
  // factor; without it no code could match.
  rig.secret = form->secret().toStdString();

  // A code of another step: refused, the form stays for another try.
  form->verify(
      QString::fromStdString(FakeHostedAuthServer::totpCode(rig.secret, rig.clock.now().secondsSinceEpoch() - 90)));
  // The code just sent is 90 seconds old, which is three of the usual 30-second TOTP steps, so a
  // tolerance of one neighbouring step would not let it through.
  rig.settle();
  EXPECT_EQ(rig.snacks, std::vector<QString>{"Invalid code. Try again."});
  // The same object, not merely another form: the user keeps the secret already scanned, and the
  // pointer taken above stays usable for the second try.
  EXPECT_EQ(rig.section->form(), form);
  EXPECT_TRUE(rig.remembered.empty());
  EXPECT_FALSE(rig.section->busy());

  // The clock is virtual and stands still on its own, so the code computed here is still the
  // current one when the fake service checks it.
  form->verify(QString::fromStdString(rig.codeNow()));
  rig.settle();
  EXPECT_EQ(rig.snacks.back(), "MFA enabled.");
  ASSERT_EQ(rig.remembered.size(), 1u);
  EXPECT_EQ(rig.remembered[0].second, 7);
  // The token handed to the root and the token the section keeps must be the same one, otherwise
  // the two would go on with different sessions.
  EXPECT_EQ(rig.remembered[0].first, rig.section->session()->accessToken());
  EXPECT_EQ(levelOf(rig.section->session()), Level::aal2);
  EXPECT_FALSE(rig.section->enrolling());
  EXPECT_TRUE(rig.section->mfaEnabled());
  EXPECT_EQ(rig.section->badge(), "Active");
  EXPECT_EQ(rig.section->badgeTone(), "success");
  EXPECT_EQ(rig.section->rowTitle(), "Authenticator code active");
  EXPECT_EQ(rig.section->rowSubtitle(), "Zelvane will ask for the code on MFA actions.");
  EXPECT_EQ(rig.section->primaryLabel(), "Disable");
  EXPECT_EQ(rig.section->primaryGlyph(), "shield");
  // The clean-up belongs to a generation change; a plain successful enrolment must not trigger it.
  EXPECT_TRUE(rig.cleanups.empty());
}

TEST(MfaSectionTest, CancelDropsThePendingEnrolmentWithoutARequest) {
  MfaSectionRig rig;
  rig.open(rig.signIn());
  rig.section->startEnrollment();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());
  // Emptied after the enrolment's own requests, so the check for an empty log below speaks of the
  // cancel alone.
  rig.server.clearRequests();
  rig.section->form()->cancel();
  rig.settle();
  EXPECT_FALSE(rig.section->enrolling());
  // Both the form and the factor behind it have to go. A leftover pending factor would let a later
  // verification act on an enrolment the user gave up.
  EXPECT_FALSE(rig.section->pendingFactor().has_value());
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.section->primaryLabel(), "Enable");
}

TEST(MfaSectionTest, AFailedEnrolmentOrHandOffReadShowsUnavailable) {
  MfaSectionRig rig;
  // The session object is taken before the sign-out and stays in hand afterwards: it still looks
  // usable locally, and only the service refuses it.
  const ZelvaneSupabaseAuthSession session = rig.signIn();
  // A revoked token: the hand-off read and the enrolment are refused.
  runToCompletion(rig.client->signOutLocal(session.accessToken()));
  rig.open(session);
  // open() has already let the hand-off read finish, so its message is there without a settle() in
  // between.
  EXPECT_EQ(rig.snacks, std::vector<QString>{"MFA unavailable. Try again."});
  rig.section->startEnrollment();
  rig.settle();
  // One message from the failed read and one from the failed enrolment: the second attempt reports
  // again rather than staying silent because the first did.
  EXPECT_EQ(rig.snacks.size(), 2u);
  EXPECT_EQ(rig.snacks.back(), "MFA unavailable. Try again.");
  EXPECT_FALSE(rig.section->enrolling());
  EXPECT_FALSE(rig.section->busy());
}

// The section over an account with a verified factor, opened with an aal2
// session (the one its enrolment yielded) or with a fresh password session
// at aal1; the factor's id.
struct RemovalStart {
  const char* name;
  // Chooses between two sessions of the same account. When false, a new password sign-in follows
  // the enrolment, and that session is at aal1 although a verified factor exists.
  bool atAal2;
};
// The order matters: the sign-out test takes entry 0 and relies on it being the aal2 start.
const std::vector<RemovalStart> kRemovalStarts = {{"at aal2", true}, {"at aal1", false}};

// Enrols through the client rather than through the section, then opens the section on the chosen
// session, so each removal test begins with the factor already listed. The enrolment also leaves
// the secret in the rig, which codeNow() and totpCode() need later.
std::string openWithFactor(MfaSectionRig& rig, const RemovalStart& start) {
  const ZelvaneSupabaseAuthSession aal2 = rig.enrolVerifiedFactor(rig.signIn());
  const ZelvaneSupabaseAuthSession session = start.atAal2 ? aal2 : rig.signIn();
  EXPECT_EQ(session.authenticatorAssuranceLevel(), start.atAal2 ? Level::aal2 : Level::aal1);
  rig.open(session);
  EXPECT_TRUE(rig.section->mfaEnabled());
  // Sign-ins, enrolment and the hand-off read are wiped here, so a test that compares the full
  // request list sees only what the removal sends.
  rig.server.clearRequests();
  // The id comes from the hand-off that open() has loaded, which must hold at least one verified
  // factor at this point.
  return rig.section->handoff()->verifiedFactors().front().id;
}

// Whether the service still lists the factor as verified (read with a session of its own).
bool factorStillVerified(MfaSectionRig& rig) {
  // Signs in anew, so the answer does not depend on what the section believes or holds. That adds
  // requests of its own to the log, which is why the tests call it after their request checks.
  return !runToCompletion(rig.client->createMfaHandoff(rig.signIn())).verifiedFactors().empty();
}

TEST(MfaSectionTest, RemovalAsksForTheFactorsCodeAtEitherLevelAndACancelledOrWrongCodeRemovesNothing) {
  // A new rig per start: the service, the counters and the logs begin empty, and the exact counts
  // below hold for both passes.
  for (const RemovalStart& start : kRemovalStarts) {
    SCOPED_TRACE(start.name);
    MfaSectionRig rig;
    const std::string factorId = openWithFactor(rig, start);

    // Cancelled: nothing is sent at all.
    rig.removalCodes = {[] { return std::nullopt; }};
    // With a verified factor the same primary action leads to the removal prompt. An aal2 session
    // does not skip it: the prompt count is 1 at either level.
    rig.section->activatePrimary();
    rig.settle();
    EXPECT_EQ(rig.removalPrompts, 1);
    EXPECT_TRUE(rig.server.requests().empty());
    EXPECT_TRUE(rig.snacks.empty());
    EXPECT_FALSE(rig.section->busy());

    // Refused codes: the factor is challenged and the code refused; it stays.
    const std::vector<std::string> wrong = {
        FakeHostedAuthServer::totpCode(rig.secret, rig.clock.now().secondsSinceEpoch() - 90), "abc"};
    // The first code has the right shape but is three 30-second steps old, the second is no number
    // at all. Both must end the same way.
    for (const std::string& code : wrong) {
      SCOPED_TRACE(code);
      // The message list is compared whole below, so the message of the previous code has to be
      // cleared first.
      rig.snacks.clear();
      rig.server.clearRequests();
      rig.removalCodes = {[code] { return std::optional<std::string>(code); }};
      rig.section->confirmDisable();
      rig.settle();
      // The challenge goes out even for "abc", so a malformed code is not held back before the
      // service is contacted.
      EXPECT_TRUE(rig.received("POST /auth/v1/factors/" + factorId + "/challenge"));
      EXPECT_FALSE(sentRemoval(rig));
      EXPECT_EQ(rig.snacks, std::vector<QString>{"Invalid code. Try again."});
      // A refused code yields no new session, so there is nothing to hand to the root, and the one
      // the section was opened with stays in use.
      EXPECT_TRUE(rig.remembered.empty());
      EXPECT_TRUE(rig.section->mfaEnabled());
      EXPECT_FALSE(rig.section->busy());
    }
    EXPECT_TRUE(factorStillVerified(rig));
  }
}

TEST(MfaSectionTest, TheRightCodeIsVerifiedWithTheFactorThenTheFactorIsRemovedWithTheVerifiedSession) {
  for (const RemovalStart& start : kRemovalStarts) {
    SCOPED_TRACE(start.name);
    MfaSectionRig rig;
    const std::string factorId = openWithFactor(rig, start);
    // A callable rather than a fixed string: the code is computed from the rig's secret when the
    // prompt asks for it.
    rig.removalCodes = {[&rig] { return std::optional<std::string>(rig.codeNow()); }};
    rig.section->confirmDisable();
    rig.settle();

    // Challenge, verification, removal in this order; then the hand-off is read again.
    const std::vector<std::string> expected = {
        "POST /auth/v1/factors/" + factorId + "/challenge",
        "POST /auth/v1/factors/" + factorId + "/verify",
        "DELETE /auth/v1/factors/" + factorId,
        "GET /auth/v1/user",
    };
    // Compares the complete list, so an extra, missing or reordered request fails. Removing before
    // verifying would drop the factor without proof that the user holds it, and without the last
    // read the section would go on showing the factor as active.
    EXPECT_EQ(rig.requestLines(), expected);
    ASSERT_EQ(rig.remembered.size(), 1u);
    EXPECT_EQ(rig.remembered[0].second, 7);
    // The removal went with the session the verification yielded, which the root holds now.
    ASSERT_GE(rig.server.requests().size(), 3u);
    // Index 2 is the DELETE, after the challenge at 0 and the verification at 1. At the aal1 start
    // the opening session would not carry the raised level, so the bearer must be the new token.
    EXPECT_EQ(rig.server.requests()[2].header("authorization"), "Bearer " + rig.remembered[0].first);
    EXPECT_EQ(rig.section->session()->accessToken(), rig.remembered[0].first);
    EXPECT_EQ(levelOf(rig.section->session()), Level::aal2);
    EXPECT_EQ(rig.snacks, std::vector<QString>{"MFA disabled."});
    // Follows from the hand-off read that ends the sequence, while the check with
    // factorStillVerified() below asks the service itself.
    EXPECT_FALSE(rig.section->mfaEnabled());
    EXPECT_EQ(rig.section->primaryLabel(), "Enable");
    EXPECT_FALSE(factorStillVerified(rig));
  }
}

TEST(MfaSectionTest, ASignOutDuringTheRemovalRemovesNothingAndCleansUp) {
  struct Case {
    const char* name;
    // Picks the moment of the sign-out: before anything is sent, or after the verification has
    // been answered with a new token.
    bool whileTheDialogIsOpen;
  };
  for (const Case& c : std::vector<Case>{{"while the dialog is open", true}, {"while the code is verified", false}}) {
    SCOPED_TRACE(c.name);
    MfaSectionRig rig;
    const std::string factorId = openWithFactor(rig, kRemovalStarts[0]);
    // Kept for the end, where the section must still hold this token and not the one the
    // verification issued.
    const std::string token = rig.section->session()->accessToken();
    rig.removalCodes = {[&rig] { return std::optional<std::string>(rig.codeNow()); }};
    if (c.whileTheDialogIsOpen) {
      // Moving the generation on stands for the sign-out. It happens inside the prompt, so the
      // code the prompt returns arrives for a generation that has passed.
      rig.duringRemovalPrompt = [&rig] { ++rig.generation; };
    } else {
      // The verification issues the new token: the owner signs out meanwhile.
      rig.server.onAccessTokenIssued = [&rig](const std::string&, const std::string&, const std::string&) {
        // The hook is set only now because openWithFactor() has tokens issued too; set earlier, it
        // would move the generation before the removal had begun.
        ++rig.generation;
      };
    }
    rig.section->confirmDisable();
    rig.settle();
    // Nothing is sent once the generation moved with the dialog open.
    EXPECT_EQ(rig.received("POST /auth/v1/factors/" + factorId + "/challenge"), !c.whileTheDialogIsOpen);
    // In the second case the challenge and the verification did go out, yet the DELETE must not
    // follow: the generation is checked again between the verification and the removal.
    EXPECT_FALSE(sentRemoval(rig));
    EXPECT_TRUE(rig.remembered.empty());
    // The sign-out ends the action quietly: neither success nor failure is reported to an owner
    // who has left.
    EXPECT_TRUE(rig.snacks.empty());
    // Exactly one clean-up, naming the user of the session the section was holding.
    EXPECT_EQ(rig.cleanups, (std::vector<std::optional<std::string>>{rig.userId}));
    EXPECT_EQ(rig.section->session()->accessToken(), token);
    EXPECT_FALSE(rig.section->busy());
    EXPECT_TRUE(factorStillVerified(rig));
  }
}

struct ReauthCase {
  const char* name;
  bool factor;
  // When true the password grant itself comes back at aal2, so an account with a factor needs no
  // further code.
  bool grantsAtAal2;
  // How often the code dialog must appear, with 0 meaning that the password session is enough as
  // it stands.
  int codePrompts;
};

TEST(MfaSectionTest, SignsInAgainWithTheProfileEmailAndStepsUpOnlyWhenTheAccountNeedsIt) {
  const std::vector<ReauthCase> cases = {
      {"no factor: the password session", false, false, 0},
      {"a factor, aal1 grant: the code is asked", true, false, 1},
      {"a factor, aal2 grant: no code", true, true, 0},
  };
  for (const ReauthCase& c : cases) {
    SCOPED_TRACE(c.name);
    MfaSectionRig rig;
    // Enrolled before the section opens and with a separate session; the section is then opened
    // without one, so it learns of the factor only after its own sign-in.
    if (c.factor) rig.enrolVerifiedFactor(rig.signIn());
    if (c.grantsAtAal2) rig.server.answerPasswordGrantsAtAal2(kMfaEmail);
    rig.open(std::nullopt);
    EXPECT_TRUE(rig.section->needsReauthentication());
    EXPECT_EQ(rig.section->rowTitle(), "Secure session required");
    EXPECT_EQ(rig.section->rowSubtitle(), "Sign in again to manage MFA.");
    EXPECT_EQ(rig.section->primaryLabel(), "Sign in again");
    EXPECT_EQ(rig.section->primaryGlyph(), "lock");

    rig.passwords = {std::string(kMfaPassword)};
    // Supplied in every case, even where no code should be asked, so that a needless prompt shows
    // up in the count and not as a missing answer.
    rig.codes = {[&rig] { return std::optional<std::string>(rig.codeNow()); }};
    rig.section->activatePrimary();
    rig.settle();
    EXPECT_EQ(rig.reauthPrompts, std::vector<QString>{kMfaEmail});
    // The decision rests on both the factor and the level of the grant: factor with aal1 gives 1,
    // factor with aal2 gives 0, no factor gives 0.
    EXPECT_EQ(rig.codePrompts, c.codePrompts);
    EXPECT_TRUE(rig.snacks.empty());
    ASSERT_EQ(rig.remembered.size(), 1u);
    EXPECT_EQ(rig.remembered[0].second, 7);
    ASSERT_TRUE(rig.section->hasSession());
    EXPECT_EQ(rig.remembered[0].first, rig.section->session()->accessToken());
    // An account with a factor ends at aal2 by either route; without a factor aal1 is accepted,
    // since there is nothing to step up with.
    EXPECT_EQ(levelOf(rig.section->session()), c.factor ? Level::aal2 : Level::aal1);
    EXPECT_EQ(rig.section->mfaEnabled(), c.factor);
    EXPECT_FALSE(rig.section->busy());
  }
}

TEST(MfaSectionTest, ReauthenticationFailuresShowSignInFailedAndAdoptNothing) {
  struct Case {
    const char* name;
    std::string password;
    bool factor;
    // Empty for the wrong password, where the sign-in fails before a code could be asked.
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"wrong password", "Wrong-horse-1", false, std::nullopt},
      {"wrong step-up code", kMfaPassword, true, "000000"},
      {"a step-up code without digits", kMfaPassword, true, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MfaSectionRig rig;
    if (c.factor) rig.enrolVerifiedFactor(rig.signIn());
    rig.open(std::nullopt);
    rig.passwords = {c.password};
    rig.codes = {[code = c.code] { return code; }};
    rig.section->reauthenticate();
    rig.settle();
    // A wrong password and a wrong step-up code give the same text. It differs from the "Invalid
    // code" message of enrolment and removal, because here the whole sign-in has failed.
    EXPECT_EQ(rig.snacks, std::vector<QString>{"Sign-in failed. Try again."});
    EXPECT_TRUE(rig.remembered.empty());
    // In the two code cases the password was right and the service did issue an aal1 session. It
    // must be dropped and not kept as a half-finished sign-in.
    EXPECT_FALSE(rig.section->hasSession());
    EXPECT_FALSE(rig.section->busy());
  }
}

TEST(MfaSectionTest, ACancelledDialogOrCodeEndsReauthenticationQuietly) {
  MfaSectionRig rig;
  // The factor is needed for the second half: without it the right password would complete the
  // sign-in and no code would be asked.
  rig.enrolVerifiedFactor(rig.signIn());
  rig.open(std::nullopt);
  rig.server.clearRequests();

  // No value stands for a cancelled password dialog, which has to end before any request is made.
  rig.passwords = {std::nullopt};
  rig.section->reauthenticate();
  rig.settle();
  EXPECT_TRUE(rig.server.requests().empty());

  rig.passwords = {std::string(kMfaPassword)};
  rig.codes = {[] { return std::nullopt; }};
  rig.section->reauthenticate();
  rig.settle();
  // The count covers both attempts, so it also shows that the cancelled password dialog never led
  // on to the code dialog.
  EXPECT_EQ(rig.codePrompts, 1);
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_TRUE(rig.remembered.empty());
  // A cancel is not a generation change, so it leaves nothing to clean up, even though the
  // password session had already been issued.
  EXPECT_TRUE(rig.cleanups.empty());
  EXPECT_FALSE(rig.section->hasSession());
  EXPECT_FALSE(rig.section->busy());
}

TEST(MfaSectionTest, WithoutAnAccountEmailTheSignInIsNeverSent) {
  for (const QString& email : {QString(), QStringLiteral("   ")}) {
    MfaSectionRig rig;
    // Set before open(), so that the section is built with this email.
    rig.profileEmail = email;
    rig.open(std::nullopt);
    rig.server.clearRequests();
    rig.passwords = {std::string(kMfaPassword)};
    rig.section->reauthenticate();
    rig.settle();
    EXPECT_TRUE(rig.server.requests().empty());
    EXPECT_TRUE(rig.remembered.empty());
    // The refusal is silent: no message, unlike a sign-in that the service turns down.
    EXPECT_TRUE(rig.snacks.empty());
  }
}

TEST(MfaSectionTest, TheProfileEmailIsSentTrimmed) {
  MfaSectionRig rig;
  rig.profileEmail = QStringLiteral("  owner@example.com\t");
  rig.open(std::nullopt);
  rig.passwords = {std::string(kMfaPassword)};
  rig.section->reauthenticate();
  rig.settle();
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.remembered.size(), 1u);
  EXPECT_TRUE(rig.received("POST /auth/v1/token"));
  // The first request of the log is the sign-in itself, since this test makes no sign-in of its
  // own and opening without a session sends nothing ahead of it. The match includes the quotes, so
  // a leftover space or tab would fail it.
  EXPECT_NE(rig.server.requests().front().body.find(R"("email":"owner@example.com")"), std::string::npos);
}

TEST(MfaSectionTest, ASessionOfAnotherAccountIsRefusedAndTheRootReceivesNothing) {
  // A service that answers the password grant with another account's session.
  FakeClock clock(UtcInstant::fromSeconds(1'700'000'000));
  auto http = std::make_shared<ScriptedHttpClient>();
  http->enqueueResponse(200, R"({"access_token":"a.b.c","token_type":"bearer","expires_in":3600,"refresh_token":"r",)"
                             R"("user":{"id":"22222222-2222-4222-8222-222222222222","email":"someone@example.com"}})");
  MfaSectionRig rig;
  // All other inputs stay those of the rig, so prompts, messages and remembered tokens are still
  // recorded there. Only the client is exchanged for the scripted one.
  MfaSectionInputs inputs = rig.inputs(std::nullopt);
  inputs.authClient = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues("https://auth.example.com/", "sb_publishable_k", "", "app.zelvane.example"),
      http, clock);
  rig.section = std::make_unique<MfaSection>(std::move(inputs));
  rig.passwords = {std::string(kMfaPassword)};
  rig.section->reauthenticate();
  rig.settle();
  // The grant is answered with 200, so the refusal comes from the section comparing the account.
  // It happens at once: no further request is made with the foreign token.
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(rig.snacks, std::vector<QString>{"Sign-in failed. Try again."});
  EXPECT_TRUE(rig.remembered.empty());
  EXPECT_FALSE(rig.section->hasSession());
}

TEST(MfaSectionTest, AGenerationChangeWhileTheSignInDialogIsOpenSendsNothing) {
  MfaSectionRig rig;
  rig.open(std::nullopt);
  rig.server.clearRequests();
  rig.passwords = {std::string(kMfaPassword)};
  // The password is still returned after the change, so what stops the request is the generation
  // check after the dialog and not a missing answer.
  rig.duringReauthPrompt = [&rig] { ++rig.generation; };
  rig.section->reauthenticate();
  rig.settle();
  EXPECT_TRUE(rig.server.requests().empty());
  // The section had no session: the clean-up names no user.
  EXPECT_EQ(rig.cleanups, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_FALSE(rig.section->busy());
}

TEST(MfaSectionTest, AGenerationChangeWhileTheCodeIsVerifiedDropsTheResult) {
  MfaSectionRig rig;
  const ZelvaneSupabaseAuthSession session = rig.signIn();
  rig.open(session);
  // The enrolment is completed up to the form before the hook is set, so the generation moves
  // during the verification and not earlier.
  rig.section->startEnrollment();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());
  rig.secret = rig.section->form()->secret().toStdString();
  // The verification issues the aal2 token: the owner signs out meanwhile.
  rig.server.onAccessTokenIssued = [&rig](const std::string&, const std::string&, const std::string&) {
    // By this point the service has accepted the code and raised the session. The section has to
    // discard that answer all the same.
    ++rig.generation;
  };
  rig.section->form()->verify(QString::fromStdString(rig.codeNow()));
  rig.settle();
  EXPECT_TRUE(rig.remembered.empty());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.cleanups, (std::vector<std::optional<std::string>>{rig.userId}));
  // The session from before the verification stays in place; the aal2 token is neither adopted
  // here nor handed to the root.
  EXPECT_EQ(rig.section->session()->accessToken(), session.accessToken());
  EXPECT_FALSE(rig.section->busy());
}

TEST(MfaSectionTest, AGenerationChangeDuringTheHandOverAdoptsNothing) {
  MfaSectionRig rig;
  rig.open(std::nullopt);
  rig.passwords = {std::string(kMfaPassword)};
  // The latest of the guarded moments: the sign-in has succeeded and the root is just taking the
  // token when the generation moves.
  rig.duringHandOver = [&rig] { ++rig.generation; };
  rig.section->reauthenticate();
  rig.settle();
  // The hand-over had begun, so the token is recorded once. The section checks the generation
  // again afterwards, keeps no session and asks for the clean-up, which names no user because it
  // held none.
  EXPECT_EQ(rig.remembered.size(), 1u);
  EXPECT_FALSE(rig.section->hasSession());
  EXPECT_EQ(rig.cleanups, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(rig.snacks.empty());
}

TEST(MfaSectionTest, AnotherAccessTokenFromThePageDropsThePendingEnrolmentAndReadsAgain) {
  MfaSectionRig rig;
  const ZelvaneSupabaseAuthSession first = rig.signIn();
  rig.open(first);
  rig.section->startEnrollment();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());

  // The same token again: nothing changes.
  rig.section->setInputs(rig.inputs(first));
  // Inputs may be set repeatedly with an unchanged token, so this must not cost the user the
  // secret they are about to scan.
  EXPECT_TRUE(rig.section->enrolling());

  // The same account with another token: the comparison is on the access token, not on the user.
  // This session comes from a verified factor, so the new read must turn the section active.
  const ZelvaneSupabaseAuthSession second = rig.enrolVerifiedFactor(rig.signIn());
  rig.section->setInputs(rig.inputs(second));
  rig.settle();
  EXPECT_FALSE(rig.section->enrolling());
  EXPECT_EQ(rig.section->session()->accessToken(), second.accessToken());
  EXPECT_TRUE(rig.section->mfaEnabled());

  rig.section->setInputs(rig.inputs(std::nullopt));
  rig.settle();
  EXPECT_FALSE(rig.section->hasSession());
  // The hand-off describes the session that was just taken away, so it must not outlive it.
  EXPECT_FALSE(rig.section->handoff().has_value());
  EXPECT_EQ(rig.section->primaryLabel(), "Sign in again");
}

TEST(MfaSectionTest, AnIncompleteConfigurationDisablesThePrimaryActionInEveryState) {
  MfaSectionRig rig;
  const ZelvaneSupabaseAuthSession session = rig.signIn();
  FakeClock clock(UtcInstant::fromSeconds(1'700'000'000));
  RealScheduler scheduler;
  // One rig serves both passes, so its prompt log is shared, while the section is built anew each
  // time.
  for (const bool withSession : {false, true}) {
    SCOPED_TRACE(withSession);
    MfaSectionInputs inputs = rig.inputs(withSession ? std::optional(session) : std::nullopt);
    inputs.authClient = std::make_shared<ZelvaneSupabaseAuthClient>(
        ZelvaneSupabaseAuthConfig::fromValues(rig.server.baseUrl(), "", "", "app.zelvane.example"), scheduler, clock);
    rig.section = std::make_unique<MfaSection>(std::move(inputs));
    rig.settle();
    EXPECT_FALSE(rig.section->primaryEnabled());
    // Also false in the pass without a session: the configuration is weighed first, as a sign-in
    // could not succeed with it. The label therefore falls back to "Enable".
    EXPECT_FALSE(rig.section->needsReauthentication());
    EXPECT_EQ(rig.section->primaryLabel(), "Enable");
    rig.passwords = {std::string(kMfaPassword)};
    // Called directly, past the disabled button: the method has to refuse by itself, before it
    // opens a dialog.
    rig.section->reauthenticate();
    rig.settle();
    EXPECT_TRUE(rig.reauthPrompts.empty());
  }
}

TEST(MfaSectionTest, BusyAndLoadingDisableThePrimaryAction) {
  MfaSectionRig rig;
  // Built directly because open() would already have let the hand-off read finish, and the loading
  // state could not be observed.
  rig.section = std::make_unique<MfaSection>(rig.inputs(rig.signIn()));
  // The hand-off read is in flight.
  EXPECT_TRUE(rig.section->loading());
  EXPECT_FALSE(rig.section->primaryEnabled());
  rig.settle();
  EXPECT_TRUE(rig.section->primaryEnabled());
  rig.section->startEnrollment();
  // Checked before settle(): busy must be set within the call itself, otherwise a second click
  // could start another enrolment while the first is under way.
  EXPECT_TRUE(rig.section->busy());
  EXPECT_FALSE(rig.section->primaryEnabled());
  rig.settle();
  EXPECT_FALSE(rig.section->busy());
  ASSERT_TRUE(rig.section->enrolling());
  EXPECT_FALSE(rig.section->form()->busy());
}

TEST(MfaSectionTest, AProfileSessionIsTheProfileEmailTrimmedAndLowerCased) {
  // Only the email varies; the remaining values merely fill the constructor, as the comparison
  // must not depend on them.
  const auto session = [](const char* email) {
    return ZelvaneSupabaseAuthSession("a.b.c", "bearer", std::nullopt, std::nullopt,
                                      ZelvaneSupabaseUser{"u", email, {}});
  };
  struct Case {
    const char* profile;
    const char* user;
    bool same;
  };
  const std::vector<Case> cases = {
      {"owner@example.com", "owner@example.com", true},
      {" Owner@Example.com\t", "OWNER@example.com ", true},
      {"owner@example.com", kMfaOtherEmail, false},
      {"", "", false},
      {"  ", "  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " / " + c.user);
    EXPECT_EQ(isMfaProfileSession(QString::fromUtf8(c.profile), session(c.user)), c.same);
  }
}

TEST(MfaProfileCopyTest, TheEnglishTextsByteForByte) {
  const MfaProfileCopy& e = kEnglish;
  const std::vector<std::pair<QString, const char*>> texts = {
      {e.sectionTitle, "MFA"},
      {e.activeBadge, "Active"},
      {e.inactiveBadge, "Inactive"},
      {e.activeTitle, "Authenticator code active"},
      {e.inactiveTitle, "Authenticator code inactive"},
      {e.activeSubtitle, "Zelvane will ask for the code on MFA actions."},
      {e.inactiveSubtitle, "Enable TOTP from your profile when needed."},
      {e.reauthSubtitle, "Sign in again to manage MFA."},
      {e.reauthTitle, "Secure session required"},
      {e.reauthAction, "Sign in again"},
      {e.reauthDialogTitle, "Sign in to manage MFA"},
      {e.emailLabel, "Email"},
      {e.passwordLabel, "Password"},
      {e.continueLabel, "Continue"},
      {e.reauthFailed, "Sign-in failed. Try again."},
      {e.confirmCodeTitle, "Confirm MFA code"},
      {e.enableAction, "Enable"},
      {e.disableAction, "Disable"},
      {e.cancelLabel, "Cancel"},
      {e.disableDialogTitle, "Disable MFA?"},
      {e.disableDialogBody, "You can enable it again from this profile."},
      {e.disableDialogCodePrompt, "Enter the current code from your authenticator app to disable MFA."},
      {e.enabledSnack, "MFA enabled."},
      {e.disabledSnack, "MFA disabled."},
      {e.unavailableSnack, "MFA unavailable. Try again."},
      {e.invalidCodeSnack, "Invalid code. Try again."},
      {e.factorName, "Zelvane Profile"},
      {e.enrollmentCopy.title, "Enable MFA"},
      {e.enrollmentCopy.body, "Scan the QR code, then enter the 6-digit code."},
      {e.enrollmentCopy.qrLabel, "Authenticator QR"},
      {e.enrollmentCopy.manualEntryLabel, "I cannot scan the QR"},
      {e.enrollmentCopy.manualEntryHelp, "Use this secret to configure your app manually."},
      {e.enrollmentCopy.codeLabel, "Authenticator code"},
      {e.enrollmentCopy.codeRequired, "Enter the 6-digit code."},
      {e.enrollmentCopy.verifyLabel, "Verify"},
      {e.enrollmentCopy.cancelLabel, "Cancel"},
  };
  // toStdString() gives UTF-8, and the comparison of a std::string with a C string goes by content
  // and not by pointer.
  for (const auto& [actual, expected] : texts) EXPECT_EQ(actual.toStdString(), expected);
}

TEST(MfaProfileCopyTest, TenLanguagesByExactCodeAndEnglishForEveryOther) {
  struct Case {
    const char* code;
    const char* title;
    const char* factorName;
  };
  const std::vector<Case> cases = {
      {"fr", "Activer la MFA", "Zelvane Profile"}, {"de", "MFA aktivieren", "Zelvane Profile"},
      {"es", "Activar MFA", "Zelvane Profile"},    {"zh", "启用多重验证", "Zelvane Profile"},
      {"it", "Attiva la MFA", "Zelvane Profile"},  {"ja", "MFA を有効にする", "Zelvane プロフィール"},
      {"pt", "Ativar MFA", "Perfil Zelvane"},      {"ko", "MFA 사용", "Zelvane 프로필"},
      {"ru", "Включить MFA", "Профиль Zelvane"},   {"ar", "تفعيل المصادقة متعددة العوامل", "ملف Zelvane الشخصي"},
      {"nl", "Enable MFA", "Zelvane Profile"},     {"FR", "Enable MFA", "Zelvane Profile"},
      {"pt-BR", "Enable MFA", "Zelvane Profile"},  {"", "Enable MFA", "Zelvane Profile"},
  };
  // The codes are matched exactly: "fr" is French but "FR" falls back to English, and "pt" is
  // Portuguese while "pt-BR" is not shortened to it. Several translations keep the English factor
  // name, so the title is what tells the language.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const MfaProfileCopy copy = MfaProfileCopy::fromLanguage(QString::fromUtf8(c.code));
    EXPECT_EQ(copy.enrollmentCopy.title.toStdString(), c.title);
    // This text goes to the service as the factor's friendly_name at enrolment, so a change here
    // alters what new factors are called there.
    EXPECT_EQ(copy.factorName.toStdString(), c.factorName);
    // Every field of every copy is filled.
    for (const QString* text : {&copy.sectionTitle,
                                &copy.activeBadge,
                                &copy.inactiveBadge,
                                &copy.activeTitle,
                                &copy.inactiveTitle,
                                &copy.activeSubtitle,
                                &copy.inactiveSubtitle,
                                &copy.reauthSubtitle,
                                &copy.reauthTitle,
                                &copy.reauthAction,
                                &copy.reauthDialogTitle,
                                &copy.emailLabel,
                                &copy.passwordLabel,
                                &copy.continueLabel,
                                &copy.reauthFailed,
                                &copy.confirmCodeTitle,
                                &copy.enableAction,
                                &copy.disableAction,
                                &copy.cancelLabel,
                                &copy.disableDialogTitle,
                                &copy.disableDialogBody,
                                &copy.disableDialogCodePrompt,
                                &copy.enabledSnack,
                                &copy.disabledSnack,
                                &copy.unavailableSnack,
                                &copy.invalidCodeSnack,
                                &copy.enrollmentCopy.body,
                                &copy.enrollmentCopy.qrLabel,
                                &copy.enrollmentCopy.manualEntryLabel,
                                &copy.enrollmentCopy.manualEntryHelp,
                                &copy.enrollmentCopy.codeLabel,
                                &copy.enrollmentCopy.codeRequired,
                                &copy.enrollmentCopy.verifyLabel,
                                &copy.enrollmentCopy.cancelLabel}) {
      // The list is kept by hand: a field added to the copy is checked only once it is entered
      // here. The factor name and the enrolment title are left out because they are compared with
      // exact texts above.
      EXPECT_FALSE(text->isEmpty());
    }
  }
}

}  // namespace
}  // namespace zelvane
