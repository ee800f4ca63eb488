#!/usr/bin/python3
"""Prints every figure of a benchmark run as name=value lines, the value a
plain number, so that runs can be compared line by line.

    print_figures.py results.json [more.json ...]

Each file is Google Benchmark's JSON output (--benchmark_out), or a
harness's in the same shape. A figure is a user counter; when several
benchmarks report one of the same name, each line carries the benchmark's
name as well."""

import json
import sys

STANDARD_FIELDS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type",
    "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "aggregate_name", "aggregate_unit", "label",
    "error_occurred", "error_message", "skipped", "skip_message",
}


def main(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            runs += json.load(f).get("benchmarks", [])
    figures = []
    for run in runs:
        for key, value in run.items():
            if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                figures.append((run.get("name", ""), key, value))
    names = [name for _, name, _ in figures]
    for benchmark, name, value in figures:
        shown = name if names.count(name) == 1 else f"{benchmark}.{name}"
        print(f"{shown}={value:.6g}")


if __name__ == "__main__":
    main(sys.argv[1:])
