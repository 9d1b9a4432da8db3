#!/usr/bin/python3
"""The reading rate of `vardelmotrix check` on an MMp file, beside its baselines.

    bench/check_rate.py [--n 4000] [--snps 2000] [--repeat 3] [--work DIR] [--command PATH]

Simulates one cohort (shortest round-trip values, the largest MMp text per
individual), then takes the best of --repeat runs of:
  - `cat MMP > /dev/null`: the file read from the page cache, no parsing;
  - `vardelmotrix check PARAMS`: every check, one streaming pass over the file;
  - the library's "read MMp" step of `vardelmotrix run PARAMS M`, from the
    run log's headings as `vardelmotrix run` shows them (0.1 s resolution);
    the run is stopped after it.
Prints the rates (MB = 10^6 bytes) and the peak resident memory of check,
and exits 1 when check reads below 300 MB/s.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

TARGET_MB_S = 300.0


def timed(args, cwd):
    start = time.perf_counter()
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(args)} failed: {err}")
    return elapsed, usage.ru_maxrss / 1024.0, err


READ_HEADING = "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION"
NEXT_HEADING = "CONSTRUCT WEIGHT MATRIX FROM MMp"


def library_read_seconds(command, cwd):
    """Seconds from the MMp heading to the weight-matrix heading of a run,
    as its progress lines show them; the run is stopped there, since the
    rest of the analysis is not measured."""
    proc = subprocess.Popen([command, "run", "c_params.txt", "M"], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    stamps = {}
    for line in proc.stderr:
        m = re.match(r"\[ *([0-9.]+) s\] (.*)", line)
        if m:
            stamps.setdefault(m.group(2).strip(), float(m.group(1)))
        if NEXT_HEADING in stamps:
            break
    proc.kill()
    proc.wait()
    proc.stderr.close()
    if READ_HEADING not in stamps or NEXT_HEADING not in stamps:
        sys.exit("the run did not reach the weight matrix step")
    return stamps[NEXT_HEADING] - stamps[READ_HEADING]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=4000)
    ap.add_argument("--snps", type=int, default=2000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/vdx_check_bench")
    ap.add_argument("--command", default=os.path.join(here, "..", "build", "app", "vardelmotrix"))
    a = ap.parse_args()
    command = os.path.abspath(a.command)
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    subprocess.run([command, "simulate", "-n", str(a.n), "-s", str(a.snps), "--seed", "1", "--name", "c",
                    "--results", "out/", "--ext", "chk"], cwd=a.work, check=True, stdout=subprocess.DEVNULL)
    mmp = os.path.join(a.work, "c.mmp")
    size_mb = os.path.getsize(mmp) / 1e6
    cat = min(timed(["sh", "-c", "cat c.mmp > /dev/null"], a.work)[0] for _ in range(a.repeat))
    checks = [timed([command, "check", "c_params.txt"], a.work) for _ in range(a.repeat)]
    check = min(t for t, _, _ in checks)
    check_rss = max(m for _, m, _ in checks)
    library = min(library_read_seconds(command, a.work) for _ in range(a.repeat))
    load = os.getloadavg()[0]
    print(f"MMp file: {a.n} individuals, {size_mb:.0f} MB; {os.cpu_count()} cores, load average {load:.1f}")
    print("| reading | seconds | MB/s |")
    print("|---|---|---|")
    print(f"| cat (page cache, no parsing) | {cat:.3f} | {size_mb / cat:.0f} |")
    print(f"| vardelmotrix check (all checks) | {check:.3f} | {size_mb / check:.0f} |")
    print(f"| library read MMp step (0.1 s resolution) | {library:.1f} | {size_mb / max(library, 0.1):.0f} |")
    print(f"check peak resident memory: {check_rss:.0f} MiB (the file's cached pages included)")
    shutil.rmtree(a.work, ignore_errors=True)
    if size_mb / check < TARGET_MB_S:
        print(f"target missed: check reads below {TARGET_MB_S:.0f} MB/s")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
