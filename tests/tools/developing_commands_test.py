"""Every command that docs/developing.md shows, in its code blocks and in
its inline code: each one that selects tests (ctest -R, a test executable
with --gtest_filter) is run in its listing form (ctest -N,
--gtest_list_tests) against the build and must select at least one test;
every other command must name a program that is there (a file of the tree
or a program on PATH). So a renamed test or a moved script cannot leave the
page showing a command that does nothing.

    developing_commands_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
with open(os.path.join(source, "docs", "developing.md")) as f:
    page = f.read()

commands = []
for block in re.findall(r"```sh\n(.*?)```", page, re.S):
    for line in block.splitlines():
        # A line that starts with blanks continues the comment above it.
        if line.strip() and not line.startswith(" "):
            commands.append(line)
for span in re.findall(r"`([^`]+)`", re.sub(r"```.*?```", "", page, flags=re.S)):
    span = " ".join(span.split())
    words = span.split()
    if "<" in span:
        continue  # a pattern such as build/tests/<name>_test, not a command
    if words and ("ctest" in words[:1] or any(w.startswith("build/tests/") for w in words[:2])):
        commands.append(span)

failures = []


def fail(command, why):
    failures.append(f"{command}\n    {why}")


def in_build(word):
    """A path of the page's build folder build/ in the build at hand."""
    if word == "build":
        return build
    return os.path.join(build, word[len("build/") :]) if word.startswith("build/") else word


for command in commands:
    words = shlex.split(command, comments=True)
    while words and re.fullmatch(r"[A-Z_]+=\S*", words[0]):
        words.pop(0)  # the environment of the command: not applied here
    if not words:
        continue
    program = words[0]
    if program == "ctest":
        args = [in_build(w) for w in words[1:]]
        out = subprocess.run(["ctest", "-N", *args], capture_output=True, text=True)
        m = re.search(r"Total Tests: (\d+)", out.stdout)
        if out.returncode != 0 or not m or int(m.group(1)) == 0:
            fail(command, "selects no test: " + (out.stdout + out.stderr).strip()[-300:])
    elif program.startswith("build/tests/"):
        exe = in_build(program)
        if not os.access(exe, os.X_OK):
            fail(command, f"no test executable {exe}")
            continue
        filters = [w for w in words[1:] if w.startswith("--gtest_filter=")]
        out = subprocess.run([exe, *filters, "--gtest_list_tests"], capture_output=True, text=True)
        listed = [line for line in out.stdout.splitlines() if line.startswith("  ")]
        if out.returncode != 0 or not listed:
            fail(command, "selects no test")
    elif program.startswith("build/"):
        if not os.path.exists(in_build(program)):
            fail(command, f"no {in_build(program)} in the build")
    elif "/" in program:
        if not os.access(os.path.join(source, program), os.X_OK):
            fail(command, f"no program {program} in the tree")
    elif shutil.which(program) is None:
        fail(command, f"no program {program} on PATH")

if failures:
    print("docs/developing.md shows commands that do nothing:")
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(commands)} commands of docs/developing.md, each selecting tests or there")
