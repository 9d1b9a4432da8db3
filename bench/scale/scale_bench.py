#!/usr/bin/python3
"""One machine at scale: 10,000, 20,000 and 50,000 individuals from a PLINK
fileset (100,000 SNPs), side by side in one run.

For each size the fileset is simulated once (bench/scale/fileset.py) and
then, each timed as a whole command with its peak memory (wait4's
ru_maxrss):

- `mmp --bfile F --grm-out G`: the relationship matrix, binary;
- `run P M|C --grm G --fast`: both choices from the binary matrix in the
  fast mode (partial spectrum, single-precision weights when the double
  ones would not fit);
- `match P` after the matching run: the matched sets;
- up to --text-upto individuals, the same from the MMp text: `mmp --bfile F
  --out F.mmp` and `run P M|C --fast` (the partial spectrum), the old fast
  mode (`VDX_PARTIAL_FROM` above the cohort: the whole spectrum, dense) and,
  up to --exact-upto, the exact mode;
- the peers on the same fileset: `plink2 --pca approx 10` and, up to
  --plink-exact-upto, `plink2 --pca 10`.

Every run's facts come from its events (`run --events`): the time of each
step, the share in the solver (the decompositions' time), the partial
spectra's certified margins and residuals, the dense answers by size and
the fallbacks. The clusters of the fast runs are compared with those of the
exact or old fast run of the same size, and the significant dimensions of
every run with each other. Prints a markdown report; --out writes it.
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from fileset import write_fileset  # noqa: E402


class Outcome:
    def __init__(self, label, seconds, peak_kb, status, events):
        self.label, self.seconds, self.peak_kb, self.status, self.events = label, seconds, peak_kb, status, events


def run_timed(label, args, cwd, env=None, events=False):
    """Runs `args`, returning its wall time, peak memory and events."""
    lines = []
    pass_fds = ()
    reader = None
    if events:
        r, w = os.pipe()
        args = args + ["--events", str(w)]
        pass_fds = (w,)

        def read():
            with os.fdopen(r) as f:
                for line in f:
                    lines.append(json.loads(line))
        reader = threading.Thread(target=read)
    t0 = time.perf_counter()
    with open(os.path.join(cwd, label + ".stderr"), "w") as err:
        p = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=err, pass_fds=pass_fds)
        if events:
            os.close(w)
            reader.start()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.perf_counter() - t0
    if reader:
        reader.join()
    if p.returncode != 0:
        print(f"{label}: status {p.returncode} (see {cwd}/{label}.stderr)", file=sys.stderr)
    return Outcome(label, seconds, usage.ru_maxrss, p.returncode, lines)


def step_times(events):
    began = {}
    times = {}
    for e in events:
        if e["event"] == "step_began":
            began[e["step"]] = e["t"]
        elif e["event"] == "step_ended" and e["step"] in began:
            times[e["step"]] = times.get(e["step"], 0.0) + e["t"] - began.pop(e["step"])
    return times


def solver_seconds(events):
    # A partial spectrum answered by the dense solver holds the dense
    # decomposition's events inside its own: only the outermost count.
    total, start, depth = 0.0, None, 0
    for e in events:
        if e["event"] == "decomposition_began":
            if depth == 0:
                start = e["t"]
            depth += 1
        elif e["event"] == "decomposition_ended" and depth > 0:
            depth -= 1
            if depth == 0:
                total += e["t"] - start
    return total


def partial_summary(events):
    spectra = [e for e in events if e["event"] == "partial_spectrum"]
    certified = [e for e in spectra if e["dense"] == "none"]
    by_size = [e for e in spectra if e["dense"] in ("below_crossover", "block_too_large")]
    fell_back = [e for e in spectra if e["dense"] not in ("none", "below_crossover", "block_too_large")]
    margins = [e["smallest_margin"] for e in certified if e["step"] == "eigenvalues" and e["smallest_margin"] > 0]
    residuals = [e["largest_residual"] for e in certified]
    return {
        "certified": len(certified), "by_size": len(by_size), "fell_back": len(fell_back),
        "margin": min(margins) if margins else None, "residual": max(residuals) if residuals else None,
    }


def significant(events):
    d = [e for e in events if e["event"] == "dimensions"]
    return d[0]["significant"] if d else None


def clusters_of(workdir, results, ext):
    """Individual -> cluster from the run's standard cluster table, or None."""
    path = os.path.join(workdir, results, f"cluster_table_{ext}.tsv")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        iid = header.index("IID")
        cluster = header.index("CLUSTER")
        return {cells[iid]: cells[cluster] for cells in (line.rstrip("\n").split("\t") for line in f)}


