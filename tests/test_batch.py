"""validate_batch: the same results as validate, in input order, in parallel with the
GIL released, from several threads at once and after a fork, and stopped by Ctrl-C."""

import json
import multiprocessing
import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from _corvane import Corvane, Schema, ValidationResult

CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["role"]), "DIRECTED": ("Person", "Movie", [])},
)

MIXED = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.nam",
    "MATCH (n RETURN n",
    "MATCH (m:Movie) WHERE m.released > 2000 RETURN m ORDER BY m.title",
    "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m",
    "RETURN x, x",
    "",
    "CALL db.labels()",
]


def as_tuple(result):
    return (result.is_valid, result.errors, result.syntax_errors, result.semantic_errors, result.diagnostics,
            repr(result))


@pytest.fixture(scope="module")
def validator():
    return Corvane(SCHEMA)


def test_results_equal_one_by_one_validation_in_input_order(validator):
    queries = MIXED * 50
    results = validator.validate_batch(queries)
    assert all(type(r) is ValidationResult for r in results)
    assert [as_tuple(r) for r in results] == [as_tuple(validator.validate(q)) for q in queries]


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")
def test_corpus_batch_equals_one_by_one_validation(validator):
    lines = (CORPUS / "text2cypher.jsonl").read_text(encoding="utf-8").splitlines()
    queries = [json.loads(line)["query"] for line in lines]
    results = validator.validate_batch(queries)
    assert [as_tuple(r) for r in results] == [as_tuple(validator.validate(q)) for q in queries]


def test_results_of_every_size_equal_one_by_one_validation(validator):
    # Results of a few bytes to hundreds of kilobytes, each made whole on a worker, among
    # many small ones: a finding quotes its unbound name.
    name_lengths = [1, 100, 70_000, 300_000]
    queries = [
        f"RETURN {'n' * name_lengths[i // 40 % len(name_lengths)]}" if i % 40 == 0 else MIXED[i % len(MIXED)]
        for i in range(2000)
    ]
    results = validator.validate_batch(queries)
    assert [as_tuple(r) for r in results] == [as_tuple(validator.validate(q)) for q in queries]


def test_results_kept_from_a_batch_stay_whole_however_the_rest_are_dropped(validator):
    # A batch's results share memory. The ones kept must read the same after the rest
    # are dropped in any order, on another thread, while more batches run.
    queries = [f"RETURN {'n' * 70_000}" if i % 500 == 0 else MIXED[i % len(MIXED)] for i in range(5000)]
    results = validator.validate_batch(queries)
    kept = {i: results[i] for i in range(0, len(queries), 97)}
    order = list(range(len(queries)))
    random.Random(5).shuffle(order)

    def drop_the_rest():
        for i in order:
            results[i] = None

    thread = threading.Thread(target=drop_the_rest)
    thread.start()
    for _ in range(5):
        validator.validate_batch(queries)
    thread.join()
    assert [as_tuple(r) for r in kept.values()] == [as_tuple(validator.validate(queries[i])) for i in kept]


def test_order_is_kept_under_uneven_work(validator):
    heavy = "RETURN " + " + ".join(["x"] * 20000)
    queries = [heavy if i % 7 == 0 else f"RETURN y{i}" for i in range(300)]
    results = validator.validate_batch(queries)
    for i, result in enumerate(results):
        expected = 20000 if i % 7 == 0 else 1
        assert len(result) == expected
        if i % 7:
            assert result.errors == [f"Variable 'y{i}' is not bound in this scope"]


@pytest.mark.parametrize(
    "queries",
    [[], (), ("MATCH (p:Person) RETURN p", "RETURN 1"), type("Queries", (list,), {})(["RETURN 1"])],
    ids=["empty list", "empty tuple", "tuple", "list subclass"],
)
def test_any_sequence_of_texts_is_accepted(validator, queries):
    results = validator.validate_batch(queries)
    assert type(results) is list and len(results) == len(queries)


@pytest.mark.parametrize(
    "queries",
    ["MATCH (n) RETURN n", ["RETURN 1", 2], {"RETURN 1"}, iter(["RETURN 1"]), None],
    ids=["a bare str", "a non-str element", "a set", "an iterator", "None"],
)
def test_anything_else_raises_type_error_naming_queries(validator, queries):
    with pytest.raises(TypeError, match="queries"):
        validator.validate_batch(queries)


def test_keyword_argument_and_signature(validator):
    assert as_tuple(validator.validate_batch(queries=["RETURN 1"])[0])[:5] == (True, [], [], [], [])
    assert Corvane.validate_batch.__doc__.startswith(
        "Validate multiple queries at once and return one ``ValidationResult`` per query."
    )


def test_other_threads_run_while_a_batch_runs(validator):
    queries = ["MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.age > 30 RETURN p.name, m.title"] * 200000
    ticks = 0
    done = threading.Event()

    def ticker():
        nonlocal ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    started = time.perf_counter()
    validator.validate_batch(queries)
    elapsed = time.perf_counter() - started
    done.set()
    thread.join()
    # With the GIL held for the whole batch the ticker could not have run at all.
    assert ticks >= min(5, int(elapsed * 100))


