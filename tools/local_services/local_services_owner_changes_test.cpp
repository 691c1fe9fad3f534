// The local app server's owner-change codes and beneficiary writes, driven by
// the app's own API client over loopback HTTP: a code started, printed and
// resumed; the create, the e-mail change and the removal each refused without
// their code, with a wrong one, with one of another change or used twice, and
// accepted with theirs; the check-in interval change with a code of this
// route; the lock after five wrong codes; the refusals for a beneficiary a
// release retains, and the commands that mark it.
#include "tools/local_services/local_services_owner_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/account/zelvane_user_preferences.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_commands.h"
#include "tools/local_services/local_services_vault_routes.h"

namespace zelvane {
namespace {

// Wires the guard and the beneficiary routes to the harness's server and calls them through the
// API client. Member order matters: `ownerChanges` calls clock() while it is being built, so `h`
// and `systemClock` must be declared before it, and `routes` takes references to the two members
// above it.
struct Rig {
  explicit Rig(bool fakeClock = false) : h(options(fakeClock)) {}
  static ApiTestHarness::Options options(bool fakeClock) {
    ApiTestHarness::Options o;
    o.fakeClock = fakeClock;
    return o;
  }
  // The cast gives both branches one type, the base class; without it the conditional would mix
  // two clock classes. The guard keeps the returned reference, so both clocks have to be members
  // and not temporaries.
  const Clock& clock() const { return h.clock ? static_cast<const Clock&>(*h.clock) : systemClock; }
  // Moves the clock on; a new session token, as the old one's 15 minutes may be over.
  void advance(std::chrono::seconds by) {
    // Needs Rig(true): without the fake clock, h.clock is empty and must not be dereferenced.
    h.clock->advance(by);
    h.token = h.server.issueSession(h.userId(), h.sessionId(), h.deviceId(), h.deviceGeneration(), h.publicKey);
  }

  ApiTestHarness h;
  SystemClock systemClock;
  test::FakeRootHydrationRoutes hydration{h.server};
  std::vector<std::string> lines;
  LocalServicesOwnerChanges ownerChanges{h.server, clock(), [this](const std::string& line) { lines.push_back(line); }};
  LocalServicesVaultRoutes routes{h.server, hydration, ownerChanges};

