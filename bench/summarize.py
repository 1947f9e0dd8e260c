#!/usr/bin/env python3
"""Tables of bench/run.sh results: medians, ratios and peak memory.

    summarize.py RESULTS_DIR SIZE...

RESULTS_DIR/<size>/ holds hyperfine's JSON exports (<case>-<round>.json)
and peak.txt ("label kilobytes" lines, one per run). A command's median
pools all its runs over all rounds; the range after it is the lowest and
highest median of a single round. Peak memory is the largest of the runs.
"""

import glob
import json
import os
import statistics
import sys


def load(results, size, case):
    """{command: (median, lowest round median, highest round median)}"""
    times, rounds = {}, {}
    for path in sorted(glob.glob(os.path.join(results, str(size), case + "-*.json"))):
        with open(path) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
                rounds.setdefault(r["command"], []).append(statistics.median(r["times"]))
    return {c: (statistics.median(t), min(rounds[c]), max(rounds[c])) for c, t in times.items()}


def peaks(results, size):
    values = {}
    path = os.path.join(results, str(size), "peak.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                label, kb = line.split()
                values[label] = max(values.get(label, 0), int(kb))
    return values


def ms(seconds):
    return "%.3f" % (seconds * 1000)


def spread(row):
    return "%s-%s" % (ms(row[1]), ms(row[2]))


def main():
    results = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]]

    print("Medians in ms; ratio = dovi / floor. dovi-static has libstdc++ and libgcc linked in,")
    print("dovi-shared loads them at start-up.")
    print()
    print("| packages | case | floor | dovi-static | ratio | dovi-shared | ratio | target |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for size in sizes:
        for case, target in (("warm", 1.2), ("cold", 1.3)):
            t = load(results, size, case)
            if "floor" not in t:
                continue
            floor = t["floor"][0]
            print("| %d | %s | %s | %s | %.2f | %s | %.2f | %.1f |" % (
                size, case, ms(floor), ms(t["dovi-static"][0]), t["dovi-static"][0] / floor,
                ms(t["dovi-shared"][0]), t["dovi-shared"][0] / floor, target))
    print()
    print("Lowest and highest median of a single round (ms):")
    print()
    print("| packages | case | floor | dovi-static | dovi-shared |")
    print("|---:|---|---|---|---|")
    for size in sizes:
        for case in ("warm", "cold"):
            t = load(results, size, case)
            if "floor" in t:
                print("| %d | %s | %s | %s | %s |" % (size, case, spread(t["floor"]),
                                                     spread(t["dovi-static"]), spread(t["dovi-shared"])))
    print()
    print("The floor's existence tests, warm (ms): adaptive (the floor above), one listing per")
    print("prtdir, one status call per test; and dovi-static against the fastest of the three:")
    print()
    print("| packages | adaptive | listing | status calls | dovi-static / fastest |")
    print("|---:|---:|---:|---:|---:|")
    for size in sizes:
        t = load(results, size, "warm")
        if "floor-list" in t:
            fastest = min(t["floor"][0], t["floor-list"][0], t["floor-stat"][0])
            print("| %d | %s | %s | %s | %.2f |" % (size, ms(t["floor"][0]), ms(t["floor-list"][0]),
                                                    ms(t["floor-stat"][0]), t["dovi-static"][0] / fastest))
    print()
    print("Peak memory (maximum resident set size, KiB; largest of five runs):")
    print()
    print("| packages | floor warm | dovi-static warm | dovi-shared warm | floor cold | dovi-static cold "
          "| dovi-shared cold | static cold - floor cold | shared cold - floor cold |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in sizes:
        p = peaks(results, size)
        if "floor-warm" in p:
            print("| %d | %d | %d | %d | %d | %d | %d | %+d | %+d |" % (
                size, p["floor-warm"], p["dovi-static-warm"], p["dovi-shared-warm"], p["floor-cold"],
                p["dovi-static-cold"], p["dovi-shared-cold"], p["dovi-static-cold"] - p["floor-cold"],
                p["dovi-shared-cold"] - p["floor-cold"]))
    print()
    print("Empty system (no package installed) against a C program that only prints \"0\" (ms):")
    print()
    print("| case | zero | dovi-static | ratio | dovi-shared | ratio | target |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for case in ("empty-warm", "empty-cold"):
        t = load(results, 0, case)
        if "zero" in t:
            zero = t["zero"][0]
            print("| %s | %s | %s | %.2f | %s | %.2f | 1.5 |" % (
                case[6:], ms(zero), ms(t["dovi-static"][0]), t["dovi-static"][0] / zero,
                ms(t["dovi-shared"][0]), t["dovi-shared"][0] / zero))
    p = peaks(results, 0)
    if p:
        print()
        print("Peak memory, empty system (KiB): zero %d, dovi-static %d (warm) %d (cold), "
              "dovi-shared %d (warm) %d (cold)" % (
                  p["zero"], p["dovi-static-warm"], p["dovi-static-cold"], p["dovi-shared-warm"],
                  p["dovi-shared-cold"]))


if __name__ == "__main__":
    main()
