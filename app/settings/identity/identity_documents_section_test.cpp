// The identity documents section over scripted services on virtual time: its
// rows, when an update can start, and the profile update with its step-up
// chain, its intents, the replacement of a completed key, the provider URL
// check, the attempt guard and the account-closing refusal.
#include "app/settings/identity/identity_documents_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/identity/identity_documents_section_rig_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using namespace zelvane::testing;

// Runs a real section against the rig and compares the rig's records with literal lines. A test
// sets up the rig, calls start(), advances virtual time until the attempt waits at a prompt or
// ends, answers the prompt and advances again. Each test gets a fresh rig, but attempts within one
// test share it: the stored intent, the adopted profile, the rotated token and the records carry
// over, which is why the records are cleared between attempts.
const std::string kUser = kIdentityUser;
// Sixteen 0xab bytes made a version-4 UUID.
const std::string kFirstKey = "abababab-abab-4bab-abab-abababababab";

// The rig is a member and the sections are locals of the test body, so the sections are destroyed
// first, while the callbacks they hold still point at a living rig.
class IdentityDocumentsSectionTest : public ::testing::Test {
 protected:
  // Set rig.givenSession before calling this, because the section takes it over when it is made.
  // The caller must keep the returned pointer: destroying the section ends its attempt. No time
  // has passed on return, so the services have not answered yet.
  std::unique_ptr<IdentityDocumentsSection> start() {
    auto section = rig.makeSection();
    section->startProfileUpdate();
    return section;
  }
  // Picks out the kyc-start lines in the order sent; rfind with position 0 matches only at the
  // beginning of a line. This lets a test count or compare starts without listing the calls around
  // them.
  std::vector<std::string> startsSent() const {
    std::vector<std::string> out;
    for (const std::string& line : rig.sent) {
      if (line.rfind("kyc-start", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Mirrors the line written by the rig's kycStart and must change together with it. The default
  // token is session-token-2 because the refresh rotates the session before the start goes out, IT
  // comes from verifiedProfile, and the default step-up token is that of a session without a
  // second factor.
  std::string startLine(const std::string& key, const std::string& token = "session-token-2",
                        const std::string& stepUp = kAal1Token) const {
    return "kyc-start " + key + " en PROFILE_UPDATE " + token + " " + kUser + " IT " + stepUp;
  }

  IdentityDocumentsRig rig;
};

// Pins the full row list, order included: routing, identity fields, checks, expiry, then the
// pending candidate. Without a CURRENT identity a single placeholder row takes the place of them
// all.
TEST_F(IdentityDocumentsSectionTest, RowsShowTheReconciledIdentityInOrder) {
  const ZelvaneLocalizations en(ZelvaneLocale(QStringLiteral("en")));
  const UtcInstant now = UtcInstant::fromSeconds(kIdentityNowSeconds);

  ZelvaneKycProfileState empty = ZelvaneKycProfileState::pending();
  EXPECT_EQ(identityDocumentRows(en, empty, now),
            (std::vector<IdentityDocumentRow>{{"no-identity", "idCard", "Identity not verified",
                                               "Complete identity verification to show read-only details.", "Uploaded",
                                               "neutral"}}));

  ZelvaneKycProfileState profile = verifiedProfile();
  profile.verificationCheckSelfie = false;
  // Seven days after 2026-03-10 is 2026-03-17, close enough for the warning tone and for the
  // number of days to be named in the pill.
  profile.ownerIdentity.current->documentExpiresAt = UtcInstant::fromSeconds(kIdentityNowSeconds + 7 * 86400);
  profile.ownerIdentity.pending = OwnerIdentityPendingCandidateState{"ONBOARDING", 2, "PROCESSING"};
  const std::vector<IdentityDocumentRow> rows = identityDocumentRows(en, profile, now);
  // The provenance decides the pill of a field row: verified gives the success tone, declared a
  // neutral one. One missing check, here the selfie, is enough to turn the whole checks row to
  // "Not available" although the other two are ok.
  const std::vector<IdentityDocumentRow> expected = {
      {"routing", "globe", "Verification routing country", "IT", "Routing", "neutral"},
      {"field:legal_name", "user", "Full name", "Giulia Bianchi", "Verified", "success"},
      {"field:document_type", "idCard", "Document", "passport", "Verified", "success"},
      {"field:residence_country", "home", "Residence country", "IT", "Declared", "neutral"},
      {"checks", "camera", "Selfie / liveness", QString::fromUtf8("document ok · id_number ok · selfie n/a"),
       "Not available", "neutral"},
      {"expiry", "calendar", "Document expiry", "2026-03-17", "Expires within 7 days", "warning"},
      {"pending", "refresh", "Identity update",
       "Verification received; current data stays active until reconciliation.", "Reconciling", "info"},
  };
  EXPECT_EQ(rows, expected);

  // Far from expiry the pill is the success tone; no routing code, no routing row.
  profile.ownerIdentity.current->documentExpiresAt = UtcInstant::fromSeconds(kIdentityNowSeconds + 91 * 86400);
  // Without the routing row the others move up by one: the three fields are at 0 to 2, the checks
  // at 3 and the expiry at 4, which is the index read below. At 91 days the warning is gone.
  profile.routingCountryCode.reset();
  const std::vector<IdentityDocumentRow> later = identityDocumentRows(en, profile, now);
  EXPECT_EQ(later.front().key, "field:legal_name");
  EXPECT_EQ(later[4].pill, "Verified");
  EXPECT_EQ(later[4].tone, "success");

  // The Italian document word.
  const ZelvaneLocalizations it(ZelvaneLocale(QStringLiteral("it")));
  // Index 1 is the document_type row. Only its displayed word changes with the language; the
  // profile still holds "passport".
  EXPECT_EQ(identityDocumentRows(it, profile, now)[1].value, "Passaporto");
}

// A pending candidate leaves the update available only if it is itself a profile update, is in one
// of the six resumable intent states, and has neither a version state nor an archive state.
TEST_F(IdentityDocumentsSectionTest, AnUpdateCanStartUnlessTheServerTookACandidateIntoAVersion) {
  ZelvaneKycProfileState profile = verifiedProfile();
  EXPECT_TRUE(canStartProfileUpdate(true, profile));
  // With false as the first argument even a profile that would otherwise allow an update is
  // refused.
  EXPECT_FALSE(canStartProfileUpdate(false, profile));
  struct Case {
    const char* purpose;
    const char* intentState;
    std::optional<std::string> versionState;
    std::optional<std::string> archiveState;
    bool canStart;
  };
  // The first six rows vary only the intent state. FAILED shows that not every state resumes, the
  // next two rows add a version state or an archive state to an otherwise resumable candidate, and
  // the last two change only the purpose.
  const std::vector<Case> cases = {
      {"PROFILE_UPDATE", "RESERVED", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "PROVIDER_PENDING", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "REQUIRES_INPUT", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "PROCESSING", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "VERIFIED", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "RECONCILIATION_PENDING", std::nullopt, std::nullopt, true},
      {"PROFILE_UPDATE", "FAILED", std::nullopt, std::nullopt, false},
      {"PROFILE_UPDATE", "PROVIDER_PENDING", std::string("IN_REVIEW"), std::nullopt, false},
      {"PROFILE_UPDATE", "PROVIDER_PENDING", std::nullopt, std::string("PENDING"), false},
      {"ONBOARDING", "PROVIDER_PENDING", std::nullopt, std::nullopt, false},
      {"RECOVERY_LEVEL2", "PROVIDER_PENDING", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    OwnerIdentityPendingCandidateState pending;
    pending.purpose = c.purpose;
    pending.intentState = c.intentState;
    pending.versionState = c.versionState;
    pending.archiveSyncState = c.archiveState;
    profile.ownerIdentity.pending = pending;
    EXPECT_EQ(canStartProfileUpdate(true, profile), c.canStart) << c.purpose << " " << c.intentState;
  }
  // Without a CURRENT identity the section offers no button.
  rig.profile = ZelvaneKycProfileState::pending();
  // The section reads rig.profile through its callback, so the change above reaches it; the local
  // profile used in the loop is a separate object.
  EXPECT_FALSE(rig.makeSection()->canStart());
}

// The version and variant bits are forced whatever the random bytes are. The seventh byte keeps
// its low half under a 4, so 0x00 gives 40 and 0xff gives 4f; the ninth keeps its low six bits
// under binary 10, so 0x00 gives 80 and 0xff gives bf. The two extremes show that those bits are
// both set and cleared, and that the other bytes pass through unchanged.
TEST_F(IdentityDocumentsSectionTest, NewIdempotencyKeysAreVersionFourUuids) {
  ScriptedSecureRandom zeros;
  zeros.pushRepeated(0x00, 16);
  EXPECT_EQ(newProfileUpdateUuid(zeros), "00000000-0000-4000-8000-000000000000");
  ScriptedSecureRandom ones;
  ones.pushRepeated(0xff, 16);
  EXPECT_EQ(newProfileUpdateUuid(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST_F(IdentityDocumentsSectionTest, GivenSessionStartsTheUpdateWithoutAskingAndOpensTheProvider) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  auto section = start();
  // Checked before any time passes: the section is busy as soon as the update starts, which closes
  // the button to a second press during the attempt.
  EXPECT_TRUE(section->busy());
  EXPECT_FALSE(section->canStart());
  // Bootstrap, hand-off, refresh, start and profile read take one second each, so the attempt is
  // over after about five seconds and 30 leaves room to spare.
  rig.runFor(30s);
  EXPECT_EQ(section->promptKind(), "none");
  // The whole list is compared, so this also proves that no sign-in or challenge was sent. The
  // refresh must come before the start, which carries the token the refresh returned.
  EXPECT_EQ(rig.sent, (std::vector<std::string>{
                          "refresh " + std::string(kIdentityEmail) + " " + kAal1Token + " " + kUser,
                          startLine(kFirstKey),
                          "kyc-profile session-token-2 " + kUser,
                      }));
  EXPECT_EQ(rig.remembered, (std::vector<std::string>{std::string(kAal1Token) + " 7"}));
  EXPECT_EQ(rig.opened, (std::vector<std::string>{kProviderUrl}));
  ASSERT_TRUE(rig.storedIntent());
  EXPECT_EQ(rig.storedIntent()->idempotencyKey, kFirstKey);
  EXPECT_EQ(rig.storedIntent()->baselineVersionId, kIdentityVersion);
  EXPECT_EQ(rig.adopted, 1);
  // The pending candidate exists only in the answer to the profile read, so finding it here shows
  // that the section adopted that answer.
  EXPECT_TRUE(rig.profile.ownerIdentity.pending);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update started."}));
  EXPECT_FALSE(section->busy());
  // The fresh profile holds a resumable profile-update intent: the button stays on.
  EXPECT_TRUE(section->canStart());
}

// The longest path: the account has a verified factor, so the aal1 session from the password is
// raised to aal2 before the refresh, and the refresh then asks for an e-mail code of its own.
TEST_F(IdentityDocumentsSectionTest, PasswordThenAuthenticatorCodeThenEmailCode) {
  rig.accountHasTotp = true;
  rig.refreshAsksForCode = true;
  auto section = start();
  // The section asks for the password only after the bootstrap has answered, so the prompt needs
  // some time to appear.
  rig.runFor(5s);
  ASSERT_EQ(section->promptKind(), "password");
  EXPECT_EQ(section->promptTitle(), "Confirm your identity");
  EXPECT_EQ(section->promptFieldLabel(), "Password");
  section->submitPrompt(" pass word ");  // as typed
  rig.runFor(5s);
  ASSERT_EQ(section->promptKind(), "mfa");
  EXPECT_EQ(section->promptTitle(), "Confirm MFA");
  EXPECT_EQ(section->promptFieldLabel(), "Authenticator code");
  section->submitPrompt(" 123456 ");  // trimmed
  rig.runFor(30s);
  EXPECT_EQ(rig.emailCodeAsks, 1);
  // The two spaces before "pass word" are the line's separator and the space that was typed, so
  // the password goes out untouched, while the authenticator code has lost its spaces. The refresh
  // and the start both carry the aal2 token, not the one from the password sign-in.
  EXPECT_EQ(rig.sent, (std::vector<std::string>{
                          "sign-in " + std::string(kIdentityEmail) + "  pass word ",
                          "challenge factor-totp-1",
                          "verify challenge-1 123456 factor-totp-1",
                          "refresh " + std::string(kIdentityEmail) + " " + kAal2Token + " " + kUser,
                          "e-mail code 481516",
                          startLine(kFirstKey, "session-token-2", kAal2Token),
                          "kyc-profile session-token-2 " + kUser,
                      }));
  EXPECT_EQ(rig.remembered, (std::vector<std::string>{std::string(kAal2Token) + " 7"}));
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update started."}));
}

// Closing one of the section's own prompts is the owner's choice and shows nothing. A cancelled
// e-mail code reaches the section as an exception from the refresh, so it is reported like any
// other failure.
TEST_F(IdentityDocumentsSectionTest, CancellingThePasswordOrTheCodeEndsQuietlyButACancelledEmailCodeFails) {
  {
    auto section = start();
    rig.runFor(5s);
    section->cancelPrompt();
    rig.runFor(5s);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_TRUE(rig.snacks.empty());
    EXPECT_FALSE(section->busy());
  }
  {
    rig.accountHasTotp = true;
    auto section = start();
    rig.runFor(5s);
    section->submitPrompt("secret");
    rig.runFor(5s);
    ASSERT_EQ(section->promptKind(), "mfa");
    section->cancelPrompt();
    rig.runFor(5s);
    // The challenge is created only after a code has been submitted, so cancelling here leaves
    // none behind on the server.
    EXPECT_EQ(rig.sent.size(), 1u);  // the sign-in only
    EXPECT_TRUE(rig.snacks.empty());
    EXPECT_FALSE(section->busy());
  }
  {
    // Drops the sign-in recorded by the previous block. A given session then skips both prompts,
    // so the e-mail code is the only thing left to cancel.
    rig.sent.clear();
    rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
    rig.refreshAsksForCode = true;
    rig.emailCode.reset();
    auto section = start();
    rig.runFor(30s);
    EXPECT_EQ(rig.emailCodeAsks, 1);
    EXPECT_TRUE(startsSent().empty());
    EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));
    EXPECT_FALSE(section->busy());
  }
}

// The account's e-mail is needed before a password can be asked for. Without it the attempt fails
// with a message instead of opening a prompt whose answer could not be used.
TEST_F(IdentityDocumentsSectionTest, WithoutTheAccountEmailNothingIsAskedAndNoPasswordLeaves) {
  rig.accountEmail.reset();
  auto section = start();
  bool asked = false;
  // Watches each change and remembers a prompt once seen. Checking promptKind only at the end
  // would miss one that opened and closed while time advanced.
  QObject::connect(section.get(), &IdentityDocumentsSection::changed,
                   [&] { asked = asked || section->promptKind() != "none"; });
  rig.runFor(30s);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));

  // A blank address counts as none.
  rig.accountEmail = std::string("   ");
  rig.snacks.clear();
  auto blank = start();
  rig.runFor(30s);
  EXPECT_EQ(blank->promptKind(), "none");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));
}

// The rig gives this session the owner's user id, so the refusal rests on the e-mail address
// alone. The section does not fall back to asking for a password when the session it was given
// belongs to another address.
TEST_F(IdentityDocumentsSectionTest, AGivenSessionOfAnotherAccountFailsWithoutAPasswordPrompt) {
  rig.givenSession = hostedSession("someone.else@example.org", kAal1Token, false);
  auto section = start();
  rig.runFor(30s);
  EXPECT_EQ(section->promptKind(), "none");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));

  // Case and surrounding spaces do not make another account.
  rig.snacks.clear();
  rig.givenSession = hostedSession(" Owner@Example.ORG ", kAal1Token, false);
  auto same = start();
  rig.runFor(30s);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update started."}));
}

