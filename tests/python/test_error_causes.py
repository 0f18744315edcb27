"""An item that cannot be read raises LookupError with its fixed message, and
bytes that cannot be opened raise ValueError with its own; the __cause__ of
either (as `raise ... from cause` sets it) says what the layers underneath
reported: for an item, the item and the engine's reason; for an open, why the
archive layer could not open the bytes."""

import zipfile

import pytest

from conftest import corpus_file, flip_byte_in, make_zip

MESSAGE = "Can't decompress archive item"
FAILED = "(status 0x80004005)"  # E_FAIL: the engine's status for a failed item
PAYLOAD = bytes(range(256)) * 20


def crc_failure():
    data = make_zip([("good.txt", b"fine"), ("dir/bad.txt", PAYLOAD)], zipfile.ZIP_STORED)
    return flip_byte_in(data, PAYLOAD), 1, "dir/bad.txt", "CRC Failed"


def data_error():
    data = bytearray(make_zip([("packed.bin", PAYLOAD)], zipfile.ZIP_DEFLATED))
    start = 30 + len("packed.bin")  # the deflate stream, after the local header
    data[start:start + 6] = b"\xff" * 6
    return bytes(data), 0, "packed.bin", "Data Error"


def traditional_encryption():
    return corpus_file("test_read_format_zip_traditional_encryption_data.zip"), 0, "bar.txt", None


CASES = [crc_failure, data_error, traditional_encryption]


def cause_of(call, kind=LookupError, message=MESSAGE):
    with pytest.raises(kind) as raised:
        call()
    error = raised.value
    # What a caller that reads only the exception sees is unchanged.
    assert type(error) is kind
    assert error.args == (message,)
    assert error.__suppress_context__ is True
    assert type(error.__cause__) is RuntimeError
    return str(error.__cause__)


def assert_names_the_item(cause, index, path, reason):
    assert cause.startswith(f"item {index} {path!r}: ")
    assert cause.endswith(FAILED)
    if reason is None:  # an encrypted item: archives are read without a password
        assert "password" in cause.lower()
    else:
        assert cause == f"item {index} {path!r}: {reason} {FAILED}"


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.__name__)
def test_extract_names_index_path_and_reason(Tobrix, case):
    data, index, path, reason = case()
    archive = Tobrix(data)
    assert archive.file_path(index) == path
    assert_names_the_item(cause_of(lambda: archive.extract(index)), index, path, reason)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.__name__)
def test_iteration_step_names_index_path_and_reason(Tobrix, case):
    data, index, path, reason = case()
    iterator = iter(Tobrix(data))
    for _ in range(index):
        next(iterator)
    assert_names_the_item(cause_of(lambda: next(iterator)), index, path, reason)


def test_extract_all_still_reports_without_raising(Tobrix):
    data, index, path, _ = crc_failure()
    ok, report, items = Tobrix(data).extract_all()
    assert ok is False
    assert f"{path}\t\t{len(PAYLOAD)}\t\tNOT DECOMPRESSED" in report


@pytest.mark.parametrize("name", ["caf\u00e9/\U0001f4e6 \"quoted\" 'name'.txt", "line\nfeed\ttab"], ids=["unicode", "controls"])
def test_path_is_quoted_as_its_repr(Tobrix, name):
    data = flip_byte_in(make_zip([(name, PAYLOAD)], zipfile.ZIP_STORED), PAYLOAD)
    archive = Tobrix(data)
    assert cause_of(lambda: archive.extract(0)) == f"item 0 {name!r}: CRC Failed {FAILED}"


def test_undecodable_path_bytes_still_give_a_cause(Tobrix):
    # A name stored without the UTF-8 flag, with bytes that are no text in
    # any encoding the reader may assume: the cause quotes the path as
    # file_path gives it.
    data = flip_byte_in(make_zip([("name-XX.txt", PAYLOAD)], zipfile.ZIP_STORED), PAYLOAD)
    data = data.replace(b"name-XX.txt", b"name-\xff\xfe.txt")
    archive = Tobrix(data)
    path = archive.file_path(0)
    assert cause_of(lambda: archive.extract(0)) == f"item 0 {path!r}: CRC Failed {FAILED}"


def test_traceback_shows_the_cause(Tobrix):
    import traceback

    data, index, path, reason = crc_failure()
    archive = Tobrix(data)
    try:
        archive.extract(index)
    except LookupError as error:
        text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    assert f"RuntimeError: item {index} {path!r}: {reason}" in text
    assert "The above exception was the direct cause of the following exception" in text
    assert text.rstrip().endswith(f"LookupError: {MESSAGE}")


OPEN_MESSAGE = "Can't open archive"
NO_FORMAT = "Cannot detect the format of the file (status 0x80004005)"
# The archive layer's message and code for every open the engine refuses;
# what the engine answered follows.
REFUSED = "Cannot open archive '.' (status 0x0000006E); the engine answered "


def not_an_archive():
    return b"plain text in no archive format\n" * 8, NO_FORMAT


def empty_bytes():
    return b"", NO_FORMAT


def zip_cut_short():
    data = make_zip([("a.txt", PAYLOAD)], zipfile.ZIP_STORED)
    return data[:40], REFUSED + "S_FALSE: the bytes hold no archive of the format their signature names, " \
                                "or one too damaged to list"


def rar5_damaged_after_signature():
    data = b"Rar!\x1a\x07\x01\x00" + bytes(range(256))
    return data, REFUSED + "S_FALSE: the bytes hold no archive of the format their signature names, " \
                           "or one too damaged to list"


def encrypted_headers():
    # The names themselves are encrypted: listing needs the password.
    return corpus_file("test_read_format_7zip_encryption_header.7z"), \
        REFUSED + "E_ABORT: the archive asked for a password, and archives are opened without one"


def wim_header_alone():
    # Detection names the format by its signature; its reader finds nothing
    # behind it.
    wim_header = b"MSWIM\0\0\0" + bytes(200)
    return wim_header, REFUSED + "S_FALSE: the bytes hold no archive of the format their signature names, " \
                                 "or one too damaged to list"


OPEN_CASES = [not_an_archive, empty_bytes, zip_cut_short, rar5_damaged_after_signature, encrypted_headers,
              wim_header_alone]


@pytest.mark.parametrize("case", OPEN_CASES, ids=lambda case: case.__name__)
def test_open_failure_says_why(Tobrix, case):
    data, reason = case()
    assert cause_of(lambda: Tobrix(data), ValueError, OPEN_MESSAGE) == reason


def test_failed_reinit_says_why_and_leaves_no_archive(Tobrix):
    archive = Tobrix(make_zip([("a.txt", b"fine")]))
    data, reason = zip_cut_short()
    assert cause_of(lambda: archive.__init__(data), ValueError, OPEN_MESSAGE) == reason
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        archive.files_in_arch()
