"""Prints the extract_all report of an archive file.

Usage: python report.py [ARCHIVE]   (the shipped sample when none is given)
"""

import pathlib
import sys

import tobrin

SAMPLE = pathlib.Path(__file__).with_name("sample.7z")


def main():
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else SAMPLE
    archive = tobrin.Tobrix(path.read_bytes())
    ok, report, items = archive.extract_all()
    print(f"{path.name}: {archive.files_in_arch()} items, "
          f"{'all decompressed' if ok else 'some could not be decompressed'}")
    print(report, end="")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
