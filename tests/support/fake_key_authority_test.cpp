#include "tests/support/fake_key_authority.h"

#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/key_authority_harness.h"

namespace zelvane::test {
namespace {

// The fake refuses what the service refuses: a request whose proof headers
// were changed after signing, a nonce used twice, an unknown bearer, and a
// known idempotency key with another body.
TEST(FakeKeyAuthorityTest, RefusesAlteredProofsReusedNoncesAndConflictingReplays) {
  KeyAuthorityHarness h;
  FakeKeyAuthority::Candidate candidate;
  candidate.operationId = kKaOperationId;
  candidate.state = "RESERVED";
  h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
  KeyAuthoritySafetyHoldRequest hold{
      kKaBearer, h.context(), kaDigest("evidence"), KeyAuthorityCandidateState::reserved, kKaOperationId, nullptr};
  h.run(h.client->putCandidateOnSafetyHold(hold));
  ASSERT_EQ(h.fake.posts().size(), 1u);
  const auto sent = h.fake.posts()[0].request;

  auto replay = [&](KeyAuthorityTransportRequest request) { return h.run(h.fake.post(std::move(request))).statusCode; };
  // The same request again: its nonce was used.
  EXPECT_EQ(replay(sent), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "nonce reuse");

  auto altered = sent;
  altered.headers[8].second = "7a000000-0000-4000-8000-0000000000ee";  // fresh nonce, old signature
  EXPECT_EQ(replay(altered), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "proof");

  auto bearer = sent;
  bearer.headers[1].second = "Bearer someone-else";
  EXPECT_EQ(replay(bearer), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "bearer");

  auto reordered = sent;
  std::swap(reordered.headers[0], reordered.headers[2]);
  EXPECT_EQ(replay(reordered), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "header order");

  auto late = sent;
  h.scheduler.clock().advance(std::chrono::seconds(301));
  EXPECT_EQ(replay(late), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "proof time");

  // A signed request with the same idempotency key and another evidence digest.
  KeyAuthorityHarness other;
  other.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
  other.run(other.client->putCandidateOnSafetyHold(hold));
  auto changed = hold;
  changed.evidenceSha256 = kaDigest("other evidence");
  try {
    other.run(other.client->putCandidateOnSafetyHold(changed));
    ADD_FAILURE() << "no conflict";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_TRUE(error.isConflict());
  }
  // The same body again is a replay of the first answer.
  EXPECT_EQ(other.run(other.client->putCandidateOnSafetyHold(hold)).state, "SAFETY_HOLD");
}

}  // namespace
}  // namespace zelvane::test
