"""Running nimbo-hdr as a user without root's rights, from any checkout.

Root opens anything, so the permission cases run as nobody. Nobody may not reach the build
folder (a checkout in root's home, or in a folder of mode 0700), so it runs a copy of the
program placed in the test's own scratch folder, which is made searchable for it."""

import os
import shutil

NOBODY = 65534 if os.getuid() == 0 else None


def runnable_copy(tool, scratch):
    """A copy of `tool` in `scratch` that nobody can run; `scratch` is made searchable."""
    os.chmod(scratch, 0o755)
    copy = os.path.join(scratch, "bin", os.path.basename(tool))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    # A copy made by an earlier case may still be running (a process of a case that ended by
    # timing out takes a moment to go): a new file renamed over it never meets "Text file busy".
    fresh = copy + ".new"
    shutil.copy2(tool, fresh)
    os.chmod(fresh, 0o755)
    os.replace(fresh, copy)
    return copy
