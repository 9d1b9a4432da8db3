#!/usr/bin/python3
"""Runs of vardelmotrix-mpi on 1, 2 and 4 loopback ranks against the
one-process run of the same parameter file.

    compare_runs.py CASE VARDELMOTRIX VARDELMOTRIX_MPI MPIRUN WORKDIR

CASE small or medium: a simulated cohort through both choices and both
distributed eigensolvers; every file must have the same names and lines, the identifiers, codes, cluster numbers
and the number of significant eigenvalues the same, eigenvalues within 1e-9
relative, distances within 1e-6 relative, loadings up to the sign of each
eigenvector. With the decompositions left on rank 0 (LAPACK, the default for
small subsets) every file must be the same bytes.
Every distributed run is made again with 3 worker threads per rank: its
files must be the same bytes as with one.
CASE files: a distributed run on 2 and 3 ranks leaves what the one-process
command's run leaves: the standard tables, the matched sets of --match and a
manifest that `sha256sum -c` accepts, the same bytes as the one-process run
with the decompositions on rank 0, and with the distributed solver a manifest
that holds and the same files.
CASE failures: bad inputs end the job on every rank count, with either
solver and one worker thread per rank, and with three, with the library's
message, once, and its status; the log written before stays. A solver of
another name, or a thread count that is not one, ends the job before it
starts. The run lock and the result names are guarded as the one-process
command guards them: the distributed program runs the command's run.
"""
import array
import itertools
import os
import re
import shutil
import subprocess
import sys

RANKS = (1, 2, 4)
# The --solver values and the name each one's step reports give.
SOLVERS = (("scalapack", "ScaLAPACK"), ("elpa", "ELPA"))
# The solver of a run that names none.
DEFAULT_TITLE = "ScaLAPACK"
TIMEOUT = 240

ENV = dict(os.environ)
ENV.update({
    # Loopback only; root in CI; more ranks than free cores is fine here.
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_btl": "self,vader,tcp",
    "OMPI_MCA_btl_tcp_if_include": "lo",
    "OMPI_MCA_oob_tcp_if_include": "lo",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
    # Ranks waiting in a collective give way to the others (CI may have two
    # cores for four ranks).
    "OMPI_MCA_mpi_yield_when_idle": "1",
    # One BLAS thread everywhere, so that LAPACK on rank 0 sums as the
    # one-process run does.
    "OPENBLAS_NUM_THREADS": "1",
    "OMP_NUM_THREADS": "1",
})
# One worker thread per rank unless a run asks for more.
ENV.pop("VDX_NUM_THREADS", None)
# The worker threads of the threaded twin of every distributed run.
THREADS = "3"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(args, cwd, env=ENV):
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=TIMEOUT)


def write_params(directory, mmp, exclusion, out_dir, min_cluster=20, level=1, max_dims=-1):
    with open(os.path.join(directory, "params.txt"), "w") as f:
        f.write(f'cmp01\n"{out_dir}/"\n"{mmp}"\n"{exclusion}"\n6\n{min_cluster}\n{level}\n{max_dims}\n-1\n')


def run_directory(path, mmp, exclusion="../data/c_exclude.txt"):
    """A directory for one run: its parameter file and an empty out/."""
    os.makedirs(os.path.join(path, "out"))
    write_params(path, mmp, exclusion, "out")
    return path


def one_process_run(tools, path, mmp, choice):
    """The one-process run in its own directory; None when it failed."""
    run_directory(path, mmp)
    r = run([tools["one"], "run", "params.txt", choice, "--quiet"], path)
    return path if check(r.returncode == 0, f"one-process run {path}: {r.stderr}") else None


def read_lines(path):
    with open(path, newline="") as f:
        text = f.read()
    check(text == "" or text.endswith("\r\n"), f"{path}: does not end in CR LF")
    return text.split("\r\n")[:-1] if text else []


NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[EeDd][-+]?\d+)?|\*{3,}")


def printed_close(a_text, b_text, rel):
    """Two printed reals agree when within `rel` relative, or when they differ
    by one unit of their last printed digit (the true values straddle a
    rounding boundary)."""
    if a_text == b_text:
        return True
    try:
        a, b = float(a_text.replace("D", "E")), float(b_text.replace("D", "E"))
    except ValueError:
        return False
    scale = max(abs(a), abs(b))
    if abs(a - b) <= rel * scale + 1e-300:
        return True
    mantissa = re.match(r"[-+]?(\d*)\.(\d*)", a_text)
    if mantissa is None:
        return False
    digits = len(mantissa.group(2))
    exponent = re.search(r"[EeDd]([-+]?\d+)$", a_text)
    unit = 10.0 ** (-digits + (int(exponent.group(1)) if exponent else 0))
    return abs(a - b) <= unit * 1.000001


