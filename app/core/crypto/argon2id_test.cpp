/*
 * Checks both forms of the derivation against a published vector, then checks that changing an
 * input changes the tag and that parameters out of range are refused at the call. The last two
 * tests cover the awaitable form alone: it must work from its own copies of the inputs, and it
 * must leave the calling thread's event loop free. Most cases start from the Rfc9106 fixture and
 * alter one field, so a failure points to that field.
 */
#include "app/core/crypto/argon2id.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "app/core/async/run_to_completion.h"
#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

// RFC 9106 section 5.3: Argon2id version 0x13 with a secret and associated data.
struct Rfc9106 {
  Bytes password = Bytes(32, 0x01);
  Bytes salt = Bytes(16, 0x02);
  Bytes secret = Bytes(8, 0x03);
  Bytes associatedData = Bytes(12, 0x04);
  // 32 KiB is exactly the minimum for 4 lanes, so lowering the memory by 1 or adding a lane makes
  // the set invalid.
  Argon2idParameters parameters{.memoryKiB = 32, .iterations = 3, .lanes = 4, .outputLength = 32};
  Bytes tag = hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
};

TEST(Argon2idTest, MatchesTheRfc9106Vector) {
  const Rfc9106 v;
  EXPECT_EQ(runToCompletion(argon2id(v.password, v.salt, v.associatedData, v.parameters, v.secret)), v.tag);
  EXPECT_EQ(argon2idBlocking(v.password, v.salt, v.associatedData, v.parameters, v.secret), v.tag);
}