  // A refused start surfaces as an exception from runToCompletion, which is what refusalOf and
  // EXPECT_THROW catch in the tests.
  ZelvaneOwnerChangeCodeChallenge start(ZelvaneOwnerChangeCodeStart what, bool newCode = false) {
    return runToCompletion(h.client.startOwnerChangeCode(newCode, h.token, what, h.userId()));
  }
  // The code of the last line printed, which must name this user.
  std::string lastCode() const {
    const std::string prefix = "owner-change code for user " + std::string(kApiTestUserId) + ": ";
    EXPECT_FALSE(lines.empty());
    // EXPECT_FALSE records the failure but goes on, so the empty case is tested again before
    // back() is used. An empty result then fails the caller's checks too.
    if (lines.empty() || !lines.back().starts_with(prefix)) return std::string();
    return lines.back().substr(prefix.size());
  }
  // Pairs the challenge id with the last printed line, which fits only if this start sent a code
  // or its code was the latest one printed. Resuming an older challenge after another was issued
  // would pair its id with the other's code.
  ZelvaneOwnerChangeCodeProof proofFor(ZelvaneOwnerChangeCodeStart what) {
    const ZelvaneOwnerChangeCodeChallenge challenge = start(what);
    return {*challenge.challengeId, lastCode()};
  }
  // Passing nullopt as the proof makes the call without a code, the case that
  // "owner_change_code_required" answers.
  Beneficiary create(const Beneficiary& beneficiary, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return runToCompletion(h.client.createBeneficiary(beneficiary, proof, h.token, h.userId()));
  }
  // `withEmail` decides whether the e-mail takes part in the update, so a changed address in
  // `beneficiary` can be left out on purpose.
  Beneficiary update(const Beneficiary& beneficiary, bool withEmail, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return runToCompletion(
        h.client.updateBeneficiary(beneficiary, *beneficiary.beneficiaryId, h.token, h.userId(), withEmail, proof));
  }
  void remove(const std::string& id, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    runToCompletion(h.client.deleteBeneficiary(id, proof, h.token, h.userId()));
  }
  std::vector<Beneficiary> list() { return runToCompletion(h.client.listBeneficiaries(h.token, h.userId())); }
};

// Sets no beneficiary id, as the beneficiary does not exist yet; the guard then does not compare
// ids.
ZelvaneOwnerChangeCodeStart adding(std::string name, std::string email) {
  ZelvaneOwnerChangeCodeStart s;
  s.action = ZelvaneOwnerChangeAction::addBeneficiary;
  s.name = std::move(name);
  s.email = std::move(email);
  return s;
}

ZelvaneOwnerChangeCodeStart changingEmail(std::string id, std::string email) {
  ZelvaneOwnerChangeCodeStart s;
  s.action = ZelvaneOwnerChangeAction::changeBeneficiaryEmail;
  s.beneficiaryId = std::move(id);
  s.email = std::move(email);
  return s;
}

ZelvaneOwnerChangeCodeStart removing(std::string id) {
  ZelvaneOwnerChangeCodeStart s;
  s.action = ZelvaneOwnerChangeAction::removeBeneficiary;
  s.beneficiaryId = std::move(id);
  return s;
}

Beneficiary anna() {
  Beneficiary b;
  b.name = "Anna";
  b.relationship = "sister";
  b.email = "anna@example.com";
  b.allocationPercent = 40;
  // The 60 per cent share matters later: a second beneficiary copied from this one asks for the
  // same asset, which makes 120.
  b.allocations = {BeneficiaryAssetAllocation{
      .assetName = "House", .percent = 60, .assetRef = std::string("z1.asset.0123456789abcdef0123456789abcdef")}};
  return b;
}

// The refusal's status and message; 0 when the call went through.
std::pair<int, std::string> refusalOf(const std::function<void()>& call) {
  // The 0 cannot be mistaken for a refusal, so a call that wrongly succeeds fails the comparison.
  // Exceptions of unrelated types are not caught and fail the test themselves.
  try {
    call();
  } catch (const ZelvaneApiException& e) {
    return {e.statusCode(), e.message()};
  }
  return {0, std::string()};
}

TEST(LocalServicesOwnerChangesTest, AStartSendsAPrintedCodeAndResumesItUntilANewOneIsDue) {
  // The fake clock stands still between the start and the reading below, which lets the expiry be
  // compared to the exact second.
  Rig rig(true);
  const ZelvaneOwnerChangeCodeChallenge first = rig.start(adding("Anna", "anna@example.com"));
  EXPECT_TRUE(first.codeRequired);
  EXPECT_EQ(first.delivery, ZelvaneEmailCodeDelivery::sent);
  ASSERT_TRUE(first.challengeId && first.expiresAt && first.newCodeAvailableAt);
  const UtcInstant now = rig.h.clock->now();
  EXPECT_EQ(first.expiresAt->secondsSinceEpoch(), now.secondsSinceEpoch() + 600);
  EXPECT_EQ(first.newCodeAvailableAt->secondsSinceEpoch(), now.secondsSinceEpoch() + 60);
  ASSERT_EQ(rig.lines.size(), 1u);
  // Kept now, because lastCode() will return the replacement's code once that is printed.
  const std::string code = rig.lastCode();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

  // The same change again: the same challenge, nothing sent; a new code only once its time has come.
  EXPECT_EQ(rig.start(adding("Anna", "anna@example.com")).challengeId, first.challengeId);
  // Asking for a new code at zero elapsed seconds still resumes: the request alone does not
  // override the 60-second wait.
  const ZelvaneOwnerChangeCodeChallenge early = rig.start(adding("Anna", "anna@example.com"), true);
  EXPECT_EQ(early.delivery, ZelvaneEmailCodeDelivery::resumed);
  EXPECT_EQ(early.challengeId, first.challengeId);
  EXPECT_EQ(rig.lines.size(), 1u);
  // Exactly 60 seconds is the first moment that qualifies, so this also pins the inclusive
  // comparison in the guard.
  rig.advance(std::chrono::seconds(60));
  const ZelvaneOwnerChangeCodeChallenge fresh = rig.start(adding("Anna", "anna@example.com"), true);
  EXPECT_EQ(fresh.delivery, ZelvaneEmailCodeDelivery::sent);
  EXPECT_NE(fresh.challengeId, first.challengeId);
  EXPECT_EQ(rig.lines.size(), 2u);
  // The replaced challenge's code no longer holds.
  EXPECT_EQ(refusalOf([&] {
              rig.create(anna(), ZelvaneOwnerChangeCodeProof{*first.challengeId, code});
            }),
            std::make_pair(403, std::string("owner_change_code_invalid")));
  // Another change is another challenge.
  EXPECT_NE(rig.start(adding("Bruno", "bruno@example.com")).challengeId, fresh.challengeId);

  // A start the app's server would refuse.
  ZelvaneOwnerChangeCodeStart nameless;
  // A removal without an id passes the check of the body's shape, as the field is optional there,
  // and is refused by the rule for this action.
  nameless.action = ZelvaneOwnerChangeAction::removeBeneficiary;
  EXPECT_EQ(refusalOf([&] { rig.start(nameless); }), std::make_pair(422, std::string("beneficiary_id_required")));
}

TEST(LocalServicesOwnerChangesTest, ACreateNeedsTheCodeOfItsOwnChangeOnce) {
  Rig rig;
  const std::pair<int, std::string> invalid = {403, "owner_change_code_invalid"};
  EXPECT_EQ(refusalOf([&] { rig.create(anna(), std::nullopt); }),
            std::make_pair(403, std::string("owner_change_code_required")));
  // Capitals and a trailing blank differ from anna()'s e-mail on purpose: the create further down
  // succeeds only if the comparison ignores both.
  const ZelvaneOwnerChangeCodeProof proof = rig.proofFor(adding("Anna", "ANNA@example.com "));
  // Picks a code sure to differ from the real one. A fixed "000000" would be right about once in a
  // million runs.
  const std::string wrong = proof.code == "000000" ? "000001" : "000000";
  try {
    rig.create(anna(), ZelvaneOwnerChangeCodeProof{proof.challengeId, wrong});
    ADD_FAILURE() << "a wrong code was taken";
  } catch (const ZelvaneApiException& e) {
    EXPECT_TRUE(isZelvaneOwnerChangeCodeInvalid(e));
  }
  // A code started for another e-mail does not add this one.
  const ZelvaneOwnerChangeCodeProof other = rig.proofFor(adding("Anna", "other@example.com"));
  // The second counted failure, after the wrong code above; the create without a proof did not
  // count. Two is below the limit of five, so Anna's first challenge is still open for the create
  // that follows.
  EXPECT_EQ(refusalOf([&] { rig.create(anna(), other); }), invalid);
  EXPECT_TRUE(rig.list().empty());

  const Beneficiary created = rig.create(anna(), proof);
  ASSERT_TRUE(created.beneficiaryId);
  EXPECT_EQ(created.name, "Anna");
  EXPECT_EQ(created.email, "anna@example.com");
  EXPECT_EQ(created.allocationPercent, 40);
  ASSERT_EQ(created.allocations.size(), 1u);
  EXPECT_EQ(created.allocations[0].percent, 60);
  EXPECT_EQ(rig.list(), std::vector<Beneficiary>{created});
  // A code is used once.
  Beneficiary again = anna();
  // Without allocations this create cannot exceed the asset's share, so the refusal can only come
  // from the used code.
  again.allocations.clear();
  EXPECT_EQ(refusalOf([&] { rig.create(again, proof); }), invalid);
  // Over 100 per cent of one asset across beneficiaries.
  Beneficiary bruno = anna();
  bruno.name = "Bruno";
  bruno.email = "bruno@example.com";
  // Bruno's 60 per cent on top of Anna's 60 makes 120 of the same asset. The code is right, so the
  // refusal comes from the allocation.
  EXPECT_EQ(refusalOf([&] { rig.create(bruno, rig.proofFor(adding("Bruno", "bruno@example.com"))); }),
            std::make_pair(409, std::string("asset_over_allocated")));
  // 60 and 40 make exactly 100, which is still accepted.
  bruno.allocations[0].percent = 40;
  rig.create(bruno, rig.proofFor(adding("Bruno", "bruno@example.com")));
  ASSERT_EQ(rig.list().size(), 2u);
  EXPECT_EQ(rig.list()[1].name, "Bruno");
}

TEST(LocalServicesOwnerChangesTest, AnEmailChangeAndARemovalNeedTheCodeOfTheirBeneficiary) {
  Rig rig;
  const std::pair<int, std::string> invalid = {403, "owner_change_code_invalid"};
  const std::pair<int, std::string> required = {403, "owner_change_code_required"};
  // Both are added straight through the routes object, without a request, so no code is spent and
  // no failure is counted before the checks.
  const std::string annaId = rig.routes.addBeneficiary(rig.h.userId(), "Anna");
  const std::string brunoId = rig.routes.addBeneficiary(rig.h.userId(), "Bruno");
  Beneficiary a = rig.list()[0];

  // Without the e-mail, or with the one held, no code is needed.
  a.relationship = "sister";
  EXPECT_EQ(rig.update(a, false, std::nullopt).relationship, "sister");
  a.email = "anna@example.com";
  EXPECT_EQ(refusalOf([&] { rig.update(a, true, std::nullopt); }), required);
  // Two proofs with the right code but the wrong change: first another beneficiary's id, then
  // another e-mail. Each one adds a failure, and the accepted update after them clears the count.
  EXPECT_EQ(refusalOf([&] { rig.update(a, true, rig.proofFor(changingEmail(brunoId, "anna@example.com"))); }), invalid);
  EXPECT_EQ(refusalOf([&] { rig.update(a, true, rig.proofFor(changingEmail(annaId, "other@example.com"))); }), invalid);
  EXPECT_EQ(rig.update(a, true, rig.proofFor(changingEmail(annaId, "anna@example.com"))).email, "anna@example.com");
  a.email = " Anna@Example.com ";
  // Differs from the held address only in case and outer blanks, so it needs no code. The answer
  // shows that the blanks are trimmed while the capitals are kept.
  EXPECT_EQ(rig.update(a, true, std::nullopt).email, "Anna@Example.com");

  EXPECT_EQ(refusalOf([&] { rig.remove(annaId, std::nullopt); }), required);
  EXPECT_EQ(refusalOf([&] { rig.remove(annaId, rig.proofFor(removing(brunoId))); }), invalid);
  // The id is Anna's and the code is right, but the challenge was started for an e-mail change:
  // the action has to match as well.
  EXPECT_EQ(refusalOf([&] { rig.remove(annaId, rig.proofFor(changingEmail(annaId, "x@example.com"))); }), invalid);
  // An unknown id is reported before the missing proof; otherwise this would be the 403 seen for
  // Anna above.
  EXPECT_EQ(refusalOf([&] { rig.remove("d0000000-0000-4000-8000-000000000000", std::nullopt); }),
            std::make_pair(404, std::string("beneficiary_not_found")));
  ASSERT_EQ(rig.list().size(), 2u);
  rig.remove(annaId, rig.proofFor(removing(annaId)));
  const std::vector<Beneficiary> left = rig.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].beneficiaryId, brunoId);
  EXPECT_EQ(rig.h.lastRequest().method, "GET");
}

