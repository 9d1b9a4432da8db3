"""The Python package against the command and the files it writes.

Needs VDX_COMMAND (the built command); a small cohort is simulated once.
"""

import math
import os
import shutil
import sys
import warnings
import subprocess
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import vardelmotrix as vdx

COMMAND = os.environ.get("VDX_COMMAND")
if not COMMAND:
    raise RuntimeError("VDX_COMMAND names no built command")


def crlf_lines(path):
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    assert data.endswith("\r\n")
    return data[:-2].split("\r\n")


@pytest.fixture(scope="module")
def cohort(tmp_path_factory):
    d = tmp_path_factory.mktemp("cohort")
    subprocess.run([COMMAND, "simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--exclude", "2", "--seed", "11",
                    "--outliers", "1", "--name", "cohort", "--ext", "py1", "--results", "out/", "--min-cluster",
                    "10"], cwd=d, check=True, capture_output=True)
    (d / "out").mkdir(exist_ok=True)
    return d


def test_clustering_run_reads_every_file_as_written(cohort):
    progress = []
    r = vdx.run("cohort_params.txt", "C", cwd=str(cohort), stderr=progress.append)
    assert any("ASSIGN THE CLUSTERS TO THE INDIVIDUALS" in l for l in progress)
    out = cohort / "out"
    assert r.choice == "C" and r.ext == "py1  "

    vec_lines = crlf_lines(out / "significant_eigenvector_py1  .txt")
    assert list(r.eigenvectors["id"]) == [l[:6].rstrip() for l in vec_lines]
    assert r.eigenvectors["id"].dtype == object
    n_ev = (len(vec_lines[0]) - 13) // 13
    assert [c for c in r.eigenvectors.columns if c.startswith("ev")] == [f"ev{j}" for j in range(n_ev)]
    for i, line in enumerate(vec_lines):
        assert r.eigenvectors.loc[i, "status"] == int(line[9:11])
        assert [r.eigenvectors.loc[i, f"ev{j}"] for j in range(n_ev)] == \
            [float(line[13 + 13 * j:26 + 13 * j]) for j in range(n_ev)]

    cl_lines = crlf_lines(out / "clusters_py1  .txt")
    assert list(r.clusters["cluster"]) == [int(l[15:21]) for l in cl_lines]
    md_lines = crlf_lines(out / "minimum_distance_py1  .txt")
    assert list(r.minimum_distance["other_status"]) == [float(l[13:26]) for l in md_lines]
    assert list(r.minimum_distance["same_status"]) == [float(l[26:39]) for l in md_lines]
    assert len(r.eigenvalues) == n_ev and r.eigenvalues["number"].tolist() == list(range(n_ev))
    gaps = crlf_lines(out / "eigen_gap_py1  .txt")
    assert r.eigengaps["gap"].tolist() == [float(l[5:25]) for l in gaps]
    assert r.parameters["l_id"] == 6 and r.parameters["min_cluster"] == 10 and r.parameters["n_ind"] == 90
    assert r.distance is None
    assert r.log[0].startswith("====")

    # read_results gives the same frames as run.
    again = vdx.read_results(str(out), "py1")
    pd.testing.assert_frame_equal(again.clusters, r.clusters)


def test_matching_run_gives_the_distance_matrix_with_identifiers(cohort):
    r = vdx.run("cohort_params.txt", "M", cwd=str(cohort), tables=False)
    lines = crlf_lines(cohort / "out" / "distance_py1  .matrix")
    header = lines[0].split()
    assert list(r.distance.columns) == header
    assert list(r.distance.index) == [l[:6] for l in lines[1:]]
    first = [float(v) for v in lines[1][7:].split()]
    assert np.array_equal(r.distance.iloc[0].to_numpy(), np.array(first))
    assert r.clusters is None and r.choice == "M"


def test_a_failure_raises_with_the_librarys_message_and_status(cohort, tmp_path):
    (tmp_path / "out").mkdir()
    (tmp_path / "p.txt").write_text('bad01\n"out/"\n"missing.mmp"\n"none.txt"\n6\n10\n1\n-1\n-1\n')
    with pytest.raises(vdx.RunError) as e:
        vdx.run("p.txt", "C", cwd=str(tmp_path))
    assert e.value.status == 2
    assert e.value.message.startswith("vardelmotrix: error in read_mmp_matrix")
    assert "missing.mmp" in e.value.message
    assert "missing.mmp" in e.value.stderr
    # The parts are the run_failed event's, and compose the library's line.
    assert (e.value.routine, e.value.file) == ("read_mmp_matrix", "missing.mmp")
    assert e.value.message + "\n" in e.value.stderr and e.value.problem in e.value.message
    kept = vdx.read_events(str(tmp_path / "out" / "events_bad01.jsonl"))
    assert kept[-1]["event"] == "run_failed" and kept[-1]["problem"] == e.value.problem
    # The directory of a failed run is no run's results.
    with pytest.raises(vdx.ResultsError, match="ended on an error in read_mmp_matrix"):
        vdx.read_results(str(tmp_path / "out"), "bad01")
    with pytest.raises(vdx.RunError) as e:
        vdx.run("p.txt", "C", command=str(tmp_path / "no-such-command"), cwd=str(tmp_path))
    assert e.value.status == 127 and "no-such-command" in e.value.message


def test_a_missing_file_is_reported_by_name(tmp_path):
    with pytest.raises(vdx.ResultsError, match="VDX_log_nope .txt"):
        vdx.read_results(str(tmp_path), "nope")


