"""Scale-out on Dask: a bag of query texts validated by map_partitions calling
validate_batch on worker processes, each holding one validator unpickled from the
schema, with the results pickled back."""

import os

import dask.bag as db
import dask.distributed as distributed
import pytest

from corvane import Corvane, Schema

SCHEMA = Schema(
    {"Person": ["name", "born"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"]), "DIRECTED": ("Person", "Movie", [])},
)

QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.nam",
    "MATCH (n RETURN n",
    "MATCH (m:Movie)<-[:DIRECTED]-(p:Person) WHERE m.released > 2000 RETURN p, x",
] * 250


def validate_partition(queries, validator):
    """One partition: the worker's validator checks the whole partition in one batch."""
    return [(os.getpid(), result) for result in validator.validate_batch(list(queries))]


@pytest.fixture(scope="module")
def client():
    try:
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        )
    except Exception as error:  # a sandbox may forbid worker processes or sockets
        pytest.skip(f"dask cannot start a local cluster here: {error!r}")
    with cluster, distributed.Client(cluster) as client:
        yield client


def test_bag_map_partitions_on_worker_processes(client):
    # Scattered once: each worker unpickles one validator, built from the schema's dict.
    [validator] = client.scatter([Corvane(SCHEMA)], broadcast=True)
    bag = db.from_sequence(QUERIES, npartitions=8)
    validated = bag.map_partitions(validate_partition, validator).compute()

    local = Corvane(SCHEMA)
    expected = [(r.is_valid, r.errors, r.syntax_errors, r.semantic_errors) for r in local.validate_batch(QUERIES)]
    assert [(r.is_valid, r.errors, r.syntax_errors, r.semantic_errors) for _, r in validated] == expected
    workers = {pid for pid, _ in validated}
    assert os.getpid() not in workers
    assert workers <= set(client.run(os.getpid).values())
