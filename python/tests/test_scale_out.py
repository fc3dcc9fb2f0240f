"""Records across processes: pickling by value, and a Dask distributed
cluster of worker processes whose results equal local ones bit for bit."""

import os
import pickle

import distributed
import numpy as np
import pytest

import dalvo

GRID = [{"hr": hr, "seed": seed} for hr in (50, 80, 110) for seed in (1, 2)]


@pytest.mark.parametrize("settings", [{"hr": 70, "noise": 0.02, "seed": 5},
                                      {"rhythm": "sinus:10,af:20", "pvc": 0.1}],
                         ids=["steady", "rhythm"])
def test_a_pickled_record_arrives_whole(tmp_path, settings):
    record = dalvo.synthesize(**settings)
    copy = pickle.loads(pickle.dumps(record))
    assert copy.signal.tobytes() == record.signal.tobytes()
    assert copy.rate == record.rate and copy.settings == record.settings
    assert np.array_equal(copy.annotations, record.annotations)
    assert np.array_equal(copy.rr, record.rr)
    assert repr(copy) == repr(record)
    # Its files are the original's, rhythm annotations included.
    copy.to_wfdb(tmp_path / "copy")
    record.to_wfdb(tmp_path / "original")
    for part in ("dat", "atr", "pqrst"):
        assert (tmp_path / f"copy.{part}").read_bytes() == \
            (tmp_path / f"original.{part}").read_bytes(), part


def test_dask_worker_processes_give_the_local_records(tmp_path):
    local = [dalvo.synthesize(**s) for s in GRID]
    # The workers' scratch space is the test's own, not a dask-worker-space
    # left in the temporary directory.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster, \
            distributed.Client(cluster) as client:
        futures = client.map(lambda s: dalvo.synthesize(**s), GRID, pure=False)
        remote = client.gather(futures)
        pids = client.run(os.getpid)
    # Two worker processes, neither of them this one.
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    assert len(remote) == len(local)
    for want, got in zip(local, remote):
        assert got.settings == want.settings
        assert got.signal.tobytes() == want.signal.tobytes()
        assert np.array_equal(got.annotations, want.annotations)
