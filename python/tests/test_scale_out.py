"""Records across processes: pickling by value, and a Dask distributed
cluster of worker processes whose results equal local ones bit for bit."""

import os
import pickle

import distributed
import numpy as np

import dalvo

GRID = [{"hr": hr, "seed": seed} for hr in (50, 80, 110) for seed in (1, 2)]


def test_a_pickled_record_arrives_whole(tmp_path):
    record = dalvo.synthesize(hr=70, noise=0.02, seed=5)
    copy = pickle.loads(pickle.dumps(record))
    assert copy.signal.tobytes() == record.signal.tobytes()
    assert copy.rate == record.rate and copy.settings == record.settings
    assert np.array_equal(copy.annotations, record.annotations)
    assert np.array_equal(copy.rr, record.rr)
    assert repr(copy) == repr(record)
    copy.to_csv(tmp_path / "copy.csv")
    record.to_csv(tmp_path / "original.csv")
    assert (tmp_path / "copy.csv").read_bytes() == (tmp_path / "original.csv").read_bytes()


def test_dask_worker_processes_give_the_local_records():
    local = [dalvo.synthesize(**s) for s in GRID]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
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
