"""The pages the end-to-end tests serve from the demo panel. They live under
pages/ as HTML and JavaScript files; a test fills in the values it needs."""

import json
import re
from pathlib import Path

PAGES_DIR = Path(__file__).resolve().with_name("pages")
_INCLUDE = re.compile(r"\{\{> ([\w./-]+)\}\}")
_VALUE = re.compile(r"\{\{(\w+)\}\}")


def _expanded(name):
    text = (PAGES_DIR / name).read_text(encoding="utf-8")
    return _INCLUDE.sub(lambda match: _expanded(match.group(1)), text)


def page(name, **values):
    """The text of pages/NAME, each `{{> FILE}}` in it replaced by that file
    and each `{{KEY}}` by `values[KEY]`: text as given, anything else as
    JSON. A placeholder without a value, or a value without a placeholder,
    is an error."""
    text = _expanded(name)
    used = set()

    def fill(match):
        key = match.group(1)
        if key not in values:
            raise KeyError(f"{name} needs a value for {key}")
        used.add(key)
        value = values[key]
        return value if isinstance(value, str) else json.dumps(value)

    text = _VALUE.sub(fill, text)
    unused = set(values) - used
    if unused:
        raise KeyError(f"{name} has no place for {sorted(unused)}")
    return text
