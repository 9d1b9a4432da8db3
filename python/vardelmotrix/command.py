"""The ``vardelmotrix`` command as a child process."""

from __future__ import annotations

import json
import math
import os
import re
import selectors
import shutil
import subprocess
import sys
from fractions import Fraction
from typing import Callable, Optional, Union

from .progress import Progress, ProgressFollower
from .results import Results, read_matches, read_results
from .run_facts import EventsError, failure_of, parse_events


class RunError(Exception):
    """The command ended with a non-zero status.

    ``message`` is the library's message (the routine, the file and line, the
    problem) or the command's own; ``status`` the exit status (2 for an error,
    1 when memory ran out, 5 when no matching meets the limits); ``stderr``
    everything the command said there. When the library ended the run on an
    error, ``routine``, ``file`` (None when no file was involved), ``line``
    (None without one) and ``problem`` are its parts, from the run's
    run_failed event; ``match`` gives ``problem`` from its match_failed
    event. They are None otherwise (a refusal of the command's own, whose
    message is its last line on standard error)."""

    def __init__(self, message: str, status: int, stderr: str, *, routine: Optional[str] = None,
                 file: Optional[str] = None, line: Optional[int] = None, problem: Optional[str] = None):
        super().__init__(f"{message} (exit status {status})")
        self.message = message
        self.status = status
        self.stderr = stderr
        self.routine = routine
        self.file = file
        self.line = line
        self.problem = problem


def _failure_error(failure: dict, status: int, stderr: str) -> RunError:
    """The RunError of the run_failed event: its message composed of the
    event's parts as the library composes it."""
    file = failure.get("file") or None
    line = failure.get("line") or None
    where = f': file "{file}"' + (f", line {line}" if line else "") if file else ""
    return RunError(f"vardelmotrix: error in {failure['routine']}{where}: {failure['problem']}", status, stderr,
                    routine=failure["routine"], file=file, line=line, problem=failure["problem"])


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


def _lines(chunks: dict, key: str, data: bytes) -> list[bytes]:
    """The whole lines `data` completes of the stream `key`; the rest waits
    for the next read (an empty `data`, the stream's end, gives it too)."""
    chunks[key] += data
    if not data:
        rest, chunks[key] = chunks[key], b""
        return [rest] if rest else []
    *whole, chunks[key] = chunks[key].split(b"\n")
    return whole


def _call(args: list[str], stderr: StderrSink, cwd: Optional[str],
          events: Optional[Callable[[str], None]] = None) -> tuple[str, str]:
    """Runs the command; standard error is collected and, line by line as it
    comes, passed to `stderr` (a callable), copied to sys.stderr (True) or
    kept only (None/False). With `events`, "{events}" in `args` becomes a
    descriptor the command writes its events to, and `events` gets each of
    their lines as it comes."""
    read_end = write_end = -1
    if events is not None:
        read_end, write_end = os.pipe()
        args = [a.replace("{events}", str(write_end)) for a in args]
    try:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd, pass_fds=(write_end,) if events is not None else ())
    except OSError as e:
        raise RunError(f"cannot run {args[0]}: {e.strerror}", 127, "") from None
    finally:
        if write_end >= 0:
            os.close(write_end)
    assert proc.stderr is not None and proc.stdout is not None
    streams = {proc.stdout.fileno(): "out", proc.stderr.fileno(): "err"}
    if read_end >= 0:
        streams[read_end] = "events"
    chunks = {name: b"" for name in streams.values()}
    out, collected = [], []
    with selectors.DefaultSelector() as sel:
        for fd in streams:
            sel.register(fd, selectors.EVENT_READ)
        while sel.get_map():
            for key, _ in sel.select():
                data = os.read(key.fd, 65536)
                if not data:
                    sel.unregister(key.fd)
                name = streams[key.fd]
                if name == "out":
                    out.append(data)
                    continue
                for raw in _lines(chunks, name, data):
                    if name == "events":
                        events(raw.decode("utf-8", errors="surrogateescape"))
                        continue
                    line = raw.decode("utf-8", errors="replace")
                    collected.append(line + "\n")
                    if callable(stderr):
                        stderr(line)
                    elif stderr:
                        sys.stderr.write(line + "\n")
    if read_end >= 0:
        os.close(read_end)
    status = proc.wait()
    proc.stdout.close()
    proc.stderr.close()
    err = "".join(collected)
    if status != 0:
        raise RunError(_message_of(err), status if status > 0 else 128 - status, err)
    return b"".join(out).decode("utf-8", errors="replace"), err


