#!/usr/bin/python3
"""A matrix the ScaLAPACK solver cannot take (NaN in the Laplacian) ends the
job on 1, 2 and 4 loopback ranks with status 2 and one message naming the
routine that failed and its INFO, and no rank hangs.

    solver_failure.py EIGENPAIRS_TEST MPIRUN
"""
import re
import subprocess
import sys

import compare_runs
from compare_runs import ENV, RANKS, TIMEOUT, check

MESSAGE = re.compile(r"^vardelmotrix: error in scalapack_eigensolver: [A-Z]+ returned INFO = -?\d+ \(.+\)$")


def main():
    binary, mpirun = sys.argv[1:3]
    for ranks in RANKS:
        r = subprocess.run([mpirun, "--oversubscribe", "-np", str(ranks), binary, "unusable"], env=ENV,
                           capture_output=True, text=True, timeout=TIMEOUT)
        ours = [l for l in (r.stdout + r.stderr).splitlines() if l.startswith(("vardelmotrix", "FAIL"))]
        check(r.returncode == 2, f"{ranks} ranks: status {r.returncode}\n{r.stdout}{r.stderr}")
        check(len(ours) == 1 and MESSAGE.match(ours[0]), f"{ranks} ranks: messages {ours}")
    return compare_runs.report("solver failure")


if __name__ == "__main__":
    sys.exit(main())
