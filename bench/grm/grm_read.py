#!/usr/bin/python3
"""Reading a cohort from a binary relationship matrix (`run --grm`) against
reading it from MMp text: the time of the run's read_mmp_matrix step, from
the run's own events (--events), and the time from the run's start to the
step's end (the checks before the run, which read every record or value,
included).

    /usr/bin/python3 bench/grm/grm_read.py [--sizes 10000 20000] [--mmp-sizes 10000]
        [--snps 1000] [--repeat 2] [--work /tmp/vdx_grm_read] [--keep]

Each cohort is a fileset simulated by plink1.9 (--simulate, N/2 cases and
N/2 controls); `vardelmotrix mmp --bfile --grm-out` writes its relationship
matrix, and for the sizes of --mmp-sizes `mmp --grm --out` the same matrix as
MMp text (at 20,000 individuals the text is about 8.5 GB: leave it out on a
small disk). Each run is `vardelmotrix run -q PARAMS C --events FD` on every
core (VDX_NUM_THREADS = the cores this process may use), stopped (SIGKILL,
its own pid) as soon as the step has ended, so that its memory stays that of
the matrix; the best of --repeat runs is kept, the first one warming the page
cache. Prints one Markdown table."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def check(args, cwd):
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"{' '.join(args)} ended with status {r.returncode}: {r.stderr.decode(errors='replace')}")


def timed_read(command, params, extra, cwd, env):
    """(step seconds, seconds from start to the step's end) of one run."""
    read_fd, write_fd = os.pipe()
    start = time.monotonic()
    child = subprocess.Popen([command, "run", "-q", params, "C", "--events", str(write_fd)] + extra, cwd=cwd,
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(write_fd,))
    os.close(write_fd)
    began = ended = None
    with os.fdopen(read_fd, "r") as events:
        for line in events:
            e = json.loads(line)
            if e.get("step") == "read_mmp_matrix" and e["event"] == "step_began":
                began = e["t"]
            if e.get("step") == "read_mmp_matrix" and e["event"] == "step_ended":
                ended = e["t"]
                whole = time.monotonic() - start
                os.kill(child.pid, signal.SIGKILL)
                break
    child.wait()
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if began is None or ended is None:
        sys.exit(f"the run of {params} {' '.join(extra)} ended before its read step did: {err}")
    return ended - began, whole


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 20000])
    ap.add_argument("--mmp-sizes", type=int, nargs="*", default=[10000])
    ap.add_argument("--snps", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--work", default="/tmp/vdx_grm_read")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--command", default=os.path.join(ROOT, "build", "app", "vardelmotrix"))
    a = ap.parse_args()
    command = os.path.abspath(a.command)
    cores = len(os.sched_getaffinity(0))
    env = dict(os.environ, VDX_NUM_THREADS=str(cores))
    rows = []
    for n in a.sizes:
        work = os.path.join(a.work, str(n))
        os.makedirs(os.path.join(work, "results"), exist_ok=True)
        with open(os.path.join(work, "snps.txt"), "w") as f:
            f.write(f"{a.snps} null 0.1 0.5 1 1\n")
        check(["plink1.9", "--simulate", "snps.txt", "--simulate-ncases", str(n // 2), "--simulate-ncontrols",
               str(n - n // 2), "--seed", "1", "--make-bed", "--out", "sim"], work)
        check([command, "mmp", "--bfile", "sim", "--grm-out", "g", "--id", "fid_iid"], work)
        with open(os.path.join(work, "p.txt"), "w") as f:
            f.write('rd01\n"results/"\n"g.mmp"\n"none.txt"\n35\n20\n1\n-1\n-1\n')
        grm_bytes = os.path.getsize(os.path.join(work, "g.grm.bin"))
        best = min(timed_read(command, "p.txt", ["--grm", "g", "--fam", "g.fam", "--id", "fid_iid"], work, env)
                   for _ in range(a.repeat))
        rows.append((n, "relationship matrix", grm_bytes, best))
        if n in a.mmp_sizes:
            check([command, "mmp", "--grm", "g", "--fam", "g.fam", "--id", "fid_iid", "--out", "g.mmp"], work)
            mmp_bytes = os.path.getsize(os.path.join(work, "g.mmp"))
            best = min(timed_read(command, "p.txt", [], work, env) for _ in range(a.repeat))
            rows.append((n, "MMp text", mmp_bytes, best))
            os.remove(os.path.join(work, "g.mmp"))
        if not a.keep:
            shutil.rmtree(work)
    print(f"Machine: {cores} cores (VDX_NUM_THREADS={cores}); {a.snps} SNPs; best of {a.repeat} runs.\n")
    print("| n | read from | input MB | read_mmp_matrix step (s) | start to the step's end (s) |")
    print("|---|---|---|---|---|")
    for n, what, size, (step, whole) in rows:
        print(f"| {n} | {what} | {size / 1e6:.0f} | {step:.2f} | {whole:.2f} |")


if __name__ == "__main__":
    main()