def _parse_events(lines, where: str) -> list[dict]:
    try:
        return parse_events(lines, where)
    except EventsError as e:
        raise RunError(str(e), 0, "") from None


def read_events(path: str) -> list[dict]:
    """The events of a run: the events file events_EXT.jsonl beside its
    results, or what ``vardelmotrix run --events FD`` wrote; one dict a JSON
    line, in the run's order (``event`` names it, ``t`` is the seconds since
    the command started the run)."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return _parse_events(f, path)


def _written_log(events: list[dict]) -> str:
    """The run log's path, as the library named it when it closed the log."""
    for e in events:
        if e.get("event") == "file_closed" and os.path.basename(e["path"]).startswith("VDX_log_"):
            return e["path"]
    raise RunError("the run's events name no run log", 0, "")


def run(params: str, choice: str = "C", *, command: Optional[str] = None, stderr: StderrSink = None,
        tables: bool = True, cwd: Optional[str] = None,
        progress: Optional[Callable[[Progress], None]] = None) -> Results:
    """Runs one analysis of the parameter file `params` (choice "C" or "M")
    and returns its results. Paths in the parameter file are relative to
    `cwd` (default: the current directory), as for the command. `progress`,
    when given, is called with a ``Progress`` for every event of the run
    (each step, decomposition with its size and time, clustering pass and
    cluster) as the run goes; the events are ``results.events``."""
    args = [find_command(command), "run", "--events", "{events}", params, choice]
    if not tables:
        args.append("--no-tables")
    lines: list[str] = []
    follow = ProgressFollower()

    def take(line: str) -> None:
        lines.append(line)
        if progress is not None and line.strip():
            progress(follow(_parse_events([line], f"the run's events line {len(lines)}:")[0]))

    try:
        _call(args, stderr, cwd, events=take)
    except RunError as e:
        failure = failure_of(_parse_events(lines, "the run's events"))
        if failure is None:
            raise
        raise _failure_error(failure, e.status, e.stderr) from None
    events = _parse_events(lines, "the run's events")
    log = _written_log(events)
    if cwd and not os.path.isabs(log):
        log = os.path.join(cwd, log)
    base = os.path.basename(log)
    ext = base[len("VDX_log_"):-len(".txt")]
    return read_results(os.path.dirname(log) or ".", ext, events=events)


Ratio = Union[int, float, str, Fraction]
_LARGEST_COUNT = 1_000_000_000


def _ratio(value: Ratio, name: str, infinite: bool) -> tuple[float, str]:
    """A ratio of controls to cases as ``vardelmotrix match`` takes it, and
    its value: a number (``math.inf`` for no bound), a Fraction, or its text
    ("2", "0.5", "1/3", "inf")."""
    if isinstance(value, str):
        if value in ("inf", "Inf"):
            number = math.inf
        else:
            m = re.fullmatch(r"([0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:/([0-9]+(?:\.[0-9]*)?))?", value)
            den = float(m.group(2)) if m and m.group(2) else 1.0
            if not m or den == 0:
                raise ValueError(f'{name} is a ratio such as 0, 2, 0.5, "1/3" or inf, not "{value}"')
            number = float(m.group(1)) / den
        text = value
    elif isinstance(value, (int, float, Fraction)) and not isinstance(value, bool) and value >= 0:
        number = float(value)
        if isinstance(value, Fraction) and value.denominator != 1:
            text = f"{value.numerator}/{value.denominator}"
        elif math.isinf(number):
            text = "inf"
        elif 0 < number < 1 and abs(1 / number - round(1 / number)) < 1e-9 / number:
            text = f"1/{round(1 / number)}"
        else:
            text = str(value) if isinstance(value, int) else repr(number)
    else:
        raise ValueError(f"{name} is one ratio of 0 or more, not {value!r}")
    if math.isinf(number) and not infinite:
        raise ValueError(f"{name} is a finite ratio")
    # The command takes at most this many controls per case (or, for a
    # maximum, cases per control).
    if not math.isinf(number) and (number > _LARGEST_COUNT or (infinite and 0 < number < 1 / (_LARGEST_COUNT + 1))):
        raise ValueError(f"{name} is at most {_LARGEST_COUNT} (or at least 1/{_LARGEST_COUNT}), not {text}")
    return number, text


