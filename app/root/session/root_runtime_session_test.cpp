/*
 * Exercises the checks, the guard, the binding, the profile e-mail and the snack bar of
 * RootRuntimeSession on a rig whose runtime restores a stored session. Helpers derive variants of
 * that session that differ in a single field, so that a wrong result points to the token, the
 * family or the user. Several tests write the context's bound session directly, which sets up an
 * earlier binding without the effects a real bind has on notices and lifecycle.
 */
#include "app/root/session/root_runtime_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using test::RootSessionRig;

class BlankRouteFactory final : public RouteFactory {
 public:
  // The content is never looked at: the snack bar test only needs a navigator to exist.
  RouteContent buildRoute(const RouteSettings&) override { return {}; }
};

// Takes over every other field, so that only the token can make a check fail.
ZelvaneRuntimeSession withToken(const ZelvaneRuntimeSession& s, std::string token) {
  return ZelvaneRuntimeSession(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration(), s.audience(),
                               std::move(token), s.expiresAt(), s.leaseExpiresAt());
}

// The token stays the same on purpose: a check that compared tokens alone would accept this
// session.
ZelvaneRuntimeSession ofAnotherFamily(const ZelvaneRuntimeSession& s) {
  return ZelvaneRuntimeSession(s.userId(), "99999999-9999-4999-8999-999999999999", s.deviceId(), s.deviceGeneration(),
                               s.audience(), s.sessionToken(), s.expiresAt(), s.leaseExpiresAt());
}

ZelvaneRuntimeSession ofAnotherUser(const ZelvaneRuntimeSession& s) {
  return ZelvaneRuntimeSession(test::kSessionRigOtherUser, s.sessionId(), s.deviceId(), s.deviceGeneration(),
                               s.audience(), s.sessionToken(), s.expiresAt(), s.leaseExpiresAt());
}

VaultAsset asset(std::string title) {
  VaultAsset a;
  a.title = std::move(title);
  return a;
}

Beneficiary beneficiary(std::string name) {
  Beneficiary b;
  b.name = std::move(name);
  return b;
}

// A second Z1 bearer of the stored session's family, minted by the server
// a second later (the runtime never saw it).
std::string anotherBearer(RootSessionRig& rig) {
  // Tokens carry whole seconds; without the step this one could equal the stored token and the
  // cases built on it would prove nothing.
  rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  const ZelvaneRuntimeSession& s = *rig.storedSession;
  const FakeAppSession* known = rig.server.sessionById(s.sessionId());
  // The new token is issued for the device key the server already has for the session; an empty
  // key is passed if it does not know the session.
  return rig.server.issueSession(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration(),
                                 known != nullptr ? known->devicePublicKey : std::string());
}

TEST(RootRuntimeSession, TheCheckAcceptsOnlyTheRuntimesFamilyAndToken) {
  struct Case {
    std::string name;
    std::function<ZelvaneRuntimeSession(RootSessionRig&, const ZelvaneRuntimeSession&)> variant;
    bool vaultLocked;
    // Widens the check to the vault-locked session but does not relax the token: locked with
    // another token stays false.
    bool allowVaultLocked;
    bool expected;
  };
  const auto same = [](RootSessionRig&, const ZelvaneRuntimeSession& s) { return s; };
  const std::vector<Case> cases = {
      {"the runtime's session", same, false, false, true},
      {"the runtime's session, locked allowed", same, false, true, true},
      {"another token of the family",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession& s) { return withToken(s, anotherBearer(rig)); }, false,
       false, false},
      {"another family", [](RootSessionRig&, const ZelvaneRuntimeSession& s) { return ofAnotherFamily(s); }, false,
       false, false},
      {"another user", [](RootSessionRig&, const ZelvaneRuntimeSession& s) { return ofAnotherUser(s); }, false, false,
       false},
      {"vault locked", same, true, false, false},
      {"vault locked, locked allowed", same, true, true, true},
      {"vault locked, another token, locked allowed",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession& s) { return withToken(s, anotherBearer(rig)); }, true, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig;
    const auto session = rig.run(rig.runtime->ensureBootstrapped());
    ASSERT_TRUE(session.has_value());
    // anotherBearer() works from the stored session, so the restored one has to be equal to it; a
    // renewal during the bootstrap would show here.
    ASSERT_EQ(*session, *rig.storedSession);
    // Locked after `session` was read, so the check is asked about the session as it was before
    // the lock.
    if (c.vaultLocked) rig.run(rig.runtime->requireVaultUnlock(test::kSessionRigUser));
    const ZelvaneRuntimeSession asked = c.variant(rig, *session);
    EXPECT_EQ(rig.root().runtimeSession().isCurrentRuntimeSession(asked, c.allowVaultLocked), c.expected);
  }
}

