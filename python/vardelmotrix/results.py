"""The result files of a run as pandas DataFrames.

The library writes fixed-width CR LF text; these readers cut identifiers at
the columns the library writes them in, so they stay text exactly as written
(their padding blanks at the end removed) and no identifier is split at a
blank inside it; the codes and numbers after them are apart by blanks.
"""

from __future__ import annotations

import ctypes
import hashlib
import importlib.machinery
import mmap
import os
import re
import warnings
from dataclasses import dataclass, field
from typing import Optional

import numpy as np
import pandas as pd

from .run_facts import EventsError, clustered_by, events_path, failure_of, load_events, parameters_of

NO_PARTNER = 99999.0  # the library's distance when nobody of the other status is left


class ResultsError(ValueError):
    """The files of a run are missing, cut short or not as the library writes
    them. ``path`` names the file, ``line`` the line at fault (1-based; None
    when the problem is the whole file, as for a file that cannot be read),
    ``problem`` what is wrong; the text is "PATH line N: PROBLEM"."""

    def __init__(self, path: str, problem: str, line: Optional[int] = None):
        super().__init__(f"{path}: {problem}" if line is None else f"{path} line {line}: {problem}")
        self.path = path
        self.line = line
        self.problem = problem

    def __reduce__(self):
        return type(self), (self.path, self.problem, self.line)


class _BadField(ValueError):
    """A field of a block of ES13.5 fields that is no number: ``index`` is
    its place in the block, row by row."""

    def __init__(self, index: int, text: str):
        super().__init__(f"could not convert field {text!r} to a number")
        self.index = index
        self.text = text


def file_name(directory: str, prefix: str, ext: str, suffix: str) -> str:
    """A result file's path: the extension at its full five characters."""
    return os.path.join(directory, prefix + ext.ljust(5)[:5] + suffix)


def _lines(path: str) -> list[str]:
    """The lines of a file without their line ends. Every line the library
    writes ends with one, the last included: a file that ends inside a line
    was cut short, as a run on a full disk leaves it."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ResultsError(path, f"cannot be read ({e.strerror})") from None
    text = data.decode("latin-1")
    lines = text.split("\n")
    if lines[-1] != "":
        raise ResultsError(path, "the file ends inside this line: it was cut short (as a run on a full disk leaves "
                                 "it)", len(lines))
    lines.pop()
    return [l[:-1] if l.endswith("\r") else l for l in lines]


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


def _es_value(text: str) -> float:
    """A number as the library writes it, read as the compiled reader
    (es13_field.h) reads it where the package could not build that: blanks
    before it, no blank in or after it; an exponent of three digits has no
    E, which it gets back before the first sign that follows a digit."""
    t = text.lstrip(" ")
    if t == "" or t != t.strip() or " " in t or "_" in t or "x" in t or "X" in t:
        raise ValueError(text)
    try:
        return float(t)
    except ValueError:
        if re.search("[EeDd]", t):
            raise
        return float(re.sub(r"(?<=[0-9])([+-])", r"E\1", t, count=1))


def _es_values(texts: list[str]) -> tuple[np.ndarray, int]:
    """Numbers of a result file as doubles, and the index of the first text
    that is no number (-1 for none); by the compiled reader where the
    package has it."""
    values = np.empty(len(texts))
    if _es13_numbers is None:
        for k, t in enumerate(texts):
            try:
                values[k] = _es_value(t)
            except ValueError:
                return values, k
        return values, -1
    joined = "".join(texts).encode("latin-1", errors="replace")
    ends = np.cumsum([len(t) for t in texts], dtype=np.int64)
    bad = _es13_numbers(joined, ends.ctypes.data, len(texts), values.ctypes.data)
    return values, int(bad)


def _is_overflow(text: str) -> bool:
    """A field of asterisks: the library's rendering of an integer too wide
    for its field (a code of 100 in two columns)."""
    return text != "" and text.strip("*") == ""


def _codes(texts: list[str], path: str, first_line: int, what: str):
    """Integer codes, one per line from `first_line`: int64, or pandas'
    nullable Int64 with <NA> where the library wrote asterisks (a code too
    wide for its field). Anything else that is no integer is an error."""
    values = np.zeros(len(texts), dtype=np.int64)
    overflow = np.zeros(len(texts), dtype=bool)
    for i, t in enumerate(texts):
        if re.fullmatch(r"[+-]?[0-9]{1,18}", t):
            values[i] = int(t)
        elif _is_overflow(t):
            overflow[i] = True
        else:
            raise ResultsError(path, f"the {what}, {t.strip()!r}, is not an integer", first_line + i)
    if overflow.any():
        return pd.array([None if o else int(v) for v, o in zip(values, overflow)], dtype="Int64")
    return values


def _number_problem(text: str, path: str, line: int, what: str):
    raise ResultsError(path, f"{what}, {text.strip()!r}, is not a number", line)


def _fixed(lines: list[str], l_id: int, codes: list[str], rest_name: str, path: str = "",
           numbers: Optional[int] = None) -> pd.DataFrame:
    """Identifier in columns 1..l_id, the named integer codes, then numbers to
    the end. After the identifier every field is apart from the one before it
    by a blank (a code that fills its field gets one, and then takes one
    column more), so the fields are taken at blanks there. `numbers` is how
    many numbers a line holds; None takes the first line's count."""
    ids = [l[:l_id].rstrip(" ") for l in lines]
    frame = {"id": pd.Series(ids, dtype=object)}
    fields = [l[l_id:].split() for l in lines]
    if numbers is None:
        numbers = max(0, len(fields[0]) - len(codes)) if lines else 0
    expected = len(codes) + numbers
    for i, f in enumerate(fields):
        if len(lines[i]) < l_id:
            raise ResultsError(path, f"the line is {len(lines[i])} characters, shorter than the identifier ({l_id})",
                               i + 1)
        if len(f) != expected:
            raise ResultsError(path, f"{len(f)} fields after the identifier, not {expected} ({len(codes)} codes and "
                                     f"{numbers} numbers)", i + 1)
    for k, name in enumerate(codes):
        frame[name] = _codes([f[k] for f in fields], path, 1, name)
    values, bad = _es_values([v for f in fields for v in f[len(codes):]])
    if bad >= 0:
        i, j = divmod(bad, numbers)
        _number_problem(fields[i][len(codes) + j], path, i + 1, f"field {len(codes) + j + 1} after the identifier")
    values = values.reshape(len(lines), numbers)
    for j in range(numbers):
        frame[f"{rest_name}{j}"] = values[:, j]
    return pd.DataFrame(frame)


