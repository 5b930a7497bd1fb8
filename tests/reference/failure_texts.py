#!/usr/bin/env python3
"""Every failure text the code of a command can answer is in the command's
declared failures, as the command reference prints them.

The declarations are typed beside each service's table; the texts are made
where the failure happens, often several calls away. This reads the texts
from the code itself: every `make_error(...)` in the files a command's
failures come from, with its string literals kept and everything else a
placeholder, and looks each one up in what the reference printer prints for
the command. A text added to one of those files and not to the declaration
fails here.

Usage: failure_texts.py <qos-command-reference> <source dir>
"""

import re
import subprocess
import sys
import unittest
from pathlib import Path

REFERENCE = None
SOURCE = None

# Where each command's own failures are made. A text in a file must be
# declared by at least one of the file's commands. Files that only make
# reasons for another text (an archive member's path, say) are not listed
# themselves; the text that carries the reason is. Commands no grant admits
# (`open_path`) answer the grant check's text alone and are not listed.
UPDATER_CHECK = ("plugin:updater|check",)
UPDATER_DOWNLOAD = ("plugin:updater|download", "plugin:updater|download_and_install")
UPDATER_INSTALL = ("plugin:updater|install", "plugin:updater|download_and_install")
FILES = {
    "src/bridge/page_bridge.cpp": ("plugin:__channel__|fetch",),
    "src/bridge/services/core/app_service.cpp": ("plugin:app|remove_listener",),
    "src/bridge/services/core/base_directories.cpp": ("plugin:path|resolve_directory",),
    "src/bridge/services/core/path_ops.cpp": ("plugin:path|dirname", "plugin:path|extname",
                                              "plugin:path|basename"),
    "src/bridge/services/core/resources_service.cpp": ("plugin:resources|close",),
    "src/bridge/services/core/webview_service.cpp": ("plugin:webview|webview_position",
                                                     "plugin:webview|webview_size"),
    "src/bridge/services/core/window_service.cpp": ("plugin:window|title",),
    "src/bridge/services/opener/url_scope.cpp": ("plugin:opener|open_url",),
    "src/bridge/services/opener/open_command.cpp": ("plugin:opener|open_url",),
    "src/bridge/services/opener/detached_launch.cpp": ("plugin:opener|open_url",),
    "src/bridge/services/opener/reveal.cpp": ("plugin:opener|reveal_item_in_dir",),
    "src/bridge/services/updater/updater_service.cpp": UPDATER_CHECK + UPDATER_DOWNLOAD + UPDATER_INSTALL,
    "src/update/http_headers.cpp": UPDATER_CHECK + UPDATER_DOWNLOAD,
    "src/update/update_checker.cpp": UPDATER_CHECK,
    "src/update/update_manifest.cpp": UPDATER_CHECK,
    "src/update/json_fields.cpp": UPDATER_CHECK,
    "src/update/rfc3339.cpp": UPDATER_CHECK,
    "src/update/build_platform.cpp": UPDATER_CHECK,
    "src/update/bundle_path.cpp": UPDATER_CHECK + UPDATER_INSTALL,
    "src/update/package_download.cpp": UPDATER_DOWNLOAD,
    "src/update/minisign.cpp": UPDATER_DOWNLOAD,
    "src/update/install/update_install.cpp": UPDATER_INSTALL,
    "src/update/install/new_app_check.cpp": UPDATER_INSTALL,
    "src/update/install/loader_report.cpp": UPDATER_INSTALL,
    "src/update/install/library_check.cpp": UPDATER_INSTALL,
    "src/update/install/package_extractor.cpp": UPDATER_INSTALL,
    "src/update/install/app_manifest.cpp": UPDATER_INSTALL,
    "src/update/install/bundle_installer.cpp": UPDATER_INSTALL,
    "src/update/install/install_lock.cpp": UPDATER_INSTALL,
    "src/update/install/work_dir.cpp": UPDATER_INSTALL,
    "src/update/install/tree_group.cpp": UPDATER_INSTALL,
    "src/update/base64.cpp": UPDATER_DOWNLOAD,
}

