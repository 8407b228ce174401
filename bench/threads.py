#!/usr/bin/env python3
"""Runs the multi-thread benchmarks (BM_Threads_*) and prints, for every
export family, the calls per second on 1, 4 and N threads (N = cores - 1)
and the speed-up over one thread.

usage: bench/threads.py [--repetitions R] [path/to/vemo_bench] [extra benchmark flags...]

With R > 1 every configuration runs R times in random order and the best
rate of each counts (other load on the machine only ever slows a run down);
the spread between the worst and the best run is printed beside it.
"""
import json
import re
import subprocess
import sys

args = sys.argv[1:]
reps = 1
if args[:1] == ["--repetitions"]:
    reps = int(args[1])
    args = args[2:]
binary = args[0] if args else "build/bench/vemo_bench"
extra = args[1:]
flags = ["--benchmark_filter=^BM_Threads_", "--benchmark_format=json"]
if reps > 1:
    flags += [f"--benchmark_repetitions={reps}", "--benchmark_enable_random_interleaving=true"]
out = subprocess.run([binary] + flags + extra, check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]

rates = {}
cpus = {}
for run in runs:
    if run.get("run_type") == "aggregate":
        continue
    name = run.get("run_name", run["name"])
    m = re.match(r"^BM_Threads_(\w+)/real_time/threads:(\d+)$", name)
    if not m or "items_per_second" not in run:
        continue
    rates.setdefault(m.group(1), {}).setdefault(int(m.group(2)), []).append(run["items_per_second"])
    # CPU time per call (it stays flat where the threads share nothing).
    cpu = run["cpu_time"]
    cpus.setdefault(m.group(1), {}).setdefault(int(m.group(2)), []).append(cpu)

counts = sorted({t for r in rates.values() for t in r})
head = "".join(f"{f'{t} thr/s':>13}" for t in counts)
gain = "".join(f"{f'x{t}':>8}" for t in counts if t != 1)
cpu_head = "".join(f"{f'cpu{t}':>7}" for t in counts if t != 1)
spread = "   worst/best" if reps > 1 else ""
print(f"{'family':22}{head}{gain}{cpu_head}{spread}")
for family, r in sorted(rates.items()):
    best = {t: max(v) for t, v in r.items()}
    one = best.get(1)
    cells = "".join(f"{best.get(t, 0):13.0f}" for t in counts)
    ups = "".join(f"{(best[t] / one if one and t in best else 0):8.2f}" for t in counts if t != 1)
    c = {t: min(v) for t, v in cpus[family].items()}
    cpu_cells = "".join(f"{(c[t] / c[1] if 1 in c and t in c else 0):7.2f}" for t in counts if t != 1)
    worst = "  " + " ".join(f"{min(v) / max(v):.2f}" for t, v in sorted(r.items())) if reps > 1 else ""
    print(f"{family:22}{cells}{ups}{cpu_cells}{worst}")
print("(calls per second over all threads, wall clock; x<t>: speed-up over one thread; cpu<t>: CPU time per"
      " call on t threads over that on one, which stays near 1 where the threads share nothing"
      + (f"; best of {reps} runs" if reps > 1 else "") + ")")
