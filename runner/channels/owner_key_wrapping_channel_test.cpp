/*
 * Exercises the wrapping at three levels: the free functions, the channel's handler with recorded
 * answers, and the app's side through the messenger. The fixture lays a controllable fake over
 * file-based data protection in a temporary directory, so a test can make a real round trip and
 * then force a single failure. The helpers build on one another: call() gives the raw answer,
 * reply() expects success and unpacks its map, and wrapped() supplies a ciphertext for tests that
 * begin with unwrapping. Refusals by the handler are compared with the one fixed error it gives.
 */
#include "runner/channels/owner_key_wrapping_channel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "runner/channels/channel_test_support.h"
#include "runner/key_storage/data_protection_fake.h"

namespace zelvane {
namespace {

using Kind = RecordedAnswer::Kind;

// Both ids are in lower case with 4 as the version digit. The refusal table takes its upper case
// and version 0 ids from keyA, each changed in that one respect.
constexpr char keyA[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char keyB[] = "11111111-2222-4333-8444-555555555555";

const Bytes ownerKey = [] {
  Bytes key(32);
  // The bytes run 1, 8, 15 and so on to 31 * 7 + 1 = 218, so none overflows, repeats or is zero. A
  // zeroed or shifted copy can therefore not pass for the key.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}();

// The plaintext is a ChannelValue and not Bytes, so that a test can put a value of another type,
// such as a list of numbers, in its place.
ChannelMap wrapMap(const std::string& keyId = keyA, ChannelValue plaintext = ownerKey) {
  return ChannelMap{{"key_id", keyId}, {"plaintext", std::move(plaintext)}};
}

ChannelMap unwrapMap(ChannelValue ciphertext, const std::string& keyId = keyA,
                     ChannelValue capability = "windows-dpapi-current-user") {
  return ChannelMap{{"key_id", keyId}, {"capability", std::move(capability)}, {"ciphertext", std::move(ciphertext)}};
}

class OwnerKeyWrappingChannelTest : public ::testing::Test {
 protected:
  RecordedAnswer call(const std::string& method, ChannelValue arguments = {}) {
    return answerOf([this](const NativeMethodCall& c,
                           std::unique_ptr<MethodResult> r) { channel->HandleOwnerKeyWrappingCall(c, std::move(r)); },
                    method, std::move(arguments));
  }

  ChannelMap reply(const std::string& method, ChannelValue arguments = {}) {
    const RecordedAnswer answer = call(method, std::move(arguments));
    EXPECT_EQ(answer.kind, Kind::success) << method << " failed";
    const auto* map = answer.value.get<ChannelMap>();
    // An answer without a map becomes an empty one, so callers need not handle a null pointer.
    return map != nullptr ? *map : ChannelMap{};
  }

  Bytes wrapped(const std::string& keyId = keyA) {
    const ChannelMap answer = reply("wrap", wrapMap(keyId));
    // Looks for the member first, because at() would throw after a reply that has already been
    // reported as failed.
    const auto* ciphertext = answer.count("ciphertext") != 0 ? answer.at("ciphertext").get<Bytes>() : nullptr;
    return ciphertext != nullptr ? *ciphertext : Bytes{};
  }

  static void expectFailed(const RecordedAnswer& answer, const std::string& name) {
    expectFixedError(answer, "z7_owner_key_wrapping_failed", "Native owner-key wrapping failed.", name);
  }

  // Whatever a member is built from is declared above it. Destruction runs the other way, so the
  // channel goes before the data protection it refers to, and the directory goes last.
  QTemporaryDir dir;
  SystemSecureRandom random;
  FileDataProtection protection{std::filesystem::path(dir.path().toStdString()) / "data-protection.key", random};
  FakeDataProtection faked{protection};
  InProcessMessenger messenger;
  std::unique_ptr<OwnerKeyWrappingChannel> channel = CreateOwnerKeyWrappingChannel(messenger, faked);
};

TEST_F(OwnerKeyWrappingChannelTest, EntropyIsTheFixedLabelAndTheKeyId) {
  EXPECT_EQ(std::string(ownerKeyWrapEntropyLabel).size(), 44u);
  const std::string entropy = OwnerKeyWrapEntropy(keyA);
  EXPECT_EQ(entropy,
            "zelvane.z7.windows-owner-key-wrap.entropy.v1\n"
            "key-id:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n");
  EXPECT_EQ(entropy.size(), 89u);
  // The returned bytes are not needed; the call makes the fake record the entropy and description
  // that are checked next.
  wrapped();
  EXPECT_EQ(faked.lastProtectEntropy(), bytesOf(entropy));
  EXPECT_EQ(faked.lastDescription(), u"Zelvane Z7 owner key");
}

TEST_F(OwnerKeyWrappingChannelTest, WrapsAndUnwrapsUnderTheSameKeyIdOnly) {
  const ChannelMap capability{{"version", "z7-native-owner-key-wrap-v1"},
                              {"capability", "windows-dpapi-current-user"},
                              {"hardware_backed", false}};
  const ChannelMap answer = reply("wrap", wrapMap());
  // The four members are the three of the capability map and the ciphertext; with the ciphertext
  // taken away, exactly the capability map has to remain.
  EXPECT_EQ(answer.size(), 4u);
  ChannelMap withoutCiphertext = answer;
  withoutCiphertext.erase("ciphertext");
  EXPECT_TRUE(withoutCiphertext == capability);
  const Bytes ciphertext = *answer.at("ciphertext").get<Bytes>();
  EXPECT_GE(ciphertext.size(), 1u);
  EXPECT_LE(ciphertext.size(), 16'384u);
  // The search ends at end() when the key's bytes do not occur as one run anywhere in the wrapped
  // form.
  EXPECT_EQ(std::search(ciphertext.begin(), ciphertext.end(), ownerKey.begin(), ownerKey.end()), ciphertext.end());

  const ChannelMap unwrapped = reply("unwrap", unwrapMap(ciphertext));
  EXPECT_TRUE(unwrapped == (ChannelMap{{"version", "z7-native-owner-key-wrap-v1"}, {"plaintext", ownerKey}}));
  // This ciphertext has just opened, so each refusal comes from the one thing changed: the key id,
  // the capability or a single bit of the last byte.
  expectFailed(call("unwrap", unwrapMap(ciphertext, keyB)), "another key id");
  expectFailed(call("unwrap", unwrapMap(ciphertext, keyA, "windows-cng-current-user")), "another capability");
  Bytes changed = ciphertext;
  changed.back() ^= 1;
  expectFailed(call("unwrap", unwrapMap(changed)), "a changed ciphertext");
}

TEST_F(OwnerKeyWrappingChannelTest, RefusesArgumentsOutsideTheTable) {
  // A real ciphertext, so the unwrap rows that use it are refused for the reason they name and not
  // for a form that would not open anyway.
  const Bytes ciphertext = wrapped();
  ChannelList numbers;
  for (auto byte : ownerKey) numbers.push_back(std::int32_t{byte});
  // The lengths 31 and 33 lie on either side of the only one accepted, 32, and 16,385 is one above
  // the limit for a ciphertext. The two "rewrap" rows show that arguments are checked before an
  // unknown method name is noticed.
  const ChannelCallCase cases[] = {
      {"no arguments", "wrap", ChannelValue()},
      {"a list", "wrap", ChannelList{}},
      {"no key id", "delete", ChannelMap{}},
      {"key id not a text", "delete", ChannelMap{{"key_id", std::int32_t{1}}}},
      {"key id in upper case", "delete", ChannelMap{{"key_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}},
      {"key id of version 0", "wrap", wrapMap("0a1b2c3d-4e5f-0a6b-8c7d-9e0f1a2b3c4d")},
      {"31 bytes", "wrap", wrapMap(keyA, Bytes(31, 1))},
      {"33 bytes", "wrap", wrapMap(keyA, Bytes(33, 1))},
      {"plaintext as a list of numbers", "wrap", wrapMap(keyA, numbers)},
      {"no plaintext", "wrap", ChannelMap{{"key_id", keyA}}},
      {"wrap with an extra member", "wrap",
       [] {
         ChannelMap map = wrapMap();
         map["extra"] = true;
         return ChannelValue(map);
       }()},
      {"unwrap with an extra member", "unwrap",
       [&] {
         ChannelMap map = unwrapMap(ciphertext);
         map["extra"] = true;
         return ChannelValue(map);
       }()},
      {"delete with an extra member", "delete", ChannelMap{{"key_id", keyA}, {"plaintext", ownerKey}}},
      {"0 bytes", "unwrap", unwrapMap(Bytes{})},
      {"16,385 bytes", "unwrap", unwrapMap(Bytes(16'385, 1))},
      {"capability not a text", "unwrap", unwrapMap(ciphertext, keyA, true)},
      {"capability in upper case", "unwrap", unwrapMap(ciphertext, keyA, "WINDOWS-DPAPI-CURRENT-USER")},
      {"ciphertext as a text", "unwrap", unwrapMap("AAAA")},
      {"another name without arguments", "rewrap", ChannelValue()},
      {"another name without a key id", "rewrap", ChannelMap{{"plaintext", ownerKey}}},
  };
  for (const auto& c : cases) expectFailed(call(c.method, c.arguments), c.name);
}

TEST_F(OwnerKeyWrappingChannelTest, CapabilityDeleteAndOtherNames) {
  // Neither null nor a number is an argument map, so the other methods would refuse both.
  for (const ChannelValue& arguments : {ChannelValue(), ChannelValue(std::int32_t{3})}) {
    EXPECT_TRUE(reply("capability", arguments) == BuildOwnerKeyWrapCapabilityMap());
  }
  EXPECT_EQ(BuildOwnerKeyWrapCapabilityMap().size(), 3u);
  EXPECT_TRUE(reply("delete", ChannelMap{{"key_id", keyA}}) ==
              (ChannelMap{{"version", "z7-native-owner-key-wrap-v1"}, {"deleted", false}}));
  // With a valid key id the argument checks pass and the unknown name decides, unlike the "rewrap"
  // rows above. Names are compared by case, so "Wrap" is unknown too.
  EXPECT_EQ(call("rewrap", ChannelMap{{"key_id", keyA}}).kind, Kind::notImplemented);
  EXPECT_EQ(call("Wrap", wrapMap()).kind, Kind::notImplemented);
}

TEST_F(OwnerKeyWrappingChannelTest, DataProtectionFailuresAndOddOutputsFail) {
  // Wrapped while the fake still passes calls through, for use once failures are switched on.
  const Bytes ciphertext = wrapped();
  faked.failProtect(true);
  expectFailed(call("wrap", wrapMap()), "protect fails");
  faked.failProtect(false);
  // The two outputs lie just outside the accepted range of 1 to 16,384 bytes. Protecting itself
  // succeeds here, so it is the check of the result that has to refuse them.
  for (const Bytes& output : {Bytes{}, Bytes(16'385, 1)}) {
    faked.overrideProtected(output);
    expectFailed(call("wrap", wrapMap()), "protect output of " + std::to_string(output.size()));
  }
  faked.overrideProtected(std::nullopt);
  faked.failUnprotect(true);
  expectFailed(call("unwrap", unwrapMap(ciphertext)), "unprotect fails");
  faked.failUnprotect(false);
  // Unprotecting succeeds with these outputs, yet any length other than 32 has to end in the same
  // error as a form that does not open.
  for (std::size_t length : {0u, 31u, 33u}) {
    faked.overrideUnprotected(Bytes(length, 1));
    expectFailed(call("unwrap", unwrapMap(ciphertext)), "unprotect output of " + std::to_string(length));
  }
}

TEST_F(OwnerKeyWrappingChannelTest, TheRunnersOwnCopiesAreZeroFilled) {
  // A copy, because WrapOwnerKey zeroes the buffer it is given and ownerKey is needed again below.
  Bytes plaintext = ownerKey;
  const Bytes ciphertext = WrapOwnerKey(plaintext, keyA, faked);
  // Comparing with 32 zeros checks the length as well as the content: the buffer is cleared but
  // not emptied.
  EXPECT_EQ(plaintext, Bytes(32, 0));
  // The zeroing has to hold on the refusal paths too. This key passes the id check and fails on
  // its length, while badId below has the right length and fails on the id.
  Bytes shortKey(31, 9);
  EXPECT_EQ(failureOf([&] { WrapOwnerKey(shortKey, keyA, faked); }), "invalid_argument: invalid owner key");
  EXPECT_EQ(shortKey, Bytes(31, 0));
  Bytes badId = ownerKey;
  EXPECT_EQ(failureOf([&] { WrapOwnerKey(badId, "not-an-id", faked); }), "invalid_argument: invalid key id");
  EXPECT_EQ(badId, Bytes(32, 0));

  Bytes wrappedCopy = ciphertext;
  EXPECT_EQ(UnwrapOwnerKey(wrappedCopy, keyA, faked), ownerKey);
  EXPECT_EQ(wrappedCopy, Bytes(ciphertext.size(), 0));
  // The form and the id are both well formed, so this failure arises after the argument checks,
  // and the buffer has to be zeroed there as well.
  Bytes otherCopy = ciphertext;
  EXPECT_EQ(failureOf([&] { UnwrapOwnerKey(otherCopy, keyB, faked); }), "runtime_error: DPAPI unprotect failed");
  EXPECT_EQ(otherCopy, Bytes(ciphertext.size(), 0));
  Bytes tooLong(16'385, 1);
  EXPECT_EQ(failureOf([&] { UnwrapOwnerKey(tooLong, keyA, faked); }), "invalid_argument: invalid ciphertext");
  EXPECT_EQ(tooLong, Bytes(16'385, 0));
  EXPECT_FALSE(DeleteWrappedOwnerKey(keyA));
  EXPECT_EQ(failureOf([] { DeleteWrappedOwnerKey("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"); }),
            "invalid_argument: invalid key id");
}

TEST_F(OwnerKeyWrappingChannelTest, TheAppReachesTheChannelInTheSameProcess) {
  auto app = messenger.appChannel(ownerKeyWrappingChannelName);
  // The length is passed explicitly because the key is raw bytes without a closing zero.
  const QByteArray key(reinterpret_cast<const char*>(ownerKey.data()), 32);
  const QVariantMap wrapAnswer =
      runToCompletion(app->invokeMethod("wrap", QVariantMap{{"key_id", keyA}, {"plaintext", key}})).toMap();
  const QVariant ciphertext = wrapAnswer.value("ciphertext");
  // The bytes reach the app as a QByteArray and not as a list or a text, so the value can go
  // straight into the unwrap call.
  EXPECT_EQ(ciphertext.typeId(), QMetaType::QByteArray);
  const QVariantMap unwrapAnswer =
      runToCompletion(app->invokeMethod("unwrap", QVariantMap{{"key_id", keyA},
                                                              {"capability", "windows-dpapi-current-user"},
                                                              {"ciphertext", ciphertext}}))
          .toMap();
  EXPECT_EQ(unwrapAnswer.value("plaintext").toByteArray(), key);
  try {
    runToCompletion(app->invokeMethod(
        "unwrap",
        QVariantMap{{"key_id", keyB}, {"capability", "windows-dpapi-current-user"}, {"ciphertext", ciphertext}}));
    ADD_FAILURE() << "unwrap under another key id answered";
  } catch (const MethodChannelException& failure) {
    // On the app's side the fixed error becomes an exception whose text holds only the code and
    // the message, with no sign that the key id was the cause.
    EXPECT_EQ(failure.text(), "PlatformException(z7_owner_key_wrapping_failed, Native owner-key wrapping failed.)");
  }
  // A list of numbers is not a byte list, whatever its values.
  QVariantList numbers;
  // These are the key's own 32 values, so only their type can be the reason for the refusal.
  for (auto byte : ownerKey) numbers.push_back(int(byte));
  EXPECT_THROW(runToCompletion(app->invokeMethod("wrap", QVariantMap{{"key_id", keyA}, {"plaintext", numbers}})),
               MethodChannelException);
}

}  // namespace
}  // namespace zelvane
