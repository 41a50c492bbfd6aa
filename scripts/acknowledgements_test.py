#!/usr/bin/env python3
"""The rules of scripts/acknowledgements.py on small fixtures: which libraries and packages the
list must name, the list's format, the page it makes."""
import json
import pathlib
import sys
import tempfile
import unittest

# No compiled copy of the module left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import acknowledgements as ack  # noqa: E402

LIST = """# a comment
LibTIFF | 4.5.0 | libtiff licence | lib:libtiff
GLib | 2.74.6 | LGPL-2.1-or-later | lib:libglib-2.0 lib:libgio-2.0
ONNX Runtime | 1.29.0 | MIT | runtime
React <DOM> & co | 19.3.1 | MIT | npm:react npm:react-dom
"""


class Rules(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        (self.root / "list.txt").write_text(LIST, encoding="utf-8")
        self.components = ack.read_list(self.root / "list.txt")

    def tearDown(self):
        self.dir.cleanup()

    def test_libraries(self):
        cases = [
            # the C and C++ runtime and the loader are the system's
            (["libc", "libm", "libgcc_s", "libstdc++", "ld-linux-x86-64", "libtiff"], []),
            (["libtiff", "libgio-2.0", "libpng16"], ["lib:libpng16"]),
            (["libsqlite3", "libsqlite3"], ["lib:libsqlite3"]),
            # a hand-listed word is no library
            (["runtime"], ["lib:runtime"]),
        ]
        for libraries, missing in cases:
            with self.subTest(libraries=libraries):
                self.assertEqual(ack.unlisted(self.components, libraries, []), missing)

    def test_page_packages(self):
        lock = {"packages": {
            "": {"name": "wrenlo-frontend"},
            "node_modules/react": {"version": "19.3.1"},
            "node_modules/vite": {"version": "8.4.4", "dev": True},
            "node_modules/typescript": {"version": "5.9.3", "devOptional": True},
            "node_modules/maplibre-gl/node_modules/@mapbox/tiny-sdf": {"version": "2.3.0"},
            "node_modules/earcut": {"version": "3.2.5", "optional": True},
        }}
        (self.root / "lock.json").write_text(json.dumps(lock), encoding="utf-8")
        packages = ack.page_packages(self.root / "lock.json")
        self.assertEqual(packages, ["react", "@mapbox/tiny-sdf", "earcut"])
        self.assertEqual(ack.unlisted(self.components, [], packages), ["npm:@mapbox/tiny-sdf", "npm:earcut"])

    def test_list_format(self):
        cases = [
            ("Name | 1.0 | MIT\n", "list.txt:1: expected 'component | version | licence | what ships it'"),
            ("Name | 1.0 |  | lib:libz\n", "list.txt:1: expected 'component | version | licence | what ships it'"),
            ("# fine\n\nName | 1.0 | MIT | libz\n", "list.txt:3: 'libz' is neither lib:NAME, npm:NAME, runtime, headers nor data"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                (self.root / "list.txt").write_text(text, encoding="utf-8")
                with self.assertRaises(ack.ListError) as raised:
                    ack.read_list(self.root / "list.txt")
                self.assertTrue(str(raised.exception).endswith(message), str(raised.exception))

    def test_page(self):
        out = self.root / "docs" / "Acknowledgements.html"
        ack.write_html(self.root / "list.txt", out)
        text = out.read_text(encoding="utf-8")
        self.assertIn("<tr><td>LibTIFF</td><td>4.5.0</td><td>libtiff licence</td></tr>", text)
        self.assertIn("<tr><td>React &lt;DOM&gt; &amp; co</td><td>19.3.1</td><td>MIT</td></tr>", text)
        headings = [line for line in text.splitlines() if line.startswith("<h2>")]
        self.assertEqual(headings, [
            "<h2>The program's shared libraries</h2>",
            "<h2>Loaded by the program at run time, or built into it from headers</h2>",
            "<h2>The page</h2>",
        ])
        self.assertEqual([p.name for p in out.parent.iterdir()], ["Acknowledgements.html"])


if __name__ == "__main__":
    unittest.main()
