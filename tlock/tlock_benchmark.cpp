// Times one time-lock encryption and one decryption through the C interface
// of libzelvane_tlock_ffi.so, loaded with dlopen as the app loads it. The
// library path comes from ZELVANE_TLOCK_LIBRARY, else the built library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tlock/tlock_library_loader.h"

namespace {

// Both benchmarks take the function table from library() and use a fixed 32-byte key and this
// round. The encryption loop times the call together with the check and release of its result. The
// decryption benchmark encrypts once before its loop, takes the armor out of the result with
// armorOf and then opens that same armor again and again.
constexpr std::uint64_t kRound = 657413;
// Must be the beacon signature of kRound: with another round's signature the decryption fails.
constexpr std::uint8_t kSignature[48] = {0xb7, 0x13, 0x71, 0x8a, 0x38, 0xae, 0x72, 0x8d, 0xfd, 0x47, 0x79, 0x91,
                                         0xaf, 0x28, 0x22, 0xe0, 0x8d, 0x2f, 0x30, 0x5e, 0x47, 0x71, 0x8c, 0xef,
                                         0x9f, 0x78, 0x48, 0xce, 0x40, 0x50, 0xe7, 0xbe, 0x41, 0x07, 0x68, 0x62,
                                         0xb9, 0x8f, 0xad, 0x56, 0xe9, 0x1a, 0x6b, 0x85, 0xb8, 0x9c, 0xd9, 0x7b};

// A variable that is set but empty is passed on as it is, and the loader then throws because the
// path is not absolute.
const zelvane::tlock_testing::TlockLibrary& library() {
  const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
  return zelvane::tlock_testing::tlockLibrary(path != nullptr ? path : ZELVANE_TLOCK_LIBRARY_DEFAULT);
}

// The armored ciphertext out of an encrypt success text (its only escapes
// are the CR LF line ends).
std::string armorOf(const std::string& result) {
  const std::string key = "\"timeLockCiphertext\":\"";
  std::size_t start = result.find(key);
  if (start == std::string::npos) return {};
  start += key.size();
  std::string armor;
  for (std::size_t i = start; i < result.size() && result[i] != '"'; ++i) {
    if (result[i] == '\\' && i + 1 < result.size()) {
      // Turns the four characters \r\n of the JSON text into the two bytes CR LF; another escaped
      // character stands for itself.
      armor += result[i + 1] == 'r' ? '\r' : result[i + 1] == 'n' ? '\n' : result[i + 1];
      ++i;
    } else {
      armor += result[i];
    }
  }
  return armor;
}

void BM_Encrypt(benchmark::State& state) {
  const auto& lib = library();
  const std::vector<std::uint8_t> key(32, 0x5a);
  for (auto _ : state) {
    char* result = lib.encrypt(key.data(), key.size(), kRound, "drand-quicknet");
    // The 15 characters compared are the opening brace and the quoted first key, which a failure
    // text does not start with.
    if (result == nullptr || std::strncmp(result, "{\"drandNetwork\"", 15) != 0) {
      lib.stringFree(result);
      state.SkipWithError("encrypt failed");
      break;
    }
    lib.stringFree(result);
  }
}
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  const auto& lib = library();
  const std::vector<std::uint8_t> key(32, 0x5a);
  char* encrypted = lib.encrypt(key.data(), key.size(), kRound, "drand-quicknet");
  const std::string armor = encrypted != nullptr ? armorOf(encrypted) : std::string();
  // The armor is a copy by now, so the library's string can go; null is ignored.
  lib.stringFree(encrypted);
  if (armor.empty()) {
    state.SkipWithError("encrypt failed");
    return;
  }
  std::uint8_t out[32];
  for (auto _ : state) {
    // A not-before of 0 lies in the past, so the clock rule never refuses the call.
    char* result = lib.decrypt(reinterpret_cast<const std::uint8_t*>(armor.data()), armor.size(), kRound,
                               "drand-quicknet", kSignature, sizeof kSignature, 0, out, sizeof out);
    const bool ok = result != nullptr && std::strcmp(result, "{\"ok\":true}") == 0;
    lib.stringFree(result);
    if (!ok) {
      state.SkipWithError("decrypt failed");
      break;
    }
    // Keeps the compiler from treating the written key bytes as unused.
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
