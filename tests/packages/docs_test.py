"""The tools that keep the documents honest: the snippet runner runs what it
must and fails on what it cannot run, the link check finds links that lead
nowhere (and the tree's documents have none), and the benchmark scripts
still find their sections of bench/README.md.

    SOURCE_DIR=... python3 -m unittest docs_test   (from tests/packages)
"""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
sys.path.insert(0, HERE)
import check_doc_links  # noqa: E402

FENCE = "```"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text).replace("'''", FENCE))


class SnippetRunner(unittest.TestCase):
    def run_pages(self, readme, docs=None):
        top = tempfile.mkdtemp(prefix="vdx_snippets_")
        self.addCleanup(shutil.rmtree, top)
        write(os.path.join(top, "src", "README.md"), readme)
        for name, text in (docs or {}).items():
            write(os.path.join(top, "src", "docs", name), text)
        work = os.path.join(top, "run")
        os.makedirs(work)
        write(os.path.join(work, "given.txt"), "given\n")
        r = subprocess.run([sys.executable, os.path.join(HERE, "run_readme_snippets.py"),
                            os.path.join(top, "src", "README.md"), work, sys.executable],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout

    def test_blocks_that_run_and_blocks_that_are_marked(self):
        cases = [
            # (what, the page, exit status, a line the output must hold)
            ("a block that succeeds", "'''sh\ntest -f given.txt\n'''\n", 0, "README.md line 1 (sh): ok"),
            ("an unmarked block that fails", "'''sh\ntrue\n'''\n\n'''sh\nfalse\n'''\n", 1,
             "README.md line 5 (sh): FAILED"),
            ("a failing command inside a block", "'''sh\nfalse\ntrue\n'''\n", 1, "README.md line 1 (sh): FAILED"),
            ("output shown as text is not run", "'''sh\ntrue\n'''\n'''text\nexit 1\n'''\n", 0, "1 passed, 0 failed"),
            ("a block marked not run is not run",
             "'''sh\ntrue\n'''\n<!-- not run: needs a cluster -->\n'''sh\nexit 1\n'''\n", 0, "1 passed, 0 failed"),
            ("a block without a language fails", "'''sh\ntrue\n'''\n'''\nanything\n'''\n", 1,
             "README.md line 4 (no language): FAILED"),
            ("a block of a language it cannot run fails", "'''sh\ntrue\n'''\n'''fortran\nend\n'''\n", 1,
             "README.md line 4 (fortran): FAILED"),
            ("a page with no block to run fails", "'''text\nshown\n'''\n", 1, "0 passed, 0 failed"),
        ]
        for what, page, status, line in cases:
            with self.subTest(what):
                got, out = self.run_pages(page)
                self.assertEqual(got, status, out)
                self.assertIn(line, out)

    def test_each_page_of_docs_starts_from_the_given_directory(self):
        status, out = self.run_pages(
            "'''sh\ntouch made_by_readme.txt\nrm given.txt\n'''\n",
            {"a.md": "'''sh\ntest -f given.txt\ntest ! -e made_by_readme.txt\ntouch made_by_a.txt\n'''\n"
                     "'''sh\ntest -f made_by_a.txt\n'''\n",
             "b.md": "'''sh\ntest ! -e made_by_a.txt\n'''\n"})
        self.assertEqual(status, 0, out)
        for line in ("README.md line 1 (sh): ok", "docs/a.md line 1 (sh): ok", "docs/a.md line 6 (sh): ok",
                     "docs/b.md line 1 (sh): ok", "4 passed, 0 failed"):
            self.assertIn(line, out)

    def test_a_failing_block_of_a_docs_page_fails_the_run(self):
        status, out = self.run_pages("'''sh\ntrue\n'''\n", {"guide.md": "text\n\n'''sh\nexit 3\n'''\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("docs/guide.md line 3 (sh): FAILED (status 3)", out)


class Links(unittest.TestCase):
    def test_broken_and_sound_links(self):
        top = tempfile.mkdtemp(prefix="vdx_links_")
        self.addCleanup(shutil.rmtree, top)
        write(os.path.join(top, "docs", "guide.md"), "# The guide\n\n## Matched sets: `match`\n\n## Matched sets: `match`\n")
        write(os.path.join(top, "page.md"), """\
            # Page
            [guide](docs/guide.md) and [its section](docs/guide.md#matched-sets-match),
            [the second one](docs/guide.md#matched-sets-match-1), [here](#page), [web](https://example.org/x.md)
            [gone](docs/missing.md)
            [no section](docs/guide.md#no-such-heading) ![picture](missing.png)
            `[in code](nowhere.md)`
            '''text
            [in a block](nowhere.md)
            '''
            [back](#no-such-heading)
            """)
        self.assertEqual(check_doc_links.broken_links(os.path.join(top, "page.md")), [
            (4, "docs/missing.md", "no such file"),
            (5, "docs/guide.md#no-such-heading", "no such section"),
            (5, "missing.png", "no such file"),
            (10, "#no-such-heading", "no such section"),
        ])

    def test_the_documents_of_the_tree(self):
        pages = check_doc_links.pages(SOURCE)
        self.assertTrue(any(os.path.relpath(p, SOURCE).startswith("docs/") for p in pages), "no page in docs/")
        for page in pages:
            with self.subTest(os.path.relpath(page, SOURCE)):
                self.assertEqual(check_doc_links.broken_links(page), [])


class BenchSections(unittest.TestCase):
    """bench/run, bench/scaling and bench/peers write their latest tables
    between their markers in bench/README.md and leave the rest as it is."""

    def test_each_writer_finds_its_section(self):
        sys.path[:0] = [os.path.join(SOURCE, "bench", d) for d in ("suite", "scaling", "peers")]
        import report
        import scaling_suite
        import peers_bench
        original = check_doc_links.read(os.path.join(SOURCE, "bench", "README.md"))

        def into_copy(publish, begin, end):
            work = tempfile.mkdtemp(prefix="vdx_bench_readme_")
            self.addCleanup(shutil.rmtree, work)
            readme = os.path.join(work, "README.md")
            shutil.copy(os.path.join(SOURCE, "bench", "README.md"), readme)
            with contextlib.redirect_stdout(io.StringIO()):
                publish("NEW TABLE\n", work, readme)
            self.assertEqual(os.listdir(work), ["README.md"])
            return check_doc_links.read(readme)

        writers = [
            ("bench/run", lambda t, w, r: report.publish(t, w), report.BEGIN, report.END),
            ("bench/scaling", lambda t, w, r: scaling_suite.write_readme(r, t), scaling_suite.BEGIN,
             scaling_suite.END),
            ("bench/peers", lambda t, w, r: scaling_suite.write_readme(r, t, peers_bench.BEGIN, peers_bench.END),
             peers_bench.BEGIN, peers_bench.END),
        ]
        for name, publish, begin, end in writers:
            with self.subTest(name):
                self.assertEqual(original.count(begin), 1)
                self.assertEqual(original.count(end), 1)
                head, rest = original.split(begin)
                _, tail = rest.split(end)
                self.assertEqual(into_copy(publish, begin, end), head + begin + "\nNEW TABLE\n" + end + tail)

    def test_peers_rerun_finds_the_earlier_smartpca_figure(self):
        # --earlier-smartpca takes smartpca's seconds from the peers table
        # of bench/README.md instead of running it again.
        sys.path[:0] = [os.path.join(SOURCE, "bench", d) for d in ("suite", "scaling", "peers")]
        import peers_bench
        figure = peers_bench.earlier_figure(os.path.join(SOURCE, "bench", "README.md"), "`smartpca`, 10 components")
        self.assertIsNotNone(figure)
        self.assertGreater(figure, 0)


if __name__ == "__main__":
    unittest.main()
