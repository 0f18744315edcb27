"""Import, console log and engine bootstrap, observed from a fresh interpreter."""

import ctypes.util
import pathlib
import re
import shutil

import pytest

from conftest import run_python


def log_lines(process):
    assert process.returncode == 0, process.stderr.decode()
    return process.stdout.decode().split("\n")


def test_import_and_exit_write_the_log_in_order(tobrin):
    module_file = pathlib.Path(tobrin.__file__).resolve()
    lines = log_lines(run_python("import tobrin; print('python says hi', flush=True)"))
    assert lines[0] == "== Loading extension module (.pyd)"
    assert re.fullmatch(r"HMODULE is [0-9A-F]{16}", lines[1])
    assert lines[1] != "HMODULE is " + "0" * 16
    assert lines[2].startswith("module name: ")
    reported = lines[2][len("module name: "):]
    assert pathlib.Path(reported).resolve() == module_file
    engine = reported.rsplit("/", 1)[0] + "/tobrin/7z.dll"
    assert lines[3] == 'loading 7z.dll: "' + engine.replace("\\", "\\\\").replace('"', '\\"') + '"'
    assert lines[4:] == [
        "Loading 7z.dll",
        "Extension module loaded",
        "",
        "tobrin module: Initializing",
        "tobrin module: pass module to python interpreter",
        "python says hi",
        "Extension module unloaded",
        "",
        "",
    ]


@pytest.mark.parametrize("setting, log_on_stdout, log_on_stderr", [
    ("stderr", False, True),
    ("off", False, False),
    ("stdout", True, False),
    ("", True, False),
    ("STDERR", True, False),  # an unknown value keeps the default
])
def test_tobrin_log_sends_the_console_log_elsewhere_or_nowhere(setting, log_on_stdout, log_on_stderr):
    process = run_python("import tobrin; print('python says hi', flush=True)", env={"TOBRIN_LOG": setting})
    assert process.returncode == 0, process.stderr.decode()
    stdout = process.stdout.decode().split("\n")
    stderr = process.stderr.decode().split("\n")
    assert "python says hi" in stdout
    assert ("== Loading extension module (.pyd)" in stdout) == log_on_stdout
    assert ("Extension module unloaded" in stdout) == log_on_stdout
    assert ("== Loading extension module (.pyd)" in stderr) == log_on_stderr
    assert ("Extension module unloaded" in stderr) == log_on_stderr
    if log_on_stderr:
        assert stderr[0] == "== Loading extension module (.pyd)"
        assert stderr[-3:] == ["Extension module unloaded", "", ""]
    if not log_on_stdout:
        assert stdout == ["python says hi", ""]
    if not log_on_stdout and not log_on_stderr:
        assert process.stderr == b""


def test_tobrin_log_is_read_at_load_only():
    code = "import os, tobrin; os.environ['TOBRIN_LOG'] = 'stdout'; print('python says hi', flush=True)"
    process = run_python(code, env={"TOBRIN_LOG": "off"})
    assert process.returncode == 0, process.stderr.decode()
    assert process.stdout.decode() == "python says hi\n"


def copy_module_without_engine(tobrin, folder):
    module_file = pathlib.Path(tobrin.__file__)
    shutil.copy(module_file, folder / module_file.name)
    return folder


IMPORT_AND_REPORT = """
try:
    import tobrin
except ImportError as error:
    print("ImportError:", error)
    print("cause:", type(error.__cause__).__name__, error.__suppress_context__)
    print(error.__cause__)
"""


def assert_cause_names_engine_and_loader(cause_lines, engine, loader_words):
    """The OSError behind the ImportError quotes the engine file it tried
    and the loader's own words, which name the file and the reason."""
    assert cause_lines[0] == "cause: OSError True"
    prefix = f"engine file {engine!r}: "
    assert cause_lines[1].startswith(prefix)
    loader_text = cause_lines[1][len(prefix):]
    assert engine in loader_text
    assert loader_words in loader_text


def test_missing_engine_fails_the_import_cleanly(tobrin, tmp_path):
    folder = copy_module_without_engine(tobrin, tmp_path)
    lines = log_lines(run_python(IMPORT_AND_REPORT, cwd=folder))
    assert lines[0] == "== Loading extension module (.pyd)"
    reported = lines[2][len("module name: "):]
    assert pathlib.Path(reported).resolve().parent == folder.resolve()
    assert lines[3] == 'loading 7z.dll: "' + reported.rsplit("/", 1)[0] + '/tobrin/7z.dll"'
    assert lines[4:6] == ["Loading 7z.dll", "ImportError: Cannot load 7-zip library (error 126)"]
    assert_cause_names_engine_and_loader(lines[6:8], reported.rsplit("/", 1)[0] + "/tobrin/7z.dll",
                                         "No such file or directory")
    assert lines[8:] == [""]


def test_engine_without_factory_fails_the_import_cleanly(tobrin, tmp_path):
    stranger = ctypes.util.find_library("z")
    if stranger is None:
        pytest.skip("no system library to stand in for a broken engine")
    folder = copy_module_without_engine(tobrin, tmp_path)
    (folder / "tobrin").mkdir()
    library = next(p for d in ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib"]
                   for p in [pathlib.Path(d) / stranger] if p.exists())
    shutil.copy(library, folder / "tobrin" / "7z.dll")
    lines = log_lines(run_python(IMPORT_AND_REPORT, cwd=folder))
    assert lines[4:6] == ["Loading 7z.dll", "ImportError: Cannot get CreateObject (error 127)"]
    engine = lines[2][len("module name: "):].rsplit("/", 1)[0] + "/tobrin/7z.dll"
    assert_cause_names_engine_and_loader(lines[6:8], engine, "undefined symbol: CreateObject")
    assert lines[8:] == [""]


def test_module_works_from_any_directory(tmp_path):
    process = run_python("import tobrin, io, zipfile\n"
                         "b = io.BytesIO(); zipfile.ZipFile(b, 'w').writestr('x', 'y')\n"
                         "print(tobrin.Tobrix(b.getvalue()).extract(0))", cwd=tmp_path)
    assert process.returncode == 0, process.stderr.decode()
    assert "b'y'" in process.stdout.decode()
