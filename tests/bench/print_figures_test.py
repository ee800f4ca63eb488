#!/usr/bin/python3
"""The budget check that ends `make bench`: bench/print_figures.py run on
figures and budgets of its own, as the Makefile runs it, judged by its exit
status and by what it names."""

import json
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "bench", "print_figures.py")

BUDGETS = """\
# figure  <|>  bound  reason
paste_ms      <  7    the client's own work
x_realtime    >  500  far faster than real time
"""

# The run as both Google Benchmark and the bundle harness write it: the
# standard fields are no figures.
WITHIN = [
    {"name": "BM_Paste", "iterations": 50, "real_time": 210.5, "time_unit": "ms", "paste_ms": 6.5, "other_ms": 3},
    {"name": "BM_Mic", "iterations": 1000, "x_realtime": 1474.52},
]


def with_figure(name, value):
    return [dict(run, **{name: value}) if name in run else run for run in WITHIN]


CASES = [
    # name, budgets, results files (runs, or raw text), exit status,
    # what the output holds
    ("every figure within its budget", BUDGETS, [WITHIN], 0,
     ["paste_ms=6.5  (budget < 7)\n", "x_realtime=1474.52  (budget > 500)\n", "other_ms=3\n",
      "all 2 budgeted figures within budget"]),
    ("past an upper bound", BUDGETS, [with_figure("paste_ms", 210.99)], 1,
     ["paste_ms=210.99  (budget < 7, PAST BUDGET)\n", "past:    paste_ms is 210.99, budget < 7\n"]),
    ("at an upper bound is past it", BUDGETS, [with_figure("paste_ms", 7)], 1,
     ["past:    paste_ms is 7, budget < 7\n"]),
    ("past a lower bound", BUDGETS, [with_figure("x_realtime", 320)], 1,
     ["x_realtime=320  (budget > 500, PAST BUDGET)\n", "past:    x_realtime is 320, budget > 500\n"]),
    ("a benchmark that failed reports no figure", BUDGETS,
     [[WITHIN[0], {"name": "BM_Mic", "error_occurred": True, "error_message": "no converter"}]], 1,
     ["paste_ms=6.5  (budget < 7)\n", "missing: x_realtime, budget > 500: no benchmark reported it\n"]),
    ("one file cut short, the others still printed and judged", BUDGETS,
     [[WITHIN[0]], '{"benchmarks": [{"name": "BM_Mic", "x_real'], 1,
     ["paste_ms=6.5  (budget < 7)\n", "missing: x_realtime", "unread:  "]),
    ("a plain name that several benchmarks report", BUDGETS,
     [WITHIN + [{"name": "BM_Speaker", "x_realtime": 900}]], 1,
     ["BM_Mic.x_realtime=1474.52\n", "several: x_realtime, budget > 500: reported as BM_Mic.x_realtime, "
      "BM_Speaker.x_realtime\n"]),
    ("a budget on the name as printed", "BM_Speaker.x_realtime > 500 the speaker's own\n",
     [WITHIN + [{"name": "BM_Speaker", "x_realtime": 900}]], 0,
     ["BM_Speaker.x_realtime=900  (budget > 500)\n"]),
    ("a budget without its reason", BUDGETS + "\nidle_per_s < 4\n", [WITHIN], 2,
     ["budgets.txt:5: ", "idle_per_s < 4"]),
    ("a direction that is neither < nor >", BUDGETS + "idle_per_s <= 4 the battery\n", [WITHIN], 2,
     ["budgets.txt:4: "]),
    ("a bound that is not a number", BUDGETS + "idle_per_s < four the battery\n", [WITHIN], 2,
     ["budgets.txt:4: "]),
    ("two budgets for one figure", BUDGETS + "paste_ms < 8 the client's own work\n", [WITHIN], 2,
     ["budgets.txt:4: "]),
]


class PrintFiguresBudgets(unittest.TestCase):
    def test_the_exit_status_and_what_is_named(self):
        for name, budgets, files, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                budgets_path = os.path.join(folder, "budgets.txt")
                with open(budgets_path, "w") as f:
                    f.write(budgets)
                paths = []
                for i, content in enumerate(files):
                    paths.append(os.path.join(folder, f"results{i}.json"))
                    with open(paths[-1], "w") as f:
                        f.write(content if isinstance(content, str) else json.dumps({"benchmarks": content}))
                run = subprocess.run(["/usr/bin/python3", "-B", SCRIPT, "--budgets", budgets_path, *paths],
                                     capture_output=True, text=True, timeout=30)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, status, output)
                for fragment in expected:
                    self.assertIn(fragment, output)


if __name__ == "__main__":
    unittest.main()
