#!/usr/bin/env python3
"""Runs the benchmark binary and prints, for each <Case>_Ours / <Case>_OpenSSL
pair, the ratio of our time to OpenSSL's (lower is better).

usage: bench/ratios.py [path/to/vemo_bench] [extra benchmark flags...]
"""
import json
import re
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/vemo_bench"
extra = sys.argv[2:]
out = subprocess.run(
    [binary, "--benchmark_format=json", "--benchmark_repetitions=3",
     "--benchmark_report_aggregates_only=true"] + extra,
    check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]

times = {}
for run in runs:
    if run.get("aggregate_name") not in (None, "median"):
        continue
    name = run["run_name"] if "run_name" in run else run["name"]
    m = re.match(r"^BM_(.*)_(Ours|OpenSSL)(/.*)?$", name)
    if not m:
        continue
    case = m.group(1) + (m.group(3) or "")
    times.setdefault(case, {})[m.group(2)] = run["real_time"]

print(f"{'case':40} {'ours':>12} {'openssl':>12} {'ratio':>7}")
for case, t in times.items():
    if "Ours" in t and "OpenSSL" in t:
        print(f"{case:40} {t['Ours']:12.1f} {t['OpenSSL']:12.1f} {t['Ours'] / t['OpenSSL']:7.3f}")
print("(times are medians of 3 repetitions, in each benchmark's time unit)")
