#!/usr/bin/python3
"""Gathers the rows the benchmarks append (bench/common/benchreport.h) into
one Markdown table and one PNG chart.

    report.py ROWS.jsonl --markdown REPORT.md --png REPORT.png [--title TEXT]

The chart has one bar group per workload that was measured against peers:
every bar is the time of one contender divided by the time of the fastest
peer, so 1.0 is the fastest peer and lower is better. Throughputs (MB/s) are
turned into times first.
"""

import argparse
import json
import sys

TIME_UNITS = {"s", "ms"}  # per-entry figures compare counts, not peers
RATE_UNITS = {"MB/s", "MiB/s"}


def goal_met(ratio, goal):
    goal = goal.strip()
    if not goal:
        return "-"
    try:
        if goal.startswith("<="):
            return ratio <= float(goal[2:])
        if goal.startswith(">="):
            return ratio >= float(goal[2:])
        low, high = goal.split("..")
        return float(low) <= ratio <= float(high)
    except ValueError:
        return None


def fmt(value):
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}" if abs(value) < 1 else f"{value:.2f}"


def load(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            try:
                rows.append(json.loads(line))
            except json.JSONDecodeError as e:
                sys.exit(f"{path}:{number}: {e}")
    return rows


def is_side_value(name):
    """Values that travel with a timed row without being raced: its thread
    count and the peak memory of each contender."""
    return name == "threads" or name.endswith("peak MiB")


def value_text(name, value, unit):
    if name == "threads":
        return f"{value:.0f} thread" + ("" if value == 1 else "s")
    if name.endswith("peak MiB"):
        return f"{name[:-len('MiB')].strip()} {fmt(value)} MiB"
    return f"{name} {fmt(value)} {unit}".strip()


def markdown(rows, title):
    out = [f"# {title}", ""] if title else []
    out += ["| area | workload | measured | ratio | value | goal | met |",
            "|---|---|---|---|---:|---|---|"]
    met_count = goal_count = 0
    for r in rows:
        unit = r.get("unit", "")
        measured = "; ".join(value_text(name, v, unit) for name, v in r["values"])
        met = goal_met(r["ratio"], r["goal"])
        met_count += met is True
        goal_count += met != "-"
        mark = {True: "yes", False: "**no**", None: "?", "-": "-"}[met]
        note = f" ({r['note']})" if r.get("note") else ""
        out.append(f"| {r['area']} | {r['workload']}{note} | {measured} | {r['ratio_name']} | "
                   f"{r['ratio']:.3f} | {r['goal'] or '-'} | {mark} |")
    out += ["", f"{met_count} of {goal_count} goals met.", ""]
    return "\n".join(out)


def relative_times(row):
    """Each contender's time over the fastest peer's, or None when the row
    cannot be charted."""
    unit = row.get("unit", "")
    values = [(name, v) for name, v in row["values"] if not is_side_value(name)]
    if len(values) < 2 or (unit not in TIME_UNITS and unit not in RATE_UNITS):
        return None
    times = [(name, (1 / v if unit in RATE_UNITS else v) if v > 0 else None)
             for name, v in values]
    peers = [t for _, t in times[1:] if t]
    if not peers or not times[0][1]:
        return None
    fastest = min(peers)
    return [(name, t / fastest if t else 0) for name, t in times]


def chart(rows, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # A workload judged against two peers has a row per ratio: one group.
    groups, seen = [], set()
    for r in rows:
        rel = relative_times(r)
        if rel and r["workload"] not in seen:
            seen.add(r["workload"])
            groups.append((r, rel))
    if not groups:
        print("report.py: nothing to chart", file=sys.stderr)
        return
    width = max(len(rel) for _, rel in groups)
    fig, ax = plt.subplots(figsize=(max(8, 1.2 * len(groups) + 2), 6))
    bar = 0.8 / width
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for g, (row, rel) in enumerate(groups):
        for i, (name, value) in enumerate(rel):
            x = g - 0.4 + bar * (i + 0.5)
            colour = colours[0] if i == 0 else colours[1 + (i - 1) % (len(colours) - 1)]
            ax.bar(x, value, bar * 0.95, color=colour, edgecolor="black" if i == 0 else None)
            ax.text(x, value, f" {name} {value:.2f}", rotation=90, ha="center", va="bottom",
                    fontsize=7)
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle="--")
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([r["workload"] for r, _ in groups], rotation=30, ha="right", fontsize=8)
    ax.set_ylabel("time relative to the fastest peer (lower is better)")
    top = max(v for _, rel in groups for _, v in rel)
    ax.set_ylim(0, top * 1.6)
    ax.set_title(title or "MoxArchive against its peers")
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows")
    parser.add_argument("--markdown", required=True)
    parser.add_argument("--png", required=True)
    parser.add_argument("--title", default="")
    args = parser.parse_args()
    rows = load(args.rows)
    if not rows:
        sys.exit(f"report.py: no rows in {args.rows}")
    text = markdown(rows, args.title)
    with open(args.markdown, "w", encoding="utf-8") as f:
        f.write(text)
    print(text)
    chart(rows, args.png, args.title)
    print(f"table: {args.markdown}\nchart: {args.png}")


if __name__ == "__main__":
    main()
