"""The progress lines of ``vardelmotrix run`` as events.

The command prints its progress on standard error; on a pipe every line is
``[ELAPSED s] TEXT``. ``parse_line`` turns one line into a ``Progress``
event (``None`` for lines that are not progress, such as the library's
messages), so a host can show a run's progress its own way::

    vdx.run("params.txt", "C", progress=lambda p: print(p.elapsed, p.text))
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Optional

_STAMP = re.compile(r"^\[ *([0-9]+\.[0-9]) s\] (.*)$")
_DURATION = r"(< 0\.01 s|[0-9.]+ s|[0-9]+ min [0-9]+ s|[0-9]+ h [0-9]+ min)"
_SOLVER = r"  (eigenvalues|[0-9]+ significant eigenvectors?)(?: of (the group|a candidate cluster))?, ([0-9]+) x [0-9]+"
_STARTED = re.compile(_SOLVER + r": about " + _DURATION + r"$")
_FINISHED = re.compile(_SOLVER + r": " + _DURATION + r" \(estimated " + _DURATION + r"\)$")
_PASS = re.compile(r"  clustering pass ([0-9]+): ([0-9]+) individuals not yet assigned"
                   r"(?:; the decompositions of the group about " + _DURATION + r")?$")
_CLUSTER = re.compile(r"  cluster ([0-9]+): ([0-9]+) individuals, (homogeneous|small), ([0-9]+) remaining"
                      r"(?: \(pass ([0-9]+): " + _DURATION + r"\))?$")


def seconds(text: str) -> float:
    """A duration as the command prints it, in seconds ("< 0.01 s" is 0)."""
    if text.startswith("<"):
        return 0.0
    m = re.fullmatch(r"([0-9]+) h ([0-9]+) min", text)
    if m:
        return int(m[1]) * 3600.0 + int(m[2]) * 60.0
    m = re.fullmatch(r"([0-9]+) min ([0-9]+) s", text)
    if m:
        return int(m[1]) * 60.0 + int(m[2])
    return float(text[:-2])


@dataclass
class Progress:
    """One progress line of a run.

    ``kind`` is "step" (a step heading of the run log), "solver started",
    "solver finished", "pass" (a clustering pass starts), "cluster" (a
    cluster is assigned), "finished" (the library has returned) or "note"
    (any other line of the command's progress, such as the measurement of
    the solvers). ``elapsed`` is the seconds since the run started and
    ``text`` the line without its time stamp. For solver events: ``solver``
    ("eigenvalues" or "eigenvectors"), ``size`` (the matrix is size x size),
    ``estimate`` and, when finished, ``took``. For passes: ``number``,
    ``size`` (individuals not yet assigned) and ``estimate`` when the command
    gives one. For clusters: ``number``, ``size``, ``small``, ``remaining``
    and ``took`` (the time of its pass, when it ended one)."""

    kind: str
    elapsed: float
    text: str
    solver: Optional[str] = None
    size: Optional[int] = None
    estimate: Optional[float] = None
    took: Optional[float] = None
    number: Optional[int] = None
    small: Optional[bool] = None
    remaining: Optional[int] = None


def parse_line(line: str) -> Optional[Progress]:
    m = _STAMP.match(line.rstrip("\r\n"))
    if not m:
        return None
    elapsed, text = float(m[1]), m[2]
    if text == "run finished":
        return Progress("finished", elapsed, text)
    solver = _FINISHED.match(text) or _STARTED.match(text)
    if solver:
        finished = solver.re is _FINISHED
        kind = "eigenvalues" if solver[1] == "eigenvalues" else "eigenvectors"
        return Progress("solver finished" if finished else "solver started", elapsed, text, solver=kind,
                        size=int(solver[3]), estimate=seconds(solver[5] if finished else solver[4]),
                        took=seconds(solver[4]) if finished else None)
    p = _PASS.match(text)
    if p:
        return Progress("pass", elapsed, text, number=int(p[1]), size=int(p[2]),
                        estimate=seconds(p[3]) if p[3] else None)
    c = _CLUSTER.match(text)
    if c:
        return Progress("cluster", elapsed, text, number=int(c[1]), size=int(c[2]), small=c[3] == "small",
                        remaining=int(c[4]), took=seconds(c[6]) if c[6] else None)
    if text[:1].isupper() and text.split(" ", 1)[0].isupper():
        return Progress("step", elapsed, text)
    return Progress("note", elapsed, text)
