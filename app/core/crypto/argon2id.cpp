/*
 * Derives an Argon2id tag by passing one heap-allocated job through three steps: makeJob checks
 * and copies the inputs, run hashes them, and takeOutput turns the recorded outcome into a return
 * value or an exception. The blocking form does all three in a row on the calling thread. The
 * awaitable form does the first at the call, the second on a pool thread and the third once the
 * coroutine has resumed. The job is the state shared between the two threads, and the coroutine
 * reads its result only after the future has finished.
 */
#include "app/core/crypto/argon2id.h"

#include <argon2.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

// The context in run has 32-bit length fields, so a longer input must be refused here: without the
// check, 2^32 + 5 bytes would be cast to a length of 5.
constexpr std::uint64_t maxInputLength = std::numeric_limits<std::uint32_t>::max();

// One derivation: owned copies of the inputs and the output, all wiped when the
// job is destroyed (after the worker and the awaiting coroutine let go of it).
struct Argon2idJob {
  Bytes password;
  Bytes salt;
  Bytes secret;
  Bytes associatedData;
  Argon2idParameters parameters;
  Bytes output;
  // Two ways to fail: `status` holds libargon2's code, `error` an exception thrown on the way,
  // such as a failed allocation. The output is a tag only when `status` is ARGON2_OK and `error`
  // is null.
  int status = ARGON2_OK;
  std::exception_ptr error;

  // The tag handed to the caller by takeOutput is not covered by this; wiping it is up to the
  // caller.
  ~Argon2idJob() {
    wipeBytes(password);
    wipeBytes(salt);
    wipeBytes(secret);
    wipeBytes(associatedData);
    wipeBytes(output);
  }
};

void requireAtMost(std::uint64_t value, std::uint64_t limit, const char* name, const char* what) {
  if (value > limit) {
    throw ArgumentError(
        name, std::string(what) + " must be at most " + std::to_string(limit) + ", got " + std::to_string(value) + ".");
  }
}

// Applies libargon2's own limits before anything is copied. The lower ceilings
// kArgon2idMaxMemoryKiB and kArgon2idMaxIterations are not applied here.
void validate(ByteView password, ByteView salt, ByteView associatedData, const Argon2idParameters& parameters,
              ByteView secret) {
  requireAtMost(password.size(), maxInputLength, "password", "The length");
  requireAtMost(secret.size(), maxInputLength, "secret", "The length");
  requireAtMost(associatedData.size(), maxInputLength, "associatedData", "The length");
  requireAtMost(salt.size(), maxInputLength, "salt", "The length");
  if (salt.size() < ARGON2_MIN_SALT_LENGTH) {
    throw ArgumentError("salt", "Must be at least " + std::to_string(ARGON2_MIN_SALT_LENGTH) + " bytes, got " +
                                    std::to_string(salt.size()) + ".");
  }
  // The length is a size_t and is narrowed to 32 bits in run, so the range has to be checked at
  // full width.
  if (parameters.outputLength < ARGON2_MIN_OUTLEN || parameters.outputLength > ARGON2_MAX_OUTLEN) {
    throw ArgumentError("outputLength", "Must be between " + std::to_string(ARGON2_MIN_OUTLEN) + " and " +
                                            std::to_string(ARGON2_MAX_OUTLEN) + ", got " +
                                            std::to_string(parameters.outputLength) + ".");
  }
  // No upper check: libargon2's maximum is the largest value a 32-bit field can hold.
  if (parameters.iterations < ARGON2_MIN_TIME) {
    throw ArgumentError("iterations", "Must be at least " + std::to_string(ARGON2_MIN_TIME) + ".");
  }
  if (parameters.lanes < ARGON2_MIN_LANES || parameters.lanes > ARGON2_MAX_LANES) {
    throw ArgumentError("lanes", "Must be between " + std::to_string(ARGON2_MIN_LANES) + " and " +
                                     std::to_string(ARGON2_MAX_LANES) + ", got " + std::to_string(parameters.lanes) +
                                     ".");
  }
  // Argon2 needs 8 KiB per lane: 4 lanes need 32, 1 lane needs 8. The product is taken in 64 bits,
  // and the lanes are checked first so that the range in the message rests on a valid lane count.
  const std::uint64_t minMemory = std::max<std::uint64_t>(ARGON2_MIN_MEMORY, 8ull * parameters.lanes);
  if (parameters.memoryKiB < minMemory || parameters.memoryKiB > ARGON2_MAX_MEMORY) {
    throw ArgumentError("memoryKiB", "Must be between " + std::to_string(minMemory) + " and " +
                                         std::to_string(ARGON2_MAX_MEMORY) + " for " +
                                         std::to_string(parameters.lanes) + " lane(s), got " +
                                         std::to_string(parameters.memoryKiB) + ".");
  }
}

