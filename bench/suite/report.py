"""Tables, growth exponents, targets and the plot of a suite run (results.json).

    /usr/bin/python3 bench/suite/report.py RESULTS_JSON OUT_DIR
rewrites the results section (README.md or results.md) and results.png from a
saved run without running anything.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from suite_steps import (CLUSTER_STEPS, INHERENT_ORDER, MATCHING_STEPS, MB, MIN_FIT_SECONDS,  # noqa: E402
                         fit_exponent)

# The speed targets the suite checks.
READ_MB_S = 400.0
WRITE_MB_S = 150.0
CLUSTER_OVER_MATCHING = 3.0
CLUSTER_TARGET_N = 2000
MEMORY_FACTOR = 3.3
MEMORY_SLACK = 100 * 2**20
# A fitted exponent above its inherent order by more than this is a miss; the
# small sizes carry start-up and cache effects that the fit cannot remove.
GROWTH_TOLERANCE = 0.25


def sizes_of(results):
    return sorted(int(n) for n in results["sizes"])


def entry(results, n):
    return results["sizes"].get(n) or results["sizes"].get(str(n))


def ok_run(r, choice):
    return r is not None and choice in r and "steps" in r[choice]


def seconds(v):
    if v is None:
        return "n/a"
    return f"{v:.3f}" if v < 10 else f"{v:.1f}"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "n/a"
    return f"{a / b:.2f}"


def read_rate(r):
    if not ok_run(r, "M"):
        return None
    return r["mmp_bytes"] / MB / r["M"]["steps"]["read MMp"]


def write_rate(r):
    if not ok_run(r, "M"):
        return None
    return r["distance_bytes"] / MB / r["M"]["steps"]["write matrix"]


def memory_limit(n):
    return MEMORY_FACTOR * n * n * 8 + MEMORY_SLACK


def step_table(results, choice, steps):
    ns = sizes_of(results)
    out = [f"| step | " + " | ".join(f"n = {n}" for n in ns) + " | growth exponent | inherent |",
           "|---" * (len(ns) + 3) + "|"]
    for name, _ in steps:
        ts = [entry(results, n)[choice]["steps"][name] if ok_run(entry(results, n), choice) else None for n in ns]
        e = fit_exponent(ns, ts)
        out.append(f"| {name} | " + " | ".join(seconds(t) for t in ts) +
                   f" | {'n/a' if e is None else f'{e:.2f}'} | {INHERENT_ORDER[name]} |")
    totals = [entry(results, n)[choice]["total"] if ok_run(entry(results, n), choice) else None for n in ns]
    out.append("| **whole run** | " + " | ".join(seconds(t) for t in totals) +
               f" | {fmt_exp(fit_exponent(ns, totals))} | 3 |")
    mem = [entry(results, n)[choice]["maxrss_bytes"] / 2**20 if ok_run(entry(results, n), choice) else None
           for n in ns]
    out.append("| peak resident memory (MiB) | " + " | ".join("n/a" if m is None else f"{m:.0f}" for m in mem) +
               f" | {fmt_exp(fit_exponent(ns, mem))} | 2 |")
    failed = [f"n = {n}: {entry(results, n)[choice]['failed']}" for n in ns
              if entry(results, n) and "failed" in entry(results, n).get(choice, {})]
    if failed:
        out.append("")
        out.extend(f"Run failed at {f}" for f in failed)
    return out


def fmt_exp(e):
    return "n/a" if e is None else f"{e:.2f}"


def baseline_table(results):
    ns = sizes_of(results)
    out = ["| n | step | vardelmotrix (s) | baseline (s) | baseline / vardelmotrix |", "|---|---|---|---|---|"]
    for n in ns:
        r = entry(results, n)
        if not ok_run(r, "M") or "numpy" not in r:
            continue
        m, f, p = r["M"]["steps"], r["fortran"], r["numpy"]["seconds"]
        c = r["C"]["steps"] if ok_run(r, "C") else {}
        rows = [
            ("read MMp", m["read MMp"], "gfortran list-directed read", f["read"]),
            ("write matrix", m["write matrix"], "gfortran ES13.5 write", f["write"]),
            ("read MMp", m["read MMp"], "numpy (line split + array)", p["read"]),
            ("weight matrix", m["weight matrix"], "numpy", p["weight"]),
            ("eigenvalues", m["eigenvalues"], "scipy eigh, driver ev", p["eigenvalues"]),
            ("eigenvectors", m["eigenvectors"], "scipy eigh subset_by_index, driver evr", p["eigenvectors"]),
            ("distances", m["distances"], "numpy normalise + scipy cdist", p["distances"]),
            ("clusters", c.get("clusters"), "scipy linkage ward (one pass)", p.get("ward")),
        ]
        for step, ours, what, theirs in rows:
            out.append(f"| {n} | {step} vs {what} | {seconds(ours)} | {seconds(theirs)} | {ratio(theirs, ours)} |")
    return out


def targets(results):
    """(text, met) for every target; met is None where it could not be measured."""
    ns = sizes_of(results)
    found = []
    for n in ns:
        r = entry(results, n)
        rr, wr = read_rate(r), write_rate(r)
        found.append((f"n = {n}: MMp read {fmt_rate(rr)} MB/s (>= {READ_MB_S:.0f})",
                      None if rr is None else rr >= READ_MB_S))
        found.append((f"n = {n}: distance matrix write {fmt_rate(wr)} MB/s (>= {WRITE_MB_S:.0f})",
                      None if wr is None else wr >= WRITE_MB_S))
        if ok_run(r, "M"):
            peak, limit = r["M"]["maxrss_bytes"], memory_limit(n)
            found.append((f"n = {n}: matching peak memory {peak / 2**20:.0f} MiB "
                          f"(<= 3.3*n^2*8 + 100 MiB = {limit / 2**20:.0f} MiB)", peak <= limit))
        else:
            found.append((f"n = {n}: matching peak memory not measured", None))
    r = entry(results, CLUSTER_TARGET_N)
    if ok_run(r, "M") and ok_run(r, "C"):
        q = r["C"]["total"] / r["M"]["total"]
        found.append((f"n = {CLUSTER_TARGET_N}: clustering / matching = {q:.2f} (<= {CLUSTER_OVER_MATCHING:.0f})",
                      q <= CLUSTER_OVER_MATCHING))
    else:
        found.append((f"n = {CLUSTER_TARGET_N}: clustering / matching not measured (a run failed or the size "
                      "was not run)", None))
    for choice, steps in (("M", MATCHING_STEPS), ("C", CLUSTER_STEPS)):
        for name, _ in steps:
            if name in ("parameters", "eigengap", "eigen files", "minimum file"):
                continue  # below the timing resolution at every size
            ts = [entry(results, n)[choice]["steps"][name] if ok_run(entry(results, n), choice) else None
                  for n in ns]
            e = fit_exponent(ns, ts)
            if e is None:
                why = (f"fewer than two times >= {MIN_FIT_SECONDS} s" if any(t is not None for t in ts)
                       else "no run of this choice completed")
                found.append((f"{choice} {name}: growth not measured ({why})", None))
            else:
                found.append((f"{choice} {name}: growth n^{e:.2f} (inherent n^{INHERENT_ORDER[name]})",
                              e <= INHERENT_ORDER[name] + GROWTH_TOLERANCE))
    return found


def fmt_rate(v):
    return "n/a" if v is None else f"{v:.0f}"


def all_targets_met(results):
    return all(met is True for _, met in targets(results))


def markdown(results):
    m = results["machine"]
    lines = [
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gb']} GiB; OpenBLAS threads: "
        f"{m['openblas_threads']}; load average {m.get('load_before', '?')} before, "
        f"{m.get('load_after', '?')} after. Cohorts: five populations, {results['snps']} SNPs, seed 1. "
        f"Library times: best of {max((entry(results, n).get('M', {}).get('repeats', 1) for n in sizes_of(results)), default=1)} runs per step.",
        "",
        "Matching choice (M), seconds per step:",
        "",
        *step_table(results, "M", MATCHING_STEPS),
        "",
        "Clustering choice (C), seconds per step:",
        "",
        *step_table(results, "C", CLUSTER_STEPS),
        "",
        "Rates (matching run): MMp size / read step, distance matrix size / write step:",
        "",
        "| n | MMp MB | read MB/s | distance matrix MB | write MB/s | gfortran read MB/s | gfortran write MB/s |",
        "|---|---|---|---|---|---|---|",
    ]
    for n in sizes_of(results):
        r = entry(results, n)
        if not ok_run(r, "M"):
            continue
        f = r["fortran"]
        lines.append(f"| {n} | {r['mmp_bytes'] / MB:.1f} | {fmt_rate(read_rate(r))} | {r['distance_bytes'] / MB:.1f} "
                     f"| {fmt_rate(write_rate(r))} | {r['mmp_bytes'] / MB / f['read']:.0f} "
                     f"| {f['write_bytes'] / MB / f['write']:.0f} |")
    lines += ["", "Side by side on the same MMp file (a ratio above 1: the baseline is slower):", "",
              *baseline_table(results), "", "Targets:", ""]
    for text, met in targets(results):
        mark = "met" if met is True else ("MISSED" if met is False else "not measured")
        lines.append(f"- {mark}: {text}")
    lines.append("")
    return "\n".join(lines)


BEGIN = "<!-- results begin: written by bench/run -->"
END = "<!-- results end -->"


def publish(text, out_dir):
    """Into the results section of README.md when it has one, else results.md."""
    readme = os.path.join(out_dir, "README.md")
    if os.path.exists(readme):
        with open(readme) as f:
            doc = f.read()
        if BEGIN in doc and END in doc:
            head, rest = doc.split(BEGIN, 1)
            _, tail = rest.split(END, 1)
            with open(readme, "w") as f:
                f.write(head + BEGIN + "\n" + text + END + tail)
            return
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(text)


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    ns = sizes_of(results)
    fig, (ax_t, ax_m) = plt.subplots(1, 2, figsize=(11, 4.5), dpi=80)
    shown = ["read MMp", "eigenvalues", "eigenvectors", "distances", "write matrix"]
    for name in shown:
        pts = [(n, entry(results, n)["M"]["steps"][name]) for n in ns if ok_run(entry(results, n), "M")]
        pts = [p for p in pts if p[1] > 0]
        if pts:
            ax_t.plot(*zip(*pts), marker="o", label=f"M: {name}")
    for choice, label in (("M", "M: whole run"), ("C", "C: whole run")):
        pts = [(n, entry(results, n)[choice]["total"]) for n in ns if ok_run(entry(results, n), choice)]
        if pts:
            ax_t.plot(*zip(*pts), marker="s", linestyle="--", label=label)
    pts = [(n, entry(results, n)["C"]["steps"]["clusters"]) for n in ns if ok_run(entry(results, n), "C")]
    if pts:
        ax_t.plot(*zip(*pts), marker="^", label="C: clusters")
    if ns:
        ref = ns[-1]
        t_ref = next((entry(results, ref)["M"]["total"] for _ in [0] if ok_run(entry(results, ref), "M")), None)
        if t_ref:
            ax_t.plot(ns, [t_ref * (n / ref) ** 3 for n in ns], color="grey", linestyle=":", label="n^3")
            ax_t.plot(ns, [t_ref * (n / ref) ** 2 for n in ns], color="black", linestyle=":", label="n^2")
    ax_t.set(xscale="log", yscale="log", xlabel="individuals", ylabel="seconds", title="time per step")
    ax_t.legend(fontsize=7)
    for choice, label in (("M", "matching"), ("C", "clustering")):
        pts = [(n, entry(results, n)[choice]["maxrss_bytes"] / 2**20) for n in ns if ok_run(entry(results, n), choice)]
        if pts:
            ax_m.plot(*zip(*pts), marker="o", label=f"{label} peak RSS")
    ax_m.plot(ns, [memory_limit(n) / 2**20 for n in ns], color="grey", linestyle=":",
              label="target 3.3 n^2 8 B + 100 MiB")
    ax_m.set(xscale="log", yscale="log", xlabel="individuals", ylabel="MiB", title="peak resident memory")
    ax_m.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    out = sys.argv[2]
    text = markdown(results)
    publish(text, out)
    plot(results, os.path.join(out, "results.png"))
    print(text)


if __name__ == "__main__":
    main()
