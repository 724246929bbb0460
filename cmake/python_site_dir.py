"""Prints the folder, relative to the install prefix given as the argument,
that the running interpreter takes packages from under that prefix: where
`cmake --install` puts the package qevr (python/CMakeLists.txt).

It is a folder of one of the interpreter's install schemes that is on its
sys.path and lies under the prefix, the one nearest the prefix. The schemes
are tried for the prefix itself (Debian's deb_system gives
lib/python3/dist-packages for /usr; a virtual environment's gives its
site-packages) and for the interpreter's own base (Debian's python3 writes
/usr/local/lib/python3.X/dist-packages, where it looks for what is
installed under /usr/local, as its posix_local scheme for the base /usr).
Where it takes nothing from the prefix, the folder is the one of the
scheme of a prefix install, posix_prefix: lib/python3.X/site-packages, for
PYTHONPATH to name.
"""

import os
import sys
import sysconfig


def scheme_folders(base: str):
    for scheme in sysconfig.get_scheme_names():
        yield os.path.normpath(sysconfig.get_path("platlib", scheme, {"base": base, "platbase": base}))


def site_dir(prefix: str) -> str:
    prefix = os.path.normpath(os.path.abspath(prefix))
    searched = {os.path.normpath(os.path.abspath(folder)) for folder in sys.path if folder}
    found = [os.path.relpath(folder, prefix)
             for base in (prefix, sys.base_prefix)
             for folder in scheme_folders(base)
             if folder in searched and folder.startswith(prefix.rstrip("/") + "/")]
    if found:
        return min(found, key=lambda folder: folder.count("/"))
    return os.path.relpath(sysconfig.get_path("platlib", "posix_prefix",
                                              {"base": prefix, "platbase": prefix}), prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
