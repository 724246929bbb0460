"""`cmake --install` of the component python puts the package qevr where
the interpreter it is built for takes packages from under the prefix: run
by CTest (python_install) on the build folder, not by a plain pytest run
of this folder, as it needs one."""

import os
import site
import subprocess
import sys

import pytest

BUILD_DIR = os.environ.get("QEVR_BUILD_DIR", "")
CMAKE = os.environ.get("QEVR_CMAKE", "cmake")
SAMPLE = os.path.join(os.environ.get("QEVR_SOURCE_DIR", ""), "samples", "voice.adpcm")
READ_SAMPLE = "import qevr; print(qevr.__file__); print(qevr.inspect(sys.argv[1]).duration_ms)"


def install(prefix: str, destdir: str = "") -> None:
    environment = dict(os.environ, DESTDIR=destdir) if destdir else os.environ
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--component", "python", "--prefix", prefix],
                   env=environment, check=True, stdout=subprocess.DEVNULL)


def read_sample(python: str, cwd: str, pythonpath: str = "") -> list:
    """What `python` prints importing qevr from outside the trees: the
    module's place and the sample's playing time."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    if pythonpath:
        environment["PYTHONPATH"] = pythonpath
    result = subprocess.run([python, "-c", f"import sys; {READ_SAMPLE}", SAMPLE], cwd=cwd,
                            env=environment, capture_output=True, text=True, check=True)
    return result.stdout.splitlines()


def site_folders_under(prefix: str) -> list:
    return [folder for folder in site.getsitepackages() if folder.startswith(prefix + "/")]


@pytest.mark.parametrize("prefix", ["/usr/local", sys.base_prefix])
def test_staged_install_lands_in_a_folder_the_interpreter_searches(prefix, tmp_path):
    if not site_folders_under(prefix):
        pytest.skip(f"{sys.executable} takes no packages from under {prefix}")
    stage = str(tmp_path / "stage")
    install(prefix, destdir=stage)
    landed = [folder for folder in sys.path
              if folder and os.path.exists(f"{stage}{folder}/qevr/__init__.py")]
    assert len(landed) == 1, f"not in one folder of sys.path, {sys.path}, under {stage}"
    staged = stage + landed[0]
    assert read_sample(sys.executable, str(tmp_path), pythonpath=staged) == [
        f"{staged}/qevr/__init__.py", "66000"]


def test_install_into_a_virtual_environment_imports_there(tmp_path):
    venv = str(tmp_path / "venv")
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
    install(venv)
    python = os.path.join(venv, "bin", "python")
    found = read_sample(python, str(tmp_path))
    assert found[0].startswith(venv + "/") and found[0].endswith("-packages/qevr/__init__.py")
    assert found[1] == "66000"
