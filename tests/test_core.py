"""Builds the C++ core tests with CMake and runs them (corpus-driven cases use the
shared corpora when they are present)."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("CORVANE_CORPUS", ROOT.parent / "shared" / "corpus"))


def _tool(name):
    found = shutil.which(name)
    if found:
        return found
    # pip-installed cmake and ninja live next to the interpreter.
    candidate = Path(sys.executable).parent / name
    return str(candidate) if candidate.exists() else None


@pytest.fixture(scope="session")
def core_tests_binary(tmp_path_factory):
    cmake = _tool("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    build = ROOT / "build" / "core-tests"
    configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCORVANE_BUILD_EXTENSION=OFF",
                 "-DCORVANE_BUILD_TESTS=ON", "-DCMAKE_BUILD_TYPE=Release"]
    ninja = _tool("ninja")
    if ninja and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    subprocess.run(configure, check=True, capture_output=True)
    subprocess.run([cmake, "--build", str(build), "--target", "corvane_core_tests", "-j", "2"],
                   check=True, capture_output=True)
    return build / "corvane_core_tests"


def test_core(core_tests_binary):
    args = [str(core_tests_binary)]
    if CORPUS.is_dir():
        args.append(str(CORPUS))
    result = subprocess.run(args, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
