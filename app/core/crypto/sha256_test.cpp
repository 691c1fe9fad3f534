/*
 * Checks the one-shot hash and the stream against the same published digests, so the two are also
 * held equal to each other. The stream is cut at varying places, because its result must depend on
 * the joined bytes and not on where the parts end. The refusals after finish are checked too.
 */
#include "app/core/crypto/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::hex;

// FIPS 180-2 examples (appendix B) and the empty message.
TEST(Sha256Test, MatchesPublishedDigests) {
  struct Case {
    const char* name;
    Bytes message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"one million a", Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256(c.message), hex(c.digest));
  }
}

// The same published messages given in parts, cut at every place (and the
// million a's in uneven parts): the digest of the parts joined.
TEST(Sha256Test, AStreamOfPartsGivesTheDigestOfTheJoinedMessage) {
  // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a block holds,
  // so the padding runs into a second block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The cuts at 0 and 56 make one of the parts empty. The two updates below go through different
  // overloads, text first and then bytes.
  for (std::size_t cut = 0; cut <= twoBlocks.size(); ++cut) {
    Sha256Stream stream;
    stream.update(std::string_view(twoBlocks).substr(0, cut));
    stream.update(bytesOf(twoBlocks.substr(cut)));
    ASSERT_EQ(stream.finish(), hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")) << cut;
  }
  Sha256Stream million;
  // 7919 is not a multiple of the 64-byte block, so parts end at shifting places inside a block.
  // 126 full parts make 997794 bytes and the last one takes the remaining 2206.
  const Bytes part(7919, 'a');
  std::size_t left = 1000000;
  while (left > 0) {
    const std::size_t take = std::min(left, part.size());
    million.update(ByteView(part.data(), take));
    left -= take;
  }
  EXPECT_EQ(million.finish(), hex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
  // With no update at all the digest is that of the empty message.
  Sha256Stream empty;
  EXPECT_EQ(empty.finish(), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_THROW(empty.update(std::string_view("a")), StateError);
  EXPECT_THROW(empty.finish(), StateError);
}

TEST(Sha256Test, OneChangedBitGivesAnotherDigest) {
  EXPECT_NE(sha256(bytesOf("abc")), sha256(crypto_test::flipped(bytesOf("abc"), 2)));
}

}  // namespace
}  // namespace zelvane
