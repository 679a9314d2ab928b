#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the plain `//` comments of the public headers into comments Doxygen reads.

    docs/tools/convert_comments.py [--check] FILE...

The wording and the layout of the comments stay; only their markers change:

- the banner that opens a header (`// name.h`, then the text) becomes `/// \\file name.h`
  and `///` lines;
- a comment block right above a declaration (at file, namespace, `extern "C"`, class or
  enum scope, never inside a function body) becomes `///`;
- a comment above a run of alike declarations with no blank line between them (of one kind
  and taking as many parameters: `EnableRead(); EnableWrite();` under "Each adds or removes
  wanted events", a deleted copy constructor and its deleted assignment) documents the
  whole run: the run is wrapped in an unnamed member group (`///@{` ... `///@}`), whose
  members share the comment;
- a comment at the end of a declaration line becomes `///<` (NOLINT markers stay `//`, and
  so does a comment after a line that only opens a scope, a parameter list or an access
  label: Doxygen would add it to the next member's text);
- examples indented under the text become code blocks (two more spaces of indent), and
  the characters Doxygen would take as markup in the text (`<word>`, `#word`, `@word`)
  are escaped with a backslash, except in code spans and quoted text, which it shows as
  they stand.

Comments followed by a blank line stay `//`: they are notes, not documentation (the section
lines of a class, such as `// ---- Values ----`, among them). The
conversion is idempotent: `///` lines (member-group markers included) are never touched again, so
it may be re-run after new `//` comments have been added. With --check nothing is written;
the exit status is 1 when some file would change.

Either way the member groups of the result are checked, since Doxygen pairs wrong markers
silently and hands one member's comment to others: a group inside another, a close without
an open, a group never closed or one that runs over an access label is reported (file:line)
and makes the exit status 1.
"""

import os
import re
import sys

ACCESS_RE = re.compile(r"^\s*(public|protected|private)\s*:\s*$")
# A line that only opens something (a scope, a parameter list, an initialiser list) or is an
# access label: a comment at its end is about what follows, not a declaration of its own.
OPENS_RE = re.compile(r"[{(:]\s*$")
GROUP_OPEN = "///@{"
GROUP_CLOSE = "///@}"
CLASS_RE = re.compile(r"\b(class|struct|union)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^(){};]*)?$")
ENUM_RE = re.compile(r"\benum\b")
# Scopes whose declarations are documented like a namespace's. The statement is seen without
# its string literals (code_part), so `extern "C" {` arrives as a bare `extern`.
NAMESPACE_RE = re.compile(r"\bnamespace\b|\bextern\s*$")


def is_plain_comment(stripped):
    """A `//` comment line that is not yet documentation nor a group marker."""
    return stripped.startswith("//") and not stripped.startswith("///")


def code_part(line):
    """The line without string and character literals and without its trailing comment."""
    out = []
    i = 0
    quote = None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
            i += 1
            continue
        if c in "\"'":
            quote = c
            i += 1
            continue
        if line.startswith("//", i):
            break
        out.append(c)
        i += 1
    return "".join(out)


def trailing_comment_start(line):
    """Index of the `//` that starts a trailing comment on a code line, or -1."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return i
        i += 1
    return -1


def strip_templates(text):
    """Removes template parameter lists, so that `template <class T>` is not a class."""
    prev = None
    while prev != text:
        prev = text
        text = re.sub(r"<[^<>]*>", "", text)
    return text


def escape_prose(text):
    """Escapes what Doxygen's Markdown and commands would eat in running text. Code spans
    and quoted text are left alone: Doxygen shows both as they stand."""
    parts = re.split(r"(`[^`]*`|\"[^\"]*\")", text)
    for k in range(0, len(parts), 2):
        s = parts[k]
        s = re.sub(r"(?<!\\)<(?=[A-Za-z_][^<>]*>)", r"\\<", s)
        s = re.sub(r"(?<![\\\w])#(?=[A-Za-z_])", r"\\#", s)
        s = re.sub(r"(?<![\\\w])@(?=[A-Za-z_])", r"\\@", s)
        parts[k] = s
    return "".join(parts)


def convert_block(block, banner_name=None):
    """Converts the `//` lines of one comment block (indent kept) to `///` lines."""
    out = []
    in_code = False
    prev_blank = True
    for n, line in enumerate(block):
        indent = line[: len(line) - len(line.lstrip())]
        body = line.lstrip()[2:]
        if n == 0 and banner_name is not None:
            out.append(f"{indent}/// \\file {banner_name}")
            prev_blank = False
            continue
        if body.strip() == "":
            out.append(f"{indent}///")
            in_code = False
            prev_blank = True
            continue
        lead = len(body) - len(body.lstrip(" "))
        if lead >= 3 and (prev_blank or in_code):
            in_code = True
            out.append(f"{indent}///  {body}")
        else:
            in_code = False
            out.append(f"{indent}///{escape_prose(body)}")
        prev_blank = False
    return out


class Scope:
    def __init__(self, kind, name=""):
        self.kind = kind  # "ns", "class", "enum" or "other"
        self.name = name


def classify_open(statement):
    text = strip_templates(statement).strip()
    if NAMESPACE_RE.search(text):
        return Scope("ns")
    if ENUM_RE.search(text) and "(" not in text:
        return Scope("enum")
    m = CLASS_RE.search(text)
    if m and "(" not in text and "=" not in text:
        return Scope("class", m.group(2))
    return Scope("other")


def decl_kind(code, class_name):
    c = code.strip()
    if re.search(r"=\s*delete\s*;", c):
        return "delete"
    if "~" in c:
        return "dtor"
    if class_name and (re.match(r"(explicit\s+|constexpr\s+)*" + re.escape(class_name) + r"\s*\(", c)
                       or re.search(r"\boperator\s*=\s*\(", c)):
        return "ctor"
    return "member"


def decl_text(lines, i):
    """The code of the declaration that starts at line i, up to its parameter list's end."""
    text = ""
    depth = 0
    seen = False
    while i < len(lines):
        for ch in code_part(lines[i]):
            text += ch
            if ch == "(":
                depth += 1
                seen = True
            elif ch == ")":
                depth -= 1
                if seen and depth == 0:
                    return text
            elif depth == 0 and ch in ";{":
                return text
        text += " "
        i += 1
    return text


def param_count(text):
    """Parameters of the first parenthesised list (-1 for a declaration without one)."""
    start = strip_templates(text).find("(")
    if start < 0:
        return -1
    inner = strip_templates(text)[start + 1:]
    depth = 0
    count = 0
    blank = True
    for ch in inner:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif ch == "," and depth == 0:
            count += 1
        elif not ch.isspace():
            blank = False
    return 0 if blank else count + 1


class Converter:
    def __init__(self, path, lines):
        self.path = path
        self.lines = lines
        self.out = []
        self.stack = []
        self.statement = ""

    def doc_scope(self):
        return not self.stack or self.stack[-1].kind in ("ns", "class", "enum")

    def current_class(self):
        if self.stack and self.stack[-1].kind == "class":
            return self.stack[-1]
        return None

    def track(self, line):
        """Follows braces of a code line, keeping the scope stack."""
        code = code_part(line)
        if code.lstrip().startswith("#"):
            return
        for ch in code:
            if ch == "{":
                self.stack.append(classify_open(self.statement))
                self.statement = ""
            elif ch == "}":
                if self.stack:
                    self.stack.pop()
                self.statement = ""
            elif ch == ";":
                self.statement = ""
            else:
                self.statement += ch
        self.statement += " "

    def run_length(self, start):
        """The lines of the run of declarations starting at `start`: no gap between them, and
        all of one kind with the same number of parameters (`EnableRead(); EnableWrite();`,
        a deleted copy constructor and assignment), so that a comment over a function is
        not spread over the different functions that follow it."""
        cls = self.current_class()
        cname = cls.name if cls else ""
        depth = len(self.stack)
        kinds = []
        i = start
        end = start
        # Simulate brace depth over the run without touching the real stack.
        d = depth
        stmt_start = True
        first_kind = None
        while i < len(self.lines):
            line = self.lines[i]
            s = line.strip()
            if d == depth and (s == "" or s.startswith("//") or s.startswith("#")
                               or ACCESS_RE.match(line) or s.startswith("}")):
                break
            code = code_part(line)
            if d == depth and stmt_start:
                k = (decl_kind(code, cname), param_count(decl_text(self.lines, i)))
                if first_kind is None:
                    first_kind = k
                elif k != first_kind or k[0] == "dtor":
                    break
                kinds.append(k)
                stmt_start = False
            for ch in code:
                if ch == "{":
                    d += 1
                elif ch == "}":
                    d -= 1
                    if d == depth:
                        stmt_start = True
                elif ch == ";" and d == depth:
                    stmt_start = True
            i += 1
            if d == depth and stmt_start:
                end = i
        return end, len(kinds)

    def convert(self):
        lines = self.lines
        i = 0
        base = os.path.basename(self.path)
        if lines and re.match(r"^// " + re.escape(base) + r"\s*$", lines[0]):
            j = 0
            while j < len(lines) and is_plain_comment(lines[j].strip()):
                j += 1
            self.out.extend(convert_block(lines[:j], banner_name=base))
            i = j
        pending_close = None  # (line index where the unnamed group ends, indent)
        while i < len(lines):
            if pending_close and i == pending_close[0]:
                self.out.append(f"{pending_close[1]}///@}}")
                pending_close = None
            line = lines[i]
            s = line.strip()
            indent = line[: len(line) - len(s)] if s else ""
            cls = self.current_class()
            if self.doc_scope() and is_plain_comment(s):
                j = i
                while j < len(lines) and is_plain_comment(lines[j].strip()):
                    j += 1
                block = lines[i:j]
                nxt = lines[j].strip() if j < len(lines) else ""
                is_decl = (nxt != "" and not nxt.startswith("//") and not nxt.startswith("}")
                           and not ACCESS_RE.match(lines[j] if j < len(lines) else ""))
                if nxt.startswith("#define"):
                    self.out.extend(convert_block(block))
                    i = j
                    continue
                if is_decl and not nxt.startswith("#"):
                    end, count = self.run_length(j)
                    if count >= 2 and pending_close is None:
                        self.out.append(f"{indent}///@{{")
                        pending_close = (end, indent)
                    self.out.extend(convert_block(block))
                    i = j
                    continue
                self.out.extend(block)
                i = j
                continue
            # A trailing comment on a declaration line documents that declaration.
            if self.doc_scope() and s and not s.startswith("//") and not s.startswith("#") \
                    and not s.startswith("}"):
                k = trailing_comment_start(line)
                if k >= 0 and not OPENS_RE.search(line[:k].rstrip()):
                    comment = line[k:]
                    if is_plain_comment(comment) and "NOLINT" not in comment:
                        line = line[:k] + "///<" + escape_prose(comment[2:])
            self.out.append(line)
            self.track(lines[i])
            i += 1
        if pending_close:
            self.out.append(f"{pending_close[1]}///@}}")
        return self.out


def group_problems(lines):
    """The member-group markers that Doxygen would pair wrongly, as (line number, problem):
    a group opened inside another (Doxygen has no nesting: the inner close ends both), a
    close without an open, a group left open, and one that runs over an access label (its
    comment then reaches members of another access). Doxygen itself says nothing of these."""
    problems = []
    open_at = None
    for n, line in enumerate(lines, 1):
        s = line.strip()
        if s == GROUP_OPEN:
            if open_at is not None:
                problems.append((n, f"member group opened inside the group of line {open_at}"))
            open_at = n
        elif s == GROUP_CLOSE:
            if open_at is None:
                problems.append((n, "member group closed but not opened"))
            open_at = None
        elif open_at is not None and ACCESS_RE.match(line):
            problems.append((open_at, f"member group runs over the access label of line {n}"))
            open_at = None
    if open_at is not None:
        problems.append((open_at, "member group never closed"))
    return problems


def main(argv):
    check = False
    files = []
    for a in argv:
        if a == "--check":
            check = True
        else:
            files.append(a)
    changed = []
    bad_groups = False
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        trailing_newline = text.endswith("\n")
        if trailing_newline:
            lines = lines[:-1]
        converted = Converter(path, lines).convert()
        for n, problem in group_problems(converted):
            print(f"{path}:{n}: {problem}", file=sys.stderr)
            bad_groups = True
        new = "\n".join(converted) + ("\n" if trailing_newline else "")
        if new != text:
            changed.append(path)
            if not check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(new)
    for path in changed:
        print(("would convert " if check else "converted ") + path)
    return 1 if (check and changed) or bad_groups else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
