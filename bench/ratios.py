#!/usr/bin/env python3
"""Runs the benchmark binary and prints, for each <Case>_Ours / <Case>_OpenSSL
pair, the ratio of our time to OpenSSL's (lower is better): the ratio of the
medians over the repetitions, and the ratio of the minima; likewise for each
<Case>_Ours / <Case>_Export pair (a C-interface form or a context against the
export that does the same job). For each
<Case>_Paired benchmark, which times both sides back to back in every
iteration, it prints the median, least and greatest of its ratio counter over
the repetitions; that figure holds up best on a machine whose clock moves
during the run.

usage: bench/ratios.py [path/to/vemo_bench] [extra benchmark flags...]
(3 repetitions unless the flags give --benchmark_repetitions)
"""
import json
import re
import statistics
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/vemo_bench"
extra = sys.argv[2:]
out = subprocess.run(
    [binary, "--benchmark_format=json", "--benchmark_repetitions=3"] + extra,
    check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]

times = {}
paired = {}
for run in runs:
    if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
        continue
    name = run["run_name"] if "run_name" in run else run["name"]
    p = re.match(r"^BM_(.*)_Paired(/.*)?$", name)
    if p and "ratio" in run:
        paired.setdefault(p.group(1) + (p.group(2) or ""), []).append(run["ratio"])
        continue
    m = re.match(r"^BM_(.*)_(Ours|OpenSSL|Export)(/.*)?$", name)
    if not m:
        continue
    case = m.group(1) + (m.group(3) or "")
    times.setdefault(case, {}).setdefault(m.group(2), []).append(run["real_time"])

print(f"{'case':32} {'ours':>11} {'openssl':>11} {'ratio':>7} {'min ratio':>10} {'reps':>5}")
for case, t in times.items():
    if "Ours" in t and "OpenSSL" in t:
        ours, ossl = statistics.median(t["Ours"]), statistics.median(t["OpenSSL"])
        low = min(t["Ours"]) / min(t["OpenSSL"])
        reps = min(len(t["Ours"]), len(t["OpenSSL"]))
        print(f"{case:32} {ours:11.1f} {ossl:11.1f} {ours / ossl:7.3f} {low:10.3f} {reps:5d}")
exports = [(case, t) for case, t in times.items() if "Ours" in t and "Export" in t]
if exports:
    print(f"\n{'case':32} {'ours':>11} {'export':>11} {'ratio':>7} {'min ratio':>10} {'reps':>5}")
    for case, t in exports:
        ours, exp = statistics.median(t["Ours"]), statistics.median(t["Export"])
        low = min(t["Ours"]) / min(t["Export"])
        reps = min(len(t["Ours"]), len(t["Export"]))
        print(f"{case:32} {ours:11.1f} {exp:11.1f} {ours / exp:7.3f} {low:10.3f} {reps:5d}")
if paired:
    print(f"\n{'paired case':32} {'ratio':>7} {'min':>7} {'max':>7} {'reps':>5}")
    for case, r in paired.items():
        print(f"{case:32} {statistics.median(r):7.3f} {min(r):7.3f} {max(r):7.3f} {len(r):5d}")
print("(ours and openssl are medians over the repetitions, in each benchmark's time unit; paired ratios are"
      " ours / openssl within each repetition)")
