#!/usr/bin/env python3
"""Runs the administration panel's browser test (tests/panel/panel-test.mjs).

Installs puppeteer-core from npm into the work directory once (it drives Debian's
Chromium and downloads no browser of its own), then runs the test with Node.js.
Exit status: the test's, or 77 (skipped) when puppeteer-core cannot be installed.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def puppeteer(work):
    """True when puppeteer-core is installed in `work`, installing it when needed."""
    if os.path.isdir(os.path.join(work, "node_modules", "puppeteer-core")):
        return True
    if not shutil.which("npm") or not shutil.which("node"):
        print("SKIP: node and npm are not installed (scripts/setup-deps.sh installs them)")
        return False
    os.makedirs(work, exist_ok=True)
    try:
        result = subprocess.run(["npm", "install", "--prefix", work, "--no-audit", "--no-fund", "--no-save",
                                 "puppeteer-core@24"], capture_output=True, text=True, timeout=180,
                                env=dict(os.environ, PUPPETEER_SKIP_DOWNLOAD="1"))
    except subprocess.TimeoutExpired:
        result = None
    if result is None or result.returncode != 0:
        print("SKIP: puppeteer-core could not be installed from the npm registry (is it reachable?)")
        if result is not None:
            print(result.stderr[-2000:])
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bot", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--artifacts", required=True)
    arguments = parser.parse_args()
    if not os.access("/usr/bin/chromium", os.X_OK):
        print("FAIL: /usr/bin/chromium is missing (scripts/setup-deps.sh installs it)")
        return 1
    if not puppeteer(arguments.work):
        return 77
    test = os.path.join(HERE, "..", "tests", "panel", "panel-test.mjs")
    return subprocess.run(["node", test, arguments.server, arguments.bot, arguments.work, arguments.artifacts],
                          timeout=120).returncode


if __name__ == "__main__":
    sys.exit(main())
