#!/usr/bin/env python3
"""The third-party components Wrenlo ships, from the list assets/third-party.txt.

  acknowledgements.py html LIST OUT        writes the Acknowledgements page (OUT, an HTML file)
  acknowledgements.py check LIST EXE LOCK  fails, naming them, when the shared libraries that the
                                           executable EXE needs (readelf -d) or the page's packages
                                           not for development (LOCK, package-lock.json) are not
                                           in the list

The list's format is described at its top. The C and C++ runtime (libc, libm, libgcc_s,
libstdc++, the loader) is not a third-party component here: it is the system's.
"""
import html
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

RUNTIME = {"libc", "libm", "libgcc_s", "libstdc++", "ld-linux-x86-64", "ld-linux-aarch64"}
HAND = {"runtime", "headers", "data"}
GROUPS = [
    ("lib", "The program's shared libraries"),
    ("hand", "Loaded by the program at run time, or built into it from headers"),
    ("data", "Data built into the program"),
    ("npm", "The page"),
]


class ListError(Exception):
    pass


def read_list(path):
    """The list's components: (component, version, licence, [ships]) in the list's order."""
    components = []
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = [f.strip() for f in line.split(" | ")]
        if len(fields) != 4 or not all(fields):
            raise ListError(f"{path}:{number}: expected 'component | version | licence | what ships it'")
        ships = fields[3].split()
        for word in ships:
            if word not in HAND and not re.fullmatch(r"(lib|npm):\S+", word):
                raise ListError(f"{path}:{number}: '{word}' is neither lib:NAME, npm:NAME, runtime, headers nor data")
        components.append((fields[0], fields[1], fields[2], ships))
    return components


def group_of(ships):
    first = ships[0]
    if first.startswith("lib:"):
        return "lib"
    if first.startswith("npm:"):
        return "npm"
    return "data" if first == "data" else "hand"


def page(components):
    rows = []
    for key, title in GROUPS:
        members = [c for c in components if group_of(c[3]) == key]
        if not members:
            continue
        rows.append(f'<h2>{html.escape(title, quote=False)}</h2>\n<table>\n<tr><th>Component</th><th>Version</th><th>Licence</th></tr>')
        for name, version, licence, _ in members:
            rows.append(f"<tr><td>{html.escape(name, quote=False)}</td><td>{html.escape(version, quote=False)}</td><td>{html.escape(licence, quote=False)}</td></tr>")
        rows.append("</table>")
    body = "\n".join(rows)
    return f"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Wrenlo — Acknowledgements</title>
<style>
body {{ margin: 0 auto; max-width: 860px; padding: 24px 20px 48px; font: 15px/1.5 system-ui, sans-serif; color: #1d2226; background: #fff; }}
h1 {{ font-size: 24px; margin: 0 0 8px; }}
h2 {{ font-size: 17px; margin: 28px 0 8px; }}
table {{ width: 100%; border-collapse: collapse; table-layout: fixed; }}
th:nth-child(1) {{ width: 54%; }}
th:nth-child(2) {{ width: 14%; }}
th, td {{ text-align: left; vertical-align: top; padding: 5px 10px 5px 0; border-bottom: 1px solid #e3e6e8; overflow-wrap: anywhere; }}
th {{ font-size: 13px; color: #55606a; font-weight: 600; }}
</style>
</head>
<body>
<h1>Acknowledgements</h1>
<p>Wrenlo is built with these third-party components, each under its own licence.</p>
{body}
</body>
</html>
"""


def write_html(list_path, out):
    text = page(read_list(list_path))
    out = pathlib.Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=out.name + ".", dir=out.parent)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        # mkstemp makes the file private; a page shipped beside the program is readable by all.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, out)
    except BaseException:
        os.unlink(temporary)
        raise


def needed_libraries(exe):
    """The NEEDED entries of `exe`, each by its name up to ".so"."""
    dump = subprocess.run(["readelf", "-d", str(exe)], check=True, capture_output=True, text=True).stdout
    return [name.split(".so")[0] for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dump)]


def page_packages(lock_path):
    """The page's packages that are not for development: npm marks the others "dev" or, when a
    development package is also an optional peer, "devOptional"."""
    lock = json.loads(pathlib.Path(lock_path).read_text(encoding="utf-8"))
    names = []
    for key, entry in lock.get("packages", {}).items():
        if not key or entry.get("dev") or entry.get("devOptional"):
            continue
        names.append(key.rsplit("node_modules/", 1)[-1])
    return names


def unlisted(components, libraries, packages):
    listed = {word for c in components for word in c[3]}
    missing = [f"lib:{name}" for name in libraries if name not in RUNTIME and f"lib:{name}" not in listed]
    missing += [f"npm:{name}" for name in packages if f"npm:{name}" not in listed]
    return list(dict.fromkeys(missing))


def check(list_path, exe, lock_path):
    missing = unlisted(read_list(list_path), needed_libraries(exe), page_packages(lock_path))
    if missing:
        print(f"{list_path} does not name what Wrenlo ships: " + " ".join(missing))
        return 1
    print(f"{list_path} names every shared library of {exe} and every package of the page")
    return 0


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "html":
            write_html(argv[2], argv[3])
            return 0
        if len(argv) == 5 and argv[1] == "check":
            return check(argv[2], argv[3], argv[4])
    except (ListError, OSError, subprocess.CalledProcessError, json.JSONDecodeError) as err:
        print(err, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
