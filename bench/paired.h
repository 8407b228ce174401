// Timing our call and OpenSSL's back to back in every iteration: the ratio
// counter is the quotient of the two sums. A host clock that moves during the
// run (a shared or throttled machine) then moves both sides alike, where two
// separate benchmarks can land in different clock phases. bench/ratios.py
// prints these counters for every <Case>_Paired benchmark.
#ifndef VEMO_BENCH_PAIRED_H
#define VEMO_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace vemo_bench {

template <typename Ours, typename Theirs>
void TimePaired(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  using Clock = std::chrono::steady_clock;
  Clock::duration t_ours{}, t_theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    t_ours += t1 - t0;
    t_theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(t_ours).count() / n;
  state.counters["openssl_ns"] = std::chrono::duration<double, std::nano>(t_theirs).count() / n;
  state.counters["ratio"] = t_theirs.count() > 0 ? static_cast<double>(t_ours.count()) / t_theirs.count() : 0.0;
}

}  // namespace vemo_bench

#endif  // VEMO_BENCH_PAIRED_H
