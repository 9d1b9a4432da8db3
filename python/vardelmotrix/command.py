"""The ``vardelmotrix`` command as a child process."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from typing import Callable, Optional, Union

from .progress import Progress, parse_line
from .results import Results, file_name, read_matches, read_results


class RunError(Exception):
    """The command ended with a non-zero status.

    ``message`` is the library's message (the routine, the file and line, the
    problem) or the command's own; ``status`` the exit status (2 for an error,
    1 when memory ran out); ``stderr`` everything the command said there."""

    def __init__(self, message: str, status: int, stderr: str):
        super().__init__(f"{message} (exit status {status})")
        self.message = message
        self.status = status
        self.stderr = stderr


def find_command(command: Optional[str] = None) -> str:
    """The command to run: `command`, else $VDX_COMMAND, else `vardelmotrix` on PATH."""
    found = command or os.environ.get("VDX_COMMAND") or shutil.which("vardelmotrix")
    if not found:
        raise RunError("the vardelmotrix command was not found: install it, put it on PATH or set VDX_COMMAND",
                       127, "")
    return found


def _message_of(stderr: str) -> str:
    lines = [l for l in stderr.splitlines() if l.strip()]
    for l in lines:
        if l.startswith("vardelmotrix: error") or l.startswith("vardelmotrix: out of memory"):
            return l
    for l in reversed(lines):
        if l.startswith("vardelmotrix") and not l.startswith("vardelmotrix run: ") or "rror" in l:
            return l
    return lines[-1] if lines else "the command ended without a message"


StderrSink = Union[None, bool, Callable[[str], None]]


def _call(args: list[str], stderr: StderrSink, cwd: Optional[str]) -> tuple[str, str]:
    """Runs the command; standard error is collected and, line by line as it
    comes, passed to `stderr` (a callable), copied to sys.stderr (True) or
    kept only (None/False)."""
    try:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd, text=True, errors="replace")
    except OSError as e:
        raise RunError(f"cannot run {args[0]}: {e.strerror}", 127, "") from None
    collected = []
    assert proc.stderr is not None and proc.stdout is not None
    for line in proc.stderr:
        collected.append(line)
        if callable(stderr):
            stderr(line.rstrip("\n"))
        elif stderr:
            sys.stderr.write(line)
    out = proc.stdout.read()
    status = proc.wait()
    err = "".join(collected)
    if status != 0:
        raise RunError(_message_of(err), status if status > 0 else 128 - status, err)
    return out, err


def _written_log(summary: str) -> str:
    """The run log's path from the summary's list of files."""
    for line in summary.splitlines():
        name = line.strip()
        if name.startswith('"') and name.endswith('"'):
            name = name[1:-1]
        if os.path.basename(name).startswith("VDX_log_"):
            return name
    raise RunError("the command's summary names no run log", 0, "")


def _with_progress(stderr: StderrSink, progress: Callable[[Progress], None]) -> Callable[[str], None]:
    """A standard-error sink that also hands every progress line, as an
    event, to `progress`."""
    def sink(line: str) -> None:
        event = parse_line(line)
        if event is not None:
            progress(event)
        if callable(stderr):
            stderr(line)
        elif stderr:
            sys.stderr.write(line + "\n")
    return sink


def run(params: str, choice: str = "C", *, command: Optional[str] = None, stderr: StderrSink = None,
        tables: bool = True, cwd: Optional[str] = None,
        progress: Optional[Callable[[Progress], None]] = None) -> Results:
    """Runs one analysis of the parameter file `params` (choice "C" or "M")
    and returns its results. Paths in the parameter file are relative to
    `cwd` (default: the current directory), as for the command. `progress`,
    when given, is called with a ``Progress`` event for every step heading,
    decomposition (its size, estimate and time), clustering pass and cluster
    as the run goes."""
    args = [find_command(command), "run", params, choice]
    if not tables:
        args.append("--no-tables")
    out, _ = _call(args, _with_progress(stderr, progress) if progress else stderr, cwd)
    log = _written_log(out)
    if cwd and not os.path.isabs(log):
        log = os.path.join(cwd, log)
    base = os.path.basename(log)
    ext = base[len("VDX_log_"):-len(".txt")]
    return read_results(os.path.dirname(log) or ".", ext)


def output_of(params: str, cwd: Optional[str] = None) -> tuple[str, str]:
    """The output directory and extension a parameter file names: its first
    two values (a quoted text, or up to a blank), the directory up to its
    first slash or backslash followed by a blank. A look ahead only: the
    library reads the file itself and judges it."""
    path = os.path.join(cwd, params) if cwd else params
    with open(path, encoding="latin-1") as f:
        values = []
        for line in f:
            line = line.rstrip("\r\n").lstrip(" \t")
            if not line:
                continue
            if line[0] in "\"'":
                end = line.find(line[0], 1)
                values.append(line[1:end if end > 0 else None])
            else:
                values.append(line.split()[0])
            if len(values) == 2:
                break
    if len(values) < 2:
        raise RunError(f"{params} does not give an extension and an output directory", 2, "")
    ext, data_dir = values[0][:5].ljust(5), (values[1] + " ")[:150]
    cut = min((i for i, c in enumerate(data_dir[:-1]) if c in "/\\" and data_dir[i + 1] == " "), default=-1)
    directory = data_dir[:cut + 1] if cut >= 0 else "."
    if cwd and not os.path.isabs(directory):
        directory = os.path.join(cwd, directory)
    return directory, ext


def match(params: str, *, command: Optional[str] = None, stderr: StderrSink = None, cwd: Optional[str] = None):
    """Turns the distance matrix of a matching run of `params` into matched
    sets with ``vardelmotrix match`` and returns them as a DataFrame (id, set)."""
    _call([find_command(command), "match", params], stderr, cwd)
    directory, ext = output_of(params, cwd)
    return read_matches(file_name(directory, "fullmatch_", ext, ".txt"))
