/*
 * Drives the adapter over the pairing of a rig's root and looks at both sides after a call,
 * because a marker text counts only while the adapter's pair and the pairing's marker carry the
 * same token.
 */
#include "app/root/pairing/root_pairing_unlock_candidate.h"

#include <gtest/gtest.h>

#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using test::RootStateRig;

TEST(RootPairingUnlockCandidate, AMarkerTextNamesThePairingsTokenOnlyWhileItIsTheHeldMarker) {
  RootStateRig rig;
  RootPairingAdmission& pairing = rig.root->pairingAdmission();
  RootPairingUnlockCandidate candidate(pairing);
  EXPECT_EQ(candidate.heldCandidateExpiry(), std::nullopt);
  EXPECT_EQ(candidate.candidateEpoch(), pairing.windowsCandidateEpoch());

  candidate.setCredentialReopen(3, "reopen-1");
  ASSERT_TRUE(pairing.windowsCredentialReopen().has_value());
  EXPECT_EQ(pairing.windowsCredentialReopen()->candidateEpoch, 3);
  EXPECT_EQ(candidate.holdOf(std::string("reopen-1")), pairing.windowsCredentialReopen()->token);
  EXPECT_EQ(candidate.holdOf(std::string("reopen-2")), nullptr);
  EXPECT_EQ(candidate.holdOf(std::nullopt), nullptr);

  // Another marker's text clears nothing; its own clears the pairing's.
  candidate.clearCredentialReopenIfHeld("reopen-2");
  EXPECT_TRUE(pairing.windowsCredentialReopen().has_value());
  candidate.clearCredentialReopenIfHeld("reopen-1");
  EXPECT_FALSE(pairing.windowsCredentialReopen().has_value());

  // A marker the pairing dropped (a discard) is no longer named.
  candidate.setCredentialReopen(4, "reopen-3");
  // This goes past the adapter, whose own pair still says reopen-3. The null below therefore comes
  // from holdOf() asking the pairing, not from a cleared text.
  pairing.discardWindowsCandidate();
  EXPECT_EQ(candidate.holdOf(std::string("reopen-3")), nullptr);
}

}  // namespace
}  // namespace zelvane