TEST(RootRuntimeSession, AnOpenContinuationPinsItsTokenToTheCurrentOne) {
  RootSessionRig rig;
  const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
  const ZelvaneRuntimeSession pinned = withToken(current, anotherBearer(rig));
  RootRuntimeSession& checks = rig.root().runtimeSession();
  // The starting point: without a continuation the runtime does not accept this token.
  ASSERT_FALSE(checks.isCurrentRuntimeSession(pinned));

  bool inside = false;
  bool beforeRegistration = true;
  auto operation = [&](ZelvaneApiClient scoped) -> QCoro::Task<void> {
    // The continuation is open here but its client is not registered yet, so the check cannot know
    // of it.
    beforeRegistration = checks.isCurrentRuntimeSession(pinned);
    // Declared in the body, the handle is destroyed before the parameter `scoped`, whose address
    // it keeps in the list.
    const auto registration = checks.registerHydrationContinuation(scoped);
    inside = checks.isCurrentRuntimeSession(pinned);
    co_return;
  };
  // The resolver maps the pinned token to the one the runtime holds. With the client registered,
  // the check therefore asks the runtime about the current token and succeeds.
  rig.run(rig.apiClient->withInitializationSessionContinuation(
      test::kSessionRigUser, pinned.sessionToken(), [&] { return current.sessionToken(); }, operation));
  EXPECT_FALSE(beforeRegistration);
  EXPECT_TRUE(inside);
  // Closed again: the pinned token is the old one.
  EXPECT_FALSE(checks.isCurrentRuntimeSession(pinned));

  // A continuation whose resolver fails leaves the check unanswered.
  bool threw = false;
  // The exception is caught inside the operation, so the test sees that the check itself throws,
  // whatever the continuation would do with it.
  auto failing = [&](ZelvaneApiClient scoped) -> QCoro::Task<void> {
    const auto registration = checks.registerHydrationContinuation(scoped);
    try {
      (void)checks.isCurrentRuntimeSession(pinned);
    } catch (const ZelvaneVaultSessionSupersededException&) {
      threw = true;
    }
    co_return;
  };
  rig.run(rig.apiClient->withInitializationSessionContinuation(
      test::kSessionRigUser, pinned.sessionToken(),
      []() -> std::string { throw ZelvaneVaultSessionSupersededException(); }, failing));
  EXPECT_TRUE(threw);
}

