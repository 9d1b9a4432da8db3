"""Vardelmotrix from Python.

``run`` runs one analysis through the ``vardelmotrix`` command in a child
process, so a failure of the library raises ``RunError`` with its message
and exit status and the Python session goes on. ``read_results`` reads the
files of an earlier run, ``match`` turns a matching run into matched sets.
Results are pandas DataFrames; identifiers are text exactly as in the files.
``run(..., progress=callback)`` reports the run's progress as ``Progress``,
one for each of the run's events as the command writes it (``progress_of``
gives them for the events of a run that is over).
"""

from .results import Results, ResultsError, read_matches, read_results
from .command import RunError, find_command, match, read_events, run
from .progress import Progress, progress_of

__all__ = ["Progress", "Results", "ResultsError", "RunError", "find_command", "match", "progress_of", "read_events", "read_matches",
           "read_results", "run"]