def match_arguments(input: str, *, min_controls: Ratio = 0, max_controls: Ratio = math.inf,
                    omit_fraction: float = 0.0, caliper: Optional[float] = None, within_group: bool = False,
                    individuals: Optional[str] = None, rows: Optional[str] = None,
                    out: Optional[str] = None) -> list[str]:
    """The arguments of ``vardelmotrix match`` for these limits, checked
    first so that a wrong value is a ValueError before anything runs."""
    for name, path in (("the input", input), ("individuals", individuals), ("out", out)):
        if path is not None and (not isinstance(path, (str, os.PathLike)) or not os.fspath(path)):
            raise ValueError(f"{name} is one file name")
    lo, lo_text = _ratio(min_controls, "min_controls", infinite=False)
    hi, hi_text = _ratio(max_controls, "max_controls", infinite=True)
    if hi == 0:
        raise ValueError("max_controls must be above 0")
    if lo > hi * (1 + 1e-9):
        raise ValueError(f"min_controls ({lo_text}) is above max_controls ({hi_text})")
    number = (int, float)
    if not isinstance(omit_fraction, number) or isinstance(omit_fraction, bool) or not 0 <= omit_fraction <= 0.999999:
        raise ValueError("omit_fraction is a fraction from 0 to 0.999999")
    if omit_fraction > 0 and hi < 1 - 1e-6:
        raise ValueError("omit_fraction cannot be combined with max_controls below 1: every set is then one "
                         "control with several cases, and no control may stay unmatched")
    if caliper is not None and (not isinstance(caliper, number) or isinstance(caliper, bool)
                                or not 0 <= caliper < math.inf):
        raise ValueError("caliper is a distance of 0 or more")
    if not isinstance(within_group, bool):
        raise ValueError("within_group is True or False")
    if rows not in (None, "cases", "controls"):
        raise ValueError('rows is "cases" or "controls"')
    args = ["match", os.fspath(input), "--min-controls", lo_text, "--max-controls", hi_text]
    if omit_fraction > 0:
        args += ["--omit-fraction", repr(float(omit_fraction))]
    if caliper is not None:
        args += ["--caliper", repr(float(caliper))]
    if within_group:
        args.append("--within-group")
    if individuals is not None:
        args += ["--individuals", os.fspath(individuals)]
    if rows is not None:
        args += ["--rows", rows]
    if out is not None:
        args += ["--out", os.fspath(out)]
    return args


def match(params: str, *, min_controls: Ratio = 0, max_controls: Ratio = math.inf, omit_fraction: float = 0.0,
          caliper: Optional[float] = None, within_group: bool = False, individuals: Optional[str] = None,
          rows: Optional[str] = None, out: Optional[str] = None, command: Optional[str] = None,
          stderr: StderrSink = None, cwd: Optional[str] = None):
    """Turns the distance matrix of a matching run into matched sets with
    ``vardelmotrix match`` and returns them as a DataFrame (id, set; set is
    None for a control left unmatched). `params` is the run's parameter
    file or a distance matrix file (a name ending in .matrix, with
    `individuals` or `rows`). The limits: `min_controls` and `max_controls`
    controls per case in a set (0, k, 1/k; inf), `omit_fraction` of the
    controls that may stay unmatched, `caliper` (no case and control of a
    set farther apart), `within_group` (sets never join two groups); `out`
    the file to write instead of fullmatch_EXT.txt. A wrong value raises
    ValueError before the command runs; when no matching meets the limits,
    RunError with status 5 carries the command's problem. The file written,
    the sets and the counts are ``attrs["facts"]`` (the command's matched
    event: sets, cases, controls, matched_controls, omitted,
    without_partner, neither, excluded, left_out, total_distance,
    largest_distance, typical_distance, caliper_hint, far_sets); its
    summary for a person is ``attrs["summary"]``."""
    args = match_arguments(params, min_controls=min_controls, max_controls=max_controls, omit_fraction=omit_fraction,
                           caliper=caliper, within_group=within_group, individuals=individuals, rows=rows, out=out)
    lines: list[str] = []
    try:
        summary, _ = _call([find_command(command)] + args + ["--events", "{events}"], stderr, cwd,
                           events=lines.append)
    except RunError as e:
        failed = [f for f in _parse_events(lines, "the matching's events") if f["event"] == "match_failed"]
        if not failed:
            raise
        raise RunError(f"vardelmotrix match: {failed[-1]['problem']}", e.status, e.stderr,
                       problem=failed[-1]["problem"]) from None
    matched = [f for f in _parse_events(lines, "the matching's events") if f["event"] == "matched"]
    if len(matched) != 1:
        raise RunError("the matching's events name no matched-set file", 0, "")
    path = matched[0]["file"]
    sets = read_matches(os.path.join(cwd, path) if cwd else path)
    sets.attrs["summary"] = summary.splitlines()
    sets.attrs["facts"] = matched[0]
    return sets
