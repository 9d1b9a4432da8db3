"""The files of one run, read: its facts from its events (or, for a run
written before its events were kept, from its log), its result files by
the readers of result_files, and the manifest's checks.
"""

from __future__ import annotations

import hashlib
import os
import warnings
from dataclasses import dataclass, field
from typing import Optional

import pandas as pd

# NO_PARTNER, file_name and the readers are this module's names too, for the
# package's other modules and its users.
from .result_files import (NO_PARTNER, ResultsError, _lines, _numbered, file_name, read_clusters,  # noqa: F401
                           read_distance_matrix, read_eigenvectors, read_minimum_distance)
from .run_facts import EventsError, clustered_by, events_path, failure_of, load_events, parameters_of


def _value_after(log: list[str], label: str, path: str = "", kind=None):
    """The value after the "::" of the first log line holding `label`
    (None without one); with `kind` (int or float) converted, a value that is
    no such number an error naming the line."""
    for k, line in enumerate(log):
        if label in line:
            text = line.split("::")[-1].strip()
            if kind is None:
                return text
            try:
                return kind(text)
            except ValueError:
                raise ResultsError(path, f"{text!r} after {label.strip()!r} is not a number", k + 1) from None
    return None


def _identification_length(log: list[str], path: str) -> int:
    value = _value_after(log, "length of the identification field", path, int)
    if value is None:
        raise ResultsError(path, "the log does not give the length of the identification field")
    return max(0, min(35, value))


def _parameters(log: list[str], path: str = "") -> dict:
    p: dict = {}
    for i, line in enumerate(log):
        if line.startswith("extension used on filenames ::"):
            p["ext"] = line.split("::", 1)[1].strip()
        elif line.startswith("name and location of the MMprime matrix ::") and i + 1 < len(log):
            p["mmp_file"] = log[i + 1].strip()
        elif line.startswith("name and location of the exclusion file ::") and i + 1 < len(log):
            p["exclusion_file"] = log[i + 1].strip()
    for key, label in [
        ("l_id", "length of the identification field"),
        ("min_cluster", "minimum cluster size    "),
        ("n_ind", "number of individuals                        ::"),
        ("n_snp", "number of SNPs on which this matrix is based"),
        ("n_analysis", "Number of individuals in the analysis"),
        ("significant", "NUMBER OF SIGNIFICANT EIGENVALUES ::"),
        ("critical_value", "critical value -0.00016 + 2.7/m + 2.3/n_snp ::"),
    ]:
        v = _value_after(log, label, path, float if key == "critical_value" else int)
        if v is not None:
            p[key] = v
    return p


@dataclass
class Results:
    """The files of one run, read."""

    directory: str
    ext: str
    log: list = field(default_factory=list)
    parameters: dict = field(default_factory=dict)
    eigenvalues: Optional[pd.DataFrame] = None
    eigengaps: Optional[pd.DataFrame] = None
    eigenvectors: Optional[pd.DataFrame] = None
    clusters: Optional[pd.DataFrame] = None
    minimum_distance: Optional[pd.DataFrame] = None
    distance: Optional[pd.DataFrame] = None
    # What is wrong with the completion manifest (empty for a complete run).
    problems: list = field(default_factory=list)
    # The run's events: those ``run`` took, else the events file's.
    events: list = field(default_factory=list)

    @property
    def significant(self) -> Optional[int]:
        """Eigenvectors the eigengap heuristic found significant for the
        whole analysis (the trivial one not counted): from the run's events
        (from the run log only for a directory without an events file)."""
        return self.parameters.get("significant")

    @property
    def used(self) -> int:
        """Eigenvectors every later step of the run used (the trivial one not
        counted): the significant eigenvalue file's lines but the first."""
        return len(self.eigenvalues) - 1 if self.eigenvalues is not None else 0

    @property
    def choice(self) -> str:
        """"C" when the run found clusters, "M" when it wrote a distance matrix."""
        return "C" if self.clusters is not None else "M"

    def path(self, prefix: str, suffix: str) -> str:
        return file_name(self.directory, prefix, self.ext, suffix)


