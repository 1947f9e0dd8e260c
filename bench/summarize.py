#!/usr/bin/env python3
"""Tables of bench/run.sh results: medians, bars, ratios per round, peak memory.

    summarize.py RESULTS_DIR SYSTEM...

RESULTS_DIR/<system>/ holds round<N>.json (hyperfine's export of one round),
peak.txt ("label KiB" lines, one per run) and counts.txt. A command's median
pools its runs over all rounds; a round's ratio divides that round's medians.
The bars are the best floor of each kind, per round and pooled: warm, the
lowest of the four warm variants; rebuild, the lower of the two rebuilds;
cold, the lower of the two cold variants.
"""

import glob
import json
import os
import re
import statistics
import sys

WARM = ["floor warm", "floor warm --list", "floor warm --adapt", "floor warm --abs"]
REBUILD = ["floor rebuild", "floor rebuild --adapt"]
COLD = ["floor cold --list", "floor cold --adapt"]
# Targets of dovi against the bars: (warm, cold against rebuild) per system.
TARGETS = {"s250": (1.20, 1.20), "s1000": (1.10, 1.15), "s4000": (1.10, 1.15)}
EMPTY_TARGET = 1.20
PEAK_MARGIN_KIB = 512


def rounds(results, system):
    """[{command: [seconds...]}] for each round, in round order."""
    out = []
    paths = glob.glob(os.path.join(results, system, "round*.json"))
    for path in sorted(paths, key=lambda p: int(re.search(r"round(\d+)", p).group(1))):
        with open(path) as f:
            out.append({r["command"]: r["times"] for r in json.load(f)["results"]})
    return out


def pooled(rs, command):
    return statistics.median([t for r in rs for t in r[command]])


def bar(medians, names):
    """(value, winning name) of the lowest median among names."""
    name = min((n for n in names if n in medians), key=lambda n: medians[n])
    return medians[name], name


def peaks(results, system):
    values = {}
    with open(os.path.join(results, system, "peak.txt")) as f:
        for line in f:
            label, kb = line.rsplit(" ", 1)
            values[label] = max(values.get(label, 0), int(kb))
    return values


def ms(seconds):
    return "%.2f" % (seconds * 1000)


def dovi_labels(rs):
    seen = []
    for c in rs[0]:
        if c.endswith(" warm") and not c.startswith("floor"):
            seen.append(c[: -len(" warm")])
    return seen


def main():
    results = sys.argv[1]
    systems = sys.argv[2:]
    rs_of = {s: rounds(results, s) for s in systems}
    labels = dovi_labels(rs_of[systems[0]]) if systems else ["dovi"]

    print("Medians in ms over all rounds; ratio = dovi / bar; per round: that round's ratio.")
    print()
    print("| system | case | bar | bar ms | " + " | ".join("%s ms | ratio" % l for l in labels) +
          " | per round | target |")
    print("|---|---|---|---:|" + "---:|---:|" * len(labels) + "---|---:|")
    for s in systems:
        rs = rs_of[s]
        medians = {c: pooled(rs, c) for c in rs[0]}
        warm_target, cold_target = TARGETS.get(s, (None, None))
        for case, kind, names, target in (("warm", "warm", WARM, warm_target),
                                          ("cold", "rebuild", REBUILD, cold_target),
                                          ("cold", "cold", COLD, None)):
            value, name = bar(medians, names)
            cells = " | ".join("%s | %.3f" % (ms(medians["%s %s" % (l, case)]),
                                              medians["%s %s" % (l, case)] / value) for l in labels)
            per_round = []
            for r in rs:
                m = {c: statistics.median(t) for c, t in r.items()}
                per_round.append("%.3f" % (m["%s %s" % (labels[0], case)] / bar(m, names)[0]))
            print("| %s | %s vs %s | %s | %s | %s | %s | %s |" % (
                s, case, kind, name[len("floor "):], ms(value), cells, " ".join(per_round),
                "%.2f" % target if target else "-"))
    print()
    print("All commands, medians in ms over all rounds (lowest and highest round median):")
    print()
    print("| system | " + " | ".join(c for c in rs_of[systems[0]][0]) + " |" if systems else "")
    if systems:
        print("|---|" + "---:|" * len(rs_of[systems[0]][0]))
    for s in systems:
        rs = rs_of[s]
        cells = []
        for c in rs[0]:
            per = [statistics.median(r[c]) for r in rs]
            cells.append("%s (%s-%s)" % (ms(pooled(rs, c)), ms(min(per)), ms(max(per))))
        print("| %s | %s |" % (s, " | ".join(cells)))
    print()
    print("Peak memory (maximum resident set size, KiB, largest of five runs; target: floor + %d):"
          % PEAK_MARGIN_KIB)
    print()
    print("| system | floor warm --adapt | floor rebuild --adapt | " +
          " | ".join("%s warm | %s cold" % (l, l) for l in labels) + " | dovi - floor, warm / cold |")
    print("|---|---:|---:|" + "---:|---:|" * len(labels) + "---:|")
    for s in systems:
        p = peaks(results, s)
        fw, fr = p["floor warm --adapt"], p["floor rebuild --adapt"]
        print("| %s | %d | %d | %s | %+d / %+d |" % (
            s, fw, fr, " | ".join("%d | %d" % (p[l + " warm"], p[l + " cold"]) for l in labels),
            p["dovi warm"] - fw, p["dovi cold"] - fr))
    print()
    rs = rounds(results, "empty")
    if rs:
        print("Empty system (nothing installed) against zero, a C program that prints \"0\" "
              "(ms; target %.2f):" % EMPTY_TARGET)
        print()
        print("| case | zero | " + " | ".join("%s | ratio" % l for l in labels) + " | per round |")
        print("|---|---:|" + "---:|---:|" * len(labels) + "---|")
        for case in ("warm", "cold"):
            zero = pooled(rs, "zero")
            cells = " | ".join("%s | %.3f" % (ms(pooled(rs, "%s %s" % (l, case))),
                                              pooled(rs, "%s %s" % (l, case)) / zero) for l in labels)
            per_round = " ".join("%.3f" % (statistics.median(r["dovi " + case]) /
                                           statistics.median(r["zero"])) for r in rs)
            print("| %s | %s | %s | %s |" % (case, ms(zero), cells, per_round))
        p = peaks(results, "empty")
        print()
        print("Peak memory, empty system (KiB): zero %d; %s" % (
            p["zero"], "; ".join("%s %d warm, %d cold" % (l, p[l + " warm"], p[l + " cold"])
                                 for l in labels)))


if __name__ == "__main__":
    main()
