"""Files for the script tests: writing a fixture, reading one back, finding what an edit left,
and nibabel where the machine has it."""

import os


def content(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes `data` to `path`, making its folders; returns the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def leftovers(folder):
    """The temporary files of edits left in `folder`."""
    return [name for name in os.listdir(folder) if name.startswith(".nimbo-")]


def numpy_and_nibabel(what):
    """(numpy, nibabel), or None after saying that `what` is skipped without them."""
    try:
        import numpy
        import nibabel
    except ImportError as error:
        print(f"skip {what}: {error}")
        return None
    return numpy, nibabel
