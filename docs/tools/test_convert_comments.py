#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Tests of convert_comments.py: what it turns into documentation, what it leaves alone, that
a second run changes nothing, and that it finds member groups Doxygen would pair wrongly.

    python3 docs/tools/test_convert_comments.py      (ctest: docs.convert)
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_comments  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "convert_comments.py")


def convert(text, name="x.h"):
    lines = textwrap.dedent(text).strip("\n").split("\n")
    return "\n".join(convert_comments.Converter(name, lines).convert())


def block(text):
    return textwrap.dedent(text).strip("\n")


# (what, header text, expected text)
CASES = [
    ("banner, escapes and the example under it",
     """
     // x.h
     //
     // Holds sptr<T>; see #include and @param.
     //
     //   Use();  // a call
     """,
     """
     /// \\file x.h
     ///
     /// Holds sptr\\<T>; see \\#include and \\@param.
     ///
     ///     Use();  // a call
     """),
    ("a comment over a declaration; a note before a blank line stays",
     """
     namespace ZELT {
     // Does a.
     void A();

     // ---- Section ----

     void B();
     }  // namespace ZELT
     """,
     """
     namespace ZELT {
     /// Does a.
     void A();

     // ---- Section ----

     void B();
     }  // namespace ZELT
     """),
    ("declarations in an extern \"C\" block are documented as in a namespace",
     """
     extern "C" {
     // The entry point.
     int Entry(void);
     }
     """,
     """
     extern "C" {
     /// The entry point.
     int Entry(void);
     }
     """),
    ("a run of alike declarations shares its comment; a different one does not join it",
     """
     class C {
      public:
       // Each adds a wanted event.
       void EnableRead();
       void EnableWrite();
       void SetSize(int size);
     };
     """,
     """
     class C {
      public:
       ///@{
       /// Each adds a wanted event.
       void EnableRead();
       void EnableWrite();
       ///@}
       void SetSize(int size);
     };
     """),
    ("trailing comments: a declaration's becomes ///<, NOLINT and opening lines' stay",
     """
     class C {  // opens the class
      public:  // opens the public part
       int Get() const {  // opens a body
         return 1;  // inside a body
       }
       int size;  // the size
       C(int v) : size(v) {}  // NOLINT(google-explicit-constructor)
       void Set(int a,  // the value
                int b);
     };
     """,
     """
     class C {  // opens the class
      public:  // opens the public part
       int Get() const {  // opens a body
         return 1;  // inside a body
       }
       int size;  ///< the size
       C(int v) : size(v) {}  // NOLINT(google-explicit-constructor)
       void Set(int a,  ///< the value
                int b);
     };
     """),
    ("comments inside a function body stay, and so do comments over a preprocessor line",
     """
     // Runs it.
     inline void Run() {
       // the first step
       Step();
     }
     // Only with the hooks.
     #ifdef HOOKS
     #endif
     """,
     """
     /// Runs it.
     inline void Run() {
       // the first step
       Step();
     }
     // Only with the hooks.
     #ifdef HOOKS
     #endif
     """),
    ("enumerators and a macro",
     """
     // Colours.
     enum class Color {
       // Red.
       RED = 1,
       GREEN,  // green
     };
     // One more.
     #define PLUS_ONE(x) ((x) + 1)
     """,
     """
     /// Colours.
     enum class Color {
       /// Red.
       RED = 1,
       GREEN,  ///< green
     };
     /// One more.
     #define PLUS_ONE(x) ((x) + 1)
     """),
]


class ConvertTest(unittest.TestCase):
    def test_cases(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                self.assertEqual(convert(text), block(expected))

    def test_second_run_changes_nothing(self):
        for what, text, _ in CASES:
            with self.subTest(what):
                once = convert(text)
                self.assertEqual(convert(once), once)

    def test_converted_cases_have_sound_groups(self):
        for what, text, _ in CASES:
            with self.subTest(what):
                self.assertEqual(convert_comments.group_problems(convert(text).split("\n")), [])


# (what, lines with markers, expected problems as (line, start of the message))
GROUP_CASES = [
    ("balanced groups", ["///@{", "/// A.", "void A();", "void B();", "///@}", "///@{", "///@}"],
     []),
    ("a group inside another", ["///@{", "void A();", "///@{", "void B();", "///@}"],
     [(3, "member group opened inside")]),
    ("a close without an open", ["void A();", "///@}"], [(2, "member group closed but")]),
    ("a group never closed", ["///@{", "void A();"], [(1, "member group never closed")]),
    ("a group over an access label", ["  ///@{", "  void A();", " private:", "  int a_;", "  ///@}"],
     [(1, "member group runs over"), (5, "member group closed but")]),
]


class GroupTest(unittest.TestCase):
    def test_group_problems(self):
        for what, lines, expected in GROUP_CASES:
            with self.subTest(what):
                found = convert_comments.group_problems(lines)
                self.assertEqual([n for n, _ in found], [n for n, _ in expected], found)
                for (_, message), (_, start) in zip(found, expected):
                    self.assertTrue(message.startswith(start), message)

    def test_check_fails_on_a_bad_group_and_names_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "bad.h")
            with open(path, "w", encoding="utf-8") as f:
                f.write("class C {\n public:\n  ///@{\n  /// A.\n  void A();\n  ///@{\n"
                        "  /// B.\n  void B();\n  ///@}\n};\n")
            run = subprocess.run([sys.executable, TOOL, "--check", path], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn(f"{path}:6: member group opened inside the group of line 3", run.stderr)

    def test_check_passes_a_converted_header(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "x.h")
            with open(path, "w", encoding="utf-8") as f:
                f.write(convert(CASES[3][1]) + "\n")
            run = subprocess.run([sys.executable, TOOL, "--check", path], capture_output=True,
                                 text=True)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main(verbosity=1)
