#!/usr/bin/python3
"""What users run instead, on the same PLINK fileset: `plink2 --pca 10` and
EIGENSOFT's `smartpca` with 10 components, beside `vardelmotrix mmp` followed
by `vardelmotrix run ... M`, exact and `--fast`.

The fileset is simulated by bench/scale/fileset.py (five populations drifting from one ancestor
with Fst 0.01, Balding-Nichols; random sexes and statuses) and written as
PLINK 1 binary files. Every program gets the same thread count (--threads,
default all cores). One run each; prints a table and, with --readme, writes
it between the peers markers of bench/README.md. Exit status 1 when
`mmp` + `run M --fast` takes more than 1.5 x `plink2 --pca 10`.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time


HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "scaling"))
from scaling_suite import write_readme  # noqa: E402
sys.path.insert(0, os.path.join(REPO, "bench", "scale"))
from fileset import write_fileset  # noqa: E402
BEGIN = "<!-- peers begin: written by bench/peers/peers_bench.py -->"
END = "<!-- peers end -->"


def earlier_figure(readme, program):
    """The first seconds of `program`'s row in the peers table of `readme`, or None."""
    if not readme or not os.path.exists(readme):
        return None
    with open(readme) as f:
        content = f.read()
    if BEGIN not in content or END not in content:
        return None
    block = content[content.index(BEGIN):content.index(END)]
    for line in block.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 2 and cells[0].startswith(program):
            try:
                return float(cells[1].strip("*"))
            except ValueError:
                return None
    return None


def timed(args, env=None, cwd=None):
    t0 = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", type=int, default=5000)
    ap.add_argument("--snps", type=int, default=20000)
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--work", default="/tmp/vdx_peers")
    ap.add_argument("--exe", default=os.path.join(REPO, "build", "app", "vardelmotrix"))
    ap.add_argument("--no-smartpca", action="store_true", help="leave out smartpca (minutes at 5000 individuals)")
    ap.add_argument("--earlier-smartpca", action="store_true",
                    help="do not run smartpca; keep its figure from the table already in --readme, labelled as "
                         "an earlier run")
    ap.add_argument("--readme", help="bench/README.md to write the table into")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    prefix = os.path.join(args.work, f"peers{args.n}")
    if not os.path.exists(prefix + ".bed"):
        write_fileset(prefix, args.n, args.snps)
    t = str(args.threads)
    env = dict(os.environ, OPENBLAS_NUM_THREADS=t, OMP_NUM_THREADS=t)
    rows = []

    mmp = prefix + ".mmp"
    mmp_seconds = timed([args.exe, "mmp", "--bfile", prefix, "--out", mmp], env)
    out = os.path.join(args.work, "results") + "/"
    os.makedirs(out, exist_ok=True)
    params = prefix + "_params.txt"
    with open(params, "w") as f:
        f.write(f'peers\n"{out}"\n"{mmp}"\n"{prefix}_none.txt"\n12\n20\n1\n-1\n-1\n')
    exact = timed([args.exe, "run", "-q", "--threads", t, params, "M"], env)
    fast = timed([args.exe, "run", "-q", "--threads", t, "--fast", params, "M"], env)
    rows.append(("`vardelmotrix mmp --bfile`", mmp_seconds))
    rows.append(("`vardelmotrix run M` (exact)", exact))
    rows.append(("`vardelmotrix run M --fast`", fast))
    rows.append(("**`mmp` + `run M --fast`**", mmp_seconds + fast))

    plink = timed(["plink2", "--bfile", prefix, "--pca", "10", "--threads", t, "--out", prefix + "_plink2"], env)
    rows.append(("**`plink2 --pca 10`**", plink))
    # Debian's /usr/bin/smartpca is the Perl wrapper with flags of its own;
    # the program itself, which reads a parameter file, lies beside it.
    smartpca = next((p for p in ("/usr/lib/eigensoft/smartpca", shutil.which("smartpca")) if p and os.path.exists(p)),
                    None)
    if args.earlier_smartpca:
        earlier = earlier_figure(args.readme, "`smartpca`, 10 components")
        if earlier is None:
            sys.exit("--earlier-smartpca: no smartpca figure in the table of " + str(args.readme))
        rows.append(("`smartpca`, 10 components (earlier run, not rerun)", earlier))
    elif not args.no_smartpca and smartpca:
        par = prefix + "_smartpca.par"
        with open(par, "w") as f:
            f.write(f"genotypename: {prefix}.bed\nsnpname: {prefix}.bim\nindivname: {prefix}.fam\n"
                    f"evecoutname: {prefix}.evec\nevaloutname: {prefix}.eval\nnumoutevec: 10\n"
                    f"numthreads: {t}\n")
        rows.append(("`smartpca`, 10 components", timed([smartpca, "-p", par], env)))

    ratio = (mmp_seconds + fast) / plink
    text = [f"{args.n} individuals, {args.snps} SNPs (five populations, Fst 0.01), {t} threads for every "
            f"program, one run each, load average {os.getloadavg()[0]:.0f} at the end (machine shared with "
            f"other work).", "", "| program | seconds |", "|---|---|"]
    text += [f"| {name} | {seconds:.1f} |" for name, seconds in rows]
    text += ["", f"- {'met' if ratio <= 1.5 else 'MISSED'}: `mmp` + `run M --fast` = {ratio:.2f} x "
             f"`plink2 --pca 10` (<= 1.5); our run computes the whole spectrum, plink2 ten components.", ""]
    print("\n".join(text))
    if args.readme:
        write_readme(args.readme, "\n".join(text) + "\n", BEGIN, END)
    return 0 if ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
