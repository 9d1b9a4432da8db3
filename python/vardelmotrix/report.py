"""One self-contained HTML page of a run: its summary and its pictures.

    python3 -m vardelmotrix.report --dir DIR --ext EXT [--out FILE] [--png-dir DIR]

The page embeds its images (PNG, base64), needs no network and no
JavaScript. The same pictures are written as PNG files when --png-dir is
given. `vardelmotrix report PARAMS` runs this module.
"""

from __future__ import annotations

import argparse
import base64
import html
import io
import os
import sys
import traceback
import warnings
from typing import Optional

import numpy as np

from .results import NO_PARTNER, Results, ResultsError, dimensions_text, file_name, read_matches, read_results

# Okabe and Ito's colour-blind-safe palette, then Tol's muted scheme: 17
# colours that stay apart for the common colour vision deficiencies. Past
# them colours repeat, and every cluster is also labelled by its number.
PALETTE = ["#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7", "#000000",
           "#332288", "#88CCEE", "#44AA99", "#117733", "#999933", "#DDCC77", "#CC6677", "#882255", "#AA4499"]
SMALL_COLOUR = "#BBBBBB"
CASE_MARKER, CONTROL_MARKER = "^", "o"


def outliers(minimum_distance, mads: float = 3.0):
    """The outlier rule of examples/R/case_control_distance.R: far (more than
    `mads` scaled MADs above the median on a log scale) and no partner."""
    d = minimum_distance["other_status"].to_numpy()
    no_partner = d >= NO_PARTNER
    far = np.zeros(len(d), dtype=bool)
    other = d[~no_partner]
    if other.size and (other > 0).any():
        floor_value = other[other > 0].min()
        logs = np.log(np.maximum(d, floor_value))
        centre = np.median(logs[~no_partner])
        spread = 1.4826 * np.median(np.abs(logs[~no_partner] - centre))
        far = ~no_partner & (logs > centre + mads * spread)
    return far, no_partner


def _figure_bytes(fig) -> bytes:
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=100)
    return buf.getvalue()


