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

NO_PARTNER = 99999.0  # the library's distance when nobody of the other status is left


class ResultsError(Exception):
    """The files of a run are missing or not as the library writes them."""


def file_name(directory: str, prefix: str, ext: str, suffix: str) -> str:
    """A result file's path: the extension at its full five characters."""
    return os.path.join(directory, prefix + ext.ljust(5)[:5] + suffix)


def _lines(path: str) -> list[str]:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ResultsError(f"cannot read {path}: {e.strerror}") from None
    text = data.decode("latin-1")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [l[:-1] if l.endswith("\r") else l for l in lines]


def _value_after(log: list[str], label: str) -> Optional[str]:
    for line in log:
        if label in line:
            return line.split("::")[-1].strip()
    return None


def _identification_length(log: list[str], path: str) -> int:
    value = _value_after(log, "length of the identification field")
    if value is None:
        raise ResultsError(f"{path} does not give the length of the identification field")
    return max(0, min(35, int(value)))


def _parameters(log: list[str]) -> dict:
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
        v = _value_after(log, label)
        if v is not None:
            p[key] = float(v) if key == "critical_value" else int(v)
    return p


def _es_value(text: str) -> float:
    """A number as the library writes it; an exponent of three digits has no E."""
    try:
        return float(text)
    except ValueError:
        return float(re.sub(r"(?<=[0-9])([+-][0-9]{3})$", r"E\1", text))


def _fixed(lines: list[str], l_id: int, codes: list[str], rest_name: str) -> pd.DataFrame:
    """Identifier in columns 1..l_id, the named integer codes, then numbers to
    the end. After the identifier every field is apart from the one before it
    by a blank (a code that fills its field gets one, and then takes one
    column more), so the fields are taken at blanks there."""
    ids = [l[:l_id].rstrip(" ") for l in lines]
    frame = {"id": pd.Series(ids, dtype=object)}
    fields = [l[l_id:].split() for l in lines]
    for k, name in enumerate(codes):
        frame[name] = np.array([int(f[k]) for f in fields], dtype=np.int64)
    n_rest = max(0, len(fields[0]) - len(codes)) if lines else 0
    values = np.empty((len(lines), n_rest))
    for i, f in enumerate(fields):
        if len(f) != len(codes) + n_rest:
            raise ResultsError(f"line {i + 1} has {len(f)} fields after the identifier, not {len(codes) + n_rest}")
        values[i, :] = [_es_value(v) for v in f[len(codes):]]
    for j in range(n_rest):
        frame[f"{rest_name}{j}"] = values[:, j]
    return pd.DataFrame(frame)


def read_eigenvectors(path: str, l_id: int) -> pd.DataFrame:
    """id, sex, status, group, ev0 (the trivial one) .. evk."""
    return _fixed(_lines(path), l_id, ["sex", "status", "group"], "ev")


def read_clusters(path: str, l_id: int) -> pd.DataFrame:
    """id, sex, status, group, cluster, ev0 .. evk (unscaled loadings)."""
    return _fixed(_lines(path), l_id, ["sex", "status", "group", "cluster"], "ev")


def read_minimum_distance(path: str, l_id: int) -> pd.DataFrame:
    """id, sex, status, group, other_status, same_status (distances; 99999 for none)."""
    frame = _fixed(_lines(path), l_id, ["sex", "status", "group"], "d")
    return frame.rename(columns={"d0": "other_status", "d1": "same_status"})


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
            flat_values[i] = _es_value(flat_cells[i].tobytes().decode("latin-1").strip())
    return values


def _load_es13_block():
    """The compiled reader of a block of fields (_es13.c), where the package
    was installed with it; None where it could not be built."""
    folder = os.path.dirname(os.path.abspath(__file__))
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, "_es13" + suffix)
        if os.path.exists(path):
            try:
                f = ctypes.CDLL(path).vdx_es13_block
            except (OSError, AttributeError):
                return None
            f.restype = ctypes.c_int64
            f.argtypes = [ctypes.c_void_p] + [ctypes.c_int64] * 4 + [ctypes.c_void_p]
            return f
    return None


_es13_block = _load_es13_block()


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
        raise ValueError(f"could not convert field {data[at:at + _ES].decode('latin-1')!r} to a number")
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
        raise ResultsError(f"cannot read {path}: {e.strerror}") from None


