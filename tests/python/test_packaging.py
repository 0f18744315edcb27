"""What the installed distribution carries beside the module: its type stubs,
found by a type checker without configuration, and its metadata (licence,
supported Python versions)."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Uses every method the way the stubs allow; mypy --strict must accept it.
WELL_TYPED = '''
import datetime
import io
import pathlib
from typing import Iterator, List, Optional, Tuple

import tobrin

archive = tobrin.Tobrix(b"archive bytes")
count: int = archive.files_in_arch()
format_name: str = archive.format
info: tobrin.ItemInfo = archive.info(0)
from_str: tobrin.Tobrix = tobrin.Tobrix.from_path("x.zip")
from_path: tobrin.Tobrix = tobrin.Tobrix.from_path(pathlib.Path("x.zip"))
class Derived(tobrin.Tobrix): ...
derived: Derived = Derived.from_path(b"x.zip")
with archive.open(0) as stream:
    chunk: bytes = stream.read(10)
    line: bytes = stream.readline()
    buffered: io.BufferedIOBase = stream
written: Tuple[bool, str] = archive.extract_to("out")
written = archive.extract_to(pathlib.Path("out"), [0, 1], progress=lambda done, total: None)
written = archive.extract_to("out", range(3), progress=None)
info_path: str = info.path
info_size: int = info.size
info_packed: Optional[int] = info.packed_size
info_is_dir: bool = info.is_dir
info_link: Optional[str] = info.link_target
info_mtime: Optional[datetime.datetime] = info.mtime
info_mode: Optional[int] = info.mode
info_attributes: Optional[int] = info.attributes
info_crc: Optional[int] = info.crc32
info_method: Optional[str] = info.method
info_encrypted: bool = info.encrypted
size: int = archive.file_size(0)
path: str = archive.file_path(0)
data: Optional[bytes] = archive.extract(0)
ok, report, items = archive.extract_all()
flag: bool = ok
text: str = report
listed: List[Tuple[str, int, Optional[bytes]]] = items
iterator: tobrin.TobrixIterator = iter(archive)
step: Tuple[str, int, Optional[bytes]] = next(iterator)
for item_path, item_size, item_data in archive:
    reveal_type(item_path)
    reveal_type(item_size)
reveal_type(archive.file_path)
'''

# Each line breaks the stubs' contract once; mypy must report it with the
# error code given.
ILL_TYPED = {
    "wrong_argument_type": ('tobrin.Tobrix("text")', "arg-type"),
    "wrong_index_type": ('tobrin.Tobrix(b"").file_size("0")', "arg-type"),
    "keyword_argument": ('tobrin.Tobrix(b"").extract(index=0)', "call-arg"),
    "missing_none_check": ('len(tobrin.Tobrix(b"").extract(0))', "arg-type"),
    "unknown_method": ('tobrin.Tobrix(b"").close()', "attr-defined"),
    "format_is_read_only": ('tobrin.Tobrix(b"").format = "zip"', "misc"),
    "info_is_immutable": ('tobrin.Tobrix(b"").info(0).size = 1', "misc"),
    "from_path_of_a_number": ('tobrin.Tobrix.from_path(3)', "arg-type"),
    "progress_not_callable": ('tobrin.Tobrix(b"").extract_to("out", progress=3)', "arg-type"),
    "stream_is_bytes": ('tobrin.Tobrix(b"").open(0).read().encode()', "attr-defined"),
    "optional_mtime": ('tobrin.Tobrix(b"").info(0).mtime.year', "union-attr"),
    "derived_iterator": ("class Derived(tobrin.TobrixIterator): pass", "misc"),
}


def run_mypy(folder, sources):
    for name, source in sources.items():
        (folder / f"{name}.py").write_text(source)
    process = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(folder / "cache"),
         "--no-error-summary", "--show-error-codes", *(f"{name}.py" for name in sources)],
        cwd=folder, capture_output=True, text=True, timeout=600,
    )
    assert "No module named mypy" not in process.stderr, "mypy is not installed: see scripts/python_env.sh"
    lines = process.stdout.splitlines()
    return {name: [line for line in lines if line.startswith(f"{name}.py:")] for name in sources}


def test_mypy_strict_finds_the_stubs_without_configuration(tmp_path):
    sources = {"well_typed": WELL_TYPED}
    sources.update({name: "import tobrin\n" + line + "\n" for name, (line, _) in ILL_TYPED.items()})
    reported = run_mypy(tmp_path, sources)

    good = reported.pop("well_typed")
    notes = [line for line in good if ": note: " in line]
    errors = [line for line in good if ": error: " in line]
    assert errors == []
    # Older releases of mypy spell builtin types with their module.
    revealed = [re.search(r'Revealed type is "(.*)"', line).group(1).replace("builtins.", "") for line in notes]
    assert revealed[:2] == ["str", "int"]
    # Positional-only: the parameter is shown without a name.
    assert revealed[2] == "def (int) -> str"

    for name, lines in reported.items():
        errors = [line for line in lines if ": error: " in line]
        assert len(errors) == 1 and errors[0].endswith(f"[{ILL_TYPED[name][1]}]"), (name, lines)


def installed_distribution():
    import importlib.metadata

    return importlib.metadata.distribution("tobrin")


def test_stubs_are_installed_as_a_stub_only_package():
    files = {str(file) for file in installed_distribution().files}
    assert "tobrin-stubs/__init__.pyi" in files
    assert "tobrin.pyi" not in files
    installed = installed_distribution().locate_file("tobrin-stubs/__init__.pyi")
    assert pathlib.Path(installed).read_text() == (ROOT / "tobrix" / "tobrin.pyi").read_text()


def test_metadata_names_licence_python_versions_and_typing():
    distribution = installed_distribution()
    metadata = distribution.metadata
    assert metadata["License-Expression"] == "BSD-2-Clause"
    assert metadata["Requires-Python"] == ">=3.8"
    classifiers = metadata.get_all("Classifier")
    minors = [int(c.rsplit(".", 1)[1]) for c in classifiers if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)]
    assert minors == list(range(8, 14))
    assert "Typing :: Typed" in classifiers
    licence = next(file for file in distribution.files if file.name == "LICENSE")
    assert pathlib.Path(distribution.locate_file(licence)).read_text() == (ROOT / "LICENSE").read_text()


def test_the_plain_python_modules_are_installed_beside_the_extension():
    distribution = installed_distribution()
    files = {str(file) for file in distribution.files}
    assert {"tobrin_cli.py", "tobrin_extract.py", "tobrin_stream.py"} <= files
    scripts = [entry for entry in distribution.entry_points if entry.group == "console_scripts"]
    assert [(entry.name, entry.value) for entry in scripts] == [("tobrin", "tobrin_cli:main")]
    for name in ["tobrin_cli.py", "tobrin_extract.py", "tobrin_stream.py"]:
        installed = distribution.locate_file(name)
        assert pathlib.Path(installed).read_text() == (ROOT / "tobrix" / name).read_text()
