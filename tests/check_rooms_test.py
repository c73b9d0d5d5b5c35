#!/usr/bin/env python3
"""scripts/check-rooms run on small trees: one that keeps every rule passes, and each tree that
breaks one rule fails, naming the file and the rule. A check made to pass everything fails here."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check-rooms"

TABLE = """| room | holds | may use |
|---|---|---|
| `core/` | the floor | nothing |
| `text/` | texts | core |
| `http/` | requests | core, text |
| `app/` | the program | all |
"""

# The tree that keeps every rule: four rooms, a face, an owned header, a black-box test.
GOOD = {
    "docs/architecture.md": TABLE,
    "src/core/CMakeLists.txt": "qvn_room(core USES)\n",
    "src/core/fatal.h": "#pragma once\n#include <string>\n",
    "src/text/CMakeLists.txt": "qvn_room(text SOURCES text.cpp USES core)\n",
    "src/text/text.cpp": '#include "core/fatal.h"\n',
    "src/http/CMakeLists.txt": "qvn_room(http SOURCES fetch.cpp USES core text OWNS openssl/ zlib.h)\n",
    "src/http/fetch.h": "#pragma once\n",
    "src/http/fetch.cpp": '#include <openssl/ssl.h>\n#include <zlib.h>\n#include "text/text.h"\n',
    "src/app/CMakeLists.txt": "qvn_room(app SOURCES app.cpp USES core text http:fetch.h)\n",
    "src/app/app.cpp": '#include "http/fetch.h"\n#include "core/fatal.h"\n',
    "tests/CMakeLists.txt": "qvn_room_libraries(fetcher_test_rooms core http:fetch.h)\n",
    "tests/fetcher_test.cpp": '#include "http/fetch.h"\n',
    "tests/blackbox_test.cpp": '#include <openssl/ssl.h>\n#include "process.h"\n',
}

# Each tree breaks one rule: what changes, and the words the fault must hold.
BROKEN = [
    ("a room uses one it may not",
     {"src/text/text.cpp": '#include "http/fetch.h"\n'},
     "src/text/text.cpp: #include \"http/fetch.h\": text may not use http"),
    ("a room reaches another past its face",
     {"src/app/app.cpp": '#include "http/engine.h"\n'},
     "app reaches http through http/fetch.h only"),
    ("an owned header outside its room",
     {"src/text/text.cpp": "#include <zlib.h>\n"},
     "src/text/text.cpp: #include <zlib.h>: only http may include it"),
    ("a header under an owned prefix outside its room",
     {"src/text/text.cpp": "#include <openssl/ssl.h>\n"},
     "src/text/text.cpp: #include <openssl/ssl.h>: only http may include it"),
    ("a room's header uses one it may not",
     {"src/text/text.h": '#pragma once\n#include "http/fetch.h"\n'},
     "src/text/text.h: #include \"http/fetch.h\": text may not use http"),
    ("a black-box test uses a room",
     {"tests/blackbox_test.cpp": '#include "text/text.h"\n'},
     "tests/blackbox_test.cpp: #include \"text/text.h\": tests may not use text"),
    ("a test past the rooms it declared",
     {"tests/fetcher_test.cpp": '#include "text/text.h"\n'},
     "fetcher_test may not use text"),
    ("the table says otherwise than a declaration",
     {"docs/architecture.md": TABLE.replace("| `http/` | requests | core, text |",
                                            "| `http/` | requests | core |")},
     "docs/architecture.md: the row of http/ is not its declaration"),
    ("a room that is not in the table",
     {"src/json/CMakeLists.txt": "qvn_room(json SOURCES j.cpp USES core)\n",
      "src/json/j.cpp": '#include "core/fatal.h"\n'},
     "the row of json/ is not its declaration"),
    ("a folder of src/ with no declaration",
     {"src/stray/stray.cpp": "int x;\n"},
     "src/stray: a room that is not in the table"),
]


def run(files):
    with tempfile.TemporaryDirectory() as top:
        root = pathlib.Path(top)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True,
                              text=True)
        return done.returncode, done.stderr


failures = []
status, errors = run(GOOD)
if status != 0:
    failures.append(f"the tree that keeps every rule failed:\n{errors}")
for what, change, words in BROKEN:
    status, errors = run({**GOOD, **change})
    if status == 0 or words not in errors:
        failures.append(f"{what}: exit {status}, expected a fault with {words!r}, got:\n{errors}")
if failures:
    print("tests/check_rooms_test.py:\n" + "\n".join(failures), file=sys.stderr)
    sys.exit(1)