TEST(Argon2idTest, EveryChangedInputChangesTheTag) {
  const Rfc9106 v;
  struct Case {
    const char* name;
    Bytes password;
    Bytes salt;
    Bytes associatedData;
    Bytes secret;
    Argon2idParameters parameters;
  };
  // Changes a copy of the vector's parameters, so each case differs from the base in just the
  // fields its lambda sets.
  auto with = [&v](auto change) {
    Argon2idParameters p = v.parameters;
    change(p);
    return p;
  };
  // The changed parameter sets all stay valid, so each case yields a tag to compare. With 4 lanes
  // Argon2 rounds memory down to a multiple of 16 KiB, so 40 fills the same 32 KiB as the base
  // case; the tag still differs because the requested figure goes into the initial hash.
  const Case cases[] = {
      {"password", flipped(v.password, 0), v.salt, v.associatedData, v.secret, v.parameters},
      {"salt", v.password, flipped(v.salt, 15), v.associatedData, v.secret, v.parameters},
      {"associated data", v.password, v.salt, flipped(v.associatedData, 11), v.secret, v.parameters},
      {"no associated data", v.password, v.salt, {}, v.secret, v.parameters},
      {"secret", v.password, v.salt, v.associatedData, flipped(v.secret, 7), v.parameters},
      {"no secret", v.password, v.salt, v.associatedData, {}, v.parameters},
      {"memory", v.password, v.salt, v.associatedData, v.secret, with([](auto& p) { p.memoryKiB = 40; })},
      {"iterations", v.password, v.salt, v.associatedData, v.secret, with([](auto& p) { p.iterations = 2; })},
      {"lanes", v.password, v.salt, v.associatedData, v.secret, with([](auto& p) { p.lanes = 1; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(argon2idBlocking(c.password, c.salt, c.associatedData, c.parameters, c.secret), v.tag);
  }
  // The output length is part of the hash input, not a truncation.
  const Bytes longer =
      argon2idBlocking(v.password, v.salt, v.associatedData, with([](auto& p) { p.outputLength = 64; }), v.secret);
  // Must stop the test on failure, since the next line copies the first 32 bytes.
  ASSERT_EQ(longer.size(), 64u);
  EXPECT_NE(Bytes(longer.begin(), longer.begin() + 32), v.tag);
}

TEST(Argon2idTest, RefusesParametersArgon2DoesNotAllowWhenCalled) {
  const Rfc9106 v;
  auto with = [&v](auto change) {
    Argon2idParameters p = v.parameters;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    Bytes salt;
    Argon2idParameters parameters;
  };
  // Most values sit one step outside a limit: a 7-byte salt against 8, 3 output bytes against 4,
  // 0x1000000 lanes against 16,777,215, and 31 KiB against 4 × 8.
  const Case cases[] = {
      {"salt of 7 bytes", Bytes(7, 2), v.parameters},
      {"empty salt", {}, v.parameters},
      {"output of 3 bytes", v.salt, with([](auto& p) { p.outputLength = 3; })},
      {"no iterations", v.salt, with([](auto& p) { p.iterations = 0; })},
      {"no lanes", v.salt, with([](auto& p) { p.lanes = 0; })},
      {"too many lanes", v.salt, with([](auto& p) { p.lanes = 0x1000000; })},
      {"memory below 8 per lane", v.salt, with([](auto& p) { p.memoryKiB = 31; })},
      {"memory below 8", v.salt, with([](auto& p) {
         // With a single lane the minimum is 8 KiB, so 7 is refused; with the vector's 4 lanes it
         // would repeat the case above.
         p.lanes = 1;
         p.memoryKiB = 7;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Thrown by the call itself, before any task exists.
    EXPECT_THROW((void)argon2id(v.password, c.salt, v.associatedData, c.parameters), ArgumentError);
    EXPECT_THROW(argon2idBlocking(v.password, c.salt, v.associatedData, c.parameters), ArgumentError);
  }
  // The smallest values Argon2 allows.
  const Bytes tiny =
      argon2idBlocking({}, Bytes(8, 2), {}, {.memoryKiB = 8, .iterations = 1, .lanes = 1, .outputLength = 4});
  // An empty password and empty associated data are accepted; of the byte inputs, only the salt
  // has a minimum length.
  EXPECT_EQ(tiny.size(), 4u);
}

TEST(Argon2idTest, CopiesItsInputsBeforeReturning) {
  const Rfc9106 v;
  Bytes password = v.password;
  Bytes salt = v.salt;
  Bytes associatedData = v.associatedData;
  Bytes secret = v.secret;
  auto task = argon2id(password, salt, associatedData, v.parameters, secret);
  // The caller's buffers change and go away before the hash has run.
  password.assign(password.size(), 0xee);
  // Each buffer is altered in its own way (overwritten, regrown from 16 to 64 bytes, released,
  // replaced), so a job that kept views would read changed or freed memory.
  salt.assign(64, 0xee);
  associatedData.clear();
  associatedData.shrink_to_fit();
  secret = Bytes();
  EXPECT_EQ(runToCompletion(std::move(task)), v.tag);
}

// The hash runs on a worker thread: the event loop of the awaiting thread keeps
// turning (here a timer fires) while it runs, at the app's own parameters.
TEST(Argon2idTest, TheEventLoopKeepsTurningDuringADerivation) {
  const Argon2idParameters parameters{.memoryKiB = 19456, .iterations = 2, .lanes = 1, .outputLength = 32};
  // Shared pointers, because the timer's lambda and the coroutine's frame both hold the flag.
  auto finished = std::make_shared<bool>(false);
  auto ticksWhileRunning = std::make_shared<int>(0);
  QTimer timer;
  timer.setInterval(1);
  // Ticks after the derivation has finished do not count, so the final check cannot be met by a
  // late timer event.
  QObject::connect(&timer, &QTimer::timeout, [finished, ticksWhileRunning] {
    if (!*finished) ++*ticksWhileRunning;
  });
  timer.start();

  // Takes its values as parameters, not captures: parameters are copied into the coroutine frame,
  // while captures stay in the lambda object.
  auto derive = [](Argon2idParameters parameters, std::shared_ptr<bool> finished) -> QCoro::Task<Bytes> {
    Bytes key = co_await argon2id(bytesOf("correct horse"), Bytes(16, 7), bytesOf("aad"), parameters);
    *finished = true;
    co_return key;
  };
  auto task = derive(parameters, finished);
  // The coroutine starts at the call and suspends at its co_await, so a task that is ready here
  // would mean the hash had blocked this thread.
  EXPECT_FALSE(task.isReady()) << "the derivation finished on the calling thread";
  const Bytes key = runToCompletion(std::move(task));
  timer.stop();

  EXPECT_EQ(key, argon2idBlocking(bytesOf("correct horse"), Bytes(16, 7), bytesOf("aad"), parameters));
  // One tick is enough as proof; the exact number depends on the speed of the machine.
  EXPECT_GE(*ticksWhileRunning, 1);
}

}  // namespace
}  // namespace zelvane
