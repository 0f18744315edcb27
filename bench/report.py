"""Figures of a case, as printed and as written to --json."""

MIB = 1 << 20


def case_figures(case, archive_size, timings, peaks):
    """The ratios and bounds of one case, from its timings (and the peaks,
    in MiB of growth, of the readers measured in a child)."""
    readers = {name: {"cpu_ms": timing.cpu_median * 1000, "wall_ms": timing.wall_median * 1000,
                      "spread": (max(timing.cpu) - min(timing.cpu)) / timing.cpu_median,
                      "cpu_rounds_ms": [seconds * 1000 for seconds in timing.cpu], "loops": timing.loops,
                      "consumed": timing.consumed, "peak_mib": peaks.get(name)}
               for name, timing in timings.items()}
    limit = readers.pop("limit", None)
    figures = {"label": case.label, "archive_bytes": archive_size, "readers": readers, "limit": limit}
    tobrin = readers.get("tobrin")
    peers = {name: reader for name, reader in readers.items() if not name.startswith("tobrin")}
    if tobrin and peers:
        best = min(peers, key=lambda name: peers[name]["cpu_ms"])
        figures["best_peer"] = best
        figures["tobrin_over_best_peer"] = tobrin["cpu_ms"] / peers[best]["cpu_ms"]
    if tobrin and limit:
        figures["tobrin_over_limit"] = tobrin["cpu_ms"] / limit["cpu_ms"]
        opened = readers.get("tobrin (opened)")
        if opened:
            figures["opened_over_limit"] = opened["cpu_ms"] / limit["cpu_ms"]
    if case.item_size is not None and tobrin and tobrin["peak_mib"] is not None:
        # The caller holds the archive; the work adds the rest.
        figures["tobrin_peak_mib"] = archive_size / MIB + tobrin["peak_mib"]
        figures["peak_bound_mib"] = (archive_size + case.item_size) * 1.1 / MIB
    return figures


def growth_ratios(small, large):
    """time(10N) / time(N) of each reader the two cases share."""
    return {name: large["readers"][name]["cpu_ms"] / small["readers"][name]["cpu_ms"]
            for name in large["readers"] if name in small["readers"]}


def print_case(figures):
    """The case's table; its label is printed by the caller before it runs.
    `spread` is the CPU time's range over the rounds, against the median."""
    print(f"    archive {figures['archive_bytes'] / 1e6:.1f} MB")
    print(f"    {'reader':14s} {'CPU ms':>10s} {'spread':>7s} {'wall ms':>10s} {'x limit':>8s} {'peak MiB':>9s}")
    rows = sorted(figures["readers"].items(), key=lambda row: row[1]["cpu_ms"])
    if figures["limit"]:
        rows.insert(0, ("limit", figures["limit"]))
    for name, reader in rows:
        over_limit = f"{reader['cpu_ms'] / figures['limit']['cpu_ms']:8.2f}" if figures["limit"] else f"{'-':>8s}"
        peak = f"{reader['peak_mib']:+9.1f}" if reader.get("peak_mib") is not None else f"{'-':>9s}"
        spread = f"{reader['spread']:7.0%}"
        print(f"    {name:14s} {reader['cpu_ms']:10.2f} {spread} {reader['wall_ms']:10.2f} {over_limit} {peak}")
    ratios = []
    if "best_peer" in figures:
        ratios.append(f"tobrin / best peer ({figures['best_peer']}): {figures['tobrin_over_best_peer']:.2f}")
    if "tobrin_over_limit" in figures:
        ratios.append(f"tobrin / limit: {figures['tobrin_over_limit']:.2f}")
    if "opened_over_limit" in figures:
        ratios.append(f"tobrin (opened) / limit: {figures['opened_over_limit']:.2f}")
    if ratios:
        print("    " + "   ".join(ratios))
    if "peak_bound_mib" in figures:
        within = "within" if figures["tobrin_peak_mib"] <= figures["peak_bound_mib"] else "OVER"
        print(f"    tobrin peak, archive + work: {figures['tobrin_peak_mib']:.1f} MiB; "
              f"archive + item + 10%: {figures['peak_bound_mib']:.1f} MiB ({within})")
    if "growth" in figures:
        print("    growth x10: " + ", ".join(f"{name} x{ratio:.2f}" for name, ratio in figures["growth"].items()))


def summary_rows(results):
    """A markdown table of tobrin's figures, one row per case."""
    lines = ["| workload | tobrin CPU ms | best peer | tobrin / best | limit ms | tobrin / limit | note |",
             "|---|---|---|---|---|---|---|"]
    for workload in results:
        for figures in workload["cases"]:
            tobrin = figures["readers"].get("tobrin")
            if tobrin is None:
                continue
            name = f"({workload['number']}) {workload['title']}"
            if figures["label"]:
                name += f": {figures['label']}"
            best = figures.get("best_peer")
            best_text = f"{best} {figures['readers'][best]['cpu_ms']:.1f}" if best else "-"
            ratio = f"{figures['tobrin_over_best_peer']:.2f}" if best else "-"
            limit = f"{figures['limit']['cpu_ms']:.1f}" if figures["limit"] else "-"
            over_limit = f"{figures['tobrin_over_limit']:.2f}" if "tobrin_over_limit" in figures else "-"
            notes = []
            if "peak_bound_mib" in figures:
                notes.append(f"peak {figures['tobrin_peak_mib']:.0f} MiB (bound {figures['peak_bound_mib']:.0f})")
            if "growth" in figures:
                notes.append(", ".join(f"{reader} x{value:.2f}" for reader, value in figures["growth"].items()))
            lines.append(f"| {name} | {tobrin['cpu_ms']:.1f} | {best_text} | {ratio} | {limit} | {over_limit} | "
                         f"{'; '.join(notes)} |")
    return "\n".join(lines)
