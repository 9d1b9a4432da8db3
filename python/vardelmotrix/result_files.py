"""The result files of a run read as pandas DataFrames, one reader a file.

The library writes fixed-width CR LF text; these readers cut identifiers at
the columns the library writes them in, so they stay text exactly as written
(their padding blanks at the end removed) and no identifier is split at a
blank inside it; the codes and numbers after them are apart by blanks. The
numbers are read by the formats' one field reader (es13_field.h), compiled
into the package.
"""

from __future__ import annotations

import ctypes
import importlib.machinery
import mmap
import os
import re
from typing import Optional

import numpy as np
import pandas as pd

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
