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
            return done.returncode, done.stdout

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


if __name__ == "__main__":
    unittest.main()