// An intent pairs an idempotency key with the identity version it was made for. Reusing the key on
// the same version makes a repeated start the same request to the server; on another version, the
// reconciled instants decide which side is newer.
TEST_F(IdentityDocumentsSectionTest, StoredIntentsAreReusedOnTheSameBaselineAndGuardedAgainstANewerOne) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  const std::string kept = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";
  // Adopting a profile leaves CURRENT as it was, because the rig's answer only adds a pending
  // candidate, so this instant holds for all three attempts.
  const UtcInstant reconciled = rig.profile.ownerIdentity.current->archiveReconciledAt;

  // Same version id: the same key goes out again.
  rig.storeIntent({kept, kIdentityVersion, reconciled});
  auto section1 = start();
  rig.runFor(30s);
  EXPECT_EQ(startsSent(), (std::vector<std::string>{startLine(kept)}));

  // Another version whose baseline is not older than CURRENT: refused, the stored intent stays.
  rig.sent.clear();
  rig.snacks.clear();
  // The baseline instant equals that of CURRENT, the edge of the rule: an equal instant is refused
  // just like a later one, because the stored intent may belong to an identity this profile does
  // not show yet.
  const ProfileUpdateIntentState newer{kept, kIdentityOtherVersion, reconciled};
  rig.storeIntent(newer);
  auto section2 = start();
  rig.runFor(30s);
  EXPECT_TRUE(startsSent().empty());
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));
  EXPECT_EQ(rig.storedIntent(), newer);

  // An older baseline: replaced by a new key for the CURRENT identity.
  rig.sent.clear();
  rig.snacks.clear();
  // Ten days before noon against one day for CURRENT: the stored baseline is nine days older, so
  // its key belongs to a superseded identity and may be dropped.
  rig.storeIntent({kept, kIdentityOtherVersion, UtcInstant::fromSeconds(kIdentityNowSeconds - 10 * 86400)});
  auto section3 = start();
  rig.runFor(30s);
  EXPECT_EQ(startsSent(), (std::vector<std::string>{startLine(kFirstKey)}));
  // The new intent takes its version and instant from CURRENT, so a further attempt would find a
  // matching baseline and reuse the new key.
  EXPECT_EQ(rig.storedIntent(), (ProfileUpdateIntentState{kFirstKey, kIdentityVersion, reconciled}));
}

