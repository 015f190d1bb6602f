"""Securities databases in the Metastock format, read into NumPy and pandas.

A database is a folder: MASTER lists the securities, F<n>.dat holds the
daily prices of one. Names and symbols are Windows-1252 text; the five bytes
that code page leaves undefined are read as Latin-1 reads them, so that every
stored name maps to a str and back unchanged.

    import metastock
    securities = metastock.read_securities("/data/db")
    prices = metastock.read_prices("/data/db", "ACM")
    frame = metastock.read_dataframe("/data/db", "ACM")

Errors of the files (a missing folder, a short file, a refused write) raise
metastock.Error, whose message names the file.
"""

from __future__ import annotations

import datetime as _datetime
import os as _os
import warnings as _warnings
from dataclasses import dataclass as _dataclass
from typing import Any as _Any
from typing import Mapping as _Mapping
from typing import Sequence as _Sequence

import numpy as _np

from . import _metastock

__all__ = ["Error", "Security", "read_securities", "read_prices", "read_dataframe", "write_database"]

Error = _metastock.Error
Error.__module__ = __name__
Error.__doc__ = "An error of the files: the message names the file and what is wrong."

# Day 0 of the library's day count.
_DAY_ZERO = _datetime.date(1899, 12, 30)
# The days that a date code holds exactly, as datetime64[D].
_FIRST_DAY = _np.datetime64("1900-01-01", "D")
_LAST_DAY = _np.datetime64("3577-12-31", "D")
_VALUES = ("open", "high", "low", "close", "volume")


@_dataclass(frozen=True)
class Security:
    """One security as MASTER lists it.

    index: position in the list, from 0. file_number: the n of its price file
    F<n>.dat. symbol, name: the stored text. fields: values per price record
    (5, 6 or 7 for a readable security). first_date, last_date: the dates
    MASTER gives, or None when the stored code is no date. valid: whether the
    security is a daily one of a readable field count.
    """

    index: int
    file_number: int
    symbol: str
    name: str
    fields: int
    first_date: _datetime.date | None
    last_date: _datetime.date | None
    valid: bool


def _directory(path: _Any) -> bytes:
    """The folder argument (str, bytes or os.PathLike) as the bytes of its path."""
    return _os.fsencode(_os.fspath(path))


def _date(day: int | None) -> _datetime.date | None:
    return None if day is None else _DAY_ZERO + _datetime.timedelta(days=day)


def read_securities(directory: str | bytes | _os.PathLike) -> list[Security]:
    """The securities that MASTER in directory lists, in its order.

    Raises metastock.Error when MASTER is missing or shorter than its header
    says.
    """
    return [
        Security(index, file_number, symbol, name, fields, _date(first), _date(last), valid)
        for index, file_number, symbol, name, fields, first, last, valid in _metastock.read_securities(
            _directory(directory)
        )
    ]


def _selection(symbol: str | None, index: int | None) -> tuple[str | None, int | None]:
    """Checks that exactly one of symbol and index names the security."""
    if (symbol is None) == (index is None):
        raise TypeError("give either a symbol or index=, not both or neither")
    if symbol is not None and not isinstance(symbol, str):
        raise TypeError(f"symbol must be str, not {type(symbol).__name__}")
    if index is not None and (isinstance(index, bool) or not isinstance(index, int)):
        raise TypeError(f"index must be int, not {type(index).__name__}")
    return symbol, index


def read_prices(
    directory: str | bytes | _os.PathLike, symbol: str | None = None, *, index: int | None = None
) -> dict[str, _np.ndarray]:
    """The daily prices of one security, as a dict of equal-length arrays.

    The security is the first that MASTER lists with symbol (compared
    exactly), or the one at position index of read_securities (negative
    counts from the end). Keys: "date" (datetime64[D]; NaT where the stored
    code is no date), "open", "high", "low", "close", "volume" and
    "open_interest" (float64, the stored 4-byte reals widened exactly; open
    is NaN for 5-value records, open_interest for 5- and 6-value records).
    One element per record, in file order; no elements for a security whose
    field count is not 5, 6 or 7.

    Raises metastock.Error for a missing or short file and a symbol MASTER
    does not list, IndexError for an index out of range.
    """
    symbol, index = _selection(symbol, index)
    return _metastock.read_prices(_directory(directory), symbol, index)


def read_dataframe(directory: str | bytes | _os.PathLike, symbol: str | None = None, *, index: int | None = None):
    """read_prices as a pandas DataFrame indexed by "date".

    Columns: open, high, low, close, volume, open_interest. Needs pandas;
    raises ImportError without it.
    """
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "metastock.read_dataframe needs pandas: install it (apt install python3-pandas, or pip install pandas)"
        ) from error
    prices = read_prices(directory, symbol, index=index)
    dates = pandas.DatetimeIndex(prices.pop("date"), name="date")
    return pandas.DataFrame(prices, index=dates)


def _column(prices: _Mapping[str, _Any], key: str, where: str, dtype: str) -> _np.ndarray:
    try:
        values = prices[key]
    except KeyError:
        raise ValueError(f"{where}: prices has no {key!r}") from None
    try:
        array = _np.ascontiguousarray(values, dtype=dtype)
    except (TypeError, ValueError) as error:
        raise type(error)(f"{where}: {key} cannot be read as {dtype}: {error}") from None
    if array.ndim != 1:
        raise ValueError(f"{where}: {key} must be one-dimensional, not of shape {array.shape}")
    return array