std::shared_ptr<Argon2idJob> makeJob(ByteView password, ByteView salt, ByteView associatedData,
                                     const Argon2idParameters& parameters, ByteView secret) {
  validate(password, salt, associatedData, parameters, secret);
  // Shared ownership, because the awaitable form holds the job from both the coroutine frame and
  // the worker's lambda; whichever lets go last triggers the wipe.
  auto job = std::make_shared<Argon2idJob>();
  job->password.assign(password.begin(), password.end());
  job->salt.assign(salt.begin(), salt.end());
  job->secret.assign(secret.begin(), secret.end());
  job->associatedData.assign(associatedData.begin(), associatedData.end());
  job->parameters = parameters;
  return job;
}

// Runs the hash; never throws (it runs on a pool thread), records the outcome in the job.
void run(Argon2idJob& job) noexcept {
  try {
    // Allocated inside the try: a std::bad_alloc leaving this noexcept function would end the
    // process.
    job.output.assign(job.parameters.outputLength, 0);
    argon2_context context{};
    context.out = job.output.data();
    context.outlen = static_cast<std::uint32_t>(job.output.size());
    context.pwd = job.password.data();
    context.pwdlen = static_cast<std::uint32_t>(job.password.size());
    context.salt = job.salt.data();
    context.saltlen = static_cast<std::uint32_t>(job.salt.size());
    // An absent input is passed as a null pointer with length 0, which libargon2 accepts.
    context.secret = job.secret.empty() ? nullptr : job.secret.data();
    context.secretlen = static_cast<std::uint32_t>(job.secret.size());
    context.ad = job.associatedData.empty() ? nullptr : job.associatedData.data();
    context.adlen = static_cast<std::uint32_t>(job.associatedData.size());
    context.t_cost = job.parameters.iterations;
    context.m_cost = job.parameters.memoryKiB;
    context.lanes = job.parameters.lanes;
    // `lanes` changes the tag, `threads` only how many threads fill the memory; 4 lanes may use up
    // to 4 threads.
    context.threads = job.parameters.lanes;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = nullptr;
    context.free_cbk = nullptr;
    // The default flags do not make libargon2 clear the password or secret; the job's destructor
    // does that.
    context.flags = ARGON2_DEFAULT_FLAGS;
    job.status = argon2_ctx(&context, Argon2_id);
    if (job.status != ARGON2_OK) wipeBytes(job.output);
  } catch (...) {
    wipeBytes(job.output);
    job.error = std::current_exception();
  }
}

Bytes takeOutput(Argon2idJob& job) {
  // Checked first, because an exception thrown before argon2_ctx returns leaves `status` at its
  // initial ARGON2_OK. The output is moved out at the end, so call this once per job.
  if (job.error) std::rethrow_exception(job.error);
  if (job.status != ARGON2_OK) {
    // Parameters were checked beforehand, so this is a resource failure
    // (memory or threads).
    throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(job.status));
  }
  return std::move(job.output);
}

// Takes the pointer by value so that the coroutine frame itself keeps the job alive across the
// suspension.
QCoro::Task<Bytes> runOnWorker(std::shared_ptr<Argon2idJob> job) {
  // Named first: g++ 12 destroys a capturing lambda temporary twice inside a
  // co_await expression (see CONTRIBUTING.md), which would drop a reference to the job.
  QFuture<void> done = QtConcurrent::run([job] { run(*job); });
  // Until this resumes, the worker may still be writing to the job. The future carries no
  // exception from the hash, since run stores it in the job.
  co_await done;
  co_return takeOutput(*job);
}

}  // namespace

QCoro::Task<Bytes> argon2id(ByteView password, ByteView salt, ByteView associatedData,
                            const Argon2idParameters& parameters, ByteView secret) {
  // Not a coroutine itself: the checks throw at the call, and the views are
  // copied into the job before the caller's buffers can go away.
  return runOnWorker(makeJob(password, salt, associatedData, parameters, secret));
}

Bytes argon2idBlocking(ByteView password, ByteView salt, ByteView associatedData, const Argon2idParameters& parameters,
                       ByteView secret) {
  auto job = makeJob(password, salt, associatedData, parameters, secret);
  run(*job);
  return takeOutput(*job);
}

}  // namespace zelvane