# A run uses at least this many eigenvectors besides the trivial one.
FEWEST_DIMENSIONS = 2


def dimensions_text(significant: int, used: int, fewest: int = FEWEST_DIMENSIONS) -> str:
    """How many dimensions the data support and how many the run uses, and
    why they differ, in the words of the command's summary."""
    text = f"{significant} significant by the eigengap heuristic"
    if significant == 0:
        text += " (no ancestry structure found)"
    text += f", {used} used"
    if used > significant:
        text += (f": a run uses at least {fewest}, and the heuristic found no structure along "
                 f"{used - significant} of them: noise, which adds to every distance and can make ordinary "
                 "individuals look like outliers")
    elif used < significant:
        text += ": the most the parameter file allows (maximum number of significant dimensions)"
    return text


def manifest_problems(directory: str, ext: str) -> list[str]:
    """What speaks against the files being one complete run: the command's
    manifest_EXT.txt is missing, not whole, or names a file of another size.
    (Sizes only: the files' SHA-256 is left to `sha256sum -c`, see the
    README, so that reading stays quick.)"""
    path = file_name(directory, "manifest_", ext, ".txt")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return [f"no manifest {path}: the run did not complete through the command, or another program made the "
                "files"]
    end = data.rfind(b"\nend ")
    if (not data.startswith(b"vardelmotrix manifest 1\n") or end < 0
            or data[end + 1:] != b"end " + hashlib.sha256(data[:end + 1]).hexdigest().encode() + b"\n"):
        return [f"the manifest {path} is not whole or has been changed"]
    problems = []
    for line in data[:end + 1].decode("latin-1").splitlines():
        if not line.startswith("file "):
            continue
        size, _, name = line[5:].split(" ", 2)
        try:
            actual = os.path.getsize(os.path.join(directory, name))
        except OSError:
            problems.append(f"{name} is missing")
            continue
        if actual != int(size):
            problems.append(f"{name} has {actual} bytes, the manifest {size}")
    return problems


def _facts_from_log(r: Results, log_path: str) -> tuple[int, bool]:
    """The one case left for the run log: a directory written before the
    command kept events_EXT.jsonl (or events that tell no parameters). Its
    facts are taken from the log's fixed lines; the identification length
    and whether the clustering ran are returned."""
    r.log = _lines(log_path)
    r.parameters = {**_parameters(r.log, log_path), **parameters_of(r.events)}
    told = clustered_by(r.events)
    clustered = any(l.startswith("CONTINUING WITH DETERMINING CLUSTERS") for l in r.log) if told is None else told
    return _identification_length(r.log, log_path), clustered