TEST(RootRuntimeSession, TheGuardRepairsTheBoundStateWhenTheSessionIsNotCurrent) {
  // Not current, the runtime holding a session: bound to it, view kept.
  {
    RootSessionRig rig;
    const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
    rig.appState->addBeneficiary(beneficiary("Anna"));
    // An older binding of the same family under another token: the repair takes the rotation path,
    // which exchanges the token and leaves the view model alone.
    rig.context().boundRuntimeSession = withToken(current, anotherBearer(rig));
    // Asked about another user while the runtime still holds `current`, so the guard fails and
    // binds to `current`, not to the session it was asked about.
    EXPECT_FALSE(rig.root().runtimeSession().guardCurrentRuntimeSession(ofAnotherUser(current)));
    ASSERT_TRUE(rig.context().boundRuntimeSession.has_value());
    EXPECT_EQ(rig.context().boundRuntimeSession->sessionToken(), current.sessionToken());
    EXPECT_EQ(rig.appState->beneficiaries().size(), 1U);
    // The repair changed only the bound state; the runtime's own session still passes.
    EXPECT_TRUE(rig.root().runtimeSession().guardCurrentRuntimeSession(current));
  }
  // Not current, no session in the runtime: bound session, notices and the
  // authenticated state dropped; the throwing form throws.
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "require" : "guard");
    RootSessionRig rig;
    const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
    rig.run(rig.runtime->signOutLocal(std::string(test::kSessionRigUser)));
    // The bound session and the view model are filled after the sign-out, so that whatever is gone
    // at the end was removed by the guard.
    rig.context().boundRuntimeSession = current;
    rig.appState->addBeneficiary(beneficiary("Anna"));
    rig.appState->setCurrentUserProfile(std::string("owner@example.com"));
    rig.base.messenger.show(ZdsSnackBarRequest{"Notice", {}, nullptr});
    // The second notice waits behind the first, so the checks below cover the queue as well as the
    // bar on show.
    rig.base.messenger.show(ZdsSnackBarRequest{"Queued", {}, nullptr});
    if (throwing) {
      // The throwing form runs the guard first, so the same state has to be dropped before the
      // exception leaves.
      EXPECT_THROW(rig.root().runtimeSession().requireCurrentRuntimeSession(current),
                   ZelvaneVaultSessionSupersededException);
    } else {
      EXPECT_FALSE(rig.root().runtimeSession().guardCurrentRuntimeSession(current));
    }
    EXPECT_FALSE(rig.context().boundRuntimeSession.has_value());
    EXPECT_TRUE(rig.appState->beneficiaries().empty());
    EXPECT_EQ(rig.appState->profileEmail(), std::nullopt);
    EXPECT_FALSE(rig.base.messenger.showing());
    EXPECT_EQ(rig.base.messenger.queued(), 0);
  }
  // A current session passes the throwing form.
  RootSessionRig rig;
  const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
  EXPECT_NO_THROW(rig.root().runtimeSession().requireCurrentRuntimeSession(current));
}

