"""The layer check on small trees of its own: what it lets pass and what it reports."""

import os
import textwrap
import unittest

from script_tree import run_over

SCRIPT = os.path.join(os.environ.get("QBC_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "scripts", "check-layers")

# A tree in which every folder uses only those below it.
CLEAN = {
    "src/platform/files.h": "",
    "src/platform/persistence/context.h": '#include "platform/files.h"\n',
    "src/records/records.h": '#include "platform/files.h"\n',
    "src/store/library_store.h": '#include "platform/persistence/context.h"\n#include "records/records.h"\n',
    "src/library/markers.cpp": '#include "store/library_store.h"\n#include "library/markers.h"\n',
    "src/library/markers.h": "",
    "src/llm/chat.cpp": '#include "library/markers.h"\n',
    "src/transcription/catalogue.h": "",
    "src/processing/queue.cpp": '#include "llm/chat.h"\n#include "transcription/catalogue.h"\n',
    "src/llm/chat.h": "",
    "src/markdown/render.h": '#include "platform/files.h"\n',
    "src/ui/window.cpp": '#include "markdown/render.h"\n#include "processing/queue.h"\n',
    "src/processing/queue.h": "",
    # A folder without a library of its own belongs to its parent's: the two may include each other.
    "src/store/inner/part.h": '#include "store/library_store.h"\n',
    "src/store/store.cpp": '#include "store/inner/part.h"\n',
    "src/store/CMakeLists.txt": "qbc_library(qbc_store SOURCES library_store.h LIBS qbc_records qbc_platform Qt6::Core)\n",
    "src/library/CMakeLists.txt": "qbc_library(qbc_library\n  SOURCES markers.cpp\n  LIBS qbc_store qbc_platform)\n",
    "src/records/CMakeLists.txt": "qbc_library(qbc_records SOURCES records.h LIBS qbc_platform)\n",
    "src/platform/CMakeLists.txt": "qbc_library(qbc_platform SOURCES files.h LIBS Qt6::Core)\n",
    "tests/common/testing.h": '#include "platform/files.h"\n',
    "tests/store/store_fixture.h": '#include "common/testing.h"\n#include "store/library_store.h"\n',
    "tests/library/markers_test.cpp": '#include "../store/store_fixture.h"\n#include "library/markers.h"\n',
    "tests/library/CMakeLists.txt": "qbc_test(library SOURCES markers_test.cpp LIBS qbc_library qbc_store)\n",
}


def run(tree):
    return run_over(SCRIPT, tree)


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_each_wrong_use_is_reported_with_its_place(self):
        cases = [
            ("src/library/markers.cpp", '#include "api/router.h"\n', {"src/api/router.h": ""},
             'src/library/markers.cpp:3 includes "api/router.h": library may not use api (api is above library)'),
            ("src/llm/chat.cpp", '#include "transcription/catalogue.h"\n', {},
             "llm may not use transcription (llm and transcription stand side by side)"),
            ("src/store/library_store.h", '#include "library/markers.h"\n', {}, "store may not use library (library is above store)"),
            ("src/platform/files.h", '#include "platform/persistence/context.h"\n', {}, "platform may not use persistence"),
            ("src/markdown/render.h", '#include "records/records.h"\n', {}, "markdown may not use records (markdown uses only platform)"),
            ("src/api/routes.cpp", '#include "markdown/render.h"\n', {}, "api may not use markdown (only app and ui use markdown)"),
            ("tests/library/markers_test.cpp", '#include "processing/queue.h"\n', {}, "library may not use processing"),
            ("tests/store/store_fixture.h", '#include "../library/helper.h"\n', {"tests/library/helper.h": ""},
             'tests/store/store_fixture.h:3 includes "../library/helper.h": store may not use library'),
            ("tests/common/testing.h", '#include "store/library_store.h"\n', {}, "common may not use store (tests/common uses only markdown, platform)"),
            ("src/store/CMakeLists.txt", "qbc_library(qbc_store SOURCES library_store.h LIBS qbc_library qbc_records)\n", {},
             "src/store/CMakeLists.txt: qbc_store links qbc_library: store may not use library (library is above store)"),
            ("tests/library/CMakeLists.txt", "qbc_test(library SOURCES markers_test.cpp LIBS qbc_processing)\n",
             {"src/processing/CMakeLists.txt": "qbc_library(qbc_processing SOURCES queue.cpp LIBS qbc_library)\n"},
             "tests_library links qbc_processing: library may not use processing"),
            ("src/store/library_store.h", '#include "store/part/part.h"\n',
             {"src/store/part/part.h": '#include "store/library_store.h"\n', "src/store/part/CMakeLists.txt": "add_library(qbc_store_part STATIC part.h)\n"},
             'the folders include each other in a cycle: store -> store/part -> store (src/store/library_store.h:3 includes "store/part/part.h"; '
             'src/store/part/part.h:1 includes "store/library_store.h")'),
            ("src/platform/CMakeLists.txt", "qbc_library(qbc_platform SOURCES files.h LIBS qbc_platform_audio)\n",
             {"src/platform/audio/CMakeLists.txt": "qbc_library(qbc_platform_audio SOURCES a.cpp LIBS qbc_platform)\n"},
             "the libraries link in a cycle: qbc_platform -> qbc_platform_audio -> qbc_platform"),
        ]
        for path, text, more, expected in cases:
            with self.subTest(path=path, expected=expected):
                tree = dict(CLEAN)
                tree[path] = tree.get(path, "") + text if path.endswith((".h", ".cpp")) else text
                tree.update(more)
                status, output = run(tree)
                self.assertEqual(status, 1)
                self.assertIn(expected, output)


if __name__ == "__main__":
    unittest.main()