# Texts of those files that never reach the page whole: each is named with
# the text that carries it, or with why it stays inside the shell.
CARRIED = {
    # Only at setup, which stops the shell.
    ("src/bridge/page_bridge.cpp", "{}: {}"),
    # Reasons, carried by "The package is not a complete application: {reason}"
    # and "Refusing to replace `{directory}`: {reason}".
    ("src/update/install/app_manifest.cpp", "it holds no application manifest (quintara-os.manifest: {})"),
    ("src/update/install/app_manifest.cpp", "its application manifest cannot be read"),
    ("src/update/install/app_manifest.cpp", "its application manifest is not one"),
    ("src/update/install/app_manifest.cpp", "cannot list `{}`: {}"),
    ("src/update/install/app_manifest.cpp", "it is not a directory"),
    ("src/update/install/app_manifest.cpp", "it holds `{}`, which its application manifest does not list"),
    # Reasons, carried by "Refused to extract the archive member `{member}`: {reason}".
    ("src/update/install/package_extractor.cpp", "an archive member has no readable path"),
    # Reasons, carried by "invalid value for `pub_date`: {reason}".
    ("src/update/rfc3339.cpp", "the '{}' component could not be parsed"),
    ("src/update/rfc3339.cpp", "the '{}' component is out of range"),
    ("src/update/rfc3339.cpp", "expected {} at offset {}"),
    ("src/update/rfc3339.cpp", "the 'day' component is out of range"),
    ("src/update/rfc3339.cpp", "the 'second' component is out of range"),
    ("src/update/rfc3339.cpp", "the 'subsecond' component could not be parsed"),
    ("src/update/rfc3339.cpp", "the 'offset hour' component could not be parsed"),
    ("src/update/rfc3339.cpp", "unexpected trailing characters"),
    # Kept for the next call to the same path; never answered itself.
    ("src/update/bundle_path.cpp", "not determined"),
    # Fixed when the shell is built: a build for this desktop never makes them.
    ("src/update/build_platform.cpp", "Unsupported OS, expected one of `linux`, `darwin` or `windows`."),
    ("src/update/build_platform.cpp",
     "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`."),
    # A scope entry the shell cannot read refuses the address with the
    # refusal text; its own reason stays inside.
    ("src/bridge/services/opener/url_scope.cpp", "scope entry is not an object"),
    ("src/bridge/services/opener/url_scope.cpp", "scope entry has no url pattern"),
    ("src/bridge/services/opener/url_scope.cpp", "scope entry has an app condition that is neither boolean nor text"),
}

# A whole text taken from elsewhere: what the declaration must say for it.
PASSED_ON = [
    (re.compile(r"strerror|\.message\(\)|system_category"), "the system's error text"),
    (re.compile(r"(\.|->)text\(\)"), "the HTTP client's error text"),
    (re.compile(r"archive_error_(string|text)\("), "the archive reader's error text"),
]

# How deep the reader follows a text made by a function that calls another.
HELPER_DEPTH = 4
# A whole text another listed file made, passed on unchanged.
FORWARDED = re.compile(r"^(\*?reason|std::move\(.*\)\.error\(\)|.*\.error\(\)\.message)$")

LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def _enclosed(source, start, opening, closing, what):
    """The text between the bracket `opening` at `start` and its partner."""
    depth, i, in_string = 0, start, None
    while i < len(source):
        c = source[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == in_string:
                in_string = None
        elif c in "\"'":
            in_string = c
        elif c == opening:
            depth += 1
        elif c == closing:
            depth -= 1
            if depth == 0:
                return source[start + 1:i]
        i += 1
    raise ValueError(what)


def _argument(source, start):
    """The text between the parenthesis at `start` and its partner."""
    return _enclosed(source, start, "(", ")", "unbalanced make_error call")


def _split_at_depth_zero(text, separator, opening="([{", closing=")]}"):
    """The parts of `text` between the separators outside strings and brackets."""
    parts, depth, current, in_string, i = [], 0, "", None, 0
    while i < len(text):
        c = text[i]
        if in_string:
            current += c
            if c == "\\":
                current += text[i + 1]
                i += 1
            elif c == in_string:
                in_string = None
        elif c in "\"'":
            in_string = c
            current += c
        elif text.startswith("->", i):
            current += "->"
            i += 1
        elif c in opening:
            depth += 1
            current += c
        elif c in closing:
            depth -= 1
            current += c
        elif c == separator and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    parts.append(current.strip())
    return parts


def _split_top_level(expression):
    """The operands of the top-level `+` chain."""
    return _split_at_depth_zero(expression, "+")


def _statement(source, start):
    """The text from `start` to the `;` that ends its statement."""
    depth, i, in_string = 0, start, None
    while i < len(source):
        c = source[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == in_string:
                in_string = None
        elif c in "\"'":
            in_string = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == ";" and depth == 0:
            return source[start:i]
        i += 1
    raise ValueError("unterminated statement")


def _block(source, start):
    """The text between the brace at `start` and its partner."""
    return _enclosed(source, start, "{", "}", "unbalanced function body")


def _split_arguments(text):
    """The top-level comma-separated parts of an argument or parameter list."""
    parts = _split_at_depth_zero(text, ",", "([{<", ")]}>")
    return parts if parts[-1] else parts[:-1]


def _without_comments(source):
    """The source without its comments; strings, characters and raw strings
    kept as they are."""
    out, i, n = [], 0, len(source)
    while i < n:
        raw = re.match(r'R"([^(\s]*)\(', source[i:i + 20]) if source[i] == "R" else None
        if raw and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            end = source.find(")" + raw.group(1) + '"', i)
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(source[i:end])
            i = end
        elif source.startswith("//", i):
            end = source.find("\n", i)
            i = n if end < 0 else end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif source[i] in "\"'":
            quote, j = source[i], i + 1
            while j < n and source[j] != quote:
                j += 2 if source[j] == "\\" else 1
            out.append(source[i:j + 1])
            i = j + 1
        else:
            out.append(source[i])
            i += 1
    return "".join(out)


def _functions(root):
    """Every function of the sources that returns a std::string: name ->
    [(file, parameter names, the expressions it returns)]."""
    found = {}
    head = re.compile(r"^std::string\s+(\w+)\(([^)]*)\)\s*(?:const\s*)?\{", re.M)
    for path in sorted((root / "src").rglob("*.cpp")):
        source = _without_comments(path.read_text())
        for match in head.finditer(source):
            body = _block(source, match.end() - 1)
            params = [re.findall(r"\w+", p.split("=")[0])[-1] for p in _split_arguments(match.group(2))]
            returns = [" ".join(_statement(body, m.end()).split())
                       for m in re.finditer(r"\breturn\b", body)]
            found.setdefault(match.group(1), []).append((path, params, returns))
    return found


def _definition(functions, name, path):
    """The one definition of `name` a call in `path` reaches: the file's own,
    else the only one there is."""
    definitions = functions.get(name, [])
    own = [d for d in definitions if d[0] == path]
    if own:
        return own[0]
    return definitions[0] if len(definitions) == 1 else None


def _texts(expression, path, constants, functions, bound, depth):
    """Every text `expression` can make: literals, constants, parameters bound
    to a text and the texts of the helpers it calls; anything else `{}`."""
    texts = [""]
    for operand in _split_top_level(expression):
        literals = re.fullmatch(r'(?:\s*"(?:[^"\\]|\\.)*")+', operand)
        named = re.fullmatch(r"(?:std::string(?:_view)?\()?(\w+)\)?", operand)
        call = re.fullmatch(r"(\w+)\((.*)\)", operand)
        if literals:
            options = ["".join(LITERAL.findall(operand))]
        elif named and named.group(1) in constants:
            options = [constants[named.group(1)]]
        elif named and bound.get(named.group(1)) is not None:
            options = [bound[named.group(1)]]
        elif call and depth < HELPER_DEPTH and _definition(functions, call.group(1), path):
            helper_path, params, returns = _definition(functions, call.group(1), path)
            arguments = {}
            for param, argument in zip(params, _split_arguments(call.group(2))):
                made = _texts(argument, path, constants, functions, bound, depth + 1)
                arguments[param] = made[0] if len(made) == 1 and "{}" not in made[0] else None
            options = [text for returned in returns
                       for text in _texts(returned, helper_path, constants, functions, arguments,
                                          depth + 1)]
        else:
            options = ["{}"]
        texts = [text + option for text in texts for option in options]
    return texts


def _constants(root):
    """Every `kName = "text"` string constant of the sources."""
    found = {}
    pattern = re.compile(r"\b(k[A-Z]\w*)\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;")
    for path in (root / "src").rglob("*.h"):
        for name, literals in pattern.findall(path.read_text()):
            found[name] = "".join(LITERAL.findall(literals))
    for path in (root / "src").rglob("*.cpp"):
        for name, literals in pattern.findall(path.read_text()):
            found.setdefault(name, "".join(LITERAL.findall(literals)))
    return found


def code_texts(path, constants, functions=None):
    """(text, expression) for each text a make_error of the file can carry:
    every operand that is not a literal, a known constant or a helper's text
    is `{}`. A helper's texts are followed into the function that makes them."""
    source = path.read_text()
    functions = functions if functions is not None else {}
    texts = []
    for match in re.finditer(r"\bmake_error\s*\(", source):
        expression = " ".join(_argument(source, match.end() - 1).split())
        for text in _texts(expression, path, constants, functions, {}, 0):
            texts.append((re.sub(r"(\{\})+", "{}", text.replace("\\\"", "\"")), expression))
    return texts


def declares(declared, text):
    """Whether a declared text (placeholders as `{}`) says `text`: its literal
    parts are there, each placeholder stands for any text."""
    if not declared.replace("{}", "").strip():
        return False
    pattern = ".*".join(re.escape(part) for part in declared.split("{}"))
    return re.fullmatch(pattern, text, re.S) is not None


def declared_failures(reference):
    """Command name -> its declared failures, as printed: literal texts with
    each `{name}` a placeholder, and descriptions in parentheses."""
    failures, command, in_list = {}, None, False
    for line in reference.splitlines():
        heading = re.fullmatch(r"#### `([^`]+)`", line)
        if heading:
            command, in_list = heading.group(1), False
            failures[command] = []
        elif line.startswith("Failures of its own"):
            in_list = True
        elif line.startswith("#"):
            command, in_list = None, False
        elif in_list and command and line.startswith("- "):
            item = line[2:]
            if item.startswith('"'):
                text = item[1:-1].replace("\\`", "`")
                failures[command].append(("text", re.sub(r"(\{[^{}]*\})+", "{}", text)))
            else:
                failures[command].append(("description", item.strip("*")))
    return failures


class FailureTexts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        printed = subprocess.run([REFERENCE], check=True, capture_output=True, text=True).stdout
        cls.declared = declared_failures(printed)
        cls.constants = _constants(SOURCE)
        cls.functions = _functions(SOURCE)

    def test_every_listed_command_is_in_the_reference(self):
        for commands in FILES.values():
            for command in commands:
                self.assertTrue(command in self.declared, command)

    def test_every_text_the_code_makes_is_declared(self):
        for name, commands in FILES.items():
            texts = [text for command in commands for kind, text in self.declared[command] if kind == "text"]
            descriptions = [text for command in commands
                            for kind, text in self.declared[command] if kind == "description"]
            for text, expression in code_texts(SOURCE / name, self.constants, self.functions):
                with self.subTest(file=name, text=text):
                    if (name, text) in CARRIED:
                        continue
                    if text != "{}":
                        self.assertTrue(any(declares(d, text) for d in texts),
                                        f"{' and '.join(commands)} do not declare it")
                        continue
                    if FORWARDED.match(expression):
                        continue
                    said = [what for pattern, what in PASSED_ON if pattern.search(expression)]
                    self.assertTrue(said, f"make_error({expression}): what text is this?")
                    self.assertTrue(any(said[0] in d for d in descriptions),
                                    f"{commands} do not declare {said[0]} ({expression})")

    def test_the_carried_texts_are_still_made(self):
        made = {(name, text) for name in FILES
                for text, _ in code_texts(SOURCE / name, self.constants, self.functions)}
        for entry in CARRIED:
            with self.subTest(entry=entry):
                self.assertTrue(entry in made, "a stale entry: drop it")

    def test_the_reader_sees_texts_as_the_page_does(self):
        # A fixture of the reader itself: operands, constants and placeholders.
        import tempfile
        with tempfile.NamedTemporaryFile("w", suffix=".cpp") as f:
            f.write('make_error("a `" + name + "` b: " + std::to_string(n));\n'
                    'make_error(std::string(kGone));\nmake_error("x" "y");\n'
                    'make_error(std::strerror(errno));\n')
            f.flush()
            self.assertEqual([t for t, _ in code_texts(Path(f.name), {"kGone": "gone"})],
                             ["a `{}` b: {}", "gone", "xy", "{}"])
        # Texts built in helpers, a parameter bound to the caller's literal,
        # one helper calling another, and each return of a helper.
        with tempfile.TemporaryDirectory() as root:
            (Path(root) / "src").mkdir()
            helpers = Path(root) / "src" / "helpers.cpp"
            helpers.write_text(
                'std::string said(std::string_view what, int n) {\n'
                '  return std::string(what) + " at " + std::to_string(n) + ".";\n}\n'
                'std::string fault(const Fault& f) {\n'
                '  if (f.kind == 1) return said("Bad symbol", f.at);\n  return "Too long";\n}\n')
            user = Path(root) / "src" / "user.cpp"
            user.write_text('make_error(fault(*f));\nmake_error("x: " + said(kWhat, 3));\n'
                            'make_error(unknown(x));\n')
            self.assertEqual([t for t, _ in code_texts(user, {"kWhat": "gone"}, _functions(Path(root)))],
                             ["Bad symbol at {}.", "Too long", "x: gone at {}.", "{}"])
        self.assertTrue(declares("invalid type: {}, expected {}", "invalid type: {}, expected a map"))
        self.assertFalse(declares("Refusing `{}`: it is not root's alone", "Refusing `{}`: {}"))
        self.assertFalse(declares("{}", "anything"))
        self.assertEqual(declared_failures('#### `c`\n\nFailures of its own:\n\n- "a \\`{x}\\` {y}{z}"\n'
                                           '- *the system\'s error text*\n'),
                         {"c": [("text", "a `{}` {}"), ("description", "the system's error text")]})


if __name__ == "__main__":
    REFERENCE = sys.argv[1]
    SOURCE = Path(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=1)