def _pairs_plot(r: Results, plt):
    vec = r.eigenvectors
    n_ev = len([c for c in vec.columns if c.startswith("ev")]) - 1
    k = min(6, n_ev)
    if k < 1:
        return None
    frame = vec
    small = np.zeros(len(vec), dtype=bool)
    far = np.zeros(len(vec), dtype=bool)
    labels = None
    if r.clusters is not None:
        # The cluster, minimum-distance and eigenvector files hold the
        # individuals of the analysis in one order: rows match by position
        # (identifiers cut to l_id characters need not be unique).
        labels = r.clusters["cluster"].to_numpy()
        sizes = r.clusters["cluster"].value_counts()
        min_cluster = r.parameters.get("min_cluster", 0)
        small = np.array([sizes[c] < min_cluster for c in labels])
        f, n = outliers(r.minimum_distance)
        far = f | n
    else:
        labels = vec["group"].to_numpy()
    distinct = sorted(set(labels))
    colour_of = {c: PALETTE[i % len(PALETTE)] for i, c in enumerate(distinct)}
    # A status too wide for its field reads as <NA>: neither case nor control.
    status = frame["status"].fillna(0).to_numpy(dtype=np.int64)
    size = 6 + 3 * k
    fig, axes = plt.subplots(k, k, figsize=(size, size), squeeze=False)
    for i in range(k):
        for j in range(k):
            ax = axes[i][j]
            ax.tick_params(labelsize=6)
            x = frame[f"ev{j + 1}"].to_numpy()
            y = frame[f"ev{i + 1}"].to_numpy()
            if i == j:
                for c in distinct:
                    sel = (labels == c) & ~small
                    if sel.any():
                        ax.hist(x[sel], bins=30, color=colour_of[c], alpha=0.6)
                if small.any():
                    ax.hist(x[small], bins=30, color=SMALL_COLOUR, alpha=0.6)
                ax.set_title(f"PC{i + 1}", fontsize=8)
                continue
            for marker, code in ((CONTROL_MARKER, 1), (CASE_MARKER, 2)):
                sel = status == code
                colours = [SMALL_COLOUR if s else colour_of[c] for c, s in zip(labels[sel], small[sel])]
                ax.scatter(x[sel], y[sel], c=colours, marker=marker, s=10, linewidths=0)
            if far.any():
                ax.scatter(x[far], y[far], facecolors="none", edgecolors="black", s=60, linewidths=0.8)
            if r.clusters is not None:
                for c in distinct:
                    sel = labels == c
                    ax.annotate(str(c), (np.median(x[sel]), np.median(y[sel])), fontsize=7, ha="center",
                                va="center", bbox=dict(boxstyle="round,pad=0.1", fc="white", alpha=0.7, lw=0))
            if i == k - 1:
                ax.set_xlabel(f"PC{j + 1}", fontsize=8)
            if j == 0:
                ax.set_ylabel(f"PC{i + 1}", fontsize=8)
    from matplotlib.lines import Line2D
    handles = [Line2D([], [], marker=CONTROL_MARKER, ls="", color="grey", label="control"),
               Line2D([], [], marker=CASE_MARKER, ls="", color="grey", label="case")]
    if small.any():
        handles.append(Line2D([], [], marker="s", ls="", color=SMALL_COLOUR, label="small cluster"))
    if far.any():
        handles.append(Line2D([], [], marker="o", ls="", mfc="none", mec="black", label="outlier"))
    what = "cluster" if r.clusters is not None else "group"
    for c in distinct[:30]:
        handles.append(Line2D([], [], marker="s", ls="", color=colour_of[c], label=f"{what} {c}"))
    fig.legend(handles=handles, loc="upper right", fontsize=7, ncol=1 + len(handles) // 20)
    supported = f", {r.significant} significant" if r.significant is not None else ""
    fig.suptitle(f"leading {k} of the {n_ev} eigenvectors used{supported}: colour {what}, shape case/control")
    fig.tight_layout(rect=(0, 0, 0.88, 0.97))
    return fig


def _detailed_log(r: Results) -> bool:
    """With output level 2 on clusters the gap file holds the last cluster's:
    every detailed decomposition rewrites it. The run's events tell how
    often it was closed; only a directory written before the command kept
    its events file leaves that to the log's detailed counts."""
    if r.clusters is None:
        return False
    if r.events:
        return sum(e.get("event") == "file_closed" and os.path.basename(e["path"]).startswith("eigen_gap_")
                   for e in r.events) > 1
    return sum(l.startswith("NUMBER OF SIGNIFICANT EIGENVALUES") for l in r.log) > 1


def _eigengap_plot(r: Results, plt):
    gaps = r.eigengaps
    if gaps is None or gaps.empty:
        return None
    significant = r.significant if r.significant is not None else r.used
    shown = gaps.head(max(30, 3 * max(significant, r.used) + 5))
    fig, ax = plt.subplots(figsize=(9, 5))
    positive = shown["gap"].clip(lower=1e-12)
    critical = r.parameters.get("critical_value")
    colours = ["#0072B2" if critical is not None and g > critical else "#999999" for g in shown["gap"]]
    ax.bar(shown["index"], positive, color=colours)
    ax.set_yscale("log")
    if critical is not None:
        ax.axhline(critical, color="#D55E00", ls="--", label=f"critical value {critical:g}")
    # Gap k + 1 follows the k-th eigenvector besides the trivial one
    # (eigenvalue 1): each line stands right of the last one it counts.
    ax.axvline(significant + 1.5, color="black", ls=":", label=f"{significant} significant by the eigengap heuristic")
    if r.used != significant:
        ax.axvline(r.used + 1.5, color="#009E73", ls="-.", label=f"{r.used} used")
    ax.set_xlabel("i: eigenvalue i+1 minus eigenvalue i")
    ax.set_ylabel("eigengap (log scale)")
    ax.legend(fontsize=8)
    ax.set_title("eigengaps of the last detailed decomposition" if _detailed_log(r)
                 else "eigengaps of the whole analysis")
    fig.tight_layout()
    return fig


def _matching_plots(r: Results, plt, fullmatch: Optional[str]):
    figs = []
    d = r.distance
    status = dict(zip(r.eigenvectors["id"], r.eigenvectors["status"]))
    rows_are_cases = len(d.index) == 0 or status.get(d.index[0]) == 2
    nearest = d.min(axis=1) if rows_are_cases else d.min(axis=0)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    ax.hist(nearest.to_numpy(), bins=40, color="#0072B2")
    ax.set_xlabel("spectral distance from a case to its nearest control")
    ax.set_ylabel("cases")
    ax.set_title(f"{len(nearest)} cases, {d.shape[1] if rows_are_cases else d.shape[0]} controls")
    fig.tight_layout()
    figs.append(("nearest", "Distance from each case to its nearest control", fig))
    if fullmatch and os.path.exists(fullmatch):
        m = read_matches(fullmatch)
        m["status"] = m["id"].map(status)
        counts = m.groupby("set")["status"].agg(cases=lambda s: int((s == 2).sum()), controls=lambda s: int((s == 1).sum()))
        fig, ax = plt.subplots(figsize=(8, 4.5))
        labels = [f"{a}:{b}" for a, b in zip(counts["cases"], counts["controls"])]
        kinds, freq = np.unique(labels, return_counts=True)
        order = np.argsort(-freq)[:25]
        ax.bar(range(len(order)), freq[order], color="#009E73")
        ax.set_xticks(range(len(order)), kinds[order], rotation=60, fontsize=7)
        ax.set_xlabel("matched set: cases:controls")
        ax.set_ylabel("sets")
        ax.set_title(f"{len(counts)} matched sets")
        fig.tight_layout()
        figs.append(("sets", "Matched-set sizes", fig))
    return figs


# As `vardelmotrix match` judges its sets: a set is far when one of its
# case-control pairs is more than FAR_SET_FACTOR times the typical
# nearest-neighbour distance apart (the median over cases and controls of the
# distance to the nearest individual of the other status, at least
# TYPICAL_FLOOR_SHARE of the median case-control distance).
FAR_SET_FACTOR = 10.0
TYPICAL_FLOOR_SHARE = 0.01


def far_sets(r: Results, matches) -> tuple[float, dict]:
    """(typical nearest-neighbour distance, {set: largest pair distance}) of
    the matched sets far beyond it, as the match command's summary names
    them."""
    d = r.distance
    status = dict(zip(r.eigenvectors["id"], r.eigenvectors["status"]))
    rows_are_cases = len(d.index) == 0 or status.get(d.index[0]) == 2
    values = d.to_numpy(dtype=float)
    finite = np.where(np.isfinite(values), values, np.inf)
    nearest = np.concatenate([finite.min(axis=1), finite.min(axis=0)])
    nearest = nearest[np.isfinite(nearest)]
    if nearest.size == 0:
        return float("nan"), {}
    pairs = values[np.isfinite(values)]
    typical = max(float(np.median(nearest)), TYPICAL_FLOOR_SHARE * float(np.median(pairs)))
    if typical <= 0:
        return typical, {}
    row_pos = {name: i for i, name in enumerate(d.index)}
    col_pos = {name: j for j, name in enumerate(d.columns)}
    far = {}
    for label, members in matches.dropna(subset=["set"]).groupby("set")["id"]:
        rows = [row_pos[i] for i in members if i in row_pos]
        cols = [col_pos[i] for i in members if i in col_pos]
        if rows and cols:
            largest = float(values[np.ix_(rows, cols)].max())
            if largest > FAR_SET_FACTOR * typical:
                far[label] = largest
    return typical, far


def _cluster_size_plot(r: Results, plt):
    if r.clusters is None:
        table = r.eigenvectors.groupby(["group", "status"]).size().unstack(fill_value=0)
        fig, ax = plt.subplots(figsize=(8, 4.5))
        bottom = np.zeros(len(table))
        for col, colour, name in ((2, "#D55E00", "cases"), (1, "#0072B2", "controls")):
            if col in table:
                ax.bar(table.index.astype(str), table[col], bottom=bottom, color=colour, label=name)
                bottom += table[col].to_numpy()
        ax.set_xlabel("group")
        ax.set_ylabel("individuals")
        ax.legend(fontsize=8)
        fig.tight_layout()
        return fig
    table = r.clusters.groupby(["cluster", "group"]).size().unstack(fill_value=0)
    fig, ax = plt.subplots(figsize=(max(8, 0.4 * len(table)), 4.5))
    bottom = np.zeros(len(table))
    for i, g in enumerate(table.columns):
        ax.bar(table.index.astype(str), table[g], bottom=bottom, color=PALETTE[i % len(PALETTE)], label=f"group {g}")
        bottom += table[g].to_numpy()
    min_cluster = r.parameters.get("min_cluster")
    if min_cluster:
        ax.axhline(min_cluster, color="black", ls=":", label=f"minimum cluster size {min_cluster}")
    ax.set_xlabel("cluster")
    ax.set_ylabel("individuals")
    ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    return fig


def summary_rows(r: Results) -> list[tuple[str, str]]:
    p = r.parameters
    vec = r.eigenvectors
    rows = [("extension", r.ext.rstrip()), ("output directory", r.directory),
            ("analysis", "ancestry clusters and outliers (C)" if r.clusters is not None else "case-control matching (M)")]
    if "n_ind" in p:
        rows.append(("individuals", f"{p['n_ind']} in the MMp file, {len(vec)} in the analysis, "
                                    f"{p['n_ind'] - len(vec)} excluded"))
    if "n_snp" in p:
        rows.append(("SNPs", str(p["n_snp"])))
    rows.append(("status", f"{int((vec['status'] == 2).sum())} cases, {int((vec['status'] == 1).sum())} controls"))
    if r.significant is not None:
        rows.append(("dimensions", dimensions_text(r.significant, r.used)))
    else:
        rows.append(("dimensions", f"{r.used} used (the run log does not say how many are significant)"))
    if "critical_value" in p:
        rows.append(("critical value of the eigengap heuristic", f"{p['critical_value']:g}"))
    if r.clusters is not None:
        sizes = r.clusters["cluster"].value_counts()
        small = int((sizes < p.get("min_cluster", 0)).sum())
        far, none = outliers(r.minimum_distance)
        rows.append(("clusters", f"{len(sizes)} ({len(sizes) - small} homogeneous, {small} small; minimum size "
                                 f"{p.get('min_cluster', '?')})"))
        rows.append(("outliers", f"{int(far.sum())} far from the other status, {int(none.sum())} with no partner "
                                 "(rule of case_control_distance.R, 3 MADs)"))
    else:
        rows.append(("distance matrix", f"{r.distance.shape[0]} rows by {r.distance.shape[1]} columns"))
    return rows


def write_report(r: Results, out: str, png_dir: Optional[str] = None) -> list[str]:
    """Writes the page `out` (and the PNG files into `png_dir`); returns the files written."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sections = []
    pairs = _pairs_plot(r, plt)
    if pairs is not None:
        sections.append(("pairs", "Leading eigenvectors", pairs))
    gaps = _eigengap_plot(r, plt)
    if gaps is not None:
        sections.append(("eigengaps", "Eigengaps against the critical value", gaps))
    fullmatch = file_name(r.directory, "fullmatch_", r.ext, ".txt")
    if r.distance is not None:
        sections.extend(_matching_plots(r, plt, fullmatch))
    sections.append(("sizes", "Cluster sizes by group" if r.clusters is not None else "Individuals by group",
                     _cluster_size_plot(r, plt)))

    written = []
    parts = ["<!DOCTYPE html>", "<html lang=\"en\"><head><meta charset=\"utf-8\">",
             f"<title>vardelmotrix run {html.escape(r.ext.rstrip())}</title>",
             "<style>body{font-family:sans-serif;max-width:1100px;margin:1em auto;color:#222}"
             "table{border-collapse:collapse}td,th{padding:2px 10px;text-align:left;border-bottom:1px solid #ddd}"
             "img{max-width:100%;height:auto;border:1px solid #eee}.note{color:#8a4b00}</style></head><body>",
             f"<h1>vardelmotrix run <code>{html.escape(r.ext.rstrip())}</code></h1>", "<h2>Summary</h2><table>"]
    for k, v in summary_rows(r):
        parts.append(f"<tr><th>{html.escape(k)}</th><td>{html.escape(v)}</td></tr>")
    parts.append("</table>")
    for problem in r.problems:
        parts.append(f"<p class=\"note\">Not a complete run: {html.escape(problem)}.</p>")
    if _detailed_log(r):
        parts.append("<p class=\"note\">This run logged the clustering in detail (output level 2), so its eigengap "
                     "file holds the gaps of the last cluster examined, not those of the whole analysis. Run with "
                     "output level 1 to see the whole analysis's gaps.</p>")
    if r.distance is not None and not os.path.exists(fullmatch):
        parts.append("<p class=\"note\">No matched sets yet: <code>vardelmotrix match PARAMS</code> writes them, "
                     "and the page then shows their sizes.</p>")
    if r.distance is not None and os.path.exists(fullmatch):
        typical, far = far_sets(r, read_matches(fullmatch))
        if far:
            named = ", ".join(f"set {label} ({distance:.3g})"
                              for label, distance in sorted(far.items(), key=lambda kv: -kv[1])[:10])
            parts.append(f"<p class=\"note\">{len(far)} matched set(s) hold a pair more than "
                         f"{FAR_SET_FACTOR:g} times the typical nearest-neighbour distance ({typical:.3g}) apart: "
                         f"matched across ancestry, or an outlier: {html.escape(named)}. "
                         f"<code>--caliper {FAR_SET_FACTOR * typical:.3g}</code> forbids such pairs.</p>")
    if r.clusters is not None:
        far_ones, none = outliers(r.minimum_distance)
        found = int(far_ones.sum()) + int(none.sum())
        if found:
            parts.append(f"<p class=\"note\">{found} outlier(s) found: these clusters are provisional until the "
                         "exclusion round has run (<code>vardelmotrix rscripts</code>, "
                         "<code>case_control_distance_EXT.R</code>, <code>vardelmotrix exclude</code>, then the run "
                         "again), since outliers split a population into clusters of their own.</p>")
    for key, title, fig in sections:
        png = _figure_bytes(fig)
        plt.close(fig)
        if png_dir is not None:
            path = file_name(png_dir, "report_", r.ext, f"_{key}.png")
            with open(path, "wb") as f:
                f.write(png)
            written.append(path)
        parts.append(f"<h2>{html.escape(title)}</h2>")
        parts.append(f"<img alt=\"{html.escape(title)}\" src=\"data:image/png;base64,"
                     f"{base64.b64encode(png).decode('ascii')}\">")
    parts.append("</body></html>")
    tmp = out + ".partial"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    os.replace(tmp, out)
    written.insert(0, out)
    return written


def main(argv: Optional[list[str]] = None) -> int:
    ap = argparse.ArgumentParser(prog="vardelmotrix report", description=__doc__.splitlines()[0])
    ap.add_argument("--dir", required=True, help="output directory of the run")
    ap.add_argument("--ext", required=True, help="extension of the run")
    ap.add_argument("--out", help="the page to write (default: DIR/report_EXT.html)")
    ap.add_argument("--png-dir", help="also write the pictures as PNG files into this directory")
    a = ap.parse_args(argv)
    out = a.out or file_name(a.dir, "report_", a.ext, ".html")
    # The command's statuses: 2 for a file that cannot be read or written (a
    # result file cut short or garbled included, named with its line), 1 only
    # when memory ran out.
    try:
        with warnings.catch_warnings():
            # An incomplete run's problems are on the page (and the command
            # has warned of them).
            warnings.simplefilter("ignore")
            r = read_results(a.dir, a.ext)
        for path in write_report(r, out, a.png_dir):
            print(path)
    except MemoryError:
        print("vardelmotrix report: out of memory", file=sys.stderr)
        return 1
    except (ResultsError, OSError) as e:
        print(f"vardelmotrix report: {e}", file=sys.stderr)
        return 2
    except Exception as e:  # a fault of the page's drawing: shown whole, but never as status 1
        traceback.print_exc()
        print(f"vardelmotrix report: the page of {a.dir} {a.ext!r} could not be drawn: {type(e).__name__}: {e}",
              file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
