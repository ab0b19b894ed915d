"""Named checks for the script tests, closing with the plain 'N passed, N failed' line."""


class Checks:
    def __init__(self):
        self.names = []
        self.failures = []

    def __call__(self, what, condition, detail=""):
        self.names.append(what)
        print(("ok   " if condition else "FAIL ") + what + ("" if condition else f": {detail}"))
        if not condition:
            self.failures.append(what)

    def summary(self):
        """Prints the closing line and returns the exit status."""
        print(f"{len(self.names) - len(self.failures)} passed, {len(self.failures)} failed")
        return 1 if self.failures else 0