def _security(position: int, security: _Mapping[str, _Any]) -> tuple:
    """One entry of write_database's list, checked and converted."""
    if not isinstance(security, _Mapping):
        raise TypeError(f"security {position} must be a mapping, not {type(security).__name__}")
    for key in ("name", "symbol", "fields", "prices"):
        if key not in security:
            raise ValueError(f"security {position} has no {key!r}")
    name, symbol, fields, prices = security["name"], security["symbol"], security["fields"], security["prices"]
    for key, value in (("name", name), ("symbol", symbol)):
        if not isinstance(value, str):
            raise TypeError(f"security {position}: {key} must be str, not {type(value).__name__}")
    if isinstance(fields, bool) or not isinstance(fields, int):
        raise TypeError(f"security {position}: fields must be int, not {type(fields).__name__}")
    if not -(2**31) <= fields < 2**31:  # beyond what the export takes to refuse it
        raise ValueError(f"security {position}: fields must be 5, 6 or 7, not {fields}")
    if not isinstance(prices, _Mapping):
        raise TypeError(f"security {position}: prices must be a mapping, not {type(prices).__name__}")

    where = f"security {position} ({symbol})"
    dates = _column(prices, "date", where, "datetime64[D]")
    present = ~_np.isnat(dates)
    outside = present & ((dates < _FIRST_DAY) | (dates > _LAST_DAY))
    if outside.any():
        record = int(_np.argmax(outside))
        raise ValueError(
            f"{where}: date {dates[record]} of record {record} lies outside the years 1900 to 3577 of a date code"
        )
    has_open = prices.get("open") is not None
    columns = [_column(prices, key, where, "float64") for key in _VALUES if key != "open" or has_open]
    if not has_open:
        columns.insert(0, None)
    has_open_interest = prices.get("open_interest") is not None
    columns.append(_column(prices, "open_interest", where, "float64") if has_open_interest else None)
    for key, column in zip(_VALUES + ("open_interest",), columns):
        if column is not None and len(column) != len(dates):
            raise ValueError(f"{where}: {key} has {len(column)} values, date {len(dates)}")
    # What a 4-byte real cannot hold would be stored as 0.0: refused, except a
    # missing (NaN) open price, which is written as -1.
    stored = {"open": fields in (6, 7), "open_interest": fields == 7}
    for key, column in zip(_VALUES + ("open_interest",), columns):
        if column is None or not stored.get(key, True):
            continue
        with _np.errstate(over="ignore", invalid="ignore"):
            bad = ~_np.isfinite(column.astype(_np.float32)) | (_np.abs(column.astype(_np.float32)) >= 2.0**127)
        if key == "open":
            bad &= ~_np.isnan(column)
        if bad.any():
            record = int(_np.argmax(bad))
            raise ValueError(
                f"{where}: {key} of record {record} ({column[record]!r}) is no value a 4-byte real holds"
            )
    return (name, symbol, fields, dates.view("int64"), *columns)


def write_database(
    directory: str | bytes | _os.PathLike,
    securities: _Sequence[_Mapping[str, _Any]],
    *,
    emaster: bool = False,
    overwrite: bool = False,
) -> None:
    """Writes a database of securities into directory, as the export does.

    Each security is a mapping with "name", "symbol", "fields" (5, 6 or 7)
    and "prices", a mapping with the keys read_prices returns ("open" and
    "open_interest" may be missing). Names are cut to 16 characters and
    symbols to 14; they must be Windows-1252 text. A missing or NaN open
    price of a 6- or 7-value security is written as -1; "open_interest" is
    stored in a 7-value security, 0 where it is missing. A value that a
    4-byte real cannot hold (NaN, an infinity, a magnitude of 2**127 or
    more) raises ValueError naming the security, the column and the record,
    before anything is written. NaT dates are written so that
    they read back as NaT. emaster=True writes EMASTER beside MASTER.

    The folder is locked while it is written: another program that reads or
    writes it is refused, and so is this call while one does. A folder that
    holds a database (MASTER, EMASTER) or a price file the new database
    writes raises FileExistsError naming it, nothing touched, unless
    overwrite=True; then a price file that the old MASTER does not list is
    replaced with a UserWarning naming it. The new database is built aside
    and moved in whole: a failure leaves the folder as it was.

    Raises ValueError for text outside Windows-1252, prices of unequal
    lengths or a date outside the years 1900 to 3577, and metastock.Error
    for what the export refuses (a field count, a 256th security, a 65535th
    record, a value too large for a 4-byte real) before that security's
    price file is created, and for a failed write.
    """
    if isinstance(securities, (str, bytes)) or not isinstance(securities, _Sequence):
        raise TypeError(f"securities must be a sequence of mappings, not {type(securities).__name__}")
    prepared = [_security(position, security) for position, security in enumerate(securities)]
    for warning in _metastock.write_database(_directory(directory), prepared, bool(emaster), bool(overwrite)):
        _warnings.warn(warning, UserWarning, stacklevel=2)
