#!/usr/bin/env python3
"""Runs the code blocks of README.md and docs/*.md as a reader would.

Each file's blocks run in order in a fresh temporary directory of their own,
with the release build's programs on PATH, the Python package on
PYTHONPATH, and `build/release` in that directory pointing at the build, so
that paths written relative to the source tree work as written. Blocks
tagged sh or bash run under bash with -e and pipefail, blocks tagged python
under the package's interpreter; text, console and untagged blocks are not
run. A fence may be preceded by a line

    <!-- docs: skip REASON -->

which leaves that one block out and says why (the reason is printed, so a
skip is never silent). A text block preceded by the line

    <!-- docs: output -->

is what the block that ran last prints: its output must equal the text (up
to trailing white space on each line and trailing blank lines), so that a
table a page says a command prints stays the one it prints. Run as root, the blocks of a file see a /tmp of their
own (a private mount namespace), so that a block that uses the service's
default FIFOs in /tmp cannot meet another run's.

    run_code_blocks.py --build BUILD_DIR --python PYTHON FILE.md...

Exit status 0 when every block ran and succeeded, 1 when one failed.
"""
import argparse
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
SKIP = re.compile(r"^<!--\s*docs:\s*skip\s+(.+?)\s*-->\s*$")
OUTPUT = re.compile(r"^<!--\s*docs:\s*output\s*-->\s*$")
RUNNABLE = {"sh": "shell", "bash": "shell", "python": "python"}
BLOCK_TIME_LIMIT_S = 300  # a hang guard only: ctest's own time-out is the real one


class Block:
    def __init__(self, path, line, tag, text, skip_reason, is_output=False):
        self.path, self.line, self.tag, self.text = path, line, tag, text
        self.skip_reason, self.is_output = skip_reason, is_output

    def where(self):
        return f"{self.path}:{self.line} ({self.tag or 'untagged'})"


def blocks_of(path):
    """Every fenced block of a Markdown file, with the skip reason before it."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"{path}:{start + 1}: a code block is never closed")
        before = lines[start - 1] if start > 0 else ""
        skip = SKIP.match(before)
        is_output = bool(OUTPUT.match(before))
        if is_output and (opening.group(1) in RUNNABLE or not any(
                b.tag in RUNNABLE and not b.skip_reason for b in blocks)):
            raise SystemExit(f"{path}:{start + 1}: an output block must be a text block after "
                             "a block that runs")
        blocks.append(Block(path, start + 1, opening.group(1), "\n".join(body) + "\n",
                            skip.group(1) if skip else None, is_output))
        i += 1
    return blocks


def environment(build):
    env = dict(os.environ)
    programs = [os.path.join(build, d) for d in ("src/service", "tools/dalvo-ctl", "tools/dalvo-synth")]
    env["PATH"] = os.pathsep.join(programs + [env.get("PATH", "/usr/bin:/bin")])
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(build, "python")] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def run_block(block, workdir, env, python):
    script = os.path.join(workdir, ".block")
    with open(script, "w", encoding="utf-8") as f:
        f.write(block.text)
    if RUNNABLE[block.tag] == "shell":
        command = ["bash", "-e", "-o", "pipefail", script]
    else:
        command = [python, script]
    log_path = os.path.join(workdir, ".block.log")
    with open(log_path, "wb") as log:
        # A session of its own: what the block leaves running in the
        # background is ended with it, and its output goes to a file, so a
        # child that keeps a descriptor open cannot hold the runner.
        child = subprocess.Popen(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = child.wait(timeout=BLOCK_TIME_LIMIT_S)
        except subprocess.TimeoutExpired:
            status = "still running after %d s" % BLOCK_TIME_LIMIT_S
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
    with open(log_path, "rb") as log:
        output = log.read().decode("utf-8", "replace")
    os.remove(script)
    os.remove(log_path)
    return status, output


def comparable(text):
    """Lines of a block or an output, without trailing white space or blank
    lines at the end."""
    lines = [line.rstrip() + "\n" for line in text.split("\n")]
    while lines and lines[-1] == "\n":
        lines.pop()
    return lines


def run_file(path, build, python):
    blocks = blocks_of(path)
    env = environment(build)
    workdir = tempfile.mkdtemp(prefix="dalvo-docs-")
    failed = False
    try:
        os.makedirs(os.path.join(workdir, "build"))
        os.symlink(build, os.path.join(workdir, "build", "release"))
        last_output = None
        for block in blocks:
            if block.is_output:
                if comparable(block.text) == comparable(last_output):
                    print(f"{block.where()}: printed as shown")
                    continue
                failed = True
                print(f"{block.where()}: FAILED (the block before prints otherwise)")
                print("".join(difflib.unified_diff(
                    comparable(block.text), comparable(last_output), "shown", "printed",
                    lineterm="\n")))
                break
            if block.tag not in RUNNABLE:
                continue
            if block.skip_reason:
                print(f"{block.where()}: skipped: {block.skip_reason}")
                continue
            status, output = run_block(block, workdir, env, python)
            last_output = output
            if status == 0:
                print(f"{block.where()}: ran")
                continue
            failed = True
            print(f"{block.where()}: FAILED ({'status %s' % status if isinstance(status, int) else status})")
            print("".join("    | " + l + "\n" for l in block.text.rstrip("\n").split("\n")))
            print("".join("    > " + l + "\n" for l in output.rstrip("\n").split("\n")[-40:]))
            break  # later blocks of the file build on this one
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return not failed


def in_private_tmp(argv):
    """Runs this script again in a mount namespace with a /tmp of its own,
    where the machine allows it; returns its status, or None to go on here."""
    if os.environ.get("DALVO_DOCS_PRIVATE_TMP") or os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    env = dict(os.environ, DALVO_DOCS_PRIVATE_TMP="1")
    # A TMPDIR under /tmp is hidden by the new /tmp: the blocks' own temporary
    # files go to the new /tmp instead (GNU parallel stops on a TMPDIR it
    # cannot find).
    tmpdir = env.get("TMPDIR")
    if tmpdir and (os.path.abspath(tmpdir) + "/").startswith("/tmp/"):
        del env["TMPDIR"]
    inner = ("mount -t tmpfs -o mode=1777 tmpfs /tmp && exec \"$0\" \"$@\"")
    try:
        return subprocess.call(["unshare", "--mount", "--propagation", "private", "sh", "-c", inner,
                                sys.executable] + argv, env=env)
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    # The files and the build may lie under /tmp, which the namespace hides.
    forwarded = ["--build", os.path.abspath(args.build), "--python", args.python]
    forwarded += [os.path.abspath(f) for f in args.files]
    if os.path.abspath(args.build).startswith("/tmp/") or any(
            os.path.abspath(f).startswith("/tmp/") for f in args.files):
        forwarded = None
    if forwarded and (status := in_private_tmp([os.path.abspath(__file__)] + forwarded)) is not None:
        return status
    ok = True
    for path in args.files:
        ok = run_file(path, os.path.abspath(args.build), args.python) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
