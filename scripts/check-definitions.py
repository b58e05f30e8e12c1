#!/usr/bin/env python3
"""Checks scripts against the editor definitions that `dumpdoc` wrote.

JavaScript server scripts of each resource (and each sample *.js) are type-checked with
TypeScript against ScriptInterface.d.ts; Lua server scripts (and each sample *.lua) are
checked with luacheck against ScriptInterface.luacheckrc. Samples named wrong-*.js or
wrong-*.lua must fail, which shows that the checks catch mistakes.

TypeScript comes from npm, installed once into the work directory. Exit status: 0 when
all is well, 1 when a check failed, 77 when TypeScript or luacheck cannot be had.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIP = 77


def server_scripts(resources):
    """(resource, language, path) of every server script the resources' meta.xml list."""
    found = []
    for name in sorted(os.listdir(resources)):
        meta = os.path.join(resources, name, "meta.xml")
        if not os.path.isfile(meta):
            continue
        for script in ElementTree.parse(meta).getroot().iter("script"):
            if script.get("type", "server") != "server":
                continue
            source = script.get("src", "")
            language = script.get("language") or ("lua" if source.endswith(".lua") else "js")
            language = "js" if language in ("js", "javascript") else language
            found.append((name, language, os.path.join(resources, name, source)))
    return found


def typescript(work):
    """The tsc command, installing TypeScript from npm when needed; None when it cannot."""
    tsc = os.path.join(work, "node_modules", "typescript", "bin", "tsc")
    if os.path.isfile(tsc):
        return ["node", tsc]
    if not shutil.which("npm") or not shutil.which("node"):
        print("SKIP: node and npm are not installed (scripts/setup-deps.sh installs them)")
        return None
    os.makedirs(work, exist_ok=True)
    try:
        result = subprocess.run(["npm", "install", "--prefix", work, "--no-audit", "--no-fund", "--no-save",
                                 "typescript@5"], capture_output=True, text=True, timeout=90)
    except subprocess.TimeoutExpired:
        result = None
    if result is None or result.returncode != 0 or not os.path.isfile(tsc):
        print("SKIP: TypeScript could not be installed from the npm registry (is it reachable?)")
        if result is not None:
            print(result.stderr[-2000:])
        return None
    return ["node", tsc]


def type_check(tsc, work, label, definitions, scripts):
    """True when tsc accepts the scripts together with the definitions; prints its report."""
    project = os.path.join(work, "projects", label)
    os.makedirs(project, exist_ok=True)
    config = {
        "compilerOptions": {
            "allowJs": True, "checkJs": True, "noEmit": True, "strict": True, "noImplicitAny": False,
            "target": "es2020", "lib": ["es2020"], "types": [],
        },
        "files": [os.path.abspath(definitions)] + [os.path.abspath(s) for s in scripts],
    }
    path = os.path.join(project, "tsconfig.json")
    with open(path, "w") as file:
        json.dump(config, file, indent=1)
    result = subprocess.run(tsc + ["-p", path, "--pretty", "false"], capture_output=True, text=True)
    print(result.stdout.strip() or "  no errors")
    return result.returncode == 0


def lua_check(config, scripts):
    result = subprocess.run(["luacheck", "--config", config, "--codes", "--no-color"] + scripts,
                            capture_output=True, text=True)
    print(result.stdout.strip())
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docs", required=True, help="the Documentation directory dumpdoc wrote")
    parser.add_argument("--resources", required=True, help="a resources directory with meta.xml files")
    parser.add_argument("--samples", help="a directory of sample scripts")
    parser.add_argument("--work", required=True, help="a directory for TypeScript and its projects")
    arguments = parser.parse_args()

    definitions = os.path.join(arguments.docs, "ScriptInterface.d.ts")
    luacheckrc = os.path.join(arguments.docs, "ScriptInterface.luacheckrc")
    for path in (definitions, luacheckrc):
        if not os.path.isfile(path):
            print("FAIL: %s is missing; run dumpdoc first" % path)
            return 1

    scripts = server_scripts(arguments.resources)
    samples = []
    if arguments.samples:
        samples = sorted(os.path.join(arguments.samples, f) for f in os.listdir(arguments.samples))

    tsc = typescript(arguments.work)
    if tsc is None:
        return SKIP
    if not shutil.which("luacheck"):
        print("SKIP: luacheck is not installed (Debian package lua-check, scripts/setup-deps.sh)")
        return SKIP

    failures = []
    # Each resource is its own global scope, as each has its own environment.
    by_resource = {}
    for resource, language, path in scripts:
        by_resource.setdefault((resource, language), []).append(path)
    for (resource, language), paths in sorted(by_resource.items()):
        print("== %s (%s)" % (resource, language))
        ok = type_check(tsc, arguments.work, resource, definitions, paths) if language == "js" \
            else lua_check(luacheckrc, paths) if language == "lua" else True
        if not ok:
            failures.append(resource)
    for path in samples:
        name = os.path.basename(path)
        if not name.endswith((".js", ".lua")):
            continue
        print("== sample %s" % name)
        ok = type_check(tsc, arguments.work, name, definitions, [path]) if name.endswith(".js") \
            else lua_check(luacheckrc, [path])
        if ok == name.startswith("wrong-"):
            failures.append(name + (" was accepted" if ok else ""))

    if failures:
        print("FAIL: " + ", ".join(failures))
        return 1
    print("OK: %d resource scripts and %d samples" % (len(scripts), len(samples)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
