#!/usr/bin/env python3
"""Runs the multi-thread benchmarks (BM_Threads_*) and prints, for every
export family, the calls per second on 1, 4 and N threads (N = cores - 1)
and the speed-up over one thread.

usage: bench/threads.py [path/to/vemo_bench] [extra benchmark flags...]
"""
import json
import re
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/vemo_bench"
extra = sys.argv[2:]
out = subprocess.run(
    [binary, "--benchmark_filter=^BM_Threads_", "--benchmark_format=json"] + extra,
    check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]

rates = {}
for run in runs:
    if run.get("aggregate_name") not in (None, "median"):
        continue
    name = run.get("run_name", run["name"])
    m = re.match(r"^BM_Threads_(\w+)/real_time/threads:(\d+)$", name)
    if not m or "items_per_second" not in run:
        continue
    rates.setdefault(m.group(1), {})[int(m.group(2))] = run["items_per_second"]

counts = sorted({t for r in rates.values() for t in r})
head = "".join(f"{f'{t} thr/s':>13}" for t in counts)
gain = "".join(f"{f'x{t}':>8}" for t in counts if t != 1)
print(f"{'family':22}{head}{gain}")
for family, r in rates.items():
    one = r.get(1)
    cells = "".join(f"{r.get(t, 0):13.0f}" for t in counts)
    ups = "".join(f"{(r[t] / one if one and t in r else 0):8.2f}" for t in counts if t != 1)
    print(f"{family:22}{cells}{ups}")
print("(calls per second over all threads, wall clock; x<t>: speed-up over one thread)")