def read_eigenvectors(path: str, l_id: int) -> pd.DataFrame:
    """id, sex, status, group, ev0 (the trivial one) .. evk."""
    return _fixed(_lines(path), l_id, ["sex", "status", "group"], "ev", path)


def read_clusters(path: str, l_id: int, n_ev: Optional[int] = None) -> pd.DataFrame:
    """id, sex, status, group, cluster, ev0 .. evk (unscaled loadings);
    `n_ev` loadings a line when given."""
    return _fixed(_lines(path), l_id, ["sex", "status", "group", "cluster"], "ev", path, n_ev)


def read_minimum_distance(path: str, l_id: int) -> pd.DataFrame:
    """id, sex, status, group, other_status, same_status (distances; 99999 for none)."""
    frame = _fixed(_lines(path), l_id, ["sex", "status", "group"], "d", path, 2)
    return frame.rename(columns={"d0": "other_status", "d1": "same_status"})


def _numbered(path: str, width: int, index: str, value: str) -> pd.DataFrame:
    """A file of lines "I5, then one number in width - 5 columns": the
    eigenvalue and eigengap files."""
    lines = _lines(path)
    for i, l in enumerate(lines):
        if len(l) != width:
            raise ResultsError(path, f"the line is {len(l)} characters, not {width}", i + 1)
    numbers, bad = _es_values([l[5:] for l in lines])
    if bad >= 0:
        _number_problem(lines[bad][5:], path, bad + 1, f"the {value}")
    return pd.DataFrame({index: _codes([l[:5].strip() for l in lines], path, 1, index), value: numbers})


# 10**k for k = 0..22: all exact doubles, so that a six-digit mantissa
# divided or multiplied by one is the correctly rounded value of the text,
# as float() would give.
_POW10 = np.array([float(f"1e{k}") for k in range(23)])
_ES = 13  # the width of an ES13.5 field: "  d.dddddE+dd"


def _es13_fields(cells: np.ndarray) -> np.ndarray:
    """ES13.5 fields (an array of shape (..., 13) of bytes) as doubles,
    exactly as float() reads each one; fields the layout does not fit (a
    field of asterisks, an exponent beyond 22 from the mantissa) are read
    one by one."""
    def digit(j):
        return cells[..., j].astype(np.int32) - 48

    fits = (cells[..., 3] == ord(".")) & (cells[..., 9] == ord("E"))
    fits &= (cells[..., 10] == ord("+")) | (cells[..., 10] == ord("-"))
    mantissa = np.zeros(cells.shape[:-1], dtype=np.int32)
    for j in (2, 4, 5, 6, 7, 8):
        dj = digit(j)
        fits &= (dj >= 0) & (dj <= 9)
        mantissa = mantissa * 10 + dj
    e1, e2 = digit(11), digit(12)
    fits &= (e1 >= 0) & (e1 <= 9) & (e2 >= 0) & (e2 <= 9)
    exponent = np.where(cells[..., 10] == ord("-"), -1, 1) * (e1 * 10 + e2) - 5
    mantissa = mantissa.astype(np.float64)
    exact = fits & (np.abs(exponent) <= 22)
    k = np.clip(np.abs(exponent), 0, 22)
    values = np.where(exponent >= 0, mantissa * _POW10[k], mantissa / _POW10[k])
    values = np.where(cells[..., 1] == ord("-"), -values, values)
    if not exact.all():
        flat_cells, flat_values = cells.reshape(-1, _ES), values.reshape(-1)
        for i in np.flatnonzero(~exact.reshape(-1)):
            text = flat_cells[i].tobytes().decode("latin-1")
            try:
                flat_values[i] = _es_value(text)
            except ValueError:
                raise _BadField(int(i), text) from None
    return values


