// Argon2id (RFC 9106, version 0x13) with associated data, through libargon2's
// argon2_ctx. The awaitable form hashes on a worker thread so the calling
// thread's event loop keeps turning.
#pragma once

#include <QCoroTask>
#include <cstddef>
#include <cstdint>

#include "app/core/bytes.h"

namespace zelvane {

// The most an Argon2id derivation whose parameters come from outside (a
// server's answer, a stored envelope) may cost: 4,194,304 KiB (4 GiB) of
// memory and 64 passes. Every profile the app writes stays far below (19,456
// and 12,288 KiB, 2 passes); past it, a hostile or damaged parameter set could
// hold the unlock for hours or ask for more memory than the machine has. The
// readers refuse more before anything is derived.
inline constexpr std::int64_t kArgon2idMaxMemoryKiB = 4'194'304;
inline constexpr std::int64_t kArgon2idMaxIterations = 64;

struct Argon2idParameters {
  std::uint32_t memoryKiB = 0;    // m, at least 8 × lanes
  std::uint32_t iterations = 0;   // t, at least 1
  std::uint32_t lanes = 1;        // p; the app's derivations use 1
  std::size_t outputLength = 32;  // tag length, 4 to 2^32 - 1 bytes
};

// The Argon2id tag of the password under the salt (at least 8 bytes), the
// associated data and the optional secret key (RFC 9106's K; empty when not
// used). Inputs are copied before this returns, so the caller's buffers need not
// outlive the task; the copies are wiped when the hash is done. The hash runs on
// Qt's global thread pool and the task resumes on the awaiting thread.
// Throws ArgumentError (synchronously) for parameters or lengths Argon2 refuses.
QCoro::Task<Bytes> argon2id(ByteView password, ByteView salt, ByteView associatedData,
                            const Argon2idParameters& parameters, ByteView secret = {});

// The same hash on the calling thread, blocking it. For worker threads and
// benchmarks only; never call it on the UI thread.
Bytes argon2idBlocking(ByteView password, ByteView salt, ByteView associatedData, const Argon2idParameters& parameters,
                       ByteView secret = {});

}  // namespace zelvane
