"""The README's rule table against the program: the same rule ids, in the same order, with the
same severities, as nimbo-hdr help rules lists them from the rule table itself."""

import os
import re
import subprocess
import sys

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
SEVERITIES = ("error", "warning", "note")


def severities(text):
    return sorted({word for word in re.findall(r"[a-z]+", text) if word in SEVERITIES})


def readme_rules():
    """(id, severities) of each row of the README's table whose first column is a rule id."""
    rows = []
    with open(README, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\| `([a-z0-9-]+)` \| ([^|]*) \|", line)
            if m:
                rows.append((m.group(1), severities(m.group(2))))
    return rows


def help_rules(tool):
    """(id, severities) of each rule in the "Rules of --check" list of help rules."""
    text = subprocess.run([tool, "help", "rules"], capture_output=True, check=True, text=True).stdout
    section = text.split("Rules of --check", 1)[1].split("\n\n", 1)[0]
    rows = []
    for line in section.splitlines()[1:]:
        m = re.match(r"  ([a-z0-9-]+) +([a-z ]+):", line)
        if m:
            rows.append((m.group(1), severities(m.group(2))))
    return rows


def main(tool):
    documented, listed = readme_rules(), help_rules(tool)
    if documented == listed and listed:
        print(f"ok   the README's rule table is the program's: {len(listed)} rules")
        return 0
    print("FAIL the README's rule table and the program's rules differ")
    for index in range(max(len(documented), len(listed))):
        a = documented[index] if index < len(documented) else None
        b = listed[index] if index < len(listed) else None
        if a != b:
            print(f"  row {index + 1}: README {a}, program {b}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