def read_results(directory: str, ext: str, events: Optional[list] = None) -> Results:
    """Reads the files of an earlier run in `directory` with extension `ext`.
    The run's facts (its parameters and identification length, which choice
    ran, the significant dimensions and the critical value) are those its
    events tell: `events` (``read_events``) when given, else the events file
    events_EXT.jsonl that ``vardelmotrix run`` keeps beside the results; the
    run log is then read only when it is there. A directory written before
    the command kept that file is the one case whose facts come from the
    run log's lines."""
    r = Results(directory=directory, ext=ext.ljust(5)[:5])
    log_path = r.path("VDX_log_", ".txt")
    kept = events_path(directory, r.ext)
    if events is None and os.path.exists(kept):
        try:
            events = load_events(kept)
        except EventsError as e:
            raise ResultsError(e.path, e.problem, e.line) from None
    r.events = events if events is not None else []
    failure = failure_of(r.events)
    if failure is not None:
        where = f" (file {failure['file']!r})" if failure.get("file") else ""
        raise ResultsError(kept, f"the run ended on an error in {failure['routine']}{where}: {failure['problem']}")
    r.parameters = parameters_of(r.events)
    if "l_id_used" in r.parameters and clustered_by(r.events) is not None:
        l_id, clustered = r.parameters["l_id_used"], bool(clustered_by(r.events))
        r.log = _lines(log_path) if os.path.exists(log_path) else []
    else:
        l_id, clustered = _facts_from_log(r, log_path)
    r.parameters["l_id_used"] = l_id
    r.problems = manifest_problems(directory, r.ext)
    for problem in r.problems:
        warnings.warn(problem, stacklevel=2)

    r.eigenvalues = _numbered(r.path("significant_eigenvalues_", ".txt"), 18, "number", "eigenvalue")
    r.eigengaps = _numbered(r.path("eigen_gap_", ".txt"), 25, "index", "gap")
    vectors = r.path("significant_eigenvector_", ".txt")
    r.eigenvectors = read_eigenvectors(vectors, l_id)
    n_ev = sum(c.startswith("ev") for c in r.eigenvectors.columns)
    if len(r.eigenvectors) and n_ev != len(r.eigenvalues):
        # One loading per significant eigenvalue on every line: the file that
        # holds fewer is the one cut short.
        if len(r.eigenvalues) < n_ev:
            raise ResultsError(r.path("significant_eigenvalues_", ".txt"),
                               f"missing: the file ends after {len(r.eigenvalues)} eigenvalues, and the "
                               f"eigenvector file holds {n_ev} loadings a line", len(r.eigenvalues) + 1)
        raise ResultsError(vectors, f"{n_ev} loadings, and the eigenvalue file holds {len(r.eigenvalues)} "
                                    "eigenvalues", 1)
    # The facts say which analysis wrote the files: a directory may hold
    # the files of both choices under one extension.
    if clustered:
        r.clusters = read_clusters(r.path("clusters_", ".txt"), l_id, n_ev)
        r.minimum_distance = read_minimum_distance(r.path("minimum_distance_", ".txt"), l_id)
        # The three files hold the individuals of the analysis in one order,
        # one line each: a file with fewer lines was cut short at a line end.
        counts = [(len(r.eigenvectors), vectors), (len(r.clusters), r.path("clusters_", ".txt")),
                  (len(r.minimum_distance), r.path("minimum_distance_", ".txt"))]
        most = max(counts)
        for count, path in counts:
            if count < most[0]:
                raise ResultsError(path, f"missing: the file ends after {count} individuals, and "
                                         f"{os.path.basename(most[1])} holds {most[0]}", count + 1)
    else:
        matrix = r.path("distance_", ".matrix")
        r.distance = read_distance_matrix(matrix, l_id)
        status = r.eigenvectors["status"]
        cases, controls = int((status == 2).sum()), int((status == 1).sum())
        rows, columns = sorted((cases, controls))
        if r.distance.shape != (rows, columns):
            # Rows: the smaller status group, columns: the larger. The file
            # with fewer lines than the other's counts was cut short.
            shape = f"{r.distance.shape[0]} rows by {r.distance.shape[1]} columns"
            if r.distance.shape[1] == columns and r.distance.shape[0] < rows:
                raise ResultsError(matrix, f"missing: the matrix ends after {shape}, and the eigenvector file holds "
                                           f"{cases} cases and {controls} controls", r.distance.shape[0] + 2)
            raise ResultsError(vectors, f"the file ends after {len(r.eigenvectors)} individuals, {cases} cases and "
                                        f"{controls} controls, and the distance matrix has {shape}",
                               len(r.eigenvectors) + 1)
    return r


def read_matches(path: str) -> pd.DataFrame:
    """A matched-set file (identifier and set number per line, NA for a
    control left unmatched): id, set (None for NA)."""
    ids, sets = [], []
    for k, line in enumerate(_lines(path)):
        parts = line.split()
        if len(parts) != 2:
            raise ResultsError(path, f"{line!r} is not an identifier and a set label", k + 1)
        ids.append(parts[0])
        sets.append(None if parts[1] == "NA" else parts[1])
    return pd.DataFrame({"id": pd.Series(ids, dtype=object), "set": pd.Series(sets, dtype=object)})
