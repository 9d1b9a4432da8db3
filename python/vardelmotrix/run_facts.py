"""A run's facts from its events: the JSON lines ``vardelmotrix run`` keeps in
events_EXT.jsonl beside the results (and writes to ``--events FD`` as the
run goes).

The parameters as the library read them, the cohort, the dimensions with
the critical value, which choice ran and, for a run the library ended on an
error, the routine, file and problem: everything ``read_results`` needs to
know of the run without reading its log.
"""

from __future__ import annotations

import json
import os
from typing import Iterable, Optional


class EventsError(ValueError):
    """A line of a run's events that is no event: ``path`` and ``line``
    (1-based) name it."""

    def __init__(self, path: str, line: int, problem: str):
        super().__init__(f"{path} line {line}: {problem}")
        self.path = path
        self.line = line
        self.problem = problem

    def __reduce__(self):
        return type(self), (self.path, self.line, self.problem)


def events_path(directory: str, ext: str) -> str:
    """The events file of the run of `directory` and `ext`."""
    return os.path.join(directory, "events_" + ext.ljust(5)[:5] + ".jsonl")


def parse_events(lines: Iterable[str], where: str) -> list[dict]:
    """One dict a JSON line; blank lines are skipped, anything else that is
    no JSON object is an EventsError naming its line."""
    events = []
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            e = json.loads(line)
        except json.JSONDecodeError as error:
            raise EventsError(where, number, f"not an event: {error.msg}") from None
        if not isinstance(e, dict) or "event" not in e:
            raise EventsError(where, number, "not an event: no object with an \"event\"")
        events.append(e)
    return events


def load_events(path: str) -> list[dict]:
    """The events kept in `path`, in the run's order."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return parse_events(f, path)


def _last(events: list[dict], name: str) -> Optional[dict]:
    found = [e for e in events if e.get("event") == name]
    return found[-1] if found else None


def failure_of(events: list[dict]) -> Optional[dict]:
    """The run_failed event of a run the library ended on an error (routine,
    file, line, problem, status), None for any other run."""
    return _last(events, "run_failed")


def clustered_by(events: list[dict]) -> Optional[bool]:
    """Whether the run was a clustering (choice C), as its first event
    tells; for events without it, whether the clustering step ran."""
    began = _last(events, "run_began")
    if began is not None:
        return bool(began["clusters"])
    if any(e.get("event") == "step_began" for e in events):
        return any(e.get("event") == "step_began" and e.get("step") == "determine_clusters" for e in events)
    return None


def parameters_of(events: list[dict]) -> dict:
    """The facts a run's log would give, under the keys ``read_results``
    uses: ext, mmp_file, exclusion_file, l_id (as given), l_id_used,
    min_cluster, output, max_dimensions and snp_number (as given, -1 for
    "from the data"); n_ind, n_analysis (the cohort); n_snp, significant,
    critical_value (the dimensions); those the events do not tell are left
    out."""
    p: dict = {}
    given = _last(events, "parameters")
    if given is not None:
        for key in ("ext", "mmp_file", "exclusion_file", "output_directory", "l_id", "l_id_used", "min_cluster",
                    "output", "max_dimensions", "snp_number"):
            p[key] = given[key]
    cohort = _last(events, "cohort")
    if cohort is not None:
        p["n_ind"] = cohort["individuals"]
        p["n_analysis"] = cohort["in_analysis"]
    dims = _last(events, "dimensions")
    if dims is not None:
        p["significant"] = dims["significant"]
        if "critical_value" in dims:
            p["critical_value"] = dims["critical_value"]
            p["n_snp"] = dims["snps"]
    began = _last(events, "run_began")
    if began is not None:
        p["choice"] = began["choice"]
    return p
