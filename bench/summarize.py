#!/usr/bin/env python3
"""Prints the goal table of a benchmark run: operation | ryhost | baseline | ratio | goal.

Usage: summarize.py GOALS RESULTS_DIR
GOALS is bench/goals.tsv; RESULTS_DIR holds one Google Benchmark JSON file per binary, named
<binary>.json. A row whose benchmarks did not run says so instead of a figure.
"""
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_results(directory):
    results = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as error:
            print(f"summarize: {name}: {error}", file=sys.stderr)
            continue
        runs = {}
        for b in data.get("benchmarks", []):
            # With repetitions, the median stands for the benchmark.
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            runs[b.get("run_name", b["name"])] = b
        results[name[:-5]] = runs
    return results


def figure(run, metric):
    """The figure of one benchmark run in ns (or the counter's own unit) and its printed form."""
    if metric in ("real", "cpu"):
        value = run[metric + "_time"] * UNIT_NS.get(run.get("time_unit", "ns"), 1.0)
        if value >= 1e6:
            return value, f"{value / 1e6:.2f} ms"
        if value >= 1e3:
            return value, f"{value / 1e3:.2f} µs"
        return value, f"{value:.1f} ns"
    value = run[metric]
    if metric == "ratio":  # a ratio counter: enough digits to tell it from its goal
        return value, f"{value:.3f}x"
    return value, f"{value:.1f} {metric}"


def meets(goal, ratio, value):
    if goal == "-":
        return ""
    limit = goal[2:]
    if limit.endswith("x"):
        return " (met)" if ratio is not None and ratio <= float(limit[:-1]) else " (missed)"
    if limit.endswith("ns"):
        return " (met)" if value <= float(limit[:-2]) else " (missed)"
    try:  # a bare number: the highest acceptable figure of the metric itself (a ratio counter)
        return " (met)" if value <= float(limit) else " (missed)"
    except ValueError:
        return ""


def main():
    if len(sys.argv) != 3:
        print("usage: summarize.py GOALS RESULTS_DIR", file=sys.stderr)
        return 2
    results = load_results(sys.argv[2])
    rows = []
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    for line in lines[1:]:
        operation, binary, ours, baseline, metric, goal = line.split("\t")
        runs = results.get(binary, {})
        if ours not in runs or (baseline != "-" and baseline not in runs):
            rows.append((operation, "not run", "", "", goal))
            continue
        value, shown = figure(runs[ours], metric)
        if baseline == "-":
            rows.append((operation, shown, "-", "-", goal + meets(goal, None, value)))
            continue
        base_value, base_shown = figure(runs[baseline], metric)
        ratio = value / base_value if base_value else None
        rows.append((operation, shown, base_shown, f"{ratio:.2f}x" if ratio else "-",
                     goal + meets(goal, ratio, value)))
    header = ("operation", "ryhost", "baseline", "ratio", "goal")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
