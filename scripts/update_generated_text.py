#!/usr/bin/env python3
"""Rewrites the text the program's tables generate: the README's table of
keys and the two manual pages' lists of keys and options.

The commands and options tests compare these sections with the tables and,
on a difference, print what the section should read; this runs those tests
from a build folder and pastes what they print between the markers.

    python3 scripts/update_generated_text.py build
"""
import os
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (test program, test, file, what the test prints before the text, begin marker, end marker)
SECTIONS = [
    ("core_tests", "Commands.ReadmeTableIsGeneratedFromTheTable", "README.md",
     "README.md's table of keys should read:\n",
     "<!-- keys: generated from core/commands.cpp; the commands test prints it -->\n", "<!-- end of keys -->\n"),
    ("core_tests", "Commands.ManPageKeysAreGeneratedFromTheTable", "packaging/quorvane.1",
     "packaging/quorvane.1's keys should read:\n",
     ".\\\" keys: generated from core/commands.cpp; the commands test prints it\n", ".\\\" end of keys\n"),
    ("tools_tests", "OptionsManPage.IsGeneratedFromTheTable", "packaging/quorvane-render.1",
     "packaging/quorvane-render.1's options should read:\n",
     ".\\\" options: generated from tools/tool_options.cpp; the options test prints it\n",
     ".\\\" end of options\n"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: update_generated_text.py BUILD_DIR")
    build = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for program, test, path, lead, begin, end in SECTIONS:
        run = subprocess.run([os.path.join(build, "tests", program), "--gtest_filter=" + test],
                             capture_output=True, text=True, env=env)
        if run.returncode == 0:
            print(f"{path}: up to date")
            continue
        out = run.stdout
        if lead not in out:
            sys.exit(f"{path}: {test} failed without printing the text:\n{out}")
        start = out.index(lead) + len(lead)
        text = out[start:out.index("[  FAILED  ]", start)]
        text = text[:-1] if text.endswith("\n\n") else text  # the test's own line end
        full = os.path.join(SOURCE, path)
        with open(full, encoding="utf-8") as f:
            page = f.read()
        i = page.index(begin) + len(begin)
        j = page.index(end, i)
        with open(full, "w", encoding="utf-8") as f:
            f.write(page[:i] + text + page[j:])
        print(f"{path}: rewritten")


if __name__ == "__main__":
    main()