def test_concurrent_batches_from_several_threads_all_complete(validator):
    expected = [as_tuple(validator.validate(q)) for q in MIXED]
    outcomes = []

    def worker():
        for _ in range(20):
            outcomes.append([as_tuple(r) for r in validator.validate_batch(MIXED * 10)] == expected * 10)

    threads = [threading.Thread(target=worker) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert outcomes == [True] * 120


# A child that runs one long batch, tells when it is under way, and reports how it
# ended: "interrupted <exception> <time.monotonic()>" or "completed <signals handled>";
# then whether a later batch in the same process gives the results validate gives.
INTERRUPTED_BATCH = textwrap.dedent(
    """
    import signal, sys, threading, time
    from _corvane import Corvane, Schema

    signal_name, size = sys.argv[1], int(sys.argv[2])
    handled = []
    if signal_name == "SIGINT":
        # A shell that starts the tests in the background leaves SIGINT ignored, which a
        # child inherits; Ctrl-C's handler is the one Python installs by default.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    elif signal_name == "SIGUSR1":
        def raise_timeout(signum, frame):
            raise TimeoutError("stopped by SIGUSR1")
        signal.signal(signal.SIGUSR1, raise_timeout)
    elif signal_name == "SIGUSR2":
        signal.signal(signal.SIGUSR2, lambda signum, frame: handled.append(signum))

    validator = Corvane(Schema({"Person": ["name"]}, {}))
    queries = ["MATCH (p:Person)-[:KNOWS]->(q:Persn) WHERE p.name = 'x' RETURN p.name, q.age"] * size
    calling = threading.Event()

    def announce():
        # The signal is for the thread that runs the batch. This one ends once it has
        # announced, and under the thread sanitizer, which runs a handler at the thread's
        # next call into the C library, a signal it took as it ended was lost.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGUSR1, signal.SIGUSR2})
        # Runs once the batch has released the GIL, which the call holds until then.
        calling.wait()
        time.sleep(0.05)
        print("running", flush=True)

    threading.Thread(target=announce).start()
    calling.set()
    try:
        validator.validate_batch(queries)
        print("completed", len(handled), flush=True)
    except BaseException as error:
        print("interrupted", type(error).__name__, time.monotonic(), flush=True)
    later = ["MATCH (p:Person) RETURN p.name", "MATCH (p:Persn) RETURN p", "RETURN +"] * 1000
    print([r.errors for r in validator.validate_batch(later)] == [validator.validate(q).errors for q in later])
    """
)


@pytest.mark.parametrize(
    "signal_name, size, raised",
    [
        ("SIGINT", 2_000_000, "KeyboardInterrupt"),
        ("SIGUSR1", 2_000_000, "TimeoutError"),
        ("SIGUSR2", 200_000, None),
    ],
    ids=["ctrl-c", "handler-raises", "handler-returns"],
)
def test_a_signal_whose_handler_raises_stops_a_batch_at_once(signal_name, size, raised):
    command = [sys.executable, "-c", INTERRUPTED_BATCH, signal_name, str(size)]
    # The batches are sized to outlast the signal on two threads; on a machine with many
    # processors a pool of its size would finish the smallest before the signal is sent.
    environment = {**os.environ, "CORVANE_NUM_THREADS": "2"}
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True, env=environment) as child:
        try:
            assert child.stdout.readline() == "running\n"
            # CLOCK_MONOTONIC, which time.monotonic reads, is one clock for every process
            # of the machine, so the child's time of catching compares with this one.
            sent = time.monotonic()
            child.send_signal(getattr(signal, signal_name))
            outcome = child.stdout.readline().split()
            later_batch_works = child.stdout.readline()
        finally:
            child.kill()
    if raised is None:
        # A handler that returns lets the batch go on to the end.
        assert outcome == ["completed", "1"]
    else:
        assert outcome[:2] == ["interrupted", raised]
        assert float(outcome[2]) - sent < 0.2
    assert later_batch_works == "True\n"


@pytest.mark.filterwarnings("ignore:.*multi-threaded.*fork:DeprecationWarning")
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_child_forked_after_a_batch_runs_its_own_batch(validator):
    validator.validate_batch(MIXED * 100)
    pid = os.fork()
    if pid == 0:  # pragma: no cover - runs in the child
        try:
            ok = [r.is_valid for r in validator.validate_batch(MIXED * 100)] == [
                r.is_valid for r in map(validator.validate, MIXED * 100)
            ]
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 60
    while True:
        finished, status = os.waitpid(pid, os.WNOHANG)
        if finished:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung in validate_batch")
        time.sleep(0.01)
    assert os.waitstatus_to_exitcode(status) == 0


def _batch_in_child(queries):
    return [r.is_valid for r in Corvane(SCHEMA).validate_batch(queries)]


@pytest.mark.filterwarnings("ignore:.*multi-threaded.*fork:DeprecationWarning")
@pytest.mark.skipif(sys.platform != "linux", reason="the fork start method is Linux's default")
def test_multiprocessing_with_fork_after_a_batch(validator):
    validator.validate_batch(MIXED * 100)
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool:
        outcomes = pool.map(_batch_in_child, [MIXED * 20] * 4, chunksize=1)
    assert outcomes == [[validator.validate(q).is_valid for q in MIXED * 20]] * 4
