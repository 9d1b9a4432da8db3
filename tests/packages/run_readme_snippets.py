"""Runs every code block of README.md as written, in order, as a user
following the README would: ```sh blocks with bash, ```r with Rscript (a
warning fails the block), ```python with the given Python, ```c written to
host.c for the block that builds it. A block right after a line
<!-- not run ... --> is left out (the comment says why). Each block runs in
a process group of its own, stopped whole when the block overruns its time:
at most BLOCK_SECONDS, and all of them together at most TOTAL_SECONDS.

    run_readme_snippets.py README WORK_DIR PYTHON
"""

import os
import re
import signal
import subprocess
import sys
import time

BLOCK_SECONDS = 240
TOTAL_SECONDS = 540


def blocks(readme):
    lines = open(readme, encoding="utf-8").read().split("\n")
    out, i, previous = [], 0, ""
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*$", lines[i])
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


def main():
    readme, work, python = sys.argv[1:4]
    failed, ran = [], 0
    deadline = time.monotonic() + TOTAL_SECONDS
    for lang, line, code, skipped in blocks(readme):
        if lang not in ("sh", "r", "python", "c") or skipped:
            continue
        where = f"README.md line {line} ({lang})"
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
    print(f"{ran - len(failed)} passed, {len(failed)} failed")
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
