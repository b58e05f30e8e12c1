#!/usr/bin/env python3
"""Prints Google Benchmark JSON results as one table.

A benchmark named `X/...` whose file also holds `Baseline_X/...` (same suffix) is
reported as a ratio against that baseline, measured in the same run. A benchmark that
measures its own time (`.../manual_time`, such as the CPU time of a server process
under load) is reported with that time instead of the driver's CPU time.
"""
import json
import sys


def main(paths):
    rows = []
    for path in paths:
        with open(path) as handle:
            data = json.load(handle)
        times = {}
        for bench in data.get("benchmarks", []):
            if bench.get("run_type") == "aggregate":
                continue
            key = "real_time" if bench["name"].endswith("/manual_time") else "cpu_time"
            times[bench["name"]] = (bench[key], bench["time_unit"], bench.get("bytes_per_second"))
        for name, (cpu, unit, bps) in times.items():
            if name.startswith("Baseline_"):
                continue
            base = times.get("Baseline_" + name)
            ratio = f"{cpu / base[0]:.2f}x" if base and base[0] > 0 else "-"
            rate = f"{bps / 1e6:.0f} MB/s" if bps else ""
            rows.append((name, f"{cpu:.1f} {unit}", rate, ratio))
    width = max([len(r[0]) for r in rows] + [9])
    print(f"{'benchmark':<{width}}  {'cpu':>12}  {'rate':>11}  {'vs baseline':>11}")
    for name, cpu, rate, ratio in rows:
        print(f"{name:<{width}}  {cpu:>12}  {rate:>11}  {ratio:>11}")


if __name__ == "__main__":
    main(sys.argv[1:])
