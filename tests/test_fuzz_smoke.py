"""A short run of each fuzzer (fuzz/README.md), when its tools are installed: the
libFuzzer targets of the core need clang with its fuzzer runtime, the Python-level
fuzzer needs atheris. Each runs about 20 seconds from the shared query corpora, where
present, and the matcher tests' sample queries of both dialects."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SECONDS = 20
BUILD = ROOT / "build" / "fuzz-smoke"


def child_environment(keep_preload=False):
    # A sanitized test run preloads its runtime; the libFuzzer targets link their own,
    # while the Python fuzzer imports the sanitized extension and needs the preload.
    env = dict(os.environ)
    if not keep_preload:
        env.pop("LD_PRELOAD", None)
    return env


def clang_with_libfuzzer():
    clang = shutil.which("clang++")
    if clang is None:
        return None
    probe = subprocess.run([clang, "-print-file-name=libclang_rt.fuzzer-x86_64.a"],
                           capture_output=True, text=True)
    runtime = pathlib.Path(probe.stdout.strip())
    return clang if runtime.is_absolute() and runtime.exists() else None


@pytest.fixture(scope="module")
def seeds(tmp_path_factory):
    out = tmp_path_factory.mktemp("seeds")
    corpus = ROOT.parent / "shared" / "corpus"
    subprocess.run([sys.executable, str(ROOT / "fuzz" / "make_seeds.py"), "--corpus", str(corpus),
                    "--out", str(out), "--max-bytes", "200"], check=True, capture_output=True)
    return out


@pytest.fixture(scope="module")
def fuzzers():
    clang = clang_with_libfuzzer()
    if clang is None or shutil.which("cmake") is None:
        pytest.skip("clang++ with libFuzzer (apt-get install clang libclang-rt-dev) and cmake are needed")
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), f"-DCMAKE_CXX_COMPILER={clang}",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCORVANE_BUILD_EXTENSION=OFF",
                    "-DCORVANE_BUILD_FUZZERS=ON", "-DCORVANE_SANITIZE=address;undefined"],
                   check=True, capture_output=True, env=child_environment())
    subprocess.run(["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 2),
                    "--target", "fuzz_core", "fuzz_differential"],
                   check=True, capture_output=True, env=child_environment())
    return BUILD


def run_fuzzer(command, tmp_path, keep_preload=False):
    crashes = tmp_path / "crashes"
    crashes.mkdir()
    corpus = tmp_path / "corpus"
    corpus.mkdir()
    result = subprocess.run(
        [*command, f"-max_total_time={SECONDS}", f"-artifact_prefix={crashes}/", "-print_final_stats=1",
         str(corpus)],
        capture_output=True, text=True, timeout=SECONDS * 10, cwd=tmp_path, env=child_environment(keep_preload),
    )
    report = result.stderr[-4000:]
    assert result.returncode == 0, report
    assert "DONE" in result.stderr, report
    assert list(crashes.iterdir()) == [], report


@pytest.mark.parametrize("target, max_len", [("fuzz_core", 4096), ("fuzz_differential", 200)])
def test_core_fuzzer_smoke(fuzzers, seeds, tmp_path, target, max_len):
    run_fuzzer([str(fuzzers / target), f"-dict={ROOT / 'fuzz' / 'cypher.dict'}", f"-max_len={max_len}",
                "-timeout=10", str(seeds)], tmp_path)


def test_python_fuzzer_smoke(tmp_path):
    if importlib.util.find_spec("atheris") is None:
        pytest.skip("atheris is needed (pip install atheris)")
    if "libtsan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("atheris cannot load an extension built with ThreadSanitizer")
    run_fuzzer([sys.executable, str(ROOT / "fuzz" / "fuzz_python.py"), "-max_len=2048", "-timeout=20"], tmp_path,
               keep_preload=True)