// The server answers 409 with this text when the key belongs to an update that has already
// completed. The section then makes a new key, stores it and starts again, at most once per
// attempt, so a server that keeps refusing cannot cause an endless loop.
TEST_F(IdentityDocumentsSectionTest, ACompletedKeyIsReplacedOnceAndASecondRefusalFails) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  const std::string old = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";
  const UtcInstant reconciled = rig.profile.ownerIdentity.current->archiveReconciledAt;
  rig.storeIntent({old, kIdentityVersion, reconciled});
  rig.starts.push_back(kycRefusal(409, kProfileUpdateCompletedIntent));
  auto section4 = start();
  rig.runFor(30s);
  // Both starts belong to one attempt and carry the same session and step-up token; the owner is
  // not asked again for the second.
  EXPECT_EQ(startsSent(), (std::vector<std::string>{startLine(old), startLine(kFirstKey)}));
  EXPECT_EQ(rig.storedIntent()->idempotencyKey, kFirstKey);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update started."}));

  rig.sent.clear();
  rig.snacks.clear();
  rig.storeIntent({old, kIdentityVersion, reconciled});
  rig.starts.push_back(kycRefusal(409, kProfileUpdateCompletedIntent));
  // The second refusal meets the replacement key. Two starts and no third show that the retry is
  // spent.
  rig.starts.push_back(kycRefusal(409, kProfileUpdateCompletedIntent));
  auto section5 = start();
  rig.runFor(30s);
  EXPECT_EQ(startsSent().size(), 2u);
  EXPECT_TRUE(rig.opened.size() == 1u);  // only the first attempt's
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));

  // Another 409 text is no replacement.
  rig.sent.clear();
  rig.snacks.clear();
  // The status is the same but the text differs, so the message decides and not the 409 alone.
  // Only the number of starts is checked, as the key comes from whatever the previous attempt left
  // in the store.
  rig.starts.push_back(kycRefusal(409, "idempotency_key_conflict"));
  auto section6 = start();
  rig.runFor(30s);
  EXPECT_EQ(startsSent().size(), 1u);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));
}

