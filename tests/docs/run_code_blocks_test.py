"""The code-block runner itself: what it runs, what it leaves out, and that
a failing block fails it (a runner that passed everything would hide every
broken example)."""
import os
import subprocess
import sys
import tempfile
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_code_blocks.py")


class RunCodeBlocks(unittest.TestCase):
    def run_page(self, text):
        with tempfile.TemporaryDirectory(dir=os.environ.get("DALVO_DOCS_SCRATCH")) as d:
            page = os.path.join(d, "page.md")
            with open(page, "w", encoding="utf-8") as f:
                f.write(text)
            build = os.path.join(d, "build")
            os.mkdir(build)
            done = subprocess.run([sys.executable, RUNNER, "--build", build, "--python",
                                   sys.executable, page], capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_runs_shell_and_python_blocks_in_order_in_one_directory(self):
        status, out = self.run_page(
            "```sh\necho made > made.txt\n```\n\n```python\nprint(open('made.txt').read())\n```\n"
            "```bash\ntest -L build/release\n```\n")
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count(": ran"), 3, out)

    def test_a_failing_command_fails_the_page_and_shows_the_block(self):
        for body in ("```sh\ntrue\nfalse\necho never\n```\n", "```sh\nfalse | cat\n```\n",
                     "```python\nraise SystemExit(3)\n```\n"):
            status, out = self.run_page(body)
            self.assertEqual(status, 1, body)
            self.assertIn("FAILED", out)

    def test_text_console_untagged_and_marked_blocks_do_not_run(self):
        status, out = self.run_page(
            "```text\nfalse\n```\n```console\n$ false\n```\n```\nfalse\n```\n"
            "<!-- docs: skip a job script for another machine -->\n```sh\nfalse\n```\n")
        self.assertEqual(status, 0, out)
        self.assertIn("skipped: a job script for another machine", out)
        self.assertNotIn(": ran", out)

    def test_an_output_block_must_be_what_the_block_before_prints(self):
        out_mark = "<!-- docs: output -->\n"
        cases = [
            ("the same lines", "```sh\nprintf 'a  b\\nc\\n'\n```\nprints\n\n" + out_mark +
             "```text\na  b\nc   \n\n```\n", 0, "printed as shown"),
            ("the last block run, a text block between",
             "```sh\necho one\n```\n```python\nprint('two')\n```\n```text\nthree\n```\n" +
             out_mark + "```text\ntwo\n```\n", 0, "printed as shown"),
            ("a changed figure", "```sh\necho 99.72\n```\n" + out_mark + "```text\n99.86\n```\n",
             1, "+99.72"),
            ("a line missing", "```sh\necho a; echo b\n```\n" + out_mark + "```text\na\n```\n",
             1, "+b"),
            ("no block ran before", out_mark + "```text\nx\n```\n", 1, "after a block that runs"),
        ]
        for what, page, expected, shown in cases:
            status, out = self.run_page(page)
            self.assertEqual(status, expected, f"{what}: {out}")
            self.assertIn(shown, out, what)


if __name__ == "__main__":
    unittest.main()
