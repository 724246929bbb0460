"""The stub of the extension module names what the module has, with the
same parameters, and the package is marked as typed."""

import ast
import os
import re

import qevr
from qevr import _qevr

STUB = os.path.join(os.path.dirname(_qevr.__file__), "_qevr.pyi")


def _runtime_parameters(function) -> list:
    """The module writes each function's signature as its docstring's first line."""
    signature = function.__doc__.splitlines()[0]
    inside = re.match(r"\w+\((.*)\) ->", signature).group(1)
    names = [part.split("=")[0].strip() for part in inside.split(",") if part.strip()]
    return [name for name in names if name != "self"]


def _stub_parameters(definition: ast.FunctionDef) -> list:
    return [argument.arg for argument in definition.args.args if argument.arg != "self"]


def test_stub_names_what_the_module_has():
    tree = ast.parse(open(STUB, encoding="utf-8").read())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    module_names = {name for name in dir(_qevr) if not name.startswith("__")}
    assert set(functions) | set(classes) == module_names
    for name, definition in functions.items():
        assert _stub_parameters(definition) == _runtime_parameters(getattr(_qevr, name)), name
    for name, definition in classes.items():
        methods = {node.name: node for node in definition.body if isinstance(node, ast.FunctionDef)}
        runtime = getattr(_qevr, name)
        for method, node in methods.items():
            assert _stub_parameters(node) == _runtime_parameters(getattr(runtime, method)), method
        assert set(methods) == {m for m in vars(runtime) if not m.startswith("_")} | {"__init__"}


def test_package_is_typed_and_exports_its_names():
    assert os.path.exists(os.path.join(os.path.dirname(qevr.__file__), "py.typed"))
    assert all(hasattr(qevr, name) for name in qevr.__all__)
    assert qevr.Row._fields == ("path", "status", "format", "frequency", "channels",
                                "data_length", "file_size", "comment_length", "duration_ms",
                                "problems", "comment", "error")
