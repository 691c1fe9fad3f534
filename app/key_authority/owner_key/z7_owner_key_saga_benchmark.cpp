// The owner-key saga's cost on the fakes: one Argon2id derivation of the
// owner-key password contribution, a fresh onboarding (one derivation) and a
// whole password change after it (two: the live unwrap under the old password
// and the wrap under the new one). The time beyond Argon2id is the flow's
// median less its derivations times the derivation's median. Each flow runs
// on fresh fakes; only the flow itself is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <QCoreApplication>

#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"

namespace zelvane {
namespace {

using namespace test;
using SteadyClock = std::chrono::steady_clock;

constexpr char kNewPassword[] = "Correct-Horse-Battery-9";

void requireOk(const std::string& outcome, benchmark::State& state) {
  if (outcome != "ok") state.SkipWithError(outcome.c_str());
}

void Argon2idDerivation(benchmark::State& state) {
  Z7OnboardingFlow flow;
  flow.pollMilliseconds = 1;
  for (auto _ : state) {
    auto derive = []() -> QCoro::Task<void> {
      OwnerKeyPasswordContribution contribution =
          co_await deriveOwnerKeyPasswordContributionV2(kZ7FlowPassword, Bytes(16, 0x5a));
      contribution.contribution->dispose();
    };
    const auto start = SteadyClock::now();
    requireOk(flow.drive(derive()), state);
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
  }
}
BENCHMARK(Argon2idDerivation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);

void FreshOnboarding(benchmark::State& state) {
  for (auto _ : state) {
    Z7OnboardingFlow flow;
    flow.pollMilliseconds = 1;
    const auto start = SteadyClock::now();
    requireOk(flow.initialize(), state);
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
  }
  state.counters["argon2id_calls"] = 1;
}
BENCHMARK(FreshOnboarding)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);

void PasswordChange(benchmark::State& state) {
  for (auto _ : state) {
    Z7OnboardingFlow flow;
    flow.pollMilliseconds = 1;
    requireOk(flow.initialize(), state);
    const auto start = SteadyClock::now();
    requireOk(flow.changePassword(kZ7FlowPassword, kNewPassword), state);
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    if (flow.passwordUpdates.size() != 1) state.SkipWithError("the hosted-auth update did not run once");
  }
  state.counters["argon2id_calls"] = 2;
}
BENCHMARK(PasswordChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
