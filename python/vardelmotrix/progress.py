"""The progress of ``vardelmotrix run`` from its events.

``run`` reads the run's events (``vardelmotrix run --events FD``, one JSON
object a line) as the command writes them and turns each into a
``Progress``, so a host can show a run's progress its own way::

    vdx.run("params.txt", "C", progress=lambda p: print(p.elapsed, p.text))

``progress_of(results.events)`` gives the same ``Progress`` list for the
events of a run that is over.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Iterable, Optional


@dataclass
class Progress:
    """One event of a run, for showing its progress.

    ``kind`` is "step" (a step of the run begins; ``text`` is its name, such
    as "read_mmp_matrix"), "solver started" and "solver finished" (an
    eigen-decomposition), "pass" (a clustering pass starts), "cluster" (a
    cluster is assigned), "finished" (the command is done; ``status`` is its
    exit status) or "note" (any other event: the cohort, the dimensions, a
    file closed, a step ended). ``elapsed`` is the seconds since the run
    started and ``text`` a short line for a person. For solver events:
    ``solver`` ("eigenvalues" or "eigenvectors"), ``size`` (the matrix is
    size x size), ``kept`` (served from the run's earlier decomposition) and,
    when finished, ``took``. For passes: ``number`` and ``size``
    (individuals not yet assigned). For clusters: ``number``, ``size``,
    ``small``, ``remaining`` and ``took`` (the seconds since its pass
    began). ``event`` is the event itself, as the command wrote it."""

    kind: str
    elapsed: float
    text: str
    solver: Optional[str] = None
    size: Optional[int] = None
    took: Optional[float] = None
    number: Optional[int] = None
    small: Optional[bool] = None
    remaining: Optional[int] = None
    kept: Optional[bool] = None
    status: Optional[int] = None
    event: dict = field(default_factory=dict, repr=False)


class ProgressFollower:
    """Turns a run's events, in their order, into ``Progress``: the times a
    decomposition or a pass took come from the events that began them."""

    def __init__(self) -> None:
        self._began: list[float] = []
        self._pass_began: Optional[float] = None

    def __call__(self, e: dict) -> Progress:
        name = e.get("event", "")
        t = float(e.get("t", "nan"))  # the events file keeps no times
        if name == "step_began":
            return Progress("step", t, e["step"], event=e)
        if name in ("decomposition_began", "decomposition_ended"):
            solver = "eigenvalues" if e["call"] == "all_eigenvalues" else "eigenvectors"
            text = f"{solver}, {e['n']} x {e['n']}"
            if name == "decomposition_began":
                self._began.append(t)
                return Progress("solver started", t, text, solver=solver, size=e["n"], kept=e["kept"], event=e)
            took = t - self._began.pop() if self._began else None
            return Progress("solver finished", t, text, solver=solver, size=e["n"], kept=e["kept"], took=took,
                            event=e)
        if name == "clustering_pass":
            self._pass_began = t
            return Progress("pass", t, f"clustering pass {e['pass']}: {e['individuals']} individuals not yet assigned",
                            number=e["pass"], size=e["individuals"], event=e)
        if name == "cluster":
            what = "small" if e["small"] else "homogeneous"
            took = t - self._pass_began if self._pass_began is not None else None
            return Progress("cluster", t,
                            f"cluster {e['cluster']}: {e['size']} individuals, {what}, {e['remaining']} remaining",
                            number=e["cluster"], size=e["size"], small=e["small"], remaining=e["remaining"],
                            took=took, event=e)
        if name == "run_ended":
            return Progress("finished", t, "run finished", status=e["status"], event=e)
        return Progress("note", t, name, event=e)


def progress_of(events: Iterable[dict]) -> list[Progress]:
    """The ``Progress`` of every event of a run, in the run's order."""
    follow = ProgressFollower()
    return [follow(e) for e in events]