def set_problems(sets, r, limits):
    """What is wrong with matched sets against the limits they were made
    under, from the run's distance matrix and statuses: one text per broken
    rule."""
    d = r.distance
    status = dict(zip(r.eigenvectors["id"], r.eigenvectors["status"]))
    group = dict(zip(r.eigenvectors["id"], r.eigenvectors["group"]))
    problems = []
    if sorted(sets["id"]) != sorted(list(d.index) + list(d.columns)):
        problems.append("not everyone once")
    unmatched = sets["set"].isna()
    if any(status[i] == 2 for i in sets["id"][unmatched]):
        problems.append("a case unmatched")
    controls_total = sum(1 for i in sets["id"] if status[i] == 1)
    if unmatched.sum() > math.floor(limits.get("omit_fraction", 0) * controls_total):
        problems.append("too many controls unmatched")
    ratio = lambda v: float(Fraction(v)) if isinstance(v, str) and v != "inf" else float(v)
    lo, hi = ratio(limits.get("min_controls", 0)), ratio(limits.get("max_controls", math.inf))
    for k, members in sets[~unmatched].groupby("set")["id"]:
        cases = [i for i in members if status[i] == 2]
        controls = [i for i in members if status[i] == 1]
        shape = f"set {k} ({len(cases)}:{len(controls)})"
        if not cases or not controls or len(cases) > 1 and len(controls) > 1:
            problems.append(f"{shape} is not one case or one control with partners")
            continue
        if not lo - 1e-9 <= len(controls) / len(cases) <= hi + 1e-9:
            problems.append(f"{shape} breaks the ratios")
        pairs = d.loc[cases, controls] if cases[0] in d.index else d.loc[controls, cases]
        if "caliper" in limits and pairs.to_numpy().max() > limits["caliper"]:
            problems.append(f"{shape} breaks the caliper")
        if limits.get("within_group") and len({group[i] for i in members}) > 1:
            problems.append(f"{shape} joins groups")
    return problems


def test_match_passes_the_limits_and_gives_sets_that_keep_them(cohort):
    listed = subprocess.run([COMMAND, "--help"], capture_output=True, text=True).stdout
    assert any(l.split()[:1] == ["match"] for l in listed.splitlines()), listed
    r = vdx.run("cohort_params.txt", "M", cwd=str(cohort))
    default = vdx.match("cohort_params.txt", cwd=str(cohort))
    assert set_problems(default, r, {}) == []
    assert default["set"].dtype == object
    rows_are_cases = dict(zip(r.eigenvectors["id"], r.eigenvectors["status"]))[r.distance.index[0]] == 2
    far = r.distance.min(axis=1 if rows_are_cases else 0).max()  # the case farthest from every control
    written = cohort / "out" / "fullmatch_py1  .txt"
    for limits in [dict(max_controls=1), dict(min_controls="1/2", max_controls=3),
                   dict(min_controls=Fraction(1, 2), max_controls="3"), dict(min_controls=0.5, max_controls=3.0),
                   dict(max_controls=2, omit_fraction=0.2), dict(caliper=far * 1.01, omit_fraction=0.2),
                   dict(within_group=True, omit_fraction=0.05)]:
        sets = vdx.match("cohort_params.txt", cwd=str(cohort), **limits)
        assert set_problems(sets, r, limits) == [], limits
        # The limits reached the command: without them the sets break them
        # (the caliper aside, which the optimal sets keep anyway here).
        if "caliper" in limits:
            assert any("caliper" in l for l in sets.attrs["summary"]), sets.attrs["summary"]
        else:
            assert set_problems(default, r, limits) != [], limits
        pd.testing.assert_frame_equal(sets, vdx.read_matches(str(written)))
    assert vdx.match("cohort_params.txt", cwd=str(cohort), omit_fraction=0.2)["set"].isna().any()

    # The facts of the matching are its events': the file written and the
    # counts of the sets it holds.
    facts = default.attrs["facts"]
    assert facts["file"] == "out/fullmatch_py1  .txt"
    assert facts["sets"] == default["set"].nunique()
    assert facts["cases"] + facts["controls"] == len(default)
    assert facts["controls"] - facts["matched_controls"] == default["set"].isna().sum()
    assert facts["excluded"] == 2  # the cohort's exclusion list

    # Limits no matching meets: the command's problem, status 5.
    with pytest.raises(vdx.RunError) as e:
        vdx.match("cohort_params.txt", cwd=str(cohort), caliper=far / 2)
    assert e.value.status == 5 and "within the caliper" in e.value.message
    assert e.value.problem and e.value.problem in e.value.stderr

    # Values refused before anything runs (the command named does not exist).
    refused = [(dict(min_controls=-1), "min_controls is one ratio"),
               (dict(min_controls="two"), "min_controls is a ratio such as"),
               (dict(min_controls=math.inf), "min_controls is a finite ratio"),
               (dict(max_controls="1/0"), "max_controls is a ratio"),
               (dict(max_controls=True), "max_controls is one ratio"),
               (dict(min_controls=3, max_controls=2), r"min_controls \(3\) is above max_controls \(2\)"),
               (dict(omit_fraction=1), "omit_fraction is a fraction"),
               (dict(omit_fraction=float("nan")), "omit_fraction is a fraction"),
               (dict(caliper=-0.1), "caliper is a distance"), (dict(caliper=math.inf), "caliper is a distance"),
               (dict(within_group=1), "within_group is True or False"), (dict(rows="both"), "rows is"),
               (dict(out=3), "out is one file name"),
               (dict(max_controls=0), "max_controls must be above 0"),
               (dict(max_controls="0"), "max_controls must be above 0"),
               (dict(max_controls=0.5, omit_fraction=0.1), "omit_fraction cannot be combined with max_controls below 1"),
               (dict(max_controls="1/3", omit_fraction=0.1), "omit_fraction cannot be combined"),
               (dict(min_controls=1e18), "min_controls is at most 1000000000"),
               (dict(max_controls=1e19), "max_controls is at most 1000000000"),
               (dict(max_controls=1e-12), "max_controls is at most 1000000000 \\(or at least 1/1000000000\\)")]
    for limits, message in refused:
        with pytest.raises(ValueError, match=message):
            vdx.match("cohort_params.txt", cwd=str(cohort), command=str(cohort / "no-such-command"), **limits)

    # An output file of one's own, and the matrix file as the input.
    own = cohort / "sets.txt"
    sets = vdx.match("out/distance_py1  .matrix", individuals="out/significant_eigenvector_py1  .txt",
                     max_controls=2, out=str(own), cwd=str(cohort))
    assert set_problems(sets, r, dict(max_controls=2)) == []
    pd.testing.assert_frame_equal(sets, vdx.read_matches(str(own)))


