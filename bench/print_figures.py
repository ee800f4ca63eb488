#!/usr/bin/python3
"""Prints every figure of a benchmark run as name=value lines, the value a
plain number, so that runs can be compared line by line.

    print_figures.py [--budgets FILE] results.json [more.json ...]

Each file is Google Benchmark's JSON output (--benchmark_out), or a
harness's in the same shape. A figure is a user counter; when several
benchmarks report one of the same name, each line carries the benchmark's
name as well.

With --budgets (bench/budgets.txt describes its lines), a budgeted figure's
line also shows its budget, and a summary ends the output: either that every
budgeted figure is within its budget, or each one past it, each one no
benchmark reported (a benchmark that failed or was skipped reports none) and
each file that could not be read. Exits 1 when a figure is past its budget
or missing or a file does not read, 2 when the budgets file does not read, 0
otherwise."""

import argparse
import json
import math
import sys

STANDARD_FIELDS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type",
    "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "aggregate_name", "aggregate_unit", "label",
    "error_occurred", "error_message", "skipped", "skip_message",
}


class BudgetsError(Exception):
    pass


class Budget:
    def __init__(self, name, direction, bound, bound_text):
        self.name = name
        self.direction = direction
        self.bound = bound
        self.bound_text = bound_text  # shown as written, so that it reads as in the file

    def __str__(self):
        return f"{self.direction} {self.bound_text}"

    def holds(self, value):
        # Written so that a NaN figure is past either kind of budget.
        return value < self.bound if self.direction == "<" else value > self.bound


def read_budgets(path):
    """{figure name: Budget} from `path`, in the file's order."""
    budgets = {}
    with open(path) as f:
        for number, line in enumerate(f, start=1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            fields = text.split(None, 3)
            where = f"{path}:{number}"
            if len(fields) < 4 or fields[1] not in ("<", ">"):
                raise BudgetsError(f"{where}: not 'figure <|> bound reason': {text}")
            name, direction, bound_text, _reason = fields
            try:
                bound = float(bound_text)
            except ValueError:
                bound = math.nan
            if not math.isfinite(bound):
                raise BudgetsError(f"{where}: the bound is not a number: {text}")
            if name in budgets:
                raise BudgetsError(f"{where}: {name} has a budget already: {text}")
            budgets[name] = Budget(name, direction, bound, bound_text)
    return budgets


def read_figures(paths):
    """[(benchmark, name, value)] of every file, and [(path, why)] of those
    that could not be read: a benchmark program that dies leaves its file
    cut short or not there at all, and the other files still count."""
    figures = []
    unread = []
    for path in paths:
        try:
            with open(path) as f:
                runs = json.load(f).get("benchmarks", [])
        except (OSError, ValueError, AttributeError) as e:
            unread.append((path, str(e)))
            continue
        for run in runs:
            for key, value in run.items():
                if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                    figures.append((run.get("name", ""), key, value))
    return figures, unread


def judge(budgets, shown, figures, unread):
    """The summary's lines after its heading, one per failure."""
    failures = []
    for budget in budgets.values():
        if budget.name in shown:
            value = shown[budget.name]
            if not budget.holds(value):
                failures.append(f"past:    {budget.name} is {value:.6g}, budget {budget}")
            continue
        alike = [f"{benchmark}.{name}" for benchmark, name, _ in figures if name == budget.name]
        if alike:
            failures.append(f"several: {budget.name}, budget {budget}: reported as {', '.join(alike)}")
        else:
            failures.append(f"missing: {budget.name}, budget {budget}: no benchmark reported it")
    for path, why in unread:
        failures.append(f"unread:  {path}: {why}")
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--budgets", metavar="FILE", help="judge the figures against the budgets in FILE")
    parser.add_argument("results", nargs="+", help="Google Benchmark JSON output")
    arguments = parser.parse_args(argv)

    budgets = {}
    if arguments.budgets:
        try:
            budgets = read_budgets(arguments.budgets)
        except (OSError, BudgetsError) as e:
            print(f"print_figures: {e}", file=sys.stderr)
            return 2

    figures, unread = read_figures(arguments.results)
    if not arguments.budgets:
        for path, why in unread:
            print(f"print_figures: cannot read {path}: {why}", file=sys.stderr)

    names = [name for _, name, _ in figures]
    shown = {}
    for benchmark, name, value in figures:
        label = name if names.count(name) == 1 else f"{benchmark}.{name}"
        shown[label] = value
        budget = budgets.get(label)
        if budget is None:
            print(f"{label}={value:.6g}")
        else:
            past = "" if budget.holds(value) else ", PAST BUDGET"
            print(f"{label}={value:.6g}  (budget {budget}{past})")

    if not arguments.budgets:
        return 1 if unread else 0
    failures = judge(budgets, shown, figures, unread)
    if not failures:
        print(f"Budgets ({arguments.budgets}): all {len(budgets)} budgeted figures within budget.")
        return 0
    print(f"Budgets ({arguments.budgets}): FAILED")
    for failure in failures:
        print(f"  {failure}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