TEST(RootRuntimeSession, BindingKeepsTheVaultForATokenRotationAndClearsItForAnotherFamilyOrUser) {
  // What is bound and what the view model holds before the bind. The first two bind nothing and
  // differ only in a vault asset left over.
  enum class Before { nothing, nothingWithVaultAsset, sameFamily, otherFamily, otherUser };
  struct Case {
    std::string name;
    Before before;
    bool assetsKept;
    bool beneficiariesKept;
    bool noticesKept;
    // Whether the bind reports the session to the lifecycle; a mere token rotation does not.
    bool becameActive;
  };
  const std::vector<Case> cases = {
      {"first session, nothing left", Before::nothing, true, true, true, true},
      {"first session, vault state left", Before::nothingWithVaultAsset, false, true, true, true},
      {"token rotation of the bound family", Before::sameFamily, true, true, true, false},
      {"another family of the same user", Before::otherFamily, false, true, false, true},
      {"another user", Before::otherUser, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig;
    const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
    rig.appState->addBeneficiary(beneficiary("Anna"));
    // In the second case this asset alone makes the bind clear the vault state, although no
    // session was bound before.
    if (c.before != Before::nothing) rig.appState->addVaultAsset(asset("Deed"));
    switch (c.before) {
      case Before::nothing:
      case Before::nothingWithVaultAsset:
        break;
      case Before::sameFamily:
        rig.context().boundRuntimeSession = withToken(current, anotherBearer(rig));
        break;
      case Before::otherFamily:
        rig.context().boundRuntimeSession = ofAnotherFamily(current);
        break;
      case Before::otherUser:
        rig.context().boundRuntimeSession = ofAnotherUser(current);
        break;
    }
    rig.base.messenger.show(ZdsSnackBarRequest{"Notice", {}, nullptr});
    // Restoring the session does not start the lifecycle, so an active session seen later comes
    // from the bind.
    ASSERT_FALSE(rig.lifecycle->hasActiveSession());

    rig.root().runtimeSession().bindVaultStateToSession(current);

    ASSERT_TRUE(rig.context().boundRuntimeSession.has_value());
    EXPECT_EQ(*rig.context().boundRuntimeSession, current);
    // The first case has no asset to keep: it expects 0 although `assetsKept` is true, while the
    // rotation expects 1.
    const bool hadAsset = c.before != Before::nothing;
    EXPECT_EQ(rig.appState->vaultAssets().size(), c.assetsKept && hadAsset ? 1U : 0U);
    // Beneficiaries outlast the clearing of the vault state and go only with the whole
    // authenticated state, that is for another user.
    EXPECT_EQ(rig.appState->beneficiaries().size(), c.beneficiariesKept ? 1U : 0U);
    // With nothing bound before, the notice stays although the bind calls
    // clearAuthenticatedNotices(); with another family or user bound it goes.
    EXPECT_EQ(rig.base.messenger.showing(), c.noticesKept);
    EXPECT_EQ(rig.lifecycle->hasActiveSession(), c.becameActive);
    if (c.becameActive) {
      // The earlier of the two ends wins: a lease with 600 s left gives now + 600 s, one with an
      // hour left gives now + 900 s.
      const UtcInstant deadline = std::min(rig.base.now() + std::chrono::seconds(900), current.leaseExpiresAt());
      EXPECT_EQ(rig.lifecycle->idleDeadline(), deadline);
    }
  }
}

TEST(RootRuntimeSession, TheRuntimesEmailBecomesTheProfileEmail) {
  RootSessionRig rig;
  // A value set beforehand tells "left alone" apart from "cleared" in the first check.
  rig.appState->setCurrentUserProfile(std::string("before@example.com"));
  // Before any restore the runtime knows no e-mail: nothing changes.
  rig.root().runtimeSession().applyRuntimeProfile();
  EXPECT_EQ(rig.appState->profileEmail(), std::optional<std::string>("before@example.com"));
  rig.run(rig.runtime->ensureBootstrapped());
  rig.root().runtimeSession().applyRuntimeProfile();
  EXPECT_EQ(rig.appState->profileEmail(), std::optional<std::string>(test::kSessionRigEmail));
}

TEST(RootRuntimeSession, ASnackNeedsTheNavigatorAndAText) {
  struct Case {
    std::string name;
    bool navigator;
    // The blank case holds only spaces and a line break, which trimming reduces to nothing; it has
    // to behave like the empty text.
    QString text;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"shown", true, "Dispositivo collegato.", true},
      {"no navigator yet", false, "Dispositivo collegato.", false},
      {"blank text", true, "  \n ", false},
      {"empty text", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig;
    BlankRouteFactory factory;
    RootNavigator navigator(factory, rig.base.frames);
    // The navigator is built in each case but handed to the root only here, so its absence is the
    // one difference in the second case.
    if (c.navigator) rig.root().setNavigator(&navigator);
    rig.root().runtimeSession().showSnack(c.text);
    EXPECT_EQ(rig.base.messenger.showing(), c.shown);
    if (c.shown) {
      EXPECT_EQ(rig.base.messenger.message(), c.text);
      // showSnack() passes an empty label, so the notice offers no action.
      EXPECT_TRUE(rig.base.messenger.actionLabel().isEmpty());
    }
    // The navigator is declared after the rig and destroyed before it; taking it back keeps the
    // root from holding a pointer to a dead object.
    rig.root().setNavigator(nullptr);
  }
}

}  // namespace
}  // namespace zelvane
