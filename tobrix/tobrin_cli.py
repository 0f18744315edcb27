"""The tobrin command: list, test, extract or describe an archive.

    tobrin list ARCHIVE                  one line per item (size, date, name), then a total
    tobrin test ARCHIVE                  read every item; report failures
    tobrin extract ARCHIVE [-o DIR] [ITEM ...]
    tobrin info ARCHIVE                  format and item count

Exit status: 0 when all went well, 1 when an item failed, 2 for a usage
error or an archive that cannot be opened (with one line on standard error).
Run as `tobrin` or `python -m tobrin_cli`.
"""

import argparse
import os
import sys
import time

EXIT_OK = 0
EXIT_ITEM_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

# A progress bar appears on a terminal once the work has taken this long.
PROGRESS_DELAY = 1.0
BAR_WIDTH = 30


class CommandError(Exception):
    """A failure reported in one line with exit status 2."""


class OneLineParser(argparse.ArgumentParser):
    """Usage errors in one line on standard error, with status 2."""

    def error(self, message):
        self.exit(EXIT_USAGE, "tobrin: {} (see tobrin --help)\n".format(message))


def main(argv=None):
    # The module's console log would mix with the command's own output.
    os.environ.setdefault("TOBRIN_LOG", "off")
    arguments = parser().parse_args(argv)
    try:
        return arguments.run(arguments)
    except CommandError as error:
        print("tobrin: " + str(error), file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("tobrin: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader went away (`tobrin list x.zip | head`): nothing more to say.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_ITEM_FAILED


def parser():
    top = OneLineParser(prog="tobrin", description="List, test or extract an archive.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    listing = commands.add_parser("list", help="one line per item: size, date, name; then a total")
    listing.add_argument("archive", metavar="ARCHIVE")
    listing.set_defaults(run=list_items)

    testing = commands.add_parser("test", help="read every item and report the ones that fail")
    testing.add_argument("archive", metavar="ARCHIVE")
    testing.set_defaults(run=test_items)

    extracting = commands.add_parser("extract", help="write the items (or those named) under a folder")
    extracting.add_argument("archive", metavar="ARCHIVE")
    extracting.add_argument("-o", "--output", default=".", metavar="DIR", help="the folder (default: here)")
    extracting.add_argument("items", nargs="*", metavar="ITEM", help="an item's path; a folder brings what it holds")
    extracting.set_defaults(run=extract_items)

    describing = commands.add_parser("info", help="the archive's format and number of items")
    describing.add_argument("archive", metavar="ARCHIVE")
    describing.set_defaults(run=describe)
    return top


def open_archive(path):
    import tobrin

    try:
        return tobrin.Tobrix.from_path(path)
    except OSError as error:
        raise CommandError("cannot open {}: {}".format(path, error.strerror or error))
    except ValueError as error:
        reason = error.__cause__ if error.__cause__ is not None else error
        raise CommandError("{}: not an archive tobrin can read ({})".format(path, reason))


def date_text(info):
    if info.mtime is None:
        return " " * 16
    return info.mtime.astimezone().strftime("%Y-%m-%d %H:%M")


def list_items(arguments):
    archive = open_archive(arguments.archive)
    total = 0
    count = archive.files_in_arch()
    for index in range(count):
        info = archive.info(index)
        total += info.size
        name = info.path + ("/" if info.is_dir else "")
        if info.link_target is not None:
            name += " -> " + info.link_target
        print("{:>12}  {}  {}".format(info.size, date_text(info), printable(name)))
    print("{:>12}  {}  {} item{}".format(total, " " * 16, count, "" if count == 1 else "s"))
    return EXIT_OK


def printable(name):
    """A name as the terminal can show it: bytes that were not valid in the
    archive's character set come back escaped, not as an error."""
    encoding = sys.stdout.encoding or "utf-8"
    return name.encode(encoding, "backslashreplace").decode(encoding)


def test_items(arguments):
    archive = open_archive(arguments.archive)
    count = archive.files_in_arch()
    infos = [archive.info(index) for index in range(count)]
    bar = ProgressBar(sum(info.size for info in infos if not info.is_dir))
    failed = 0
    for index, info in enumerate(infos):
        if info.is_dir:
            continue
        try:
            # Each chunk is dropped once read: no item is held whole.
            archive._write_item(index, bar.advance)
        except LookupError as error:
            failed += 1
            bar.clear()
            reason = error.__cause__ if error.__cause__ is not None else error
            print("FAILED  {}: {}".format(printable(info.path), reason))
    bar.clear()
    if failed:
        print("{} of {} items failed".format(failed, count))
        return EXIT_ITEM_FAILED
    print("{} items OK".format(count))
    return EXIT_OK


def chosen_items(archive, names):
    """The indices of the items named, and of those inside named folders."""
    paths = [archive.file_path(index) for index in range(archive.files_in_arch())]
    chosen = set()
    for name in names:
        wanted = name.strip("/")
        found = [index for index, path in enumerate(paths) if path == wanted or path.startswith(wanted + "/")]
        if not found:
            raise CommandError("no item named {} in {}".format(name, "the archive"))
        chosen.update(found)
    return sorted(chosen)


def extract_items(arguments):
    archive = open_archive(arguments.archive)
    indices = chosen_items(archive, arguments.items) if arguments.items else None
    bar = ProgressBar(0)
    try:
        ok, report = archive.extract_to(arguments.output, indices, progress=bar.update)
    except OSError as error:
        raise CommandError("cannot write to {}: {}".format(arguments.output, error.strerror or error))
    finally:
        bar.clear()
    for line in report.splitlines():
        if not line.endswith("\t\tOK"):
            print(printable(line.replace("\t\t", "  ")), file=sys.stderr)
    return EXIT_OK if ok else EXIT_ITEM_FAILED


def describe(arguments):
    archive = open_archive(arguments.archive)
    print("format: " + archive.format)
    print("items: {}".format(archive.files_in_arch()))
    return EXIT_OK


class ProgressBar:
    """A bar on standard error, shown only on a terminal and only once the
    work has gone on for a while."""

    def __init__(self, total):
        self._total = total
        self._done = 0
        self._started = time.monotonic()
        self._shown = False
        self._last = 0.0
        self._on_terminal = sys.stderr.isatty()

    def advance(self, chunk):
        self.update(self._done + len(chunk), self._total)

    def update(self, done, total):
        self._done, self._total = done, total
        if not self._on_terminal:
            return
        now = time.monotonic()
        if now - self._started < PROGRESS_DELAY or now - self._last < 0.1:
            return
        self._last = now
        share = done / total if total else 1.0
        filled = int(share * BAR_WIDTH)
        sys.stderr.write("\r[{}{}] {:3.0f}%".format("#" * filled, "." * (BAR_WIDTH - filled), share * 100))
        sys.stderr.flush()
        self._shown = True

    def clear(self):
        if self._shown:
            sys.stderr.write("\r" + " " * (BAR_WIDTH + 8) + "\r")
            sys.stderr.flush()
            self._shown = False


if __name__ == "__main__":
    sys.exit(main())