def same_but_numbers(a, b, rel, where):
    """Lines that agree character for character outside their numbers, with
    whole numbers the same and reals close."""
    pa, pb = NUMBER.split(a), NUMBER.split(b)
    na, nb = NUMBER.findall(a), NUMBER.findall(b)
    if not check(pa == pb and len(na) == len(nb), f"{where}: lines differ in their text\n  {a!r}\n  {b!r}"):
        return
    for x, y in zip(na, nb):
        if "." in x or "." in y:
            check(printed_close(x, y, rel), f"{where}: {x} vs {y}\n  {a!r}\n  {b!r}")
        else:
            check(x == y, f"{where}: {x} vs {y}")


def compare_log(one, many, where):
    if not check(len(one) == len(many), f"{where}: {len(one)} vs {len(many)} lines"):
        return
    for k, (a, b) in enumerate(zip(one, many)):
        if a != b:
            same_but_numbers(a, b, 1e-6, f"{where}:{k + 1}")


def compare_values(one, many, where, rel, absolute):
    """eigen_gap and significant_eigenvalues: the numbering the same, the
    values close."""
    if not check(len(one) == len(many), f"{where}: {len(one)} vs {len(many)} lines"):
        return
    for k, (a, b) in enumerate(zip(one, many)):
        ia, va = a[:5], float(a[5:])
        ib, vb = b[:5], float(b[5:])
        check(ia == ib, f"{where}:{k + 1}: numbering {ia!r} vs {ib!r}")
        check(abs(va - vb) <= rel * max(abs(va), abs(vb)) + absolute, f"{where}:{k + 1}: {va!r} vs {vb!r}")


def compare_columns(one, many, where, key_width, width, rel, absolute):
    """Files of identifier and code columns (key_width characters, the same),
    then fixed-width loadings: the same up to the sign of each column."""
    if not check(len(one) == len(many), f"{where}: {len(one)} vs {len(many)} lines"):
        return
    rows_a = [[float(l[i:i + width]) for i in range(key_width, len(l), width)] for l in one]
    rows_b = [[float(l[i:i + width]) for i in range(key_width, len(l), width)] for l in many]
    for k, (a, b) in enumerate(zip(one, many)):
        check(a[:key_width] == b[:key_width], f"{where}:{k + 1}: {a[:key_width]!r} vs {b[:key_width]!r}")
    if not rows_a:
        return
    for c in range(len(rows_a[0])):
        col_a = [r[c] for r in rows_a]
        col_b = [r[c] for r in rows_b]
        big = max(range(len(col_a)), key=lambda i: abs(col_a[i]))
        sign = 1.0 if col_a[big] * col_b[big] >= 0 else -1.0
        bad = [i for i in range(len(col_a))
               if abs(col_a[i] - sign * col_b[i]) > rel * abs(col_a[i]) + absolute]
        check(not bad, f"{where}: column {c + 1} differs in rows {[i + 1 for i in bad[:5]]}")


def compare_distances(one, many, where, key_width):
    if not check(len(one) == len(many), f"{where}: {len(one)} vs {len(many)} lines"):
        return
    for k, (a, b) in enumerate(zip(one, many)):
        if a == b:
            continue
        if not check(a[:key_width] == b[:key_width] and len(a) == len(b), f"{where}:{k + 1}: keys or widths differ"):
            continue
        va = [a[i:i + 13] for i in range(key_width, len(a), 13)]
        vb = [b[i:i + 13] for i in range(key_width, len(b), 13)]
        bad = [i for i, (x, y) in enumerate(zip(va, vb)) if not printed_close(x.strip(), y.strip(), 1e-6)]
        check(not bad, f"{where}:{k + 1}: distances differ at {bad[:5]}")


# The library's result files; the command may write files of its own beside
# them (its run lock, tables for other programs), which are not compared.
RESULT_FILES = re.compile(r"^(VDX_log_|eigen_gap_|significant_eigenvalues_|significant_eigenvector_|clusters_|"
                          r"minimum_distance_|distance_)")


def result_files(directory):
    return sorted(n for n in os.listdir(directory) if RESULT_FILES.match(n))


def compare_directories(one, many, where, l_id, choice):
    names = result_files(one)
    check(names and names == result_files(many), f"{where}: files {names} vs {result_files(many)}")
    for name in names:
        a = read_lines(os.path.join(one, name))
        b = read_lines(os.path.join(many, name))
        w = f"{where}/{name}"
        if name.startswith("VDX_log_"):
            compare_log(a, b, w)
        elif name.startswith("eigen_gap_"):
            compare_values(a, b, w, 1e-9, 1e-12)
        elif name.startswith("significant_eigenvalues_"):
            compare_values(a, b, w, 1e-9, 1e-12)
        elif name.startswith("significant_eigenvector_"):
            compare_columns(a, b, w, l_id + 1 + 6, 13, 2e-5, 1e-9)
        elif name.startswith("clusters_"):
            compare_columns(a, b, w, l_id + 15, 10, 0.0, 1.5e-6)
        elif name.startswith("minimum_distance_"):
            compare_distances(a, b, w, l_id + 1 + 6)
        elif name.startswith("distance_"):
            check(a[:1] == b[:1], f"{w}: the header lines differ")
            compare_distances(a[1:], b[1:], w, l_id + 1)
        else:
            check(a == b, f"{w}: differs")