// The generation is compared again once the prompt is answered and before the password is used, so
// a password typed after a sign-out is not sent. The bootstrap had already answered, which is why
// the clean-up is given the user id.
TEST_F(IdentityDocumentsSectionTest, AGenerationChangeWhileThePasswordDialogIsOpenEndsQuietly) {
  auto section = start();
  rig.runFor(5s);
  ASSERT_EQ(section->promptKind(), "password");
  rig.generation = 8;  // the owner signed out meanwhile
  section->submitPrompt("secret");
  rig.runFor(10s);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.cleared, (std::vector<std::string>{kUser}));
  EXPECT_FALSE(section->busy());

  // The section destroyed with the dialog open: the attempt ends there, without a message.
  rig.generation = 7;
  rig.cleared.clear();
  auto gone = start();
  rig.runFor(5s);
  ASSERT_EQ(gone->promptKind(), "password");
  // Destroys the section while its attempt waits for the password. The clean-up still runs, and it
  // can, because its callback belongs to the rig, which is still alive.
  gone.reset();
  rig.runFor(10s);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.cleared, (std::vector<std::string>{kUser}));
}

// Two more reasons for an attempt to lose its claim: the runtime session was replaced by someone
// else, or the view has gone. Both end without a message but still call the clean-up.
TEST_F(IdentityDocumentsSectionTest, AReplacedRuntimeSessionOrALeavingSectionEndsQuietly) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  auto section = start();
  rig.runFor(1s);  // the bootstrap answered; the hand-off is under way
  // The attempt holds session-token-1, so from here on matchesRuntimeSession answers false and the
  // attempt stops before any kyc-start is sent.
  rig.heldToken = "someone-elses-rotation";
  rig.runFor(30s);
  EXPECT_TRUE(startsSent().empty());
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.cleared, (std::vector<std::string>{kUser}));

  // Before the session is known the clean-up has no user.
  rig.heldToken = "session-token-1";
  rig.cleared.clear();
  auto leaving = start();
  // No time has passed since the start, so the bootstrap has not yet named a user and the rig
  // records "none".
  leaving->detachView();
  rig.runFor(30s);
  EXPECT_EQ(rig.cleared, (std::vector<std::string>{"none"}));
  EXPECT_TRUE(rig.snacks.empty());
}

