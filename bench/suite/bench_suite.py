#!/usr/bin/python3
"""Where the time of a run goes, by step and by cohort size, beside a plain
gfortran program for the text steps and numpy/scipy for the numerical ones.

For every size: simulate a cohort of five populations, run the front end on
both choices while a thread of this script follows the run log (the log
reaches the disk line by line, so the time a heading appears is the time its
step started), take the peak resident memory of the child from wait4, run the
two baselines on the same MMp file, and check the targets. Writes results.json
into the work directory, the table into the results section of README.md in
the output directory (results.md when there is none) and the plot beside it,
and prints the table. Exit status 1 when a target is missed.
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import report  # noqa: E402

from suite_steps import CLUSTER_STEPS, MATCHING_STEPS  # noqa: E402


class LogFollower(threading.Thread):
    """Reads the run log as it grows and stamps every complete line."""

    def __init__(self, path, t0, interval=0.0005):
        super().__init__(daemon=True)
        self.path, self.t0, self.interval = path, t0, interval
        self.lines = []  # (seconds since t0, text)
        self.done = threading.Event()
        self._pending = b""
        self._fd = None

    def _poll(self):
        if self._fd is None:
            try:
                self._fd = os.open(self.path, os.O_RDONLY)
            except FileNotFoundError:
                return
        while True:
            chunk = os.read(self._fd, 1 << 16)
            if not chunk:
                return
            now = time.perf_counter() - self.t0
            self._pending += chunk
            *complete, self._pending = self._pending.split(b"\n")
            for raw in complete:
                self.lines.append((now, raw.rstrip(b"\r").decode("latin-1")))

    def run(self):
        while not self.done.is_set():
            self._poll()
            time.sleep(self.interval)
        self._poll()

    def finish(self):
        self.done.set()
        self.join()
        if self._fd is not None:
            os.close(self._fd)


def step_times(lines, steps, t_end):
    starts = []
    pos = 0
    for name, marker in steps:
        if marker is None:
            starts.append((name, 0.0))
            continue
        while pos < len(lines) and not lines[pos][1].startswith(marker):
            pos += 1
        if pos == len(lines):
            raise RuntimeError(f"the run log has no line starting with {marker!r}")
        starts.append((name, lines[pos][0]))
        pos += 1
    result = {}
    for k, (name, start) in enumerate(starts):
        end = starts[k + 1][1] if k + 1 < len(starts) else t_end
        result[name] = end - start
    return result


def run_library(exe, params, choice, log_path, env):
    if os.path.exists(log_path):
        os.unlink(log_path)
    t0 = time.perf_counter()
    proc = subprocess.Popen([exe, "run", "-q", params, choice], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    follower = LogFollower(log_path, t0)
    follower.start()
    # wait4 reports the child's own peak resident memory.
    _, status, usage = os.wait4(proc.pid, 0)
    t_end = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    follower.finish()
    err = proc.stderr.read().decode(errors="replace").strip()
    if proc.returncode != 0:
        return {"failed": f"exit status {proc.returncode}: {err}"}
    steps = CLUSTER_STEPS if choice == "C" else MATCHING_STEPS
    return {"steps": step_times(follower.lines, steps, t_end), "total": t_end,
            "maxrss_bytes": usage.ru_maxrss * 1024}


EXT = "bench"


def identifier_length(params):
    """The fifth value of the parameter file, which the simulator chose."""
    with open(params) as f:
        values = [line.split()[0] for line in f if line.strip()]
    return int(values[4])


def output_name(results_dir, prefix, ext, suffix):
    return os.path.join(results_dir, prefix + ext.ljust(5) + suffix)


def significant_count(results_dir, ext):
    with open(output_name(results_dir, "significant_eigenvalues_", ext, ".txt"), "rb") as f:
        return sum(1 for line in f if line.strip())


def run_fortran(exe, mmp, vectors, l_id, out):
    got = subprocess.run([exe, mmp, vectors, str(l_id), out], check=True, capture_output=True, text=True)
    values = dict(line.split() for line in got.stdout.splitlines() if line.strip())
    size = os.path.getsize(out)
    os.unlink(out)
    return {"read": float(values["read_seconds"]), "write": float(values["write_seconds"]), "write_bytes": size}


def run_numpy(mmp, nev, env):
    got = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "numeric_baseline.py"), mmp, str(nev), "--ward"],
                         check=True, capture_output=True, text=True, env=env)
    return json.loads(got.stdout)


def build(args):
    exe = os.path.join(args.build_dir, "app", "vardelmotrix")
    if not args.no_build:
        if not os.path.exists(os.path.join(args.build_dir, "build.ninja")):
            subprocess.run(["cmake", "-S", REPO, "-B", args.build_dir, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build_dir, "--target", "vardelmotrix_cli", "-j6"], check=True,
                       stdout=subprocess.DEVNULL)
    fortran = os.path.join(args.work, "mmp_io")
    subprocess.run(["gfortran", "-O2", "-o", fortran, os.path.join(REPO, "bench", "baseline", "mmp_io.f90")],
                   check=True)
    return exe, fortran


def machine(env):
    cpu = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    threads = env.get("OPENBLAS_NUM_THREADS", f"unset (OpenBLAS uses all {os.cpu_count()} cores)")
    return {"cpu": cpu, "cores": os.cpu_count(), "openblas_threads": threads,
            "memory_gb": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30, 1),
            "load_before": round(os.getloadavg()[0], 1)}


def best_of(runs):
    """Per step the shortest of the repeated runs: other work on the machine
    only ever adds time. Memory is the largest peak seen."""
    good = [r for r in runs if "steps" in r]
    if not good:
        return runs[0]
    best = dict(good[0])
    best["steps"] = {k: min(r["steps"][k] for r in good) for k in good[0]["steps"]}
    best["total"] = min(r["total"] for r in good)
    best["maxrss_bytes"] = max(r["maxrss_bytes"] for r in good)
    best["repeats"] = len(good)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[500, 1000, 2000, 4000])
    ap.add_argument("--large", action="store_true", help="add 8000 individuals (about 1.4 GB of MMp text)")
    ap.add_argument("--snps", type=int, default=10000)
    ap.add_argument("--work", default="/tmp/vdx_bench", help="cohorts and results (MMp files are large)")
    ap.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--out", default=os.path.join(REPO, "bench"),
                    help="where results.png goes and README.md (or results.md) takes the table")
    ap.add_argument("--keep", action="store_true", help="keep the cohort files")
    ap.add_argument("--blas-threads", type=int, help="OPENBLAS_NUM_THREADS for the library and numpy")
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of the library (per choice) and of each baseline per size; the best of them counts")
    args = ap.parse_args()
    sizes = sorted(set(args.sizes + ([8000] if args.large else [])))
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    if args.blas_threads:
        env["OPENBLAS_NUM_THREADS"] = str(args.blas_threads)

    exe, fortran = build(args)
    repeats = max(1, args.repeat)
    results = {"machine": machine(env), "snps": args.snps, "sizes": {}}
    for n in sizes:
        cohort = os.path.join(args.work, f"n{n}")
        shutil.rmtree(cohort, ignore_errors=True)
        print(f"n = {n}: simulating", file=sys.stderr, flush=True)
        subprocess.run([exe, "simulate", "-n", str(n), "-s", str(args.snps), "-k", "5", "--seed", "1",
                        "--ext", EXT, "-o", cohort], check=True, stdout=subprocess.DEVNULL)
        params = os.path.join(cohort, "cohort_params.txt")
        mmp = os.path.join(cohort, "cohort.mmp")
        ext, l_id = EXT, identifier_length(params)
        log = output_name(cohort, "VDX_log_", ext, ".txt")
        r = {"mmp_bytes": os.path.getsize(mmp)}
        for choice in ("M", "C"):
            print(f"n = {n}: library, choice {choice}", file=sys.stderr, flush=True)
            r[choice] = best_of([run_library(exe, params, choice, log, env) for _ in range(repeats)])
            if choice == "M" and "steps" in r["M"]:
                r["distance_bytes"] = os.path.getsize(output_name(cohort, "distance_", ext, ".matrix"))
                r["nev"] = significant_count(cohort, ext)
                vectors = output_name(cohort, "significant_eigenvector_", ext, ".txt")
                print(f"n = {n}: gfortran baseline", file=sys.stderr, flush=True)
                runs = [run_fortran(fortran, mmp, vectors, l_id, os.path.join(cohort, "fortran.matrix"))
                        for _ in range(repeats)]
                r["fortran"] = {k: min(x[k] for x in runs) for k in runs[0]}
                print(f"n = {n}: numpy/scipy baseline", file=sys.stderr, flush=True)
                runs = [run_numpy(mmp, r["nev"], env) for _ in range(repeats)]
                r["numpy"] = dict(runs[0], seconds={k: min(x["seconds"][k] for x in runs)
                                                    for k in runs[0]["seconds"]})
        results["sizes"][n] = r
        if not args.keep:
            shutil.rmtree(cohort, ignore_errors=True)
        results["machine"]["load_after"] = round(os.getloadavg()[0], 1)
        with open(os.path.join(args.work, "results.json"), "w") as f:
            json.dump(results, f, indent=1)

    text = report.markdown(results)
    report.publish(text, args.out)
    report.plot(results, os.path.join(args.out, "results.png"))
    print(text)
    return 0 if report.all_targets_met(results) else 1


if __name__ == "__main__":
    sys.exit(main())
