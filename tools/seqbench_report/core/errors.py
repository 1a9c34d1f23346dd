"""The failures every command of seqbench-report ends with, and its exit
statuses."""

EXIT_FAILED = 1
EXIT_BAD_INPUT = 2
EXIT_INTERRUPTED = 130


class BadInput(Exception):
    """Input the tool refuses before it runs anything (status 2)."""


class BuildFailed(Exception):
    """A preset that did not build (status 1)."""