def test_report_page_and_pictures(cohort, tmp_path):
    from vardelmotrix import report
    r = vdx.run("cohort_params.txt", "C", cwd=str(cohort))
    written = report.write_report(r, str(tmp_path / "page.html"), str(tmp_path))
    page = (tmp_path / "page.html").read_text()
    assert page.count("<img ") == len(written) - 1 >= 3
    assert "<script" not in page and "http" not in page
    for png in written[1:]:
        with open(png, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    far, none = report.outliers(r.minimum_distance)
    assert far.sum() + none.sum() >= 1  # the cohort's outlier


def _es13_both(texts):
    """ES13.5 texts as one row, read by the compiled reader and by numpy."""
    from vardelmotrix import result_files as results
    data = ("ID " + "".join(texts) + "\r\n").encode()
    line = len(data)
    compiled = results._es13_rows(data, 3, line, 1, len(texts))
    cells = np.frombuffer(data, dtype=np.uint8)[3:3 + 13 * len(texts)].reshape(1, len(texts), 13)
    return compiled[0], results._es13_fields(cells)[0]


def test_the_compiled_reader_was_built():
    from vardelmotrix import result_files as results
    # Optional in setup.py so that the package installs without a compiler;
    # where the tests run there is one, and a failed build must show here.
    assert results._es13_block is not None


def test_es13_fields_read_as_the_correctly_rounded_value_of_their_text():
    cases = [("  1.41684E+00", 1.41684), (" -1.41684E-01", -0.141684), ("  0.00000E+00", 0.0),
             (" -0.00000E+00", -0.0), ("  9.16536E-03", 0.00916536), ("  9.99990E+04", 99999.0),
             ("  1.23456E-30", 1.23456e-30), ("  5.00000E+22", 5e22), ("  1.00000-100", 1e-100),
             (" -2.50000+120", -2.5e120)]
    for got in _es13_both([text for text, _ in cases]):
        for (text, value), g in zip(cases, got):
            assert g == value and np.signbit(g) == np.signbit(value), text
    for reader in (0, 1):  # a field of asterisks is not a number
        with pytest.raises(ValueError):
            _es13_both(["  1.00000E+00", "*************"])[reader]


def test_the_numbers_of_result_files_read_alike_compiled_and_not():
    from vardelmotrix import result_files as results
    numbers = [("1.23456E+00", 1.23456), ("-4.50000E-03", -4.5e-3), ("1.00000-100", 1e-100),
               ("-7.00000+300", -7e300), ("0.500000", 0.5), ("   2.5", 2.5), ("+Infinity", np.inf),
               ("-Infinity", -np.inf)]
    # Never written by the library: split or followed by a blank, hexadecimal,
    # an exponent letter the C library does not read, asterisks, nothing.
    refused = ["1.5 0", "1.5 ", "0x1p3", "1_000", "1.0D+00", "1.5E+1-2", "*****", "", "  ", "1.5\t"]
    assert results._es13_numbers is not None
    saved = results._es13_numbers
    try:
        for compiled in (True, False):
            results._es13_numbers = saved if compiled else None
            values, bad = results._es_values([t for t, _ in numbers] + ["NaN"])
            assert bad == -1, compiled
            assert values[:-1].tolist() == [v for _, v in numbers] and np.isnan(values[-1]), compiled
            for t in refused:
                assert results._es_values(["1.0", t, "2.0"])[1] == 1, (compiled, t)
    finally:
        results._es13_numbers = saved


def test_the_compiled_reader_agrees_with_numpy_bit_for_bit(cohort):
    from vardelmotrix import result_files as results
    rng = np.random.default_rng(20)
    count = 5000
    mantissa, exponent = rng.integers(100000, 1000000, count), rng.integers(-40, 41, count)
    texts = [f" {'-' if neg else ' '}{m // 100000}.{m % 100000:05d}E{'-' if e < 0 else '+'}{abs(e):02d}"
             for m, e, neg in zip(mantissa, exponent, rng.random(count) < 0.3)]
    texts[::97] = ["  0.00000E+00"] * len(texts[::97])
    compiled, numpy_read = _es13_both(texts)
    assert np.array_equal(compiled.view(np.uint64), numpy_read.view(np.uint64))
    assert [float(t) for t in texts] == compiled.tolist()
    # The cohort's matrix read both ways.
    r = vdx.run("cohort_params.txt", "M", cwd=str(cohort), tables=False)
    path = r.path("distance_", ".matrix")
    compiled = results.read_distance_matrix(path, 6)
    saved, results._es13_block = results._es13_block, None
    try:
        pd.testing.assert_frame_equal(results.read_distance_matrix(path, 6), compiled, check_exact=True)
    finally:
        results._es13_block = saved


def test_a_distance_matrix_with_rows_of_other_lengths_is_read_field_by_field(tmp_path):
    from vardelmotrix.results import read_distance_matrix
    p = tmp_path / "distance_x    .matrix"
    # The second row has one field too wide: no fixed block, fields cut one by one.
    p.write_bytes(b"A1 B2 \r\nC3  1.00000E+00  2.50000E-01\r\nD4  3.00000E+00  4.00000E-02\r\n")
    m = read_distance_matrix(str(p), 2)
    assert list(m.index) == ["C3", "D4"] and list(m.columns) == ["A1", "B2"]
    assert m.to_numpy().tolist() == [[1.0, 0.25], [3.0, 0.04]]


def test_a_run_without_a_whole_manifest_is_reported(cohort, tmp_path):
    r = vdx.run("cohort_params.txt", "C", cwd=str(cohort))
    assert r.problems == []
    copy = tmp_path / "out"
    shutil.copytree(cohort / "out", copy)
    with open(copy / "VDX_log_py1  .txt", "ab") as f:  # one file changed after the run
        f.write(b"more \r\n")
    with pytest.warns(UserWarning, match="VDX_log_py1  .txt has"):
        assert len(vdx.read_results(str(copy), "py1").problems) == 1
    (copy / "manifest_py1  .txt").unlink()
    with pytest.warns(UserWarning, match="no manifest"):
        vdx.read_results(str(copy), "py1")


def test_events_become_progress():
    # Each event, in a run's order, and the Progress it becomes; the times a
    # decomposition or pass took are those since the event that began it.
    cases = [
        ({"event": "step_began", "t": 0.0, "step": "read_mmp_matrix"}, "step",
         dict(text="read_mmp_matrix", elapsed=0.0)),
        ({"event": "decomposition_began", "t": 3.25, "call": "all_eigenvalues", "n": 2000, "nev": 2000, "kept": False,
          "fast": False}, "solver started", dict(solver="eigenvalues", size=2000, kept=False, took=None,
                                                  text="eigenvalues, 2000 x 2000")),
        ({"event": "decomposition_ended", "t": 3.75, "call": "all_eigenvalues", "n": 2000, "nev": 2000, "kept": False,
          "fast": False}, "solver finished", dict(solver="eigenvalues", size=2000, took=0.5)),
        ({"event": "clustering_pass", "t": 5.0, "pass": 2, "individuals": 1600}, "pass",
         dict(number=2, size=1600, text="clustering pass 2: 1600 individuals not yet assigned")),
        ({"event": "decomposition_began", "t": 5.5, "call": "smallest_eigenpairs", "n": 1600, "nev": 5, "kept": True,
          "fast": False}, "solver started", dict(solver="eigenvectors", size=1600, kept=True)),
        ({"event": "decomposition_ended", "t": 6.0, "call": "smallest_eigenpairs", "n": 1600, "nev": 5, "kept": True,
          "fast": False}, "solver finished", dict(solver="eigenvectors", took=0.5)),
        ({"event": "cluster", "t": 7.5, "cluster": 4, "size": 15, "small": True, "homogeneous": False,
          "remaining": 0}, "cluster", dict(number=4, size=15, small=True, remaining=0, took=2.5,
                                           text="cluster 4: 15 individuals, small, 0 remaining")),
        ({"event": "cohort", "t": 8.0, "individuals": 90, "in_analysis": 88, "excluded": 2, "cases": 45,
          "controls": 43, "other_status": 0}, "note", dict(text="cohort")),
        ({"event": "run_ended", "t": 9.0, "status": 0}, "finished", dict(status=0, text="run finished")),
    ]
    got = vdx.progress_of([e for e, _, _ in cases])
    assert len(got) == len(cases)
    for p, (event, kind, fields) in zip(got, cases):
        assert p.kind == kind, event
        assert p.event == event and p.elapsed == event["t"]
        for name, value in fields.items():
            assert getattr(p, name) == value, (event, name)


def test_a_run_reports_its_progress_to_a_callback(cohort):
    events, lines = [], []
    r = vdx.run("cohort_params.txt", "C", cwd=str(cohort), progress=events.append, stderr=lines.append)
    # One Progress for every event the command wrote, as it came: the same
    # as the events of the run that is over give.
    assert [e.event for e in events] == r.events
    assert events == vdx.progress_of(r.events)
    kinds = [e.kind for e in events]
    assert kinds[-1] == "finished" and events[-1].status == 0
    assert [e.text for e in events if e.kind == "step"][:2] == ["read_input_data", "read_mmp_matrix"]
    solved = [e for e in events if e.kind == "solver finished"]
    told = [e for e in r.events if e["event"] == "decomposition_ended"]
    assert [(e.solver == "eigenvalues", e.size) for e in solved] == \
        [(e["call"] == "all_eigenvalues", e["n"]) for e in told]
    assert all(e.took is not None and e.took >= 0 for e in solved)
    clusters = [e for e in events if e.kind == "cluster"]
    assert clusters and clusters[-1].remaining == 0
    # The clusters' sizes are the cluster file's.
    assert sorted((c.number, c.size) for c in clusters) == \
        sorted(r.clusters["cluster"].value_counts().items())
    cohort_event = next(e for e in r.events if e["event"] == "cohort")
    assert sum(c.size for c in clusters) == cohort_event["in_analysis"] == len(r.eigenvectors)
    # The standard-error lines still reach their sink, every one of them.
    assert lines and lines[0].startswith("vardelmotrix run: ")
    assert not any(l.startswith('{"event"') for l in lines)


def test_a_runs_facts_are_those_its_events_tell(cohort):
    # Both choices under one extension: each run's results are its own
    # choice's, and its significant dimensions are the dimensions event's.
    for choice in ("M", "C"):
        r = vdx.run("cohort_params.txt", choice, cwd=str(cohort))
        dims = [e for e in r.events if e["event"] == "dimensions"]
        assert len(dims) == 1
        assert r.significant == dims[0]["significant"]
        assert r.used == dims[0]["used"]
        assert r.choice == choice
        assert (r.clusters is not None) == (choice == "C") and (r.distance is not None) == (choice == "M")
        cohort_event = next(e for e in r.events if e["event"] == "cohort")
        assert len(r.eigenvectors) == cohort_event["in_analysis"]


@pytest.mark.parametrize("level", [1, 2])
def test_a_detailed_clustering_is_told_by_its_events_as_by_its_log(tmp_path, level):
    # Output level 2 rewrites the gap file with each detailed decomposition:
    # the events' closes of it and the log's detailed counts agree.
    from vardelmotrix.report import _detailed_log
    subprocess.run([COMMAND, "simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--seed", "11", "--name", "lv",
                    "--ext", "lv", "--results", "out/", "--min-cluster", "10", "--output-level", str(level)],
                   cwd=tmp_path, check=True, capture_output=True)
    (tmp_path / "out").mkdir(exist_ok=True)
    r = vdx.run("lv_params.txt", "C", cwd=str(tmp_path))
    # A directory written before the command kept its events: the log's
    # counts are all there is.
    os.remove(tmp_path / "out" / "events_lv   .jsonl")
    from_log = vdx.read_results(str(tmp_path / "out"), "lv")
    assert r.events and not from_log.events
    assert _detailed_log(r) == _detailed_log(from_log) == (level == 2)


def test_codes_that_fill_their_fields_are_read_at_their_blanks(tmp_path):
    from vardelmotrix.results import read_eigenvectors, read_minimum_distance
    # Group 10 and status -9 fill their two columns and have a blank before them.
    p = tmp_path / "significant_eigenvector_x    .txt"
    p.write_bytes(b"G1-0001  1 1 10  5.00000E-01 -2.50000E-01\r\nG1-0005  1 -9 10  1.00000-100  1.23457E+04\r\n"
                  b"G1-0009 10 1 3  2.00000E+00  3.00000E+00\r\n")
    v = read_eigenvectors(str(p), 7)
    assert v["group"].tolist() == [10, 10, 3] and v["status"].tolist() == [1, -9, 1] and v["sex"].tolist() == [1, 1, 10]
    assert v["ev0"].tolist() == [0.5, 1e-100, 2.0] and v["ev1"].tolist() == [-0.25, 12345.7, 3.0]
    m = tmp_path / "minimum_distance_x    .txt"
    m.write_bytes(b"ID2    2 1 100  9.99990E+04  1.50000E+00\r\n")
    d = read_minimum_distance(str(m), 5)
    assert d["group"].tolist() == [100] and d["other_status"].tolist() == [99999.0]


@pytest.fixture(scope="module")
def finished_runs(tmp_path_factory):
    """A clustering run (extension cl1) and a matching run (mt1) of the
    cohort, each in a directory of its own, left as the command wrote them."""
    d = tmp_path_factory.mktemp("runs")
    subprocess.run([COMMAND, "simulate", "-n", "60", "-s", "2000", "--fst", "0.1", "--seed", "3", "--name", "c",
                    "--ext", "cl1", "--results", "clust/", "--min-cluster", "8"], cwd=d, check=True,
                   capture_output=True)
    params = (d / "c_params.txt").read_text()
    (d / "m_params.txt").write_text(params.replace("cl1", "mt1", 1).replace('"clust/"', '"match/"', 1))
    for choice, name, out in (("C", "c_params.txt", "clust"), ("M", "m_params.txt", "match")):
        (d / out).mkdir(exist_ok=True)  # simulate makes the first
        subprocess.run([COMMAND, "run", "--quiet", name, choice], cwd=d, check=True, capture_output=True)
    return d


def _cut(keep_bytes=None, drop_lines=0):
    def change(data: bytes) -> bytes:
        if drop_lines:
            data = b"".join(data.splitlines(keepends=True)[:-drop_lines])
        return data[:keep_bytes(data)] if keep_bytes else data
    return change


def _garble(line, old, new):
    """Line `line` (1-based) with its first `old` replaced by `new`."""
    def change(data: bytes) -> bytes:
        lines = data.splitlines(keepends=True)
        assert old in lines[line - 1], (old, lines[line - 1])
        lines[line - 1] = lines[line - 1].replace(old, new, 1)
        return b"".join(lines)
    return change


def _line_count(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


# (run, file prefix and suffix, change, the line named, words of the problem);
# None as the line: the last line the file had (for cuts inside it) or the
# one after the last whole line (for cuts at a line end).
DAMAGED_FILES = [
    ("cl1", "minimum_distance_", ".txt", _cut(lambda d: 0), 1, "ends after 0 individuals"),
    ("cl1", "minimum_distance_", ".txt", _cut(lambda d: len(d) - 20), "last", "cut short"),
    ("cl1", "minimum_distance_", ".txt", _cut(lambda d: len(d) - 1), "last", "cut short"),
    ("cl1", "minimum_distance_", ".txt", _cut(drop_lines=3), "after", "individuals, and significant_eigenvector"),
    ("cl1", "minimum_distance_", ".txt", _garble(5, b"E-0", b"X-0"), 5, "is not a number"),
    ("cl1", "minimum_distance_", ".txt", _garble(7, b"E-0", b"     "), 7, "fields after the identifier, not 5"),
    ("cl1", "clusters_", ".txt", _cut(drop_lines=1), "after", "individuals"),
    ("cl1", "clusters_", ".txt", _garble(2, b"  1 ", b"  x "), 2, "is not an integer"),
    ("cl1", "significant_eigenvector_", ".txt", _cut(lambda d: len(d) - 5), "last", "cut short"),
    ("cl1", "significant_eigenvalues_", ".txt", _cut(lambda d: len(d) - 4), "last", "cut short"),
    ("cl1", "significant_eigenvalues_", ".txt", _cut(drop_lines=1), "after", "eigenvalues"),
    ("cl1", "eigen_gap_", ".txt", _garble(3, b"E", b"#"), 3, "is not a number"),
    ("cl1", "VDX_log_", ".txt", _cut(lambda d: len(d) - 8), "last", "cut short"),
    ("mt1", "distance_", ".matrix", _cut(lambda d: 0), 1, "empty"),
    ("mt1", "distance_", ".matrix", _cut(lambda d: len(d) - 30), "last", "cut short"),
    ("mt1", "distance_", ".matrix", _cut(drop_lines=2), "after", "missing: the matrix ends after"),
    ("mt1", "distance_", ".matrix", _garble(4, b"E+00", b"E?00"), 4, "is not a number"),
    ("mt1", "distance_", ".matrix", _garble(1, b" ", b""), 1, "the header is"),
    ("mt1", "significant_eigenvector_", ".txt", _cut(drop_lines=4), "after",
     "controls, and the distance matrix has"),
]


def test_a_cut_or_garbled_result_file_is_named_with_its_line(finished_runs, tmp_path):
    from vardelmotrix import report
    for k, (ext, prefix, suffix, change, line, words) in enumerate(DAMAGED_FILES):
        case = f"{prefix}{ext}{suffix}: {words}"
        out = tmp_path / f"case{k}"
        shutil.copytree(finished_runs / ("clust" if ext == "cl1" else "match"), out)
        damaged = out / f"{prefix}{ext}  {suffix}"
        before = _line_count(damaged)
        damaged.write_bytes(change(damaged.read_bytes()))
        after = _line_count(damaged)
        expected = {"last": after + 1, "after": after + 1}.get(line, line)
        if line == "after":
            assert after < before, case
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the manifest's sizes no longer agree
            with pytest.raises(vdx.ResultsError) as e:
                vdx.read_results(str(out), ext)
        assert isinstance(e.value, ValueError), case
        assert (e.value.path, e.value.line) == (str(damaged), expected), (case, str(e.value))
        assert words in e.value.problem, (case, str(e.value))
        assert str(e.value) == f"{damaged} line {expected}: {e.value.problem}"
        # The report's module: status 2 and that one line, no traceback.
        p = subprocess.run([sys.executable, "-W", "ignore", "-m", "vardelmotrix.report", "--dir", str(out), "--ext",
                            ext], capture_output=True, text=True, timeout=120)
        assert (p.returncode, p.stderr) == (2, f"vardelmotrix report: {e.value}\n"), case
        assert not os.path.exists(out / f"report_{ext}  .html"), case


def test_report_through_the_command_ends_with_status_2_on_a_cut_file(finished_runs, tmp_path):
    shutil.copytree(finished_runs / "clust", tmp_path / "clust")
    for name in ("c.mmp", "c_params.txt"):
        shutil.copy(finished_runs / name, tmp_path / name)
    damaged = tmp_path / "clust" / "minimum_distance_cl1  .txt"
    damaged.write_bytes(b"")
    p = subprocess.run([COMMAND, "report", "c_params.txt"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=120)
    individuals = _line_count(tmp_path / "clust" / "significant_eigenvector_cl1  .txt")
    assert p.returncode == 2, p.stderr
    assert p.stderr.splitlines()[-1] == ("vardelmotrix report: clust/minimum_distance_cl1  .txt line 1: missing: the "
                                         "file ends after 0 individuals, and significant_eigenvector_cl1  .txt "
                                         f"holds {individuals}"), p.stderr
    assert "Traceback" not in p.stderr


def test_fields_the_library_writes_are_read_not_refused(tmp_path):
    from vardelmotrix.results import read_distance_matrix, read_eigenvectors, read_minimum_distance
    cases = [
        # l_id 0: every identifier field is one blank, every identifier empty.
        (b"   \r\n   1.00000E+00  2.00000E+00  3.00000E+00\r\n", 0, [""], ["", "", ""], [[1.0, 2.0, 3.0]]),
        # An identifier of blanks names a column all the same.
        (b"A1    B2 \r\nC3   1.00000E+00  2.50000E-01  4.00000E+00\r\n", 2, ["C3"], ["A1", "", "B2"],
         [[1.0, 0.25, 4.0]]),
        # Distances that are not numbers (a zero degree) or infinite.
        (b"A1 B2 \r\nC3           NaN    +Infinity\r\nD4   1.00000-100    -Infinity\r\n", 2, ["C3", "D4"],
         ["A1", "B2"], [[math.nan, math.inf], [1e-100, -math.inf]]),
        # No controls: the cases in the header and no row; nobody: an empty header.
        (b"A1 B2 \r\n", 2, [], ["A1", "B2"], []),
        (b"\r\n", 2, [], [], []),
    ]
    for k, (data, l_id, rows, columns, values) in enumerate(cases):
        p = tmp_path / f"distance_{k}.matrix"
        p.write_bytes(data)
        m = read_distance_matrix(str(p), l_id)
        assert list(m.index) == rows and list(m.columns) == columns, data
        np.testing.assert_array_equal(m.to_numpy(), np.array(values, dtype=float).reshape(len(rows), len(columns)))
    # A code too wide for its two columns right after the identifier's blank
    # is written as asterisks: <NA>, the other codes as they are.
    p = tmp_path / "significant_eigenvector_x    .txt"
    p.write_bytes(b"ID01 ** 1 1  5.00000E-01\r\nID02  2 2 1 -2.50000E-01\r\n")
    v = read_eigenvectors(str(p), 4)
    assert v["sex"].isna().tolist() == [True, False] and v["sex"][1] == 2
    assert v["status"].tolist() == [1, 2] and v["status"].dtype == np.int64
    # An empty minimum-distance file (nobody in the analysis) has its columns.
    p = tmp_path / "minimum_distance_x    .txt"
    p.write_bytes(b"")
    d = read_minimum_distance(str(p), 4)
    assert list(d.columns) == ["id", "sex", "status", "group", "other_status", "same_status"] and len(d) == 0


def test_a_results_error_keeps_its_file_and_line_through_pickling():
    import pickle
    e = pickle.loads(pickle.dumps(vdx.ResultsError("out/eigen_gap_x    .txt", "the gap, '1#', is not a number", 3)))
    assert (e.path, e.line, str(e)) == ("out/eigen_gap_x    .txt", 3,
                                        "out/eigen_gap_x    .txt line 3: the gap, '1#', is not a number")


def test_a_garbled_value_of_the_log_is_named_with_its_line(finished_runs, tmp_path):
    import re
    for label, new, refused in ((b"length of the identification field", b"6x", True),
                                (b"critical value -0.00016", b"x0.04", True),
                                (b"critical value -0.00016", b"NaN", False)):
        out = tmp_path / f"case{len(list(tmp_path.iterdir()))}"
        shutil.copytree(finished_runs / "clust", out)
        # The log is read for its facts only without the events file.
        os.remove(out / "events_cl1  .jsonl")
        log = out / "VDX_log_cl1  .txt"
        lines = log.read_bytes().split(b"\r\n")
        k = next(i for i, l in enumerate(lines) if label in l)
        lines[k] = re.sub(rb"(::\s+)\S+", lambda m: m.group(1) + new, lines[k])
        log.write_bytes(b"\r\n".join(lines))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if not refused:
                assert math.isnan(vdx.read_results(str(out), "cl1").parameters["critical_value"])
                continue
            with pytest.raises(vdx.ResultsError) as e:
                vdx.read_results(str(out), "cl1")
        assert (e.value.path, e.value.line) == (str(log), k + 1), str(e.value)
        assert f"'{new.decode()}' after" in e.value.problem, str(e.value)


def test_a_run_keeps_its_events_and_they_agree_with_its_files(cohort):
    r = vdx.run("cohort_params.txt", "C", cwd=str(cohort))
    kinds = [e["event"] for e in r.events]
    assert kinds[-1] == "run_ended" and r.events[-1]["status"] == 0
    assert [e["step"] for e in r.events if e["event"] == "step_began"][:2] == ["read_input_data", "read_mmp_matrix"]
    (cohort_counts,) = [e for e in r.events if e["event"] == "cohort"]
    assert cohort_counts["in_analysis"] == len(r.eigenvectors)
    assert cohort_counts["cases"] == int((r.eigenvectors["status"] == 2).sum())
    assert cohort_counts["controls"] == int((r.eigenvectors["status"] == 1).sum())
    (dims,) = [e for e in r.events if e["event"] == "dimensions"]
    assert dims["used"] == len(r.eigenvalues) - 1
    assert dims["significant"] == r.parameters["significant"]
    sizes = sorted(e["size"] for e in r.events if e["event"] == "cluster")
    assert sizes == sorted(r.clusters["cluster"].value_counts().tolist())
    for e in r.events:
        if e["event"] == "file_closed":
            assert os.path.getsize(os.path.join(str(cohort), e["path"])) == e["bytes"], e


def test_read_events_names_the_line_it_cannot_read(tmp_path):
    path = tmp_path / "events.jsonl"
    path.write_text('{"event":"step_began","t":0.1,"step":"read_input_data"}\nnot json\n')
    with pytest.raises(vdx.RunError, match="line 2: not an event"):
        vdx.read_events(str(path))


def test_the_summary_and_the_report_say_the_dimensions_in_the_same_words(tmp_path):
    # Two populations: one significant axis, two used.
    subprocess.run([COMMAND, "simulate", "-n", "120", "-s", "3000", "-k", "2", "--fst", "0.1", "--seed", "4",
                    "--name", "two", "--ext", "dm1", "--results", "out/", "--min-cluster", "10"], cwd=tmp_path,
                   check=True, capture_output=True)
    (tmp_path / "out").mkdir(exist_ok=True)
    run = subprocess.run([COMMAND, "run", "two_params.txt", "M"], cwd=tmp_path, check=True, capture_output=True,
                         text=True)
    (line,) = [l for l in run.stdout.splitlines() if l.startswith("dimensions    ")]
    r = vdx.read_results(str(tmp_path / "out"), "dm1")
    assert (r.significant, r.used) == (1, 2)
    assert line == "dimensions    " + vdx.results.dimensions_text(r.significant, r.used)
    assert "the heuristic found no structure along 1 of them" in line
    from vardelmotrix.report import summary_rows
    assert ("dimensions", vdx.results.dimensions_text(1, 2)) in summary_rows(r)
    # Every wording at once, as the command would print it.
    assert vdx.results.dimensions_text(3, 3) == "3 significant by the eigengap heuristic, 3 used"
    assert vdx.results.dimensions_text(0, 2).startswith(
        "0 significant by the eigengap heuristic (no ancestry structure found), 2 used: a run uses at least 2")
    assert vdx.results.dimensions_text(4, 2).endswith("the most the parameter file allows (maximum number of "
                                                      "significant dimensions)")


def test_the_report_marks_the_far_sets_the_match_command_names(tmp_path):
    # Three populations, the controls of the third excluded: its cases can
    # only be matched across ancestry.
    subprocess.run([COMMAND, "simulate", "-n", "160", "-s", "3000", "-k", "3", "--fst", "0.1", "--seed", "9",
                    "--name", "three", "--ext", "far03", "--results", "out/"], cwd=tmp_path, check=True,
                   capture_output=True)
    (tmp_path / "out").mkdir(exist_ok=True)
    truth = [l.split() for l in (tmp_path / "three_truth.txt").read_text().splitlines()[1:]]
    (tmp_path / "three_exclude.txt").write_text("".join(f"{t[0]}\n" for t in truth if t[2] == "3" and t[5] == "1"))
    subprocess.run([COMMAND, "run", "-q", "three_params.txt", "M"], cwd=tmp_path, check=True, capture_output=True)
    match = subprocess.run([COMMAND, "match", "three_params.txt"], cwd=tmp_path, check=True, capture_output=True,
                           text=True)
    (line,) = [l for l in match.stdout.splitlines() if l.startswith("far sets      ")]
    told = int(line.split()[2])
    assert told > 0
    r = vdx.read_results(str(tmp_path / "out"), "far03")
    from vardelmotrix.report import far_sets, write_report
    typical, far = far_sets(r, vdx.read_matches(str(tmp_path / "out" / "fullmatch_far03.txt")))
    assert len(far) == told
    (within,) = [l for l in match.stdout.splitlines() if l.startswith("within sets   ")]
    assert float(within.split()[-1]) == pytest.approx(typical, rel=1e-5)
    page = str(tmp_path / "report.html")
    write_report(r, page)
    assert f"{told} matched set(s) hold a pair more than 10 times the typical nearest-neighbour distance" in \
        open(page, encoding="utf-8").read()


def _manifest_values(path):
    values = {}
    for line in open(path, encoding="latin-1").read().splitlines():
        key, _, value = line.partition(" ")
        values.setdefault(key, value)
    return values


@pytest.mark.parametrize("choice", ["C", "M"])
def test_a_finished_runs_facts_come_from_its_events_file_without_the_log(finished_runs, tmp_path, choice):
    name, ext = ("clust", "cl1") if choice == "C" else ("match", "mt1")
    out = tmp_path / name
    shutil.copytree(finished_runs / name, out)
    log = out / f"VDX_log_{ext}  .txt"
    logged = vdx.read_results(str(out), ext)
    critical = next(float(l.split("::")[1]) for l in crlf_lines(log) if l.startswith("critical value -0.00016"))
    # Without the log: every fact is the events file's, and what the files hold.
    os.remove(log)
    r = vdx.read_results(str(out), ext)
    assert r.log == [] and r.events == vdx.read_events(str(out / f"events_{ext}  .jsonl"))
    # The file keeps no times: its progress has none.
    assert all(math.isnan(g.elapsed) for g in vdx.progress_of(r.events))
    assert r.choice == choice
    m = _manifest_values(out / f"manifest_{ext}  .txt")
    p = r.parameters
    for key in ("ext", "mmp_file", "exclusion_file", "l_id", "min_cluster", "output", "significant"):
        assert str(p[key]) == m[key], key
    assert p["n_snp"] == int(m["n_snp_use"])
    assert p["l_id_used"] == 6 == max(len(i) for i in r.eigenvectors["id"])
    assert p["n_analysis"] == len(r.eigenvectors)
    assert abs(p["critical_value"] - critical) <= 5e-7
    assert r.significant == int(m["significant"]) and r.used == int(m["used"])
    # The frames are those read with the log.
    for frame in ("eigenvalues", "eigengaps", "eigenvectors", "clusters", "minimum_distance", "distance"):
        a, b = getattr(r, frame), getattr(logged, frame)
        assert (a is None) == (b is None), frame
        if a is not None:
            pd.testing.assert_frame_equal(a, b)


def test_a_garbled_events_file_is_named_with_its_line(finished_runs, tmp_path):
    out = tmp_path / "clust"
    shutil.copytree(finished_runs / "clust", out)
    events = out / "events_cl1  .jsonl"
    lines = events.read_text().splitlines(keepends=True)
    lines[2] = "{not json\n"
    events.write_text("".join(lines))
    with pytest.raises(vdx.ResultsError) as e:
        vdx.read_results(str(out), "cl1")
    assert (e.value.path, e.value.line) == (str(events), 3) and "not an event" in e.value.problem