def same_partition(a, b):
    """Whether two assignments put the same individuals together (labels may differ)."""
    if a is None or b is None or a.keys() != b.keys():
        return None
    pairs = {}
    for k in a:
        if pairs.setdefault(a[k], b[k]) != b[k]:
            return False
    return len(set(pairs.values())) == len(pairs)


def write_params(workdir, name, matrix, ext, results, l_id=6):
    # The extension is five characters: a shorter one is blank-padded in
    # every file name.
    os.makedirs(os.path.join(workdir, results), exist_ok=True)
    with open(os.path.join(workdir, name), "w") as f:
        f.write(f"{ext}\n\"{results}/\"\n\"{matrix}\"\n\"exclude.txt\"\n{l_id}\n20\n1\n-1\n-1\n")
    return name


def gib(kb):
    return f"{kb / 1024 / 1024:.1f}"


def bench_size(n, args, env, report):
    workdir = os.path.join(args.work, f"n{n}")
    os.makedirs(workdir, exist_ok=True)
    prefix = os.path.join(workdir, "cohort")
    if not os.path.exists(prefix + ".bed"):
        write_fileset(prefix, n, args.snps, processes=min(8, os.cpu_count()))
    rows = []
    load = lambda: "{:.1f}".format(os.getloadavg()[0])  # noqa: E731
    exe = args.exe

    runs = {}
    grm = None
    if "grm" not in args.parts:
        pass
    else:
        grm = run_timed("mmp_grm", [exe, "mmp", "--bfile", "cohort", "--grm-out", "grm"], workdir, env)
        rows.append(("`mmp --bfile --grm-out`", grm, load(), None))
        for choice in ("M", "C") if grm.status == 0 else ():
            ext = "s_g_" + choice
            params = write_params(workdir, f"params_{ext}.txt", "cohort.mmp", ext, "res_" + ext[2:])
            o = run_timed(f"run_{ext}", [exe, "run", params, choice, "--grm", "grm", "--fam", "grm.fam",
                                         "--fast", "-q"], workdir, env, events=True)
            runs[("grm", choice)] = (o, "res_" + ext[2:], ext)
            rows.append((f"`run {choice} --grm --fast`", o, load(), choice))
            if choice == "M" and o.status == 0:
                m = run_timed(f"match_{ext}", [exe, "match", params], workdir, env)
                rows.append(("`match`", m, load(), None))

    if n <= args.text_upto and "text" in args.parts:
        text = run_timed("mmp_text", [exe, "mmp", "--bfile", "cohort", "--out", "cohort.mmp"], workdir, env)
        rows.append(("`mmp --bfile --out` (MMp text)", text, load(), None))
        configs = [("t", "--fast", {})]
        if n <= args.old_upto:
            configs.append(("d", "--fast", {"VDX_PARTIAL_FROM": str(10 ** 9)}))
        if n <= args.exact_upto:
            configs.append(("x", None, {}))
        for tag, flag, extra in configs:
            for choice in ("M", "C"):
                ext = f"s_{tag}_{choice}"
                params = write_params(workdir, f"params_{ext}.txt", "cohort.mmp", ext, "res_" + ext[2:])
                cmd = [exe, "run", params, choice, "-q"] + ([flag] if flag else [])
                o = run_timed(f"run_{ext}", cmd, workdir, dict(env, **extra), events=True)
                runs[(tag, choice)] = (o, "res_" + ext[2:], ext)
                title = {"t": "partial, MMp text", "d": "old fast mode (whole spectrum), MMp text",
                         "x": "exact, MMp text"}[tag]
                rows.append((f"`run {choice}` {title}", o, load(), choice))

    threads = str(args.threads)
    p2 = None
    if "plink" in args.parts:
        p2 = run_timed("plink2_approx", ["plink2", "--bfile", "cohort", "--pca", "approx", "10", "--threads", threads,
                                         "--out", "plink2_approx"], workdir, env)
        rows.append(("`plink2 --pca approx 10`", p2, load(), None))
    if n <= args.plink_exact_upto and "plink" in args.parts:
        p2x = run_timed("plink2_pca", ["plink2", "--bfile", "cohort", "--pca", "10", "--threads", threads,
                                       "--out", "plink2_pca"], workdir, env)
        rows.append(("`plink2 --pca 10`", p2x, load(), None))

    report.append(f"\n## {n:,} individuals, {args.snps:,} SNPs\n")
    report.append("| command | status | wall (s) | peak (GiB) | load | solver share | steps (s) | "
                  "significant | certified | dense by size | fell back | smallest margin | largest residual |")
    report.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for title, o, ld, choice in rows:
        if choice is None:
            report.append(f"| {title} | {o.status} | {o.seconds:.1f} | {gib(o.peak_kb)} | {ld} | | | | | | | | |")
            continue
        st = step_times(o.events)
        steps = ", ".join(f"{k} {v:.1f}" for k, v in st.items() if v >= 0.05)
        share = solver_seconds(o.events) / o.seconds if o.seconds > 0 else 0
        ps = partial_summary(o.events)
        margin = f"{ps['margin']:.1e}" if ps["margin"] is not None else ""
        resid = f"{ps['residual']:.1e}" if ps["residual"] is not None else ""
        report.append(f"| {title} | {o.status} | {o.seconds:.1f} | {gib(o.peak_kb)} | {ld} | {share:.0%} | {steps} | "
                      f"{significant(o.events)} | {ps['certified']} | {ps['by_size']} | {ps['fell_back']} | "
                      f"{margin} | {resid} |")

    reference = runs.get(("x", "C")) or runs.get(("d", "C"))
    if reference:
        ref = clusters_of(workdir, reference[1], reference[2])
        for key in (("grm", "C"), ("t", "C")):
            if key in runs:
                same = same_partition(clusters_of(workdir, runs[key][1], runs[key][2]), ref)
                report.append(f"\nClusters of `run C` ({'binary matrix' if key[0] == 'grm' else 'MMp text'}, "
                              f"fast) against `{reference[2]}`: {'the same' if same else 'DIFFERENT' if same is False else 'not compared'}.")
    if all(k in runs for k in (("d", "M"), ("d", "C"), ("grm", "M"), ("grm", "C"), ("t", "M"), ("t", "C"))):
        old = runs[("d", "M")][0].seconds, runs[("d", "C")][0].seconds
        new = runs[("grm", "M")][0].seconds, runs[("grm", "C")][0].seconds
        txt = runs[("t", "M")][0].seconds, runs[("t", "C")][0].seconds
        report.append(f"\nOld fast mode / new fast mode: matching {old[0] / new[0]:.1f} x from the binary matrix, "
                      f"{old[0] / txt[0]:.1f} x from the MMp text; clustering {old[1] / new[1]:.1f} x and "
                      f"{old[1] / txt[1]:.1f} x.")
    if grm is not None and ("grm", "M") in runs:
        mmp_and_run = grm.seconds + runs[("grm", "M")][0].seconds
        against = f", {mmp_and_run / p2.seconds:.2f} x `plink2 --pca approx 10`" if p2 else ""
        report.append(f"\nFileset to matching distances (`mmp --grm-out` + `run M`): {mmp_and_run:.0f} s{against}.")
        to_sets = mmp_and_run + sum(o.seconds for t, o, _, _ in rows if t == "`match`")
        report.append(f"Fileset to matched sets (`mmp`, `run M`, `match`): {to_sets:.0f} s.")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 20000, 50000])
    ap.add_argument("--snps", type=int, default=100000)
    ap.add_argument("--work", default="/tmp/vdx_scale")
    ap.add_argument("--exe", default=os.path.join(REPO, "build", "app", "vardelmotrix"))
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--text-upto", type=int, default=20000, help="largest cohort also run from the MMp text")
    ap.add_argument("--exact-upto", type=int, default=10000, help="largest cohort also run in the exact mode")
    ap.add_argument("--old-upto", type=int, default=20000,
                    help="largest cohort also run in the old fast mode (the whole spectrum, dense)")
    ap.add_argument("--parts", nargs="+", default=["grm", "text", "plink"], choices=["grm", "text", "plink"])
    ap.add_argument("--plink-exact-upto", type=int, default=20000, help="largest cohort for `plink2 --pca 10`")
    ap.add_argument("--out", help="markdown file to write the report to")
    args = ap.parse_args()
    env = dict(os.environ)
    report = [f"# One machine at scale, {datetime.date.today():%d %B %Y}", "",
              f"Machine: {os.cpu_count()} cores, "
              f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2 ** 30:.1f} GiB; "
              f"command {args.exe}; load average at the start {os.getloadavg()[0]:.1f}."]
    for n in args.sizes:
        bench_size(n, args, env, report)
        print("\n".join(report), flush=True)
    text = "\n".join(report) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
