"""qevr.dask.scan_tree where folders cannot be opened or listed, and where
a worker dies during the scan: QEVR_scan's rows still, each once."""

import os
import pickle
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest

for needed in ("pandas", "dask.dataframe", "distributed"):
    pytest.importorskip(needed, reason=f"qevr.dask needs {needed}, which is not installed")
import distributed

import qevr.dask
from support import assert_rows_match, complete, scan_json, write
from test_dask import _rows_of

STRACE = "/usr/bin/strace"
SETPRIV = "/usr/bin/setpriv"
NOBODY = 65534

# scan_tree on a cluster of two workers inside one child process, so that
# the wrapper it runs under (strace, another user) holds the client and the
# workers alike. It writes the rows as a pickle.
CHILD = """\
import os, pickle, sys
import distributed, qevr.dask
from test_dask import _rows_of
root, subtrees = os.fsencode(sys.argv[1]), int(sys.argv[2])
with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                              dashboard_address=None) as cluster, \\
        distributed.Client(cluster) as client:
    frame = qevr.dask.scan_tree(client, root, subtrees=subtrees)
    rows = _rows_of(frame.compute())
sys.stdout.buffer.write(pickle.dumps(rows))
"""


def run_child(prefix, root: bytes, subtrees: int):
    scratch = os.path.dirname(root) + b"/scratch"
    os.mkdir(scratch)
    os.chmod(scratch, 0o1777)  # for Dask's files, whoever the child runs as
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]),
        "HOME": os.fsdecode(scratch), "DASK_TEMPORARY_DIRECTORY": os.fsdecode(scratch)}
    child = subprocess.run([*prefix, sys.executable, "-c", CHILD, root, str(subtrees)],
                           capture_output=True, check=False, timeout=240, env=environment)
    assert child.returncode == 0, child.stderr.decode(errors="replace")[-3000:]
    return pickle.loads(child.stdout)


def permissions(root: bytes):
    """Folders no one but root may open, or list, or open entries of: the
    scan runs as nobody where the tests run as root, to whom modes mean
    nothing."""
    os.makedirs(root + b"/a/b/c")
    for folder in (b"", b"/a", b"/a/b", b"/a/b/c"):
        write(root + folder + b"/f", complete(folder))
        write(root + folder + b"/z", complete(folder + b"z"))
    os.mkdir(root + b"/empty")
    for name, mode in ((b"closed", 0o000), (b"unreadable", 0o311), (b"unsearchable", 0o644)):
        for folder in (root + b"/" + name, root + b"/a/b/" + name):
            os.makedirs(folder + b"/inside")
            write(folder + b"/file", complete(name))
            write(folder + b"/inside/file", complete(name))
            os.chmod(folder, mode)
    prefix = []
    if os.geteuid() == 0:
        if not os.access(SETPRIV, os.X_OK):
            pytest.skip(f"as root, folder modes need {SETPRIV} to run the scan as another user")
        prefix = [SETPRIV, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        # A package installed in a folder of root's alone (a virtual
        # environment in a private temporary folder) is out of its reach.
        probe = subprocess.run([*prefix, sys.executable, "-c", "import qevr.dask"],
                               capture_output=True, check=False)
        if probe.returncode != 0:
            pytest.skip(f"the user {NOBODY} cannot import qevr.dask here: "
                        f"{probe.stderr.decode(errors='replace').strip().splitlines()[-1]}")
    return prefix


def listing_fails(root: bytes):
    """A listing whose second call fails, once for each thread that lists
    it: the client's, when it lists that deep, then the worker's walk's,
    as QEVR_scan's."""
    long = root + b"/a/long"
    os.makedirs(long)
    os.makedirs(root + b"/c/d")
    for path in (b"/a/before", b"/a/later", b"/b", b"/c/d/e"):
        write(root + path, complete(path))
    for i in range(2000):
        write(long + b"/" + (b"%d" % i).rjust(250, b"n"), complete(b"%d" % i))
    if not os.access(STRACE, os.X_OK):
        pytest.skip(f"needs {STRACE}")
    return [STRACE, "-f", "-qq", "-o", "/dev/null", "-P", os.fsdecode(long),
            "-e", "inject=getdents64:error=EIO:when=2"]


@pytest.fixture
def shared_folder():
    """A folder anyone may enter, for a scan run as another user."""
    folder = tempfile.mkdtemp(prefix="qevr-tree-")
    os.chmod(folder, 0o755)
    yield folder.encode()
    for path, folders, _ in os.walk(folder):
        for name in folders:
            os.chmod(os.path.join(path, name), 0o755)
    shutil.rmtree(folder)


@pytest.mark.parametrize("subtrees", [2, 1000])
@pytest.mark.parametrize("build", [permissions, listing_fails])
def test_folders_that_fail_give_qevr_scans_rows(shared_folder, build, subtrees):
    root = shared_folder + b"/tree"
    prefix = build(root)
    rows = run_child(prefix, root, subtrees)
    lines = scan_json(root, prefix=prefix)
    assert {"open_failed", "list_failed"} & {line["status"] for line in lines}
    assert_rows_match(rows, lines)


def test_a_worker_killed_during_the_scan(tmp_path):
    """Its partitions are read again elsewhere: every row once, in order."""
    root = bytes(tmp_path / "tree")
    for folder in range(40):
        os.makedirs(root + b"/%02d" % folder)
        for i in range(300):
            write(root + b"/%02d/%03d" % (folder, i), complete(b"%d" % i))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        frame = qevr.dask.scan_tree(client, root, subtrees=40).persist()
        futures = distributed.futures_of(frame)
        first = next(distributed.as_completed(futures))
        holder = next(iter(client.who_has([first]).values()))[0]
        os.kill(pids[holder], signal.SIGKILL)
        rows = _rows_of(frame.compute())
        assert holder not in client.scheduler_info()["workers"]
    assert frame.npartitions == 40
    assert_rows_match(rows, scan_json(root))