def without_events_lines(manifest):
    """A manifest's bytes but the lines of the events file and the end line,
    which hashes them: the events of a distributed run say which of its
    decompositions the ranks computed again, the results are the same."""
    return b"".join(line for line in manifest.splitlines(keepends=True)
                    if not line.startswith(b"end ") and b" events_" not in line)


def same_bytes(one, many, where):
    check(result_files(one) == result_files(many), f"{where}: files {result_files(one)} vs {result_files(many)}")
    for name in result_files(one):
        if name.startswith("events_"):
            continue
        with open(os.path.join(one, name), "rb") as f:
            a = f.read()
        with open(os.path.join(many, name), "rb") as f:
            b = f.read()
        if name.startswith("manifest_"):
            a, b = without_events_lines(a), without_events_lines(b)
        check(a == b, f"{where}/{name}: not the same bytes")


def mpi_run(tools, ranks, cwd, choice, extra_env=None, options=()):
    env = dict(ENV)
    env.update(extra_env or {})
    return run([tools["mpirun"], "--oversubscribe", "-np", str(ranks), tools["mpi"], "run", "params.txt", choice,
                *options], cwd, env)


def threaded_twin(tools, done, ranks, choice, extra_env, options, where):
    """The run made in `done` made again beside it with THREADS worker threads
    per rank, by the flag: the same bytes in every file."""
    twin = os.path.join(os.path.dirname(done), os.path.basename(done) + f"_threads{THREADS}")
    run_directory(twin, read_params_mmp(done))
    r = mpi_run(tools, ranks, twin, choice, extra_env, (*options, "--threads", THREADS))
    if check(r.returncode == 0, f"{where}, {THREADS} threads: status {r.returncode}\n{r.stderr}"):
        same_bytes(os.path.join(done, "out"), os.path.join(twin, "out"), f"{where}, {THREADS} threads per rank")


def read_params_mmp(directory):
    """The MMp file named by a run directory's parameter file."""
    with open(os.path.join(directory, "params.txt")) as f:
        return f.read().splitlines()[2].strip('"')


REBUILT = "weight matrix read and transformed again"
DISTRIBUTED_STEP = re.compile(r"\] (eigenvalues|eigenvectors) of (\d+) individuals by (\w+) on all ranks")


def whole_analysis_decompositions(stderr, title):
    """The distributed decompositions of the largest subset (the whole
    analysis), in order, from the steps VDX_MPI_TIMES reports; each must
    name the solver `title`."""
    steps = [m.groups() for m in map(DISTRIBUTED_STEP.search, stderr.splitlines()) if m]
    check(all(solver == title for _, _, solver in steps), f"decompositions not all by {title}: {steps}")
    largest = max((int(n) for _, n, _ in steps), default=0)
    return [what for what, n, _ in steps if int(n) == largest]


