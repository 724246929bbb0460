"""qevr.dask.scan_tree where folders cannot be opened or listed, and where
a worker dies during the scan: QEVR_scan's rows still, each once."""

import contextlib
import os
import pickle
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

for needed in ("pandas", "dask.dataframe", "distributed"):
    pytest.importorskip(needed, reason=f"qevr.dask needs {needed}, which is not installed")
import distributed

import qevr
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


# Workers that see the tree otherwise than the client: `dask worker`
# processes in a mount namespace of their own, where tmpfs mounts hide
# folders, as user `nobody` (to whom a mount of mode 000 cannot be opened)
# or as root (to whom it is an empty folder, another than the client's).
UNSHARE = "/usr/bin/unshare"


@contextlib.contextmanager
def hiding_cluster(scratch: bytes, hidden, mode: str, as_nobody: bool):
    if os.geteuid() != 0 or not os.access(UNSHARE, os.X_OK) or subprocess.run(
            [UNSHARE, "-m", "true"], capture_output=True, check=False).returncode != 0:
        pytest.skip("needs root and a mount namespace of its own (unshare -m)")
    prefix = [SETPRIV, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] \
        if as_nobody else []
    os.chmod(scratch, 0o1777)
    scheduler_file = os.fsdecode(scratch) + "/scheduler.json"
    environment = {**os.environ, "DASK_TEMPORARY_DIRECTORY": os.fsdecode(scratch),
                   "HOME": os.fsdecode(scratch), "PYTHONPATH": os.pathsep.join(
                       os.path.abspath(folder) for folder in sys.path if folder)}
    if as_nobody:
        probe = subprocess.run([*prefix, sys.executable, "-c", "import qevr.dask"], env=environment,
                               capture_output=True, check=False)
        if probe.returncode != 0:
            pytest.skip(f"the user {NOBODY} cannot import qevr.dask here: "
                        f"{probe.stderr.decode(errors='replace').strip().splitlines()[-1]}")
    log = open(os.fsdecode(scratch) + "/worker.log", "wb")
    mounts = "".join(f"mount -t tmpfs -o mode={mode} tmpfs '{os.fsdecode(folder)}' && "
                     for folder in hidden)
    processes = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard", "--scheduler-file", scheduler_file],
        env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for _ in range(600):
            if os.path.exists(scheduler_file) and os.path.getsize(scheduler_file):
                break
            time.sleep(0.05)
        processes.append(subprocess.Popen(
            [UNSHARE, "-m", "--propagation", "private", "sh", "-c", mounts + 'exec "$@"', "sh",
             *prefix, sys.executable, "-m", "distributed.cli.dask_worker", "--no-nanny",
             "--nthreads", "2", "--no-dashboard", "--local-directory", os.fsdecode(scratch),
             "--scheduler-file", scheduler_file],
            env=environment, stdout=log, stderr=log, cwd="/"))
        with distributed.Client(scheduler_file=scheduler_file, timeout=60) as client:
            try:
                client.wait_for_workers(1, timeout=120)
            except TimeoutError:
                pytest.fail(open(os.fsdecode(scratch) + "/worker.log", "rb").read().decode(
                    errors="replace")[-3000:])
            yield client
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=60)
        log.close()


def hidden_tree(root: bytes):
    """Folders to hide: one with files and a folder in it, one deep."""
    for path in (b"/a/1", b"/a/2", b"/a/sub/3", b"/b/4", b"/c/d/5", b"/c/d/6", b"/c/7",
                 b"/z"):
        os.makedirs(os.path.dirname(root + path), exist_ok=True)
        write(root + path, complete(path))
    return [root + b"/a", root + b"/c/d"]


def under(path: bytes, folder: bytes) -> bool:
    return path == folder or path.startswith(folder + b"/")


@pytest.mark.parametrize("subtrees", [1, 2, 4, 1000])
def test_folders_a_worker_cannot_open_give_a_row_for_each_file(shared_folder, subtrees):
    """What the worker cannot open gives open_failed rows with its errno: a
    subtree's own row, and where the client listed the files, one row for
    each of them; every other row is the client's."""
    root = shared_folder + b"/tree"
    hidden = hidden_tree(root)
    os.mkdir(shared_folder + b"/scratch")
    local = [row for row in qevr.scan(root)]
    with hiding_cluster(shared_folder + b"/scratch", hidden, "000", as_nobody=True) as client:
        rows = _rows_of(qevr.dask.scan_tree(client, root, subtrees=subtrees).compute())
    for row in rows:
        if any(under(row.path, folder) for folder in hidden):
            assert (row.status, row.error) == ("open_failed", "EACCES"), row
    for row in local:
        folder = next((folder for folder in hidden if under(row.path, folder)), None)
        if folder is None:
            assert row in rows
        else:
            # The file's own row, or that of a folder on its way it was in.
            assert any(under(row.path, seen.path) and under(seen.path, folder)
                       for seen in rows), row.path
    if subtrees == 1000:  # every folder listed on the client: a row for every file
        assert {row.path for row in local} <= {row.path for row in rows}
    assert [row.path for row in rows] == sorted(row.path for row in rows)


@pytest.mark.parametrize("subtrees", [2, 4, 1000])
def test_a_worker_that_sees_another_folder_raises(shared_folder, subtrees):
    """An empty folder mounted over one the client lists: its files would
    vanish without a row."""
    root = shared_folder + b"/tree"
    hidden = hidden_tree(root)[:1]
    os.mkdir(shared_folder + b"/scratch")
    with hiding_cluster(shared_folder + b"/scratch", hidden, "755", as_nobody=False) as client:
        address = next(iter(client.scheduler_info()["workers"]))
        with pytest.raises(qevr.dask.WorkerCannotSee) as raised:
            qevr.dask.scan_tree(client, root, subtrees=subtrees).compute()
    assert os.fsdecode(hidden[0]) in str(raised.value) and address in str(raised.value)


@pytest.mark.parametrize("relative", [False, True], ids=["whole", "relative"])
def test_a_root_a_worker_cannot_see_raises(shared_folder, monkeypatch, relative):
    """Not rows of ENOENT for the whole tree: an exception naming the worker
    and the folder, for a tree and for a list of relative paths."""
    root = shared_folder + b"/hidden/tree"
    hidden_tree(root)
    os.mkdir(shared_folder + b"/scratch")
    monkeypatch.chdir(root)
    given = b"." if relative else root
    with hiding_cluster(shared_folder + b"/scratch", [shared_folder + b"/hidden"], "755",
                        as_nobody=False) as client:
        address = next(iter(client.scheduler_info()["workers"]))
        calls = [lambda: qevr.dask.scan_tree(client, given, subtrees=subtrees)
                 for subtrees in (1, 4)]
        if relative:
            calls.append(lambda: qevr.dask.scan(client, ["z", "b/4"]))
        for call in calls:
            with pytest.raises(qevr.dask.WorkerCannotSee) as raised:
                call().compute()
            assert os.fsdecode(root) in str(raised.value) and address in str(raised.value)
