"""Fixtures of the metastock package's tests: databases written by the C++
export (write_fixture), and the helpers to compare with them."""

import os
import subprocess

import pytest

# TDateTime of 1 January 1970.
UNIX_EPOCH = 25569


def day(text):
    """The TDateTime of a date "YYYY-MM-DD", as the C++ export takes it."""
    import numpy

    return int(numpy.datetime64(text, "D").astype("int64")) + UNIX_EPOCH


def _hex(text):
    return text.hex() if text else "-"


@pytest.fixture
def export():
    """write(directory, securities, emaster=False, patches=()) writes a
    database with the C++ export: securities are (name bytes, symbol bytes,
    fields, rates) or (name bytes, symbol bytes, fields, rates, periodicity),
    each rate (TDateTime, open, high, low, close, volume); a patch (file
    number, record, word, value) overwrites one stored value afterwards."""

    def write(directory, securities, emaster=False, patches=()):
        lines = []
        for name, symbol, fields, rates, *periodicity in securities:
            lines.append(f"security {fields} {_hex(name)} {_hex(symbol)} {''.join(periodicity) or 'D'}")
            lines.extend("rate " + " ".join(repr(float(v)) for v in rate) for rate in rates)
        lines.extend("patch " + " ".join(repr(v) for v in patch) for patch in patches)
        command = [os.environ["METASTOCK_WRITE_FIXTURE"], str(directory)] + (["--emaster"] if emaster else [])
        subprocess.run(command, input="\n".join(lines) + "\n", text=True, check=True)
        return directory

    return write


def files(directory):
    """Every file of a folder with its bytes."""
    return {entry.name: entry.read_bytes() for entry in sorted(directory.iterdir())}