// The profile page makes its views afresh over the same section: an attempt
// that ended while no view showed it leaves the button usable, and once a new
// view shows the section the next attempt runs and tells its outcome; a view
// going while another still shows the section changes nothing.
TEST_F(IdentityDocumentsSectionTest, AViewMadeAfreshShowsTheNextAttempt) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  auto section = rig.makeSection();
  section->attachView();
  section->startProfileUpdate();
  // The only view leaves during the attempt, which ends it before the kyc-start. Time still has to
  // advance for the attempt to unwind and clear the busy state.
  section->detachView();
  rig.runFor(30s);
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(startsSent().empty());
  EXPECT_TRUE(rig.snacks.empty());

  section->attachView();
  // Two attaches and one detach leave one view, so the section must count its views; a plain flag
  // would read as detached here and silence the next attempt.
  section->attachView();  // the next layout's view, before the last one goes
  section->detachView();
  ASSERT_TRUE(section->canStart());
  section->startProfileUpdate();
  rig.runFor(30s);
  // Exactly one start over both attempts, which confirms that the first had ended before sending
  // its own.
  EXPECT_EQ(startsSent().size(), 1u);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update started."}));
  EXPECT_FALSE(section->busy());
}

// The address comes from the server and is handed to the system browser, so it must be absolute,
// use https, name a host and carry no user information. A missing address is different: there is
// nothing to open, and the update counts as started.
TEST_F(IdentityDocumentsSectionTest, TheProviderUrlIsOpenedOnlyWhenItIsAPlainHttpsAddress) {
  struct Case {
    std::optional<std::string> url;
    bool opened;
    const char* snack;
  };
  // Each refused row breaks one requirement: the http scheme, a user and password, an empty host,
  // no scheme or host at all, and a scheme that is not a web address.
  const std::vector<Case> cases = {
      {std::string(kProviderUrl), true, "Identity update started."},
      {std::nullopt, false, "Identity update started."},
      {std::string("http://verify.stripe.com/start"), false, "Identity update could not be started."},
      {std::string("https://user:pw@verify.stripe.com/start"), false, "Identity update could not be started."},
      {std::string("https:///start"), false, "Identity update could not be started."},
      {std::string("/start/abc"), false, "Identity update could not be started."},
      {std::string("javascript:alert(1)"), false, "Identity update could not be started."},
  };
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  for (const Case& c : cases) {
    rig.opened.clear();
    rig.snacks.clear();
    // Set back for each case, so that the check below counts only the profile read of that
    // attempt.
    rig.adopted = 0;
    rig.starts.push_back(KycProviderSession{"stripe_identity", "PENDING", c.url});
    auto section7 = start();
    rig.runFor(30s);
    EXPECT_EQ(rig.opened.size(), c.opened ? 1u : 0u) << c.url.value_or("none");
    EXPECT_EQ(rig.snacks, (std::vector<std::string>{c.snack})) << c.url.value_or("none");
    // Without a URL the profile is still read back.
    if (!c.url) {
      EXPECT_EQ(rig.adopted, 1);
    }
  }
  // The browser refusing to open is a failure too.
  rig.browserOpens = false;
  rig.snacks.clear();
  auto section8 = start();
  rig.runFor(30s);
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{"Identity update could not be started."}));
}