def cohort_case(tools, work, size):
    settings = {
        "small": ["-n", "240", "-k", "3", "--admixed", "10", "--seed", "3"],
        "medium": ["-n", "900", "-k", "4", "--admixed", "30", "--outliers", "4", "--exclude", "5", "--seed", "7",
                   "--case-fraction", "0.3", "0.5", "0.6", "0.7"],
    }[size]
    r = run([tools["one"], "simulate", *settings, "-o", "data", "--name", "c"], work)
    if not check(r.returncode == 0, f"simulate: {r.stderr}"):
        return
    for choice in ("C", "M"):
        base = one_process_run(tools, os.path.join(work, f"one_{choice}"), "../data/c.mmp", choice)
        if base is None:
            continue
        for solver, title in SOLVERS:
            for ranks in RANKS:
                # Every subset of 2 x 16 or more on the distributed solver.
                where = f"{size} {choice} {solver} P={ranks}"
                here = run_directory(os.path.join(work, f"mpi_{choice}_{solver}_{ranks}"), "../data/c.mmp")
                r = mpi_run(tools, ranks, here, choice, {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16",
                                                         "VDX_MPI_TIMES": "1"}, ("--solver", solver))
                if check(r.returncode == 0, f"{where}: status {r.returncode}\n{r.stderr}"):
                    compare_directories(os.path.join(base, "out"), os.path.join(here, "out"), where, 6, choice)
                    # The eigenvalues of the whole analysis come with the
                    # eigenvectors every later step asks of it.
                    whole = whole_analysis_decompositions(r.stderr, title)
                    check(whole == ["eigenvalues"], f"{where}: the whole analysis decomposed as {whole}, not once"
                                                    f"\n{r.stderr}")
                    threaded_twin(tools, here, ranks, choice, {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16"},
                                  ("--solver", solver), where)
            # Fewer eigenvectors kept than the steps ask: they decompose
            # again. The solver named by the environment this time.
            where = f"{size} {choice} {solver} fewer kept"
            here = run_directory(os.path.join(work, f"mpi_{choice}_{solver}_fewer_kept"), "../data/c.mmp")
            r = mpi_run(tools, 2, here, choice, {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16",
                                                 "VDX_MPI_TIMES": "1", "VDX_MPI_KEPT_VECTORS": "2",
                                                 "VDX_MPI_SOLVER": solver})
            if check(r.returncode == 0, f"{where}: status {r.returncode}\n{r.stderr}"):
                compare_directories(os.path.join(base, "out"), os.path.join(here, "out"), where, 6, choice)
                whole = whole_analysis_decompositions(r.stderr, title)
                check(whole[:2] == ["eigenvalues", "eigenvectors"],
                      f"{where}: the whole analysis decomposed as {whole}\n{r.stderr}")
                # The weights read and transformed again on the threads.
                threaded_twin(tools, here, 2, choice, {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16",
                                                       "VDX_MPI_KEPT_VECTORS": "2", "VDX_MPI_SOLVER": solver},
                              (), where)
                # The matching choice released its weights in the first decomposition.
                check((choice == "M") == (REBUILT in r.stderr),
                      f"{where}: weight matrix rebuilt: {REBUILT in r.stderr}\n{r.stderr}")
        # Decompositions on rank 0 with the data spread over two ranks: the
        # same bytes.
        here = run_directory(os.path.join(work, f"mpi_{choice}_lapack"), "../data/c.mmp")
        r = mpi_run(tools, 2, here, choice, {"VDX_MPI_LAPACK_BELOW": "100000"})
        if check(r.returncode == 0, f"{size} {choice} on rank 0: status {r.returncode}\n{r.stderr}"):
            same_bytes(os.path.join(base, "out"), os.path.join(here, "out"), f"{size} {choice} LAPACK on rank 0")
    if size == "small":
        road_case(tools, work)
        grm_case(tools, work)


def rewrite_mmp(source, target, how):
    """The same matrix in another form: `split` spreads every record over
    three lines (still the ordinary form), `commas` separates the first
    record's values by commas (a form only the library's reader takes)."""
    with open(source, newline="") as f:
        lines = f.read().split("\r\n")
    out = lines[:2]
    for k, line in enumerate(lines[2:]):
        if not line:
            continue
        fields = line.split(" ")
        if how == "split":
            half = 4 + (len(fields) - 4) // 2
            out += [" ".join(fields[:4]), " ".join(fields[4:half]), " ".join(fields[half:])]
        else:
            out.append(",".join(fields) if k == 0 else line)
    with open(target, "w", newline="") as f:
        f.write("\r\n".join(out) + "\r\n")


def road_case(tools, work):
    """Both roads of reading give the same matrix: every file the same bytes
    as the parallel reading of the file as written. The matching runs keep
    too few eigenvectors, so that they read the file again by its road."""
    results = {}
    for choice, extra in (("C", {}), ("M", {"VDX_MPI_KEPT_VECTORS": "2"})):
        for (how, road), threads in itertools.product((("asis", "read in parallel"), ("split", "read in parallel"),
                                                       ("commas", "read by rank 0")), ("1", THREADS)):
            # The same name in each run's own directory, so that the logs match.
            here = run_directory(os.path.join(work, f"road_{how}_{choice}_threads{threads}"), "c.mmp")
            source = os.path.join(work, "data", "c.mmp")
            if how == "asis":
                shutil.copy(source, os.path.join(here, "c.mmp"))
            else:
                rewrite_mmp(source, os.path.join(here, "c.mmp"), how)
            r = mpi_run(tools, 3, here, choice,
                        {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16", "VDX_MPI_TIMES": "1", **extra},
                        ("--threads", threads))
            where = f"road {how} {choice}, {threads} threads per rank"
            if check(r.returncode == 0, f"{where}: status {r.returncode}\n{r.stderr}"):
                check(f"MMp file {road}" in r.stderr, f"{where}: expected the file {road}:\n{r.stderr}")
                check((choice == "M") == (REBUILT in r.stderr), f"{where}: read again: {REBUILT in r.stderr}")
                # No solver named: every decomposition by the default one.
                check(whole_analysis_decompositions(r.stderr, DEFAULT_TITLE) != [],
                      f"{where}: no distributed decomposition\n{r.stderr}")
                results[how, choice, threads] = os.path.join(here, "out")
        if ("asis", choice, "1") in results:
            for key in results:
                if key[1] == choice and key != ("asis", choice, "1"):
                    same_bytes(results["asis", choice, "1"], results[key], "road {} {}, {} threads per rank".format(*key))


def write_grm(mmp, prefix, text_copy):
    """PREFIX.grm.{bin,id,N.bin}, a .fam and a group file from an MMp file,
    and the MMp file of the same float32 values that a one-process run
    reads."""
    with open(mmp) as f:
        n = int(f.readline())
        f.readline()
        records = [f.readline().split() for _ in range(n)]
    tri = array.array("f")
    for i, r in enumerate(records):
        tri.extend(float(v) for v in r[4:4 + i + 1])
    with open(prefix + ".grm.bin", "wb") as f:
        tri.tofile(f)
    counts = array.array("f", (9990.0 + (k % 21) for k in range(len(tri))))
    with open(prefix + ".grm.N.bin", "wb") as f:
        counts.tofile(f)
    snps = round(sum(counts) / len(counts))
    with open(prefix + ".grm.id", "w") as ids, open(prefix + ".fam", "w") as fam, \
            open(prefix + ".groups", "w") as groups:
        for r in records:
            ids.write(f"FAM {r[0]}\n")
            fam.write(f"FAM {r[0]} 0 0 {r[1]} {r[2]}\n")
            groups.write(f"{r[0]} {r[3]}\n")
    with open(text_copy, "w", newline="") as f:
        f.write(f"{n}\r\n{snps}\r\n")
        for i, r in enumerate(records):
            row = [tri[max(i, j) * (max(i, j) + 1) // 2 + min(i, j)] for j in range(n)]
            f.write(" ".join(r[:4] + [repr(v) for v in row]) + "\r\n")


def grm_case(tools, work):
    """--grm against the one-process run of the same values as an MMp file."""
    write_grm(os.path.join(work, "data", "c.mmp"), os.path.join(work, "data", "g"),
              os.path.join(work, "data", "g.mmp"))
    for choice in ("C", "M"):
        base = one_process_run(tools, os.path.join(work, f"grm_one_{choice}"), "../data/g.mmp", choice)
        if base is None:
            continue
        here = run_directory(os.path.join(work, f"grm_mpi_{choice}"), "../data/g.mmp")
        # The matching run reads the matrix again for the eigenvectors it did not keep.
        env = dict(ENV, VDX_MPI_LAPACK_BELOW="0", VDX_MPI_BLOCK="16", VDX_MPI_TIMES="1",
                   VDX_MPI_KEPT_VECTORS="2" if choice == "M" else "64")
        r = run([tools["mpirun"], "--oversubscribe", "-np", "4", tools["mpi"], "run", "params.txt", choice,
                 "--grm", "../data/g", "--iid", "--fam", "../data/g.fam", "--groups", "../data/g.groups"], here, env)
        if check(r.returncode == 0, f"grm {choice}: status {r.returncode}\n{r.stderr}"):
            check((choice == "M") == (REBUILT in r.stderr), f"grm {choice}: read again: {REBUILT in r.stderr}")
            compare_directories(os.path.join(base, "out"), os.path.join(here, "out"), f"grm {choice}", 6, choice)


BAD_INPUTS = [
    # name, MMp text (after the header), what the library says
    ("bad real", "3\n500\nA1 1 2 1 1.0 0.1 0.1\nA2 1 1 1 0.1 x.5 0.1\nA3 2 2 1 0.1 0.1 1.0\n"),
    ("end of file", "3\n500\nA1 1 2 1 1.0 0.1 0.1\nA2 1 1 1 0.1 1.0 0.1\nA3 2 2 1 0.1\n"),
    ("bad integer", "3\n500\nA1 1 2 1 1.0 0.1 0.1\nA2 1 1.5 1 0.1 1.0 0.1\nA3 2 2 1 0.1 0.1 1.0\n"),
    ("zero weights", "3\n500\nA1 1 2 1 1.0 0.0 0.1\nA2 1 1 1 0.0 0.0 0.0\nA3 2 2 1 0.1 0.0 1.0\n"),
    # 200,000 announced; a repeat count lets the short file pass the size
    # check, and the matrix cannot be allocated (status 1).
    ("no memory", "200000\n500\nA1 1 2 1 2*0.5\n" + "\n" * 400000),
]


def failure_case(tools, work):
    for name, text in BAD_INPUTS:
        case = os.path.join(work, name.replace(" ", "_"))
        os.makedirs(case)
        with open(os.path.join(case, "bad.mmp"), "w") as f:
            f.write(text)
        base = run_directory(os.path.join(case, "one"), "../bad.mmp", "none.txt")
        one = run([tools["one"], "run", "params.txt", "C", "--quiet"], base)
        message = one.stderr.strip().splitlines()[-1] if one.stderr.strip() else ""
        if not check(one.returncode in (1, 2) and message.startswith("vardelmotrix: error in"),
                     f"{name}: the one-process run gave status {one.returncode}: {one.stderr}"):
            continue
        # Every failure comes before a solver starts: the worker threads
        # with one of them.
        for (solver, _), ranks, threads in [*itertools.product(SOLVERS, RANKS, ("1",)),
                                            *itertools.product(SOLVERS[-1:], RANKS, (THREADS,))]:
            here = run_directory(os.path.join(case, f"mpi_{solver}_{ranks}_{threads}"), "../bad.mmp", "none.txt")
            r = mpi_run(tools, ranks, here, "C", {"VDX_MPI_LAPACK_BELOW": "0"},
                        ("--solver", solver, "--threads", threads, "--quiet"))
            where = f"{name} on {ranks} ranks of {threads} threads, {solver}"
            check(r.returncode == one.returncode, f"{where}: status {r.returncode}, not {one.returncode}")
            # The command's checks before the run, then the library's message.
            expected = [l.replace(os.path.abspath(base), os.path.abspath(here))
                        for l in one.stderr.splitlines() if l.startswith("vardelmotrix")]
            ours = [l for l in r.stderr.splitlines() if l.startswith("vardelmotrix")]
            check(ours == expected and ours[-1:] == [message], f"{where}: messages {ours}, expected {expected}")
            log = "out/VDX_log_cmp01.txt"
            if check(os.path.exists(os.path.join(here, log)), f"{where}: no log\n{r.stdout}{r.stderr}"):
                check(read_lines(os.path.join(here, log)) == read_lines(os.path.join(base, log)),
                      f"{where}: the log written before the failure differs")
    refused_settings_case(tools, work)
    output_directory_case(tools, work)
    grm_not_finite_case(tools, work)


def tree(directory):
    """Every file under `directory` by its bytes, every link by its target."""
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, directory)
            if os.path.islink(path):
                found[rel] = "link to " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def output_directory_case(tools, work):
    """The run lock and the names of the one-process command: a directory a
    run holds is left alone (status 4, nothing written), a result name that
    is a link is refused (status 3) with nothing written where it points,
    and a run removes the manifest and the tables of an earlier run at its
    start."""
    guard = os.path.join(work, "guard")
    os.makedirs(guard)
    r = run([tools["one"], "simulate", "-n", "60", "-s", "1000", "--seed", "3", "-o", "data", "--name", "c"], guard)
    if not check(r.returncode == 0, f"simulate: {r.stderr}"):
        return
    here = one_process_run(tools, os.path.join(guard, "run"), "../data/c.mmp", "M")
    if here is None:
        return
    out = os.path.join(here, "out")
    outside = os.path.join(guard, "outside.txt")
    with open(outside, "w") as f:
        f.write("outside the run's directory\n")
    before = tree(here)
    check("manifest_cmp01.txt" in os.listdir(out), "the one-process run wrote no manifest")
    import fcntl
    with open(os.path.join(out, ".VDX_run_cmp01.lock"), "r+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        for ranks in (1, 2):
            r = mpi_run(tools, ranks, here, "M", None, ("--quiet",))
            where = f"a held directory on {ranks} ranks"
            check(r.returncode == 4, f"{where}: status {r.returncode}\n{r.stderr}")
            ours = [l for l in r.stderr.splitlines() if l.startswith("vardelmotrix")]
            check(len(ours) == 1 and ours[0].startswith("vardelmotrix run: the output directory ")
                  and "is in use by process " in ours[0], f"{where}: messages {ours}")
            check(tree(here) == before, f"{where}: files changed")
    for name in ("VDX_log_cmp01.txt", "distance_cmp01.matrix", ".VDX_run_cmp01.lock"):
        kept = os.path.join(guard, "kept")
        shutil.move(os.path.join(out, name), kept)
        os.symlink(outside, os.path.join(out, name))
        planted = tree(here)
        r = mpi_run(tools, 2, here, "M", None, ("--quiet",))
        where = f"a link named {name}"
        check(r.returncode == 3, f"{where}: status {r.returncode}\n{r.stderr}")
        ours = [l for l in r.stderr.splitlines() if l.startswith("vardelmotrix")]
        check(ours == [f"vardelmotrix run: not started: out/{name} is a symbolic link; the run writes a file of "
                       "that name and would write where the link points: remove the link"], f"{where}: {ours}")
        check(tree(here) == planted, f"{where}: files changed")
        with open(outside) as f:
            check(f.read() == "outside the run's directory\n", f"{where}: the file outside was written")
        os.remove(os.path.join(out, name))
        shutil.move(kept, os.path.join(out, name))
    # The earlier run's manifest and tables are removed at the start and
    # written anew: the manifest vouches for this run's files.
    with open(os.path.join(out, "keep_cmp01.txt"), "a") as f:
        f.write("left by the earlier run\n")
    r = mpi_run(tools, 2, here, "M", None, ("--quiet",))
    if check(r.returncode == 0, f"a free directory: status {r.returncode}\n{r.stderr}"):
        left = os.listdir(out)
        for name in ("manifest_cmp01.txt", "keep_cmp01.txt", "pca_cmp01.eigenvec", "distance_cmp01.matrix"):
            check(name in left, f"the distributed run wrote no {name}")
        manifest_holds(out, "a free directory")




def grm_not_finite_case(tools, work):
    """A relationship matrix with a NaN or an infinity in its lower triangle
    ends the job on every rank count with one message naming the pair and
    the value, before any result file; `vardelmotrix mmp --grm` refuses the
    same file."""
    for name, value, shown in (("nan", float("nan"), "NaN"), ("infinity", float("inf"), "+Infinity")):
        case = os.path.join(work, "grm_" + name)
        os.makedirs(case)
        # Four individuals; the bad value is row 3, column 2.
        tri = array.array("f", [1.0, 0.1, 1.0, 0.1, value, 1.0, 0.1, 0.1, 0.1, 1.0])
        with open(os.path.join(case, "g.grm.bin"), "wb") as f:
            tri.tofile(f)
        with open(os.path.join(case, "g.grm.N.bin"), "wb") as f:
            array.array("f", [1000.0] * len(tri)).tofile(f)
        with open(os.path.join(case, "g.grm.id"), "w") as f:
            f.write("".join(f"F A{k}\n" for k in range(1, 5)))
        one = run([tools["one"], "mmp", "--grm", "g", "--out", "g.mmp"], case)
        check(one.returncode != 0 and "must be finite" in one.stderr,
              f"grm {name}: mmp --grm gave status {one.returncode}: {one.stderr}")
        expected = (f'vardelmotrix: error in read_grm: file "../g.grm.bin": holds {shown} for A3 and A2 '
                    "(row 3, column 2): every value must be finite; remove these individuals or mend the matrix")
        for ranks in RANKS:
            here = run_directory(os.path.join(case, f"mpi_{ranks}"), "../none.mmp", "none.txt")
            r = run([tools["mpirun"], "--oversubscribe", "-np", str(ranks), tools["mpi"], "run", "params.txt", "C",
                     "--grm", "../g", "--iid", "--quiet"], here)
            where = f"grm {name} on {ranks} ranks"
            check(r.returncode == 2, f"{where}: status {r.returncode}\n{r.stderr}")
            ours = [l for l in r.stderr.splitlines() if l.startswith("vardelmotrix")]
            check(ours == [expected], f"{where}: messages {ours}")
            written = sorted(os.listdir(os.path.join(here, "out")))
            written = [f for f in written if not f.startswith(".VDX_run_")]  # the lock the job took
            check(written == ["VDX_log_cmp01.txt", "events_cmp01.jsonl"], f"{where}: files written {written}")


# A setting the program refuses: the environment, the options, and what its
# one message must name.
REFUSED_SETTINGS = [
    ("solver by the flag", {}, ("--solver", "lapack"), "lapack"),
    ("solver by the environment", {"VDX_MPI_SOLVER": "Elpa"}, (), "VDX_MPI_SOLVER"),
    ("no threads by the flag", {}, ("--threads", "0"), "--threads"),
    ("threads by the flag not a number", {}, ("--threads", "three"), "--threads"),
    ("too many threads by the flag", {}, ("--threads", "4097"), "--threads"),
    ("no threads by VDX_NUM_THREADS", {"VDX_NUM_THREADS": "0"}, (), "VDX_NUM_THREADS"),
    ("threads by VDX_NUM_THREADS not a number", {"VDX_NUM_THREADS": "3x"}, (), "VDX_NUM_THREADS"),
    ("negative threads by OMP_NUM_THREADS", {"OMP_NUM_THREADS": "-2"}, (), "OMP_NUM_THREADS"),
    ("threads by OPENBLAS_NUM_THREADS not a number", {"OMP_NUM_THREADS": "", "OPENBLAS_NUM_THREADS": "all"}, (),
     "OPENBLAS_NUM_THREADS"),
]


def refused_settings_case(tools, work):
    """A solver of another name or a thread count that is not one, by a flag
    or the environment: status 2, one message naming what was given, and no
    file written."""
    for how, env, options, named in REFUSED_SETTINGS:
        here = run_directory(os.path.join(work, "refused_" + how.replace(" ", "_")), "../none.mmp", "none.txt")
        for ranks in (1, 2):
            r = mpi_run(tools, ranks, here, "C", env, options)
            where = f"{how} on {ranks} ranks"
            check(r.returncode == 2, f"{where}: status {r.returncode}\n{r.stderr}")
            ours = [l for l in r.stderr.splitlines() if named in l]
            check(len(ours) == 1, f"{where}: messages {ours}\n{r.stderr}")
            check(os.listdir(os.path.join(here, "out")) == [], f"{where}: files written")


def manifest_holds(out, where):
    """`sha256sum -c` on the manifest's file lines, as the user guide shows."""
    manifest = [n for n in os.listdir(out) if n.startswith("manifest_")]
    if not check(len(manifest) == 1, f"{where}: manifests {manifest}"):
        return
    r = subprocess.run(["sh", "-c", "awk '$1 == \"file\" { print $3 \"  \" substr($0, index($0, $4)) }' "
                        f"{manifest[0]} | sha256sum -c --quiet"], cwd=out, capture_output=True, text=True,
                       timeout=TIMEOUT)
    check(r.returncode == 0, f"{where}: sha256sum -c: status {r.returncode}\n{r.stdout}{r.stderr}")
    with open(os.path.join(out, manifest[0])) as f:
        listed = sorted(line.split(" ", 3)[3].rstrip("\n") for line in f if line.startswith("file "))
    # The matched sets of --match are written after the run, which the
    # manifest vouches for, in the one-process command too.
    written = sorted(n for n in os.listdir(out) if not n.startswith((".VDX_run_", "manifest_", "fullmatch_")))
    check(listed == written, f"{where}: the manifest lists {listed}, the directory holds {written}")


def run_files_case(tools, work):
    r = run([tools["one"], "simulate", "-n", "300", "-k", "3", "--admixed", "10", "--seed", "5", "-o", "data",
             "--name", "c"], work)
    if not check(r.returncode == 0, f"simulate: {r.stderr}"):
        return
    for choice, options in (("C", ("--quiet",)), ("M", ("--quiet", "--match"))):
        base = run_directory(os.path.join(work, f"one_{choice}"), "../data/c.mmp")
        r = run([tools["one"], "run", "params.txt", choice, *options], base)
        if not check(r.returncode == 0, f"one-process {choice}: status {r.returncode}\n{r.stderr}"):
            continue
        manifest_holds(os.path.join(base, "out"), f"one-process {choice}")
        one = {k: v for k, v in tree(os.path.join(base, "out")).items() if not k.startswith(".VDX_run_")}
        check(any(k.startswith("pca_") for k in one), f"one-process {choice}: no standard tables: {sorted(one)}")
        if choice == "M":
            check(any(k.startswith("fullmatch_") for k in one), f"one-process --match: no matched sets: {sorted(one)}")
        for ranks in (2, 3):
            where = f"files {choice} on {ranks} ranks"
            here = run_directory(os.path.join(work, f"mpi_{choice}_{ranks}"), "../data/c.mmp")
            r = mpi_run(tools, ranks, here, choice, None, options)
            if not check(r.returncode == 0, f"{where}: status {r.returncode}\n{r.stderr}"):
                continue
            out = os.path.join(here, "out")
            manifest_holds(out, where)
            many = {k: v for k, v in tree(out).items() if not k.startswith(".VDX_run_")}
            check(sorted(many) == sorted(one), f"{where}: files {sorted(many)}, not {sorted(one)}")
            for name in sorted(set(one) & set(many)):
                if name.startswith("events_"):
                    continue  # which decompositions the ranks computed again
                a, b = one[name], many[name]
                if name.startswith("manifest_") and isinstance(a, bytes) and isinstance(b, bytes):
                    a, b = without_events_lines(a), without_events_lines(b)
                check(a == b, f"{where}/{name}: not the same bytes as the one-process run")
        # Every subset on the distributed solver: other last digits, the
        # same files, vouched for by their manifest.
        where = f"files {choice} on 2 ranks, distributed solver"
        here = run_directory(os.path.join(work, f"mpi_{choice}_distributed"), "../data/c.mmp")
        r = mpi_run(tools, 2, here, choice, {"VDX_MPI_LAPACK_BELOW": "0", "VDX_MPI_BLOCK": "16"}, options)
        if check(r.returncode == 0, f"{where}: status {r.returncode}\n{r.stderr}"):
            out = os.path.join(here, "out")
            manifest_holds(out, where)
            many = tree(out)
            check(sorted(k for k in many if not k.startswith(".VDX_run_")) == sorted(one),
                  f"{where}: files {sorted(many)}")
            compare_directories(os.path.join(base, "out"), out, where, 6, choice)
            for name in ("keep_cmp01.txt", "remove_cmp01.txt"):
                check(many.get(name) == one.get(name), f"{where}/{name}: not the same bytes")


def report(what):
    """Prints the problems found; the exit status."""
    for f in failures:
        print("FAIL:", f)
    print(f"{what}: {len(failures)} problems")
    return 1 if failures else 0


def main():
    case, one, mpi, mpirun, work = sys.argv[1:6]
    tools = {"one": os.path.abspath(one), "mpi": os.path.abspath(mpi), "mpirun": mpirun}
    work = os.path.abspath(os.path.join(work, case))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if case == "failures":
        failure_case(tools, work)
    elif case == "files":
        run_files_case(tools, work)
    else:
        cohort_case(tools, work, case)
    return report(case)


if __name__ == "__main__":
    sys.exit(main())
