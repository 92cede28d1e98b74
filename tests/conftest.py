"""Figures that corpus tests measure are printed after the run, whatever its verbosity."""

import pytest

_FIGURES: list[str] = []


@pytest.fixture(scope="session")
def report_figure():
    """Call with a line of text to print it in the summary at the end of the run."""
    return _FIGURES.append


def pytest_terminal_summary(terminalreporter):
    if _FIGURES:
        terminalreporter.section("corpus figures")
        for line in _FIGURES:
            terminalreporter.write_line(line)