TEST(LocalServicesOwnerChangesTest, TheCheckInIntervalChangeTakesACodeOfThisRoute) {
  Rig rig;
  ZelvaneOwnerChangeCodeStart interval;
  interval.action = ZelvaneOwnerChangeAction::changeCheckInInterval;
  interval.heartbeatFrequencyDays = 60;
  ZelvaneUserPreferencesUpdateRequest request;
  request.heartbeatFrequencyDays = 60;
  // The preferences update is not a beneficiary write and does not pass through `refusal`. It can
  // accept this code only because the start also stored it in the app server's state.
  request.ownerChangeCode = rig.proofFor(interval);
  EXPECT_EQ(
      runToCompletion(rig.h.client.updateUserPreferences(request, rig.h.token, rig.h.userId())).heartbeatFrequencyDays,
      60);
  // Used up: the next start sends a new code.
  rig.start(interval);
  // Two lines prove that the second start issued a code. Had the first challenge still been open,
  // the start would have resumed it and printed nothing.
  EXPECT_EQ(rig.lines.size(), 2u);
}

TEST(LocalServicesOwnerChangesTest, FiveWrongCodesLockTheStartsForFifteenMinutesAndCodesEndAfterTen) {
  Rig rig(true);
  const ZelvaneOwnerChangeCodeProof proof = rig.proofFor(adding("Anna", "anna@example.com"));
  const std::string wrong = proof.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    // The fifth attempt, which sets the lock, is answered with 403 like the four before it. The
    // lock shows only at the next start.
    EXPECT_EQ(refusalOf([&] { rig.create(anna(), ZelvaneOwnerChangeCodeProof{proof.challengeId, wrong}); }).first, 403);
  }
  const UtcInstant lockedAt = rig.h.clock->now();
  try {
    rig.start(adding("Anna", "anna@example.com"));
    ADD_FAILURE() << "the start was not locked";
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    // The clock has not moved since the fifth failure, so the end is exactly 900 seconds after it.
    EXPECT_EQ(locked.availableAt().secondsSinceEpoch(), lockedAt.secondsSinceEpoch() + 900);
  }
  // The lock dropped the open challenge: its right code no longer holds.
  EXPECT_EQ(refusalOf([&] { rig.create(anna(), proof); }).second, "owner_change_code_invalid");
  // Lands on the end of the lock, the first second at which a start is accepted again.
  rig.advance(std::chrono::seconds(900));
  const ZelvaneOwnerChangeCodeProof after = rig.proofFor(adding("Anna", "anna@example.com"));

  // With the dropped code above, four wrong ones, then the right one: the
  // count starts again, so four more do not lock.
  const ZelvaneOwnerChangeCodeProof afterWrong{after.challengeId, after.code == "000000" ? "000001" : "000000"};
  // Three here and the dropped code above make four, one short of another lock.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refusalOf([&] { rig.create(anna(), afterWrong); }).first, 403);
  EXPECT_NO_THROW(rig.create(anna(), after));
  const ZelvaneOwnerChangeCodeProof next = rig.proofFor(adding("Carla", "carla@example.com"));
  const ZelvaneOwnerChangeCodeProof nextWrong{next.challengeId, next.code == "000000" ? "000001" : "000000"};
  Beneficiary carla;
  carla.name = "Carla";
  carla.email = "carla@example.com";
  // Four again: had the accepted create not cleared the count, these would have reached five on
  // the first one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refusalOf([&] { rig.create(carla, nextWrong); }).first, 403);
  // Starts are where a lock is reported, so one that does not throw shows there is none. It
  // resumes Carla's open challenge.
  EXPECT_NO_THROW(rig.start(adding("Carla", "carla@example.com")));

  // A code ends ten minutes after it was sent.
  const ZelvaneOwnerChangeCodeProof late = rig.proofFor(adding("Bruno", "bruno@example.com"));
  // Exactly the lifetime: a challenge is closed from its end second on.
  rig.advance(std::chrono::seconds(600));
  Beneficiary bruno;
  bruno.name = "Bruno";
  bruno.email = "bruno@example.com";
  // Follows Carla's four failures with no success between, so this one is the fifth and sets a
  // lock. A start added after it would be refused until the clock moves on 900 seconds.
  EXPECT_EQ(refusalOf([&] { rig.create(bruno, late); }).second, "owner_change_code_invalid");
}

