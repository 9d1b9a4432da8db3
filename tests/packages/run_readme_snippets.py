"""Runs every code block of README.md and of docs/*.md beside it as written,
in order, as a user following the page would: ```sh blocks with bash, ```r
with Rscript (a warning fails the block), ```python with the given Python,
```c written to host.c for the block that builds it.

Every other block must say that it is not run: a ```text fence (output, or
the contents of a file), or a line <!-- not run: why --> right before the
block. A fence of any other kind fails, so that no block is left out by
accident.

README.md runs in WORK_DIR; each page of docs/ runs in a fresh copy of
WORK_DIR as it was before the README's blocks, so a page relies on its own
earlier blocks only (and on what the README's set-up installed outside
WORK_DIR's copy: the packages). Each block runs in a process group of its
own, stopped whole when the block overruns its time: at most BLOCK_SECONDS,
and all of them together at most TOTAL_SECONDS.

    run_readme_snippets.py README WORK_DIR PYTHON
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

BLOCK_SECONDS = 240
TOTAL_SECONDS = 540

RUN = ("sh", "r", "python", "c")
SHOWN = ("text",)


def blocks(readme):
    lines = open(readme, encoding="utf-8").read().split("\n")
    out, i, previous = [], 0, ""
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if m:
            lang, start = m.group(1), i + 1
            i += 1
            while i < len(lines) and lines[i] != "```":
                i += 1
            out.append((lang, start, "\n".join(lines[start:i]) + "\n", previous.startswith("<!-- not run")))
        elif lines[i].strip():
            previous = lines[i].strip()
        i += 1
    return out


def pages(readme):
    """README.md, then the pages of docs/ beside it in name order."""
    docs = os.path.join(os.path.dirname(os.path.abspath(readme)), "docs")
    found = sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md")) if os.path.isdir(docs) else []
    return [readme] + found


def run_page(page, work, python, name, deadline):
    """(blocks run, places that failed) of one page; no block runs past `deadline`."""
    failed, ran = [], 0
    for lang, line, code, skipped in blocks(page):
        where = f"{name} line {line} ({lang or 'no language'})"
        if lang in SHOWN or (skipped and lang in RUN):
            continue
        if lang not in RUN:
            print(f"{where}: FAILED (a block the test cannot run: fence it as ```text, "
                  "or put <!-- not run: why --> before it)")
            ran += 1
            failed.append(where)
            continue
        if lang == "c":
            with open(os.path.join(work, "host.c"), "w") as f:
                f.write(code)
            print(f"{where}: written to host.c")
            continue
        if lang == "sh":
            cmd = ["bash", "-euo", "pipefail", "-c", code]
        elif lang == "r":
            path = os.path.join(work, f"snippet_{line}.R")
            with open(path, "w") as f:
                f.write(code)
            cmd = ["Rscript", path]
        else:
            cmd = [python, "-c", code]
        left = deadline - time.monotonic()
        out = err = ""
        if left <= 0:
            status = "not run: the blocks before took all the time"
        else:
            try:
                proc = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
            except OSError as e:
                proc, status = None, f"cannot start {cmd[0]}: {e.strerror}"
            if proc is not None:
                try:
                    out, err = proc.communicate(timeout=min(BLOCK_SECONDS, left))
                    status = proc.returncode
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    out, err = proc.communicate()
                    status = "timeout"
        ran += 1
        bad = status != 0 or (lang == "r" and re.search(r"^Warning", err, re.M))
        print(f"{where}: {'FAILED' if bad else 'ok'} (status {status})")
        if bad:
            failed.append(where)
            sys.stdout.write(f"--- stdout\n{out[-3000:]}--- stderr\n{err[-3000:]}---\n")
    return ran, failed


def main():
    readme, work, python = sys.argv[1:4]
    work = os.path.abspath(work)
    # The pages of docs/ start from the directory as it is before any block runs.
    pristine = work + ".before"
    shutil.rmtree(pristine, ignore_errors=True)
    shutil.copytree(work, pristine, symlinks=True)
    failed, ran = [], 0
    deadline = time.monotonic() + TOTAL_SECONDS
    top = os.path.dirname(os.path.abspath(readme))
    for page in pages(readme):
        name = os.path.relpath(page, top)
        where = work
        if page != readme:
            where = f"{work}.{os.path.splitext(os.path.basename(page))[0]}"
            shutil.rmtree(where, ignore_errors=True)
            shutil.copytree(pristine, where, symlinks=True)
        page_ran, page_failed = run_page(page, where, python, name, deadline)
        ran += page_ran
        failed += page_failed
    print(f"{ran - len(failed)} passed, {len(failed)} failed")
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