def _load_es13(name: str, argtypes: list):
    """A function of the compiled reader of the result files' numbers
    (_es13.c), where the package was installed with it; None where it could
    not be built."""
    folder = os.path.dirname(os.path.abspath(__file__))
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, "_es13" + suffix)
        if os.path.exists(path):
            try:
                f = getattr(ctypes.CDLL(path), name)
            except (OSError, AttributeError):
                return None
            f.restype = ctypes.c_int64
            f.argtypes = argtypes
            return f
    return None


def _load_es13_block():
    return _load_es13("vdx_es13_block", [ctypes.c_void_p] + [ctypes.c_int64] * 4 + [ctypes.c_void_p])


_es13_block = _load_es13_block()
_es13_numbers = _load_es13("vdx_es13_numbers", [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p])


def _es13_rows(data, first: int, line: int, rows: int, n: int) -> np.ndarray:
    """rows x n fields, field j of row i at byte first + i * line + 13 j of
    `data` (bytes or a mapped file): compiled where the package has its
    reader, else with numpy."""
    block = np.frombuffer(data, dtype=np.uint8)
    if _es13_block is None:
        return _es13_fields(np.lib.stride_tricks.as_strided(block[first:], shape=(rows, n, _ES),
                                                            strides=(line, _ES, 1)))
    values = np.empty((rows, n))
    bad = _es13_block(block.ctypes.data, first, line, rows, n, values.ctypes.data)
    if bad >= 0:
        at = first + (bad // n) * line + (bad % n) * _ES
        raise _BadField(int(bad), data[at:at + _ES].decode("latin-1"))
    return values


def _file_bytes(path: str):
    """The file's bytes: its pages mapped where the system can (no copy, and
    the pages are the cache's own; unmapped when the last reference goes),
    else read."""
    try:
        with open(path, "rb") as f:
            try:
                if os.name == "posix":
                    return mmap.mmap(f.fileno(), 0, flags=mmap.MAP_PRIVATE | getattr(mmap, "MAP_POPULATE", 0),
                                     prot=mmap.PROT_READ)
                return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            except (OSError, ValueError):  # an empty file, or one that cannot be mapped
                return f.read()
    except OSError as e:
        raise ResultsError(path, f"cannot be read ({e.strerror})") from None


def read_distance_matrix(path: str, l_id: int) -> pd.DataFrame:
    """Rows: the smaller status group; columns: the larger; identifiers as
    labels. The header is one identifier field (l_id characters and a blank)
    per column, each row its identifier field and a 13-column distance per
    column: a line of another length, or a field that is no number, is an
    error naming its line."""
    data = _file_bytes(path)
    first = data.find(b"\n")
    if first < 0:
        if len(data) == 0:
            raise ResultsError(path, "the file is empty: it has no header line", 1)
        raise ResultsError(path, "the file ends inside this line: it was cut short (as a run on a full disk leaves "
                                 "it)", 1)
    header = data[:first].rstrip(b"\r").decode("latin-1")
    step = l_id + 1
    if len(header) % step:
        raise ResultsError(path, f"the header is {len(header)} characters, not a whole number of identifier fields "
                                 f"of {step}", 1)
    # Every field names a column, a blank one too (an identifier of blanks,
    # or l_id 0).
    columns = [header[i:i + l_id].rstrip(" ") for i in range(0, len(header), step)]
    n = len(columns)
    start = first + 1
    body = len(data) - start
    line = l_id + 1 + _ES * n + 2  # identifier, blank, the fields, CR LF
    rows = body // line
    try:
        if (rows * line == body and data[start + line - 2:start + line] == b"\r\n"
                and (rows == 0 or data[-2:] == b"\r\n")):
            # Every row has the same length: the fields are cut as one block.
            index = [data[start + i * line:start + i * line + l_id].decode("latin-1").rstrip(" ")
                     for i in range(rows)]
            values = _es13_rows(data, start + l_id + 1, line, rows, n)
        else:
            # Rows of other lengths (LF line ends, fields written by another
            # program): the distances are taken at blanks after the
            # identifier field, as many on every row as the header names.
            lines = _lines(path)[1:]
            index = [l[:l_id].rstrip(" ") for l in lines]
            values = np.empty((len(lines), n))
            for i, l in enumerate(lines):
                fields = l[step:].split() if len(l) >= step else None
                if fields is None or len(fields) != n:
                    raise ResultsError(path, f"{'no' if fields is None else len(fields)} distances after the "
                                             f"identifier, not {n} (the header's columns)", i + 2)
                values[i, :], bad = _es_values(fields)
                if bad >= 0:
                    _number_problem(fields[bad], path, i + 2, f"distance {bad + 1} of the row")
    except _BadField as e:
        raise ResultsError(path, f"distance {e.index % n + 1} of the row, {e.text.strip()!r}, is not a number",
                           e.index // n + 2) from None
    return pd.DataFrame(values, index=pd.Index(index, dtype=object, name="id"),
                        columns=pd.Index(columns, dtype=object))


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
