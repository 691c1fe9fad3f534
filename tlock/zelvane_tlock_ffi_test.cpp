// Tests of libzelvane_tlock_ffi.so through its C interface, loaded with
// dlopen by absolute path (ZELVANE_TLOCK_LIBRARY) as the app loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/core/hex.h"
#include "tlock/tlock_library_loader.h"
#include "tlock/zelvane_tlock_ffi.h"

namespace zelvane {
namespace {

// The lookup types of the header are the types of its declarations.
static_assert(std::is_same_v<decltype(&zelvane_tlock_encrypt_v1), zelvane_tlock_encrypt_v1_fn>);
static_assert(std::is_same_v<decltype(&zelvane_tlock_decrypt_v1), zelvane_tlock_decrypt_v1_fn>);
static_assert(std::is_same_v<decltype(&zelvane_tlock_string_free), zelvane_tlock_string_free_fn>);
static_assert(std::is_same_v<decltype(&zelvane_tlock_version_v1), zelvane_tlock_version_v1_fn>);

// The round, its signature below and the test files named after it belong together; changing one
// alone makes the decryptions fail.
constexpr std::uint64_t kBeaconRound = 657413;
constexpr const char* kBeaconSignatureHex =
    "b713718a38ae728dfd477991af2822e08d2f305e47718cef9f7848ce4050e7be41076862b98fad56e91a6b85b89cd97b";
// The compressed G1 generator: a valid point, but no beacon.
constexpr const char* kG1GeneratorHex =
    "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
// The library writes this hash into the tlock stanza after the round and compares it when it opens
// a file.
constexpr const char* kChainHashHex = "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971";
constexpr const char* kBeginMarker = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr const char* kEndMarker = "-----END AGE ENCRYPTED FILE-----";
// A value other than zero, so that a buffer the library merely cleared also counts as written.
constexpr std::uint8_t kUntouched = 0xEE;

// Throws on a malformed constant, so that a typing slip does not reach the library as short or
// empty input.
Bytes hexBytes(std::string_view text) {
  auto bytes = hexDecodeLowerCase(text);
  if (!bytes) throw std::runtime_error("bad hex in test");
  return *bytes;
}

// Binary mode keeps the line ends as stored, which matters because the armor tests tell LF from CR
// LF.
std::string readTestFile(const std::string& name) {
  std::ifstream in(std::string(ZELVANE_TLOCK_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test file " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search goes on behind the inserted text, so replacing LF with CR LF ends: in "a\nb" the
// match at 1 becomes two characters and the next search starts at 3. The text to replace must not
// be empty, since an empty one matches at every position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The base64 lines of an armored text (LF or CR LF), joined.
std::string armorBody(const std::string& armored) {
  std::istringstream lines(armored);
  std::string line, body;
  while (std::getline(lines, line)) {
    // getline removes only the LF, so the CR of a CR LF line is dropped here, before the
    // comparison with the markers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != kBeginMarker && line != kEndMarker) body += line;
  }
  return body;
}

Bytes binaryOf(const std::string& armored) {
  auto binary = base64DecodeCanonicalPadded(armorBody(armored));
  if (!binary) throw std::runtime_error("armor body is not padded base64");
  return *binary;
}

// Changes the first match only. Data without the text throws, so a damage case cannot run on
// undamaged input by mistake.
Bytes replaced(const Bytes& data, std::string_view from, std::string_view to) {
  std::string text = textOf(data);
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("test data holds no " + std::string(from));
  text.replace(at, from.size(), to);
  return bytesOf(text);
}

// The current Unix second, read early enough in it that a call made right
// after still sees the same second: when less than half of it is left, this
// waits for the next one. The library reads the same clock (the system's
// real-time clock) when it applies the not-before rule.
std::int64_t currentSecondWithMargin() {
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  // At 12.3 s this is 0.3 s and the answer is 12. At 12.7 s the function sleeps 0.301 s and
  // answers 13.
  const auto intoTheSecond = now - floor<seconds>(now);
  if (intoTheSecond > milliseconds(500)) {
    // The extra millisecond puts the wake-up behind the turn of the second, not right on it.
    std::this_thread::sleep_for(seconds(1) - intoTheSecond + milliseconds(1));
    now = system_clock::now().time_since_epoch();
  }
  return floor<seconds>(now).count();
}

// The message must already be escaped for JSON, as it is placed between the quotes unchanged. The
// result is compared as text, so key order and the absence of spaces are part of what the tests
// fix.
std::string failureJson(std::string_view escapedMessage) {
  return "{\"error\":\"" + std::string(escapedMessage) + "\",\"ok\":false}";
}

// The members are initialized in the order of their declaration, and binary is decoded from
// armoredLF, so armoredLF must stay above it.
struct Fixture {
  std::string armoredLF = readTestFile("quicknet-657413-lf.age");
  // 64 hex digits give the 32 key bytes; a line end after them is cut off. The view points into a
  // temporary string, which lives until the whole initializer is done.
  Bytes plaintext = hexBytes(std::string_view(readTestFile("quicknet-657413.plaintext.hex")).substr(0, 64));
  Bytes binary = binaryOf(armoredLF);
  Bytes signature = hexBytes(kBeaconSignatureHex);
};

// Built on first use and then shared. If a file is missing the constructor throws, and the next
// call tries again.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Arguments of one call; std::nullopt passes a null pointer.
struct EncryptArgs {
  // The defaults form a call that succeeds, so a case needs to change only what it is about.
  std::optional<Bytes> key = Bytes(32, 0x42);
  std::uint64_t round = kBeaconRound;
  std::optional<std::string> network = std::string("drand-quicknet");
};

// The defaults open the stored file successfully. They are copies of the fixture's data, so a case
// may damage its own arguments without touching the next one's.
struct DecryptArgs {
  std::optional<Bytes> ciphertext = bytesOf(fixture().armoredLF);
  std::uint64_t round = kBeaconRound;
  std::optional<std::string> network = std::string("drand-quicknet");
  std::optional<Bytes> signature = fixture().signature;
  std::int64_t notBefore = 0;
  // Kept apart from the length, so that a null output can be passed together with the correct
  // length of 32.
  bool outputNull = false;
  std::size_t outputLength = 32;
};

// Tests describe a call with EncryptArgs or DecryptArgs, and the helpers turn it into raw pointers
// and lengths, take over the returned string and release it. The function table belongs to the
// loader and is the same one for all tests of the process.
class TlockInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use lib_
    // without a check of their own.
    ASSERT_NE(path, nullptr) << "ZELVANE_TLOCK_LIBRARY is not set";
    ASSERT_NO_THROW(lib_ = &tlock_testing::tlockLibrary(path));
  }

  // The text of a result, which is then released through the library.
  std::string take(char* result) {
    // The ASSERT macros return without a value and cannot be used in a function that answers a
    // string, hence the expectation followed by an early return.
    EXPECT_NE(result, nullptr);
    if (result == nullptr) return {};
    std::string text(result);
    lib_->stringFree(result);
    return text;
  }

  static const std::uint8_t* pointerOf(const std::optional<Bytes>& bytes) {
    // data() of an empty vector may be null. Pointing at this byte instead lets an empty input
    // reach the length check, so that "empty" and "null" stay two different cases.
    static const std::uint8_t nonNull = 0;
    if (!bytes) return nullptr;
    return bytes->empty() ? &nonNull : bytes->data();
  }

  std::string encrypt(const EncryptArgs& a) {
    // A null key goes with length 7, which is itself wrong, so the expected text also shows that
    // the pointer is checked before the length.
    return take(
        lib_->encrypt(pointerOf(a.key), a.key ? a.key->size() : 7, a.round, a.network ? a.network->c_str() : nullptr));
  }

  // Decrypts into a buffer of outputLength bytes (plus a guard byte) that
  // starts filled with kUntouched; output gets its final contents.
  std::string decrypt(const DecryptArgs& a, Bytes* output = nullptr) {
    // The extra last byte is the guard: with a length of 32 the buffer has 33 bytes, and the
    // library is told of 32.
    Bytes buffer(a.outputLength + 1, kUntouched);
    // The lengths that go with null pointers, 100 and 48, are acceptable ones, so only the missing
    // pointer can cause the refusal.
    std::string text = take(lib_->decrypt(pointerOf(a.ciphertext), a.ciphertext ? a.ciphertext->size() : 100, a.round,
                                          a.network ? a.network->c_str() : nullptr, pointerOf(a.signature),
                                          a.signature ? a.signature->size() : 48, a.notBefore,
                                          a.outputNull ? nullptr : buffer.data(), a.outputLength));
    EXPECT_EQ(buffer.back(), kUntouched) << "written past the output length";
    // Without the guard the buffer has exactly outputLength bytes, which the tests compare as a
    // whole.
    buffer.pop_back();
    if (output != nullptr) *output = buffer;
    return text;
  }

  // The armored ciphertext of a successful encryption, checked to be exactly
  // the success text around it.
  std::string encryptedArmor(const EncryptArgs& a) {
    std::string text = encrypt(a);
    // Exceptions are switched off, so text that is not JSON gives a discarded value, which the
    // next check reports as no object.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
    if (!parsed.is_object() || !parsed.contains("timeLockCiphertext")) return {};
    std::string armor = parsed["timeLockCiphertext"].get<std::string>();
    // Among these characters only CR and LF need an escape in JSON. That is why escaping the line
    // ends alone is enough to rebuild the full text below.
    EXPECT_EQ(armor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=- \r\n"),
              std::string::npos);
    // The network is written here in its full form whatever name was passed in: a call with "
    // QuickNet " must also answer drand-quicknet.
    EXPECT_EQ(text, "{\"drandNetwork\":\"drand-quicknet\",\"ok\":true,\"timeLockCiphertext\":\"" +
                        replaceAll(armor, "\r\n", "\\r\\n") + "\",\"timeLockRound\":" + std::to_string(a.round) + "}");
    return armor;
  }

  const tlock_testing::TlockLibrary* lib_ = nullptr;
};

TEST_F(TlockInterfaceTest, VersionIsANewStringOnEveryCall) {
  char* first = lib_->version();
  char* second = lib_->version();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both strings are still held at this point, so different addresses prove two separate strings;
  // after a release the address could be used again.
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "zelvane-tlock-ffi/0.1.0");
  EXPECT_STREQ(second, "zelvane-tlock-ffi/0.1.0");
  lib_->stringFree(first);
  lib_->stringFree(second);
  lib_->stringFree(nullptr);
}

// Every argument check and rule failure of both calls, in the order in which
// they take precedence: each case also breaks checks that come later, and the
// earlier check must decide the text.
TEST_F(TlockInterfaceTest, EncryptFailuresInOrderOfPrecedence) {
  // The change is applied to fresh default arguments, so cases do not depend on one another or on
  // their order, except that the order documents the precedence.
  struct Case {
    const char* name;
    std::function<void(EncryptArgs&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null key before null network",
       [](EncryptArgs& a) {
         a.key.reset();
         a.network.reset();
       },
       failureJson("K_vault pointer is null")},
      {"null network before key length",
       [](EncryptArgs& a) {
         a.network.reset();
         a.key = Bytes(3);
       },
       failureJson("drand network pointer is null")},
      {"invalid UTF-8 before key length",
       [](EncryptArgs& a) {
         // The byte 0xff occurs nowhere in valid UTF-8.
         a.network =
             "\xff"
             "quicknet";
         a.key = Bytes(31);
       },
       failureJson("drand network must be UTF-8")},
      {"overlong UTF-8", [](EncryptArgs& a) { a.network = "\xc0\xafquicknet"; },
       failureJson("drand network must be UTF-8")},
      {"UTF-16 surrogate", [](EncryptArgs& a) { a.network = "quicknet\xed\xa0\x80"; },
       failureJson("drand network must be UTF-8")},
      {"31-byte key before round 0",
       [](EncryptArgs& a) {
         a.key = Bytes(31);
         a.round = 0;
       },
       failureJson("K_vault must be 32 bytes")},
      {"33-byte key", [](EncryptArgs& a) { a.key = Bytes(33); }, failureJson("K_vault must be 32 bytes")},
      {"empty key", [](EncryptArgs& a) { a.key = Bytes(); }, failureJson("K_vault must be 32 bytes")},
      {"round 0 before the network name",
       [](EncryptArgs& a) {
         // The name is refused as well when the round is valid, as the next case shows, so this
         // text proves that the round is looked at first.
         a.round = 0;
         a.network = "mainnet";
       },
       failureJson("target drand round must be positive")},
      {"mainnet", [](EncryptArgs& a) { a.network = "mainnet"; },
       failureJson("drand-mainnet native tlock is not enabled; use drand-quicknet")},
      {"mixed-case drand-mainnet", [](EncryptArgs& a) { a.network = " Drand-Mainnet "; },
       failureJson("drand-mainnet native tlock is not enabled; use drand-quicknet")},
      {"unsupported, trimmed and lowered", [](EncryptArgs& a) { a.network = " FastNet "; },
       failureJson("unsupported drand network: fastnet")},
      {"empty name", [](EncryptArgs& a) { a.network = ""; }, failureJson("unsupported drand network: ")},
      {"name with a quote and a control character", [](EncryptArgs& a) { a.network = "\tfoo\"bar\x01 "; },
       failureJson("unsupported drand network: foo\\\"bar\\u0001")},
      {"non-ASCII letters are not lowered", [](EncryptArgs& a) { a.network = "\xc3\x9cNet"; },
       failureJson("unsupported drand network: \xc3\x9cnet")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptArgs args;
    c.change(args);
    EXPECT_EQ(encrypt(args), c.expected);
  }
}

TEST_F(TlockInterfaceTest, DecryptFailuresInOrderOfPrecedenceLeaveTheOutputUntouched) {
  const Fixture& f = fixture();
  // An hour is far more than the test takes, so the clock cannot reach this time before the cases
  // run.
  const std::int64_t inAnHour = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
  const std::string b64 = base64EncodePadded(f.binary);
  const Bytes leadingBlankLine = bytesOf("\r\n" + f.armoredLF);
  Bytes damagedPayload = f.binary;
  // An age payload ends in an authentication tag, so this flips one bit of the tag and leaves the
  // encrypted bytes as they were.
  damagedPayload.back() ^= 0x01;

  struct Case {
    const char* name;
    std::function<void(DecryptArgs&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null ciphertext before every other pointer",
       [](DecryptArgs& a) {
         a.ciphertext.reset();
         a.network.reset();
         a.signature.reset();
         a.outputNull = true;
       },
       failureJson("time-lock ciphertext pointer is null")},
      {"null network before signature and output",
       [](DecryptArgs& a) {
         a.network.reset();
         a.signature.reset();
         a.outputNull = true;
       },
       failureJson("drand network pointer is null")},
      {"null signature before the output length",
       [](DecryptArgs& a) {
         a.signature.reset();
         a.outputLength = 31;
       },
       failureJson("drand beacon signature pointer is null")},
      {"null output", [](DecryptArgs& a) { a.outputNull = true; },
       failureJson("Share A output must contain exactly 32 bytes")},
      {"31-byte output before the network text",
       [](DecryptArgs& a) {
         a.outputLength = 31;
         a.network = "\xff";
       },
       failureJson("Share A output must contain exactly 32 bytes")},
      {"33-byte output", [](DecryptArgs& a) { a.outputLength = 33; },
       failureJson("Share A output must contain exactly 32 bytes")},
      {"invalid UTF-8 before not-before and size",
       [](DecryptArgs& a) {
         a.network = "quick\x80net";
         a.notBefore = -1;
         // One byte below the smallest accepted size: 63 is refused for its size, while 64 gets as
         // far as the transport check.
         a.ciphertext = Bytes(63);
       },
       failureJson("drand network must be UTF-8")},
      {"negative not-before before size",
       [](DecryptArgs& a) {
         a.notBefore = -1;
         a.ciphertext = Bytes(63);
       },
       failureJson("time-lock not-before must be non-negative")},
      {"most negative not-before", [](DecryptArgs& a) { a.notBefore = std::numeric_limits<std::int64_t>::min(); },
       failureJson("time-lock not-before must be non-negative")},
      {"63 bytes before round 0",
       [](DecryptArgs& a) {
         a.ciphertext = Bytes(63, 'A');
         a.round = 0;
       },
       failureJson("time-lock ciphertext size is invalid")},
      {"65537 bytes", [](DecryptArgs& a) { a.ciphertext = Bytes(65537, 'A'); },
       failureJson("time-lock ciphertext size is invalid")},
      {"64 bytes pass the size rule", [](DecryptArgs& a) { a.ciphertext = Bytes(64, 'A'); },
       failureJson("time-lock ciphertext transport is invalid")},
      {"65536 bytes pass the size rule", [](DecryptArgs& a) { a.ciphertext = Bytes(65536, 'A'); },
       failureJson("time-lock ciphertext transport is invalid")},
      {"round 0 before not-before",
       [=](DecryptArgs& a) {
         a.round = 0;
         a.notBefore = inAnHour;
       },
       failureJson("target drand round must be positive")},
      {"not-before ahead before the network name",
       [=](DecryptArgs& a) {
         a.notBefore = inAnHour;
         a.network = "fastnet";
       },
       failureJson("time-lock not-before has not elapsed")},
      {"not-before one second ahead",
       [](DecryptArgs& a) {
         // Computed inside the change and not when the table is built, because the cases before it
         // take time and the second must still be the current one at the call.
         a.notBefore = currentSecondWithMargin() + 1;
         a.network = "fastnet";
       },
       failureJson("time-lock not-before has not elapsed")},
      {"not-before at the current second passes the rule",
       [](DecryptArgs& a) {
         // The rule lets an equal time pass. The unsupported network then gives a failure from a
         // later check, which shows that the call got beyond the clock rule.
         a.notBefore = currentSecondWithMargin();
         a.network = "fastnet";
       },
       failureJson("unsupported drand network: fastnet")},
      {"mainnet before the signature length",
       [](DecryptArgs& a) {
         a.network = " Drand-Mainnet ";
         a.signature = Bytes(96, 1);
       },
       failureJson("drand-mainnet native tlock is not enabled; use drand-quicknet")},
      {"unsupported network", [](DecryptArgs& a) { a.network = " FastNet "; },
       failureJson("unsupported drand network: fastnet")},
      {"empty network", [](DecryptArgs& a) { a.network = ""; }, failureJson("unsupported drand network: ")},
      {"96-byte signature before the transport",
       [=](DecryptArgs& a) {
         // The ciphertext set below is also unacceptable, so the expected text shows that the
         // signature's length is checked before the transport.
         a.signature = Bytes(96, 1);
         a.ciphertext = leadingBlankLine;
       },
       failureJson("quicknet beacon signature must be 48 bytes")},
      {"47-byte signature", [](DecryptArgs& a) { a.signature->pop_back(); },
       failureJson("quicknet beacon signature must be 48 bytes")},
      {"empty signature", [](DecryptArgs& a) { a.signature = Bytes(); },
       failureJson("quicknet beacon signature must be 48 bytes")},
      {"armor after a blank line", [=](DecryptArgs& a) { a.ciphertext = leadingBlankLine; },
       failureJson("time-lock ciphertext transport is invalid")},
      {"base64 wrapped into lines",
       [=](DecryptArgs& a) { a.ciphertext = bytesOf(b64.substr(0, 64) + "\n" + b64.substr(64)); },
       failureJson("time-lock ciphertext transport is invalid")},
      {"base64 without padding",
       [=](DecryptArgs& a) { a.ciphertext = bytesOf(b64.substr(0, b64.find_last_not_of('=') + 1)); },
       failureJson("time-lock ciphertext transport is invalid")},
      {"no tlock stanza", [=](DecryptArgs& a) { a.ciphertext = replaced(f.binary, "-> tlock ", "-> tlocx "); },
       failureJson("time-lock ciphertext header is invalid")},
      {"armor that holds no age file",
       [](DecryptArgs& a) {
         a.ciphertext = bytesOf(std::string(kBeginMarker) + "\r\nbm90IGFuIGFnZSBmaWxl\r\n" + kEndMarker + "\r\n");
       },
       failureJson("time-lock ciphertext header is invalid")},
      {"another expected round", [](DecryptArgs& a) { a.round = kBeaconRound - 1; },
       failureJson("time-lock ciphertext binding is invalid")},
      {"another chain hash", [=](DecryptArgs& a) { a.ciphertext = replaced(f.binary, " 52db9b", " 62db9b"); },
       failureJson("time-lock ciphertext binding is invalid")},
      {"a valid point that is not the beacon", [](DecryptArgs& a) { a.signature = hexBytes(kG1GeneratorHex); },
       failureJson("drand time-lock decryption failed")},
      {"a signature that is no point", [](DecryptArgs& a) { a.signature = Bytes(48, 0); },
       failureJson("drand time-lock decryption failed")},
      {"damaged stanza body", [=](DecryptArgs& a) { a.ciphertext = replaced(f.binary, "iN7mOqOC", "iN7mOqOD"); },
       failureJson("drand time-lock decryption failed")},
      {"damaged payload", [=](DecryptArgs& a) { a.ciphertext = damagedPayload; },
       failureJson("drand time-lock decryption failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecryptArgs args;
    c.change(args);
    Bytes output;
    EXPECT_EQ(decrypt(args, &output), c.expected);
    // The size follows the case's own outputLength, which is 31 or 33 in some of them. With a null
    // output the buffer was never passed and compares equal anyway.
    EXPECT_EQ(output, Bytes(args.outputLength, kUntouched));
  }
}

TEST_F(TlockInterfaceTest, FixtureOfAnotherImplementationDecrypts) {
  const Fixture& f = fixture();
  // The same file in the four accepted forms. The CR LF armor is made from the LF one, so the two
  // differ in nothing but their line ends.
  const std::vector<std::pair<const char*, Bytes>> transports = {
      {"LF armor", bytesOf(f.armoredLF)},
      {"CR LF armor", bytesOf(replaceAll(f.armoredLF, "\n", "\r\n"))},
      {"binary", f.binary},
      {"padded base64", bytesOf(base64EncodePadded(f.binary))},
  };
  for (const auto& [name, ciphertext] : transports) {
    SCOPED_TRACE(name);
    DecryptArgs args;
    args.ciphertext = ciphertext;
    Bytes output;
    EXPECT_EQ(decrypt(args, &output), "{\"ok\":true}");
    EXPECT_EQ(output, f.plaintext);
  }
}

TEST_F(TlockInterfaceTest, EncryptedArmorFollowsTheArmorRules) {
  const std::string armor = encryptedArmor(EncryptArgs{});
  ASSERT_FALSE(armor.empty());
  ASSERT_GE(armor.size(), 2u);
  EXPECT_EQ(armor.substr(armor.size() - 2), "\r\n") << "the last line ends in CR LF";

  std::vector<std::string> lines;
  // Cuts the text at CR LF only, so a lone CR or LF stays inside its line and is found by the
  // check further down.
  for (std::size_t start = 0; start < armor.size();) {
    std::size_t end = armor.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    lines.push_back(armor.substr(start, end - start));
    start = end + 2;
  }
  // Two markers and at least one line of base64 between them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), kBeginMarker);
  EXPECT_EQ(lines.back(), kEndMarker);
  std::string body;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_FALSE(lines[i].empty());
    EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos);
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 64u);
    } else {
      EXPECT_LE(lines[i].size(), 64u);
    }
    body += lines[i];
  }
  auto binary = base64DecodeCanonicalPadded(body);
  ASSERT_TRUE(binary.has_value()) << "the body is canonical padded base64";
  // The round is spelled out here and must equal kBeaconRound, the default round of EncryptArgs.
  const std::string header = std::string("age-encryption.org/v1\n-> tlock 657413 ") + kChainHashHex + "\n";
  EXPECT_EQ(textOf(*binary).substr(0, header.size()), header);
}

TEST_F(TlockInterfaceTest, RoundTripReturnsTheKeyOnlyForItsRoundAndIntactPayload) {
  Bytes key(32);
  // The bytes run from 0xA0 to 0xBF with no repeats, so a shifted, reordered or partly written key
  // would not compare equal.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  EncryptArgs encryptArgs;
  encryptArgs.key = key;
  // Spaces and capitals are allowed in the name; the success text checked by encryptedArmor still
  // has to hold the full lower-case one.
  encryptArgs.network = " QuickNet ";
  const std::string armor = encryptedArmor(encryptArgs);
  ASSERT_FALSE(armor.empty());
  const Bytes binary = binaryOf(armor);

  for (const auto& ciphertext : {bytesOf(armor), binary, bytesOf(base64EncodePadded(binary))}) {
    DecryptArgs args;
    args.ciphertext = ciphertext;
    args.network = "\xc2\xa0quicknet\t";  // no-break space and tab are trimmed
    Bytes output;
    EXPECT_EQ(decrypt(args, &output), "{\"ok\":true}");
    EXPECT_EQ(output, key);
  }

  Bytes damaged = binary;
  // The tag at the end of an age payload has 16 bytes, so the byte 20 from the end lies in the
  // encrypted data before it. The precedence test damages the tag instead.
  damaged[damaged.size() - 20] ^= 0x80;
  struct Case {
    const char* name;
    DecryptArgs args;
    std::string expected;
  };
  DecryptArgs wrongRound;
  wrongRound.ciphertext = bytesOf(armor);
  // Signature and file still fit each other, so it is the comparison with the round in the header
  // that must refuse this call.
  wrongRound.round = kBeaconRound + 1;
  DecryptArgs damagedPayload;
  damagedPayload.ciphertext = damaged;
  for (const auto& c :
       {Case{"another round's binding", wrongRound, failureJson("time-lock ciphertext binding is invalid")},
        Case{"damaged payload", damagedPayload, failureJson("drand time-lock decryption failed")}}) {
    SCOPED_TRACE(c.name);
    Bytes output;
    EXPECT_EQ(decrypt(c.args, &output), c.expected);
    EXPECT_EQ(output, Bytes(32, kUntouched));
  }
}

TEST_F(TlockInterfaceTest, AnotherRoundsBeaconDoesNotOpenTheFile) {
  EncryptArgs encryptArgs;
  // The file is locked to round 657414, while DecryptArgs keeps its default signature, that of
  // 657413.
  encryptArgs.round = kBeaconRound + 1;
  const std::string armor = encryptedArmor(encryptArgs);
  ASSERT_FALSE(armor.empty());
  DecryptArgs args;
  args.ciphertext = bytesOf(armor);
  args.round = kBeaconRound + 1;  // the binding holds; the beacon is round 657413's
  Bytes output;
  EXPECT_EQ(decrypt(args, &output), failureJson("drand time-lock decryption failed"));
  // A failure this late, after all argument checks have passed, must still leave the output alone.
  EXPECT_EQ(output, Bytes(32, kUntouched));
}

TEST_F(TlockInterfaceTest, EveryEncryptionIsFresh) {
  const std::string first = encryptedArmor(EncryptArgs{});
  // Key, round and network are the same as in the first call, so a difference can come only from
  // fresh randomness in the encryption.
  const std::string second = encryptedArmor(EncryptArgs{});
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

TEST_F(TlockInterfaceTest, LargestRoundIsWrittenAsAnUnsignedInteger) {
  EncryptArgs args;
  // This is 2^64 - 1. Passed through a signed 64-bit integer it would be written as -1, and a
  // double could not hold it exactly. encryptedArmor already compares the round in the JSON text;
  // the lines below check the one in the file's header.
  args.round = std::numeric_limits<std::uint64_t>::max();
  const std::string armor = encryptedArmor(args);
  ASSERT_FALSE(armor.empty());
  const std::string header = "-> tlock 18446744073709551615 ";
  EXPECT_NE(textOf(binaryOf(armor)).find(header), std::string::npos);
}

}  // namespace
}  // namespace zelvane