TEST(LocalServicesOwnerChangesTest, ABeneficiaryARetainingReleaseHoldsCannotBeRemovedNorGetANewEmail) {
  Rig rig;
  const std::string annaId = rig.routes.addBeneficiary(rig.h.userId(), "Anna");
  rig.ownerChanges.retainForRelease(annaId);
  // The retention is checked before any challenge is made, so neither of these starts prints a
  // code.
  EXPECT_THROW(rig.start(removing(annaId)), BeneficiaryRetainedForReleaseException);
  EXPECT_THROW(rig.start(changingEmail(annaId, "anna@example.com")),
               BeneficiaryDeliveryEmailRetainedForReleaseException);
  // There is no proof here, yet the answer is the retention and not the missing code: the write
  // checks the retention first.
  EXPECT_THROW(rig.remove(annaId, std::nullopt), BeneficiaryRetainedForReleaseException);
  Beneficiary a = rig.list()[0];
  a.email = "anna@example.com";
  EXPECT_THROW(rig.update(a, true, std::nullopt), BeneficiaryDeliveryEmailRetainedForReleaseException);
  // Other changes go through.
  a.relationship = "sister";
  // The new address is still set in `a`, but `withEmail` is false, so the update leaves it out and
  // the retention does not apply.
  EXPECT_EQ(rig.update(a, false, std::nullopt).relationship, "sister");
  ASSERT_EQ(rig.list().size(), 1u);

  rig.ownerChanges.endRetention(annaId);
  // The same removal now goes through with an ordinary code, so ending the retention leaves
  // nothing else behind.
  rig.remove(annaId, rig.proofFor(removing(annaId)));
  EXPECT_TRUE(rig.list().empty());
}

TEST(LocalServicesOwnerChangesTest, TheCommandsMarkAndReleaseARetainedBeneficiary) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner block ends `services` before `out` is closed, since it was given that file for its
    // output.
    LocalServices services(27410, out);
    // No beneficiary with this id was added: the mark is kept by id alone and does not need one.
    const std::string id = "b0000000-0000-4000-8000-000000000001";
    LocalServicesCommandOutcome outcome = runLocalServicesCommand(services, "retain-for-release " + id);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.text, "scripted: beneficiary " + id + " is retained for a release");
    EXPECT_TRUE(services.ownerChanges().retainedForRelease(id));
    outcome = runLocalServicesCommand(services, "end-retention " + id);
    EXPECT_EQ(outcome.text, "scripted: beneficiary " + id + " is no longer retained");
    EXPECT_FALSE(services.ownerChanges().retainedForRelease(id));
    // A name is refused by its form, before any mark is set.
    outcome = runLocalServicesCommand(services, "retain-for-release anna");
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.text, "the beneficiary id is a canonical lower-case UUID");
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