// A closing account is not an ordinary failure: the local data is purged for that user and the
// owner is signed out with a message that outlives the section, so no snack bar is shown. The
// plain handleSignOut is not used as well.
TEST_F(IdentityDocumentsSectionTest, AccountClosingRefusalPurgesAndSignsOut) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  rig.starts.push_back(
      std::make_exception_ptr(ZelvaneApiException(403, "account_closure_in_progress", "/v1/users/x/kyc/start")));
  auto section = start();
  rig.runFor(30s);
  EXPECT_EQ(rig.purged, (std::vector<std::string>{kUser}));
  EXPECT_EQ(rig.leftMessages,
            (std::vector<std::string>{"This account is being closed: access is no longer available."}));
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.signOuts, 0);

  // Without the purge callback the sign-out still happens.
  IdentityDocumentsRig bare;
  bare.withPurge = false;
  bare.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  bare.starts.push_back(
      std::make_exception_ptr(ZelvaneApiException(403, "account_closure_in_progress", "/v1/users/x/kyc/start")));
  auto other = bare.makeSection();
  other->startProfileUpdate();
  bare.runFor(30s);
  EXPECT_EQ(bare.leftMessages.size(), 1u);
}

// A refusal from the provider carries a text meant for the owner, which replaces the general
// failure message.
TEST_F(IdentityDocumentsSectionTest, AProviderRefusalShowsItsOwnMessage) {
  rig.givenSession = hostedSession(kIdentityEmail, kAal1Token, false);
  const KycProviderException refusal(429, "Identity provider is busy.", "/v1/users/x/kyc/start", 30);
  // make_exception_ptr copies its argument by its declared type, so refusal must be declared as
  // KycProviderException; through a base type the section would catch a plainer exception.
  rig.starts.push_back(std::make_exception_ptr(refusal));
  auto section9 = start();
  rig.runFor(30s);
  // Compared with displayMessage() and not with a literal, so the test holds that the section
  // passes the text on and leaves the wording to the exception.
  EXPECT_EQ(rig.snacks, (std::vector<std::string>{refusal.displayMessage()}));
}

}  // namespace
}  // namespace zelvane