def read_distance_matrix(path: str, l_id: int) -> pd.DataFrame:
    """Rows: the smaller status group; columns: the larger; identifiers as labels."""
    data = _file_bytes(path)
    first = data.find(b"\n")
    if first < 0:
        raise ResultsError(f"{path} has no header line")
    header = data[:first].rstrip(b"\r").decode("latin-1")
    columns = [header[i:i + l_id].rstrip(" ") for i in range(0, len(header), l_id + 1)]
    columns = [c for c in columns if c != ""]
    n = len(columns)
    start = first + 1
    body = len(data) - start
    line = l_id + 1 + _ES * n + 2  # identifier, blank, the fields, CR LF
    rows = body // line if line > 0 else 0
    if (rows * line == body and data[start + line - 2:start + line] == b"\r\n"
            and (rows == 0 or data[-2:] == b"\r\n")):
        # Every row has the same length: the fields are cut as one block.
        index = [data[start + i * line:start + i * line + l_id].decode("latin-1").rstrip(" ") for i in range(rows)]
        values = _es13_rows(data, start + l_id + 1, line, rows, n)
    else:
        lines = _lines(path)[1:]
        index = [l[:l_id].rstrip(" ") for l in lines]
        values = np.array([[_es_value(l[l_id + 1 + _ES * j:l_id + 1 + _ES * (j + 1)].strip()) for j in range(n)]
                           for l in lines])
        values = values.reshape(len(lines), n)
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
    # The run's events (``read_events``), when ``run`` made the run.
    events: list = field(default_factory=list)

    @property
    def choice(self) -> str:
        """"C" when the run found clusters, "M" when it wrote a distance matrix."""
        return "C" if self.clusters is not None else "M"

    def path(self, prefix: str, suffix: str) -> str:
        return file_name(self.directory, prefix, self.ext, suffix)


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


def read_results(directory: str, ext: str) -> Results:
    """Reads the files of an earlier run in `directory` with extension `ext`."""
    r = Results(directory=directory, ext=ext.ljust(5)[:5])
    log_path = r.path("VDX_log_", ".txt")
    r.log = _lines(log_path)
    r.parameters = _parameters(r.log)
    l_id = _identification_length(r.log, log_path)
    r.parameters["l_id_used"] = l_id
    r.problems = manifest_problems(directory, r.ext)
    for problem in r.problems:
        warnings.warn(problem, stacklevel=2)

    values = _lines(r.path("significant_eigenvalues_", ".txt"))
    r.eigenvalues = pd.DataFrame({"number": np.array([int(l[:5]) for l in values], dtype=np.int64),
                                  "eigenvalue": np.array([float(l[5:18]) for l in values])})
    gaps = _lines(r.path("eigen_gap_", ".txt"))
    r.eigengaps = pd.DataFrame({"index": np.array([int(l[:5]) for l in gaps], dtype=np.int64),
                                "gap": np.array([float(l[5:25]) for l in gaps])})
    r.eigenvectors = read_eigenvectors(r.path("significant_eigenvector_", ".txt"), l_id)
    # The log says which analysis wrote the files: a directory may hold the
    # files of both choices under one extension.
    clustered = any(l.startswith("CONTINUING WITH DETERMINING CLUSTERS") for l in r.log)
    if clustered:
        r.clusters = read_clusters(r.path("clusters_", ".txt"), l_id)
        r.minimum_distance = read_minimum_distance(r.path("minimum_distance_", ".txt"), l_id)
    else:
        r.distance = read_distance_matrix(r.path("distance_", ".matrix"), l_id)
    return r


def read_matches(path: str) -> pd.DataFrame:
    """A matched-set file (identifier and set number per line, NA for a
    control left unmatched): id, set (None for NA)."""
    ids, sets = [], []
    for line in _lines(path):
        parts = line.split()
        if len(parts) != 2:
            raise ResultsError(f"{path}: line {line!r} is not an identifier and a set label")
        ids.append(parts[0])
        sets.append(None if parts[1] == "NA" else parts[1])
    return pd.DataFrame({"id": pd.Series(ids, dtype=object), "set": pd.Series(sets, dtype=object)})
