// Timings of the two heavy crypto operations of the app: the Argon2id
// derivation at the app's parameters and XChaCha20-Poly1305 over a 25 MiB
// payload. Not part of CTest; run build/bin/crypto_benchmark.
#include <benchmark/benchmark.h>

#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/secure_random.h"

namespace zelvane {
namespace {

// 25 × 1,048,576 = 26,214,400 bytes.
constexpr std::size_t payloadLength = 25 * 1024 * 1024;

// The inputs are made before the loop, so the timing covers the derivation, including its checks,
// copies and wipes, but not the random generator.
void argon2idAppParameters(benchmark::State& state) {
  SystemSecureRandom random;
  const Bytes password = bytesOf("correct horse battery staple");
  const Bytes salt = random.bytes(16);
  const Bytes associatedData = bytesOf("zelvane benchmark");
  const Argon2idParameters parameters{.memoryKiB = 19456, .iterations = 2, .lanes = 1, .outputLength = 32};
  for (auto _ : state) {
    // The blocking form is what the worker thread runs.
    benchmark::DoNotOptimize(argon2idBlocking(password, salt, associatedData, parameters));
  }
}
BENCHMARK(argon2idAppParameters)->Unit(benchmark::kMillisecond);

// Random input for one benchmark run, built before the timed loop. The iterations of a run share
// the key, nonce and plaintext, so each one does the same work.
struct AeadInput {
  Bytes key;
  Bytes nonce;
  Bytes plaintext;
  Bytes aad = bytesOf("zelvane benchmark");
  AeadInput() {
    SystemSecureRandom random;
    key = random.bytes(xchacha20Poly1305KeyLength);
    nonce = random.bytes(xchacha20Poly1305NonceLength);
    plaintext = random.bytes(payloadLength);
  }
};

void xchacha20Poly1305Encrypt25MiB(benchmark::State& state) {
  const AeadInput input;
  for (auto _ : state) {
    benchmark::DoNotOptimize(xchacha20Poly1305EncryptDetached(input.key, input.nonce, input.plaintext, input.aad));
  }
  // Lets the library report throughput: 10 iterations count as 262,144,000 bytes. The associated
  // data is left out of the figure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payloadLength));
}
BENCHMARK(xchacha20Poly1305Encrypt25MiB)->Unit(benchmark::kMillisecond);

void xchacha20Poly1305Decrypt25MiB(benchmark::State& state) {
  const AeadInput input;
  // Sealed once outside the loop, so only decryption is timed.
  const AeadDetached sealed = xchacha20Poly1305EncryptDetached(input.key, input.nonce, input.plaintext, input.aad);
  for (auto _ : state) {
    auto opened = xchacha20Poly1305DecryptDetached(input.key, input.nonce, sealed.ciphertext, sealed.tag, input.aad);
    // Reports an error in place of a timing, because a refused message would not measure a full
    // decryption.
    if (!opened) state.SkipWithError("authentication failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payloadLength));
}
BENCHMARK(xchacha20Poly1305Decrypt25MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvane

// Supplies main(), which runs the benchmarks registered above.
BENCHMARK_MAIN();
