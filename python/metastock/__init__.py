"""Securities databases in the Metastock format, read into NumPy and pandas.

A database is a folder: MASTER lists the securities, F<n>.dat holds the
prices of one: a record a day, a week or a month, as its periodicity says.
Names and symbols are Windows-1252 text; the five bytes that code page
leaves undefined are read as Latin-1 reads them, so that every stored name
maps to a str and back unchanged.

    import metastock
    securities = metastock.read_securities("/data/db")
    prices = metastock.read_prices("/data/db", "ACM")
    frame = metastock.read_dataframe("/data/db", "ACM")

Errors of the files (a missing folder, a short file, a refused write) raise
metastock.Error, an OSError whose message names the file and the system's
reason; it carries errno, strerror and filename where the system gave one.
A missing file raises metastock.NotFoundError, which is also a
FileNotFoundError, and a database that write_database would replace
metastock.ExistsError, also a FileExistsError.
"""

from __future__ import annotations

import datetime as _datetime
import operator as _operator
import os as _os
import warnings as _warnings
from dataclasses import dataclass as _dataclass
from typing import Any as _Any
from typing import Mapping as _Mapping
from typing import Sequence as _Sequence

import numpy as _np

from . import _metastock

__all__ = [
    "Error",
    "NotFoundError",
    "ExistsError",
    "Security",
    "read_securities",
    "read_prices",
    "read_dataframe",
    "read_database",
    "write_database",
    "copy_database",
    "append_database",
    "recover",
]

__version__: str = _metastock.__version__


class Error(OSError):
    """An error of the files: the message names the file, what is wrong and
    the system's reason; errno, strerror and filename are set where the
    system gave a reason, else None."""

    def __init__(
        self, message: str, errno: int | None = None, strerror: str | None = None, filename: str | None = None
    ) -> None:
        if errno is None:
            super().__init__(message)
        else:
            super().__init__(errno, strerror, filename)
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> tuple:
        return (type(self), (self.message, self.errno, self.strerror, self.filename))


class NotFoundError(Error, FileNotFoundError):
    """A file or folder that does not exist: a metastock.Error that is also a FileNotFoundError."""


class ExistsError(Error, FileExistsError):
    """A database, or a price file, that write_database would replace without overwrite=True."""


_metastock.set_error_types(Error, NotFoundError, ExistsError)

# Day 0 of the library's day count.
_DAY_ZERO = _datetime.date(1899, 12, 30)
# The days that a date code holds exactly, as datetime64[D].
_FIRST_DAY = _np.datetime64(f"{_metastock.FIRST_YEAR}-01-01", "D")
_LAST_DAY = _np.datetime64(f"{_metastock.LAST_YEAR}-12-31", "D")
_VALUES = ("open", "high", "low", "close", "volume")


@_dataclass(frozen=True)
class Security:
    """One security as MASTER lists it.

    index: position in the list, from 0. file_number: the n of its price file
    F<n>.dat. symbol, name: the stored text. fields: values per price record
    (5, 6 or 7 for a readable security). first_date, last_date: the dates
    MASTER gives, or None when the stored code is no date. valid: whether the
    security is a daily one of a readable field count. periodicity: the
    Periodicity byte of its MASTER record as a one-character str, "D", "W"
    or "M" for daily, weekly or monthly prices (any other byte as
    Windows-1252 reads it); the prices of each are read alike, a week's or a
    month's record dated with its last trading day.
    """

    index: int
    file_number: int
    symbol: str
    name: str
    fields: int
    first_date: _datetime.date | None
    last_date: _datetime.date | None
    valid: bool
    periodicity: str = "D"


def _directory(path: _Any) -> bytes:
    """The folder argument (str, bytes or os.PathLike) as the bytes of its
    path; an empty one would name the root folder and is refused."""
    directory = _os.fsencode(_os.fspath(path))
    if not directory:
        raise ValueError("the folder name is empty")
    return directory


def _integer(value: _Any, what: str) -> int:
    """value as an int, as operator.index takes it (not a bool)."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be int, not bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be int, not {type(value).__name__}") from None


def _single(dtype: _Any) -> bool:
    """Whether dtype asks for the stored 4-byte values (float32) rather than float64."""
    kind = _np.dtype(dtype)
    if kind not in (_np.float32, _np.float64):
        raise ValueError(f"dtype must be float64 or float32, not {kind}")
    return kind == _np.float32


def _date(day: int | None) -> _datetime.date | None:
    return None if day is None else _DAY_ZERO + _datetime.timedelta(days=day)


def read_securities(directory: str | bytes | _os.PathLike) -> list[Security]:
    """The securities that MASTER in directory lists, in its order.

    Raises metastock.Error when MASTER is missing or shorter than its header
    says.
    """
    return [
        Security(index, file_number, symbol, name, fields, _date(first), _date(last), valid, periodicity)
        for index, file_number, symbol, name, fields, first, last, valid, periodicity in (
            _metastock.read_securities(_directory(directory))
        )
    ]


def _selection(symbol: str | None, index: int | None) -> tuple[str | None, int | None]:
    """Checks that exactly one of symbol and index names the security."""
    if (symbol is None) == (index is None):
        raise TypeError("give either a symbol or index=, not both or neither")
    if symbol is not None and not isinstance(symbol, str):
        raise TypeError(f"symbol must be str, not {type(symbol).__name__}")
    if index is not None:
        index = _integer(index, "index")
        if not -(2**63) <= index < 2**63:
            raise IndexError(f"index {index} is out of range")
    return symbol, index


def read_prices(
    directory: str | bytes | _os.PathLike,
    symbol: str | None = None,
    *,
    index: int | None = None,
    dtype: _Any = "float64",
) -> dict[str, _np.ndarray]:
    """The prices of one security, as a dict of equal-length arrays: a record
    a day, or a week or a month for a weekly or monthly security.

    The security is the first that MASTER lists with symbol (compared
    exactly), or the one at position index of read_securities (negative
    counts from the end). Keys: "date" (datetime64[D]; NaT where the stored
    code is no date), "open", "high", "low", "close", "volume" and
    "open_interest" (float64, the stored 4-byte reals widened exactly, or
    with dtype="float32" the stored values themselves, so that 23.36 compares
    equal to numpy.float32(23.36); open is NaN for 5-value records,
    open_interest for 5- and 6-value records). One element per record, in
    file order; no elements for a security whose field count is not 5, 6 or
    7 (with a UserWarning).

    Raises metastock.Error for a missing or short file (NotFoundError for a
    missing one) and a symbol MASTER does not list, IndexError for an index
    out of range, ValueError for an empty folder name.
    """
    symbol, index = _selection(symbol, index)
    return _metastock.read_prices(_directory(directory), symbol, index, _single(dtype))


def _pandas():
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "metastock's DataFrames need pandas: install it (apt install python3-pandas, or pip install pandas)"
        ) from error
    return pandas


# The last day that pandas before 2.0 holds in its datetime64[ns].
_LAST_NANOSECOND_DAY = _np.datetime64("2262-04-11", "D")


def _date_index(pandas, dates: _np.ndarray, date_index: str, name: str | None):
    """dates (datetime64[D]) as the index pandas can hold: a DatetimeIndex of
    seconds with pandas 2, of nanoseconds with pandas 1 as long as every date
    fits, or a PeriodIndex of days when date_index is "period"."""
    if date_index == "period":
        # A daily period's ordinal counts days from 1970, as datetime64[D] does.
        ordinals = dates.astype("int64")
        if hasattr(pandas.PeriodIndex, "from_ordinals"):
            return pandas.PeriodIndex.from_ordinals(ordinals, freq="D", name=name)
        return pandas.PeriodIndex(ordinal=ordinals, freq="D", name=name)
    if date_index != "datetime":
        raise ValueError(f'date_index must be "datetime" or "period", not {date_index!r}')
    if int(pandas.__version__.split(".")[0]) >= 2:
        return pandas.DatetimeIndex(dates.astype("datetime64[s]"), name=name)
    late = ~_np.isnat(dates) & (dates > _LAST_NANOSECOND_DAY)
    if late.any():
        raise ValueError(
            f"the date {dates[int(_np.argmax(late))]} lies beyond 2262-04-11, the last date a DatetimeIndex "
            f"holds in pandas {pandas.__version__}; pass date_index=\"period\", or read the dates with "
            "metastock.read_prices, which gives every date of the format"
        )
    return pandas.DatetimeIndex(dates.astype("datetime64[ns]"), name=name)


def read_dataframe(
    directory: str | bytes | _os.PathLike,
    symbol: str | None = None,
    *,
    index: int | None = None,
    dtype: _Any = "float64",
    date_index: str = "datetime",
):
    """read_prices as a pandas DataFrame indexed by "date".

    Columns: open, high, low, close, volume, open_interest, of dtype. The
    index holds every date of the format (1900 to 3577): with pandas 2 a
    DatetimeIndex of datetime64[s]; with pandas 1 a DatetimeIndex of
    datetime64[ns], which ends at 2262-04-11, so that a later date raises
    ValueError naming it. date_index="period" gives a PeriodIndex of days
    instead, which holds every date with either. NaT where the stored code
    is no date. Needs pandas; raises ImportError without it.
    """
    pandas = _pandas()
    prices = read_prices(directory, symbol, index=index, dtype=dtype)
    dates = _date_index(pandas, prices.pop("date"), date_index, "date")
    return pandas.DataFrame(prices, index=dates)


def read_database(directory: str | bytes | _os.PathLike, *, dtype: _Any = "float64", date_index: str = "datetime"):
    """Every security of the database as one long pandas DataFrame.

    One row per price record, securities in MASTER order and records in file
    order, under a RangeIndex, with the columns entry (the security's
    position in MASTER, from 0, as read_securities' index), symbol, name,
    fields, date and open, high, low, close, volume, open_interest of dtype,
    and last periodicity (a category of one-character texts, as
    read_securities gives it).
    A security without prices (or whose field count is not 5, 6 or 7) has
    one row with no date (NaT) and NaN values, so that every security is
    there; two securities with one symbol stay apart by their entry. The
    dates are those of read_dataframe (date_index "datetime" or "period").
    write_database takes the frame back. The files are read with the GIL
    released, under the folder's shared lock.
    """
    pandas = _pandas()
    securities, rows, dates, values = _metastock.read_database(_directory(directory), _single(dtype))
    # The values are one block, which pandas takes as it is; the other
    # columns go in front of them.
    frame = pandas.DataFrame(values.T, columns=list(_VALUES) + ["open_interest"], copy=False)
    entries = _np.repeat(_np.arange(len(securities), dtype=_np.int64), rows)
    frame.insert(0, "date", _date_index(pandas, dates, date_index, None))
    frame.insert(0, "fields", _np.array([s[4] for s in securities], dtype=_np.int64)[entries])
    # Symbols, names and periodicities as categories: one text for each
    # distinct one.
    def categories(position: int):
        texts, codes = _np.unique(_np.array([s[position] for s in securities] or [""], dtype=object),
                                  return_inverse=True)
        return pandas.Categorical.from_codes(codes[entries], categories=texts)

    for position, key in ((3, "name"), (2, "symbol")):
        frame.insert(0, key, categories(position))
    frame.insert(0, "entry", entries)
    frame["periodicity"] = categories(8)
    return frame


def _column(prices: _Mapping[str, _Any], key: str, where: str, dtype: str) -> _np.ndarray:
    try:
        values = prices[key]
    except KeyError:
        raise ValueError(f"{where}: prices has no {key!r}") from None
    if key == "date":
        values = _wall_clock(values)
    try:
        array = _np.ascontiguousarray(values, dtype=dtype)
    except (TypeError, ValueError) as error:
        raise type(error)(f"{where}: {key} cannot be read as {dtype}: {error}") from None
    if array.ndim != 1:
        raise ValueError(f"{where}: {key} must be one-dimensional, not of shape {array.shape}")
    return array


def _wall_clock(values: _Any) -> _Any:
    """Dates that know their time zone as the dates of their own wall clock:
    midnight in Berlin is that day, not the evening before in UTC."""
    tz = getattr(values, "tz", None)
    if tz is None and hasattr(values, "dt"):
        tz = getattr(values.dt, "tz", None)
        if tz is not None:
            return values.dt.tz_localize(None)
    if tz is not None:
        return values.tz_localize(None)
    if isinstance(values, (list, tuple)) or (isinstance(values, _np.ndarray) and values.dtype == object):
        return [
            value.replace(tzinfo=None) if isinstance(value, _datetime.datetime) and value.tzinfo else value
            for value in values
        ]
    return values


def _prices(prices: _Any, where: str) -> _Mapping[str, _Any]:
    """prices as a mapping of columns: a mapping as it is, a DataFrame by its
    columns with "date" from its column or its DatetimeIndex (or PeriodIndex)."""
    if isinstance(prices, _Mapping):
        return prices
    columns = getattr(prices, "columns", None)
    if columns is None:
        raise TypeError(f"{where}: prices must be a mapping or a DataFrame, not {type(prices).__name__}")
    mapping = {str(key): prices[key] for key in columns}
    if "date" not in mapping:
        index = prices.index
        if hasattr(index, "to_timestamp"):  # a PeriodIndex
            index = index.to_timestamp()
        if getattr(index, "dtype", None) is None or index.dtype.kind != "M":
            raise ValueError(f"{where}: prices has no 'date' column and no DatetimeIndex")
        mapping["date"] = index
    return mapping


def _security(position: int, security: _Mapping[str, _Any]) -> tuple:
    """One entry of write_database's list, checked and converted."""
    if not isinstance(security, _Mapping):
        raise TypeError(f"security {position} must be a mapping, not {type(security).__name__}")
    for key in ("name", "symbol", "fields", "prices"):
        if key not in security:
            raise ValueError(f"security {position} has no {key!r}")
    name, symbol, fields = security["name"], security["symbol"], security["fields"]
    periodicity = security.get("periodicity", "D")
    for key, value in (("name", name), ("symbol", symbol), ("periodicity", periodicity)):
        if not isinstance(value, str):
            raise TypeError(f"security {position}: {key} must be str, not {type(value).__name__}")
    if periodicity not in ("D", "W", "M"):
        raise ValueError(
            f"security {position} ({symbol}): periodicity must be 'D', 'W' or 'M' (daily, weekly or monthly), "
            f"not {periodicity!r}"
        )
    fields = _integer(fields, f"security {position}: fields")
    if not -(2**31) <= fields < 2**31:  # beyond what the export takes to refuse it
        raise ValueError(f"security {position}: fields must be 5, 6 or 7, not {fields}")
    where = f"security {position} ({symbol})"
    prices = _prices(security["prices"], where)

    dates = _column(prices, "date", where, "datetime64[D]")
    present = ~_np.isnat(dates)
    outside = present & ((dates < _FIRST_DAY) | (dates > _LAST_DAY))
    if outside.any():
        record = int(_np.argmax(outside))
        raise ValueError(
            f"{where}: date {dates[record]} of record {record} lies outside the years "
            f"{_metastock.FIRST_YEAR} to {_metastock.LAST_YEAR} of a date code"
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
    return (name, symbol, fields, dates.view("int64"), *columns, str(periodicity))


def _frame_securities(frame: _Any) -> list[dict[str, _Any]]:
    """The securities of a frame as read_database gives it: the rows of each
    entry, in the order of the entries; a row without a date and values
    stands for a security without prices."""
    for key in ("entry", "symbol", "name", "fields", "date"):
        if key not in frame.columns:
            raise ValueError(f"securities: the DataFrame has no column {key!r}, as read_database gives it")
    entries = _np.asarray(frame["entry"])
    order = _np.argsort(entries, kind="stable")
    frame = frame.iloc[order]
    entries = entries[order]
    starts = _np.flatnonzero(_np.r_[True, entries[1:] != entries[:-1]]) if len(entries) else _np.array([], int)
    ends = _np.r_[starts[1:], len(entries)]
    dates = frame["date"]
    if hasattr(dates, "dt") and hasattr(dates.dt, "to_timestamp"):
        dates = dates.dt.to_timestamp()
    dates = _np.asarray(_wall_clock(dates), dtype="datetime64[D]")
    securities = []
    for start, end in zip(starts, ends):
        rows = frame.iloc[start:end]
        first = rows.iloc[0]
        span = dates[start:end]
        values = {key: rows[key].to_numpy(dtype="float64") for key in _VALUES + ("open_interest",) if key in rows}
        # The one row of a security without prices has no date and no values.
        if len(span) == 1 and _np.isnat(span[0]) and all(_np.isnan(column[0]) for column in values.values()):
            span = span[:0]
            values = {key: column[:0] for key, column in values.items()}
        securities.append(
            {
                "entry": int(first["entry"]),
                "name": first["name"],
                "symbol": first["symbol"],
                "fields": first["fields"],
                "periodicity": first["periodicity"] if "periodicity" in rows else "D",
                "prices": {"date": span, **values},
            }
        )
    return securities


def _warn_of_what_will_not_come_back(prepared: list[tuple]) -> None:
    """One UserWarning for each kind of thing that a database will not give
    back as written, naming the first security of it and how many more."""
    found: dict[str, list[str]] = {}

    def note(kind: str, text: str) -> None:
        found.setdefault(kind, []).append(text)

    stored_symbols: dict[str, int] = {}
    for position, (name, symbol, _fields, days, *_columns, _periodicity) in enumerate(prepared):
        where = f"security {position} ({symbol})"
        back = _metastock.stored_text(symbol, _metastock.SYMBOL_WIDTH)
        if back != symbol:
            note("symbol", f"{where}: {symbol!r} reads back as {back!r}")
        back_name = _metastock.stored_text(name, _metastock.NAME_WIDTH)
        if back_name != name:
            note("name", f"{where}: {name!r} reads back as {back_name!r}")
        other = stored_symbols.setdefault(back, position)
        if other != position:
            note(
                "same symbol",
                f"{where} and security {other} ({prepared[other][1]}) read back as {back!r}",
            )
        present = days[days != _np.iinfo(_np.int64).min]
        steps = _np.diff(present)
        if (steps <= 0).any():
            record = int(_np.argmax(steps <= 0)) + 1
            day = _np.datetime64(int(present[record]), "D")
            note("order", f"{where}, first at the date {day}")
    texts = {
        "symbol": "a symbol cut to 14 characters or trimmed",
        "name": "a name cut to 16 characters or trimmed",
        "same symbol": "two symbols that read back as one",
        "order": "dates out of order or repeated, which check reports",
    }
    for kind, notes in found.items():
        more = f" (and {len(notes) - 1} more)" if len(notes) > 1 else ""
        _warnings.warn(f"{texts[kind]}: {notes[0]}{more}", UserWarning, stacklevel=3)


def write_database(
    directory: str | bytes | _os.PathLike,
    securities: _Any,
    *,
    emaster: bool = False,
    overwrite: bool = False,
) -> None:
    """Writes a database of securities into directory, as the export does.

    securities is a sequence of mappings, or a DataFrame as read_database
    gives it (its periodicity column is optional). Each mapping has "name",
    "symbol", "fields" (5, 6 or 7), optionally "periodicity" ("D", "W" or
    "M" for daily, weekly or monthly prices; "D" when missing; any other
    value raises ValueError), and "prices": a mapping with the keys read_prices returns ("open" and
    "open_interest" may be missing), or a DataFrame whose dates are its
    "date" column or its DatetimeIndex, as read_dataframe gives it. Dates
    that know their time zone are stored as their own wall-clock day. Names
    are cut to 16 characters and symbols to 14; they must be Windows-1252
    text. A missing or NaN open price of a 6- or 7-value security is
    written as -1; "open_interest" is stored in a 7-value security, 0 where
    it is missing. A value that a 4-byte real cannot hold (NaN, an infinity,
    a magnitude of 2**127 or more) raises ValueError naming the security,
    the column and the record, before anything is written. NaT dates are
    written so that they read back as NaT. emaster=True writes EMASTER
    beside MASTER. What the database will not give back as given (names or
    symbols cut or trimmed, two symbols that read back as one, dates out of
    order or repeated) gets one UserWarning of each kind.

    The folder is locked while it is written: another program that reads or
    writes it is refused, and so is this call while one does. A folder that
    holds a database (MASTER, EMASTER) or a price file the new database
    writes raises metastock.ExistsError (a FileExistsError) naming it,
    nothing touched, unless overwrite=True; then a price file that the old
    MASTER does not list is replaced with a UserWarning naming it. The new
    database is built aside and moved in whole: a failure, or Ctrl-C (any
    signal handler that raises) before the final moves, leaves the folder
    as it was and raises at once.

    Raises ValueError for text outside Windows-1252, prices of unequal
    lengths, a date outside the years 1900 to 3577 or an empty folder name,
    and metastock.Error for what the export refuses (a field count, a 256th
    security, a 65535th record) before that security's price file is
    created, and for a failed write.
    """
    if hasattr(securities, "columns") and hasattr(securities, "iloc"):
        securities = _frame_securities(securities)
    if isinstance(securities, (str, bytes)) or not isinstance(securities, _Sequence):
        raise TypeError(f"securities must be a sequence of mappings, not {type(securities).__name__}")
    folder = _directory(directory)
    prepared = [_security(position, security) for position, security in enumerate(securities)]
    _warn_of_what_will_not_come_back(prepared)
    for warning in _metastock.write_database(folder, prepared, bool(emaster), bool(overwrite)):
        _warnings.warn(warning, UserWarning, stacklevel=2)


def append_database(
    directory: str | bytes | _os.PathLike,
    securities: _Any,
    *,
    replace: bool = False,
    fields: int | None = None,
    dry_run: bool = False,
    timeout: float = 0.0,
) -> dict[str, int]:
    """Adds new days, and new securities, to the database in directory, in place.

    securities is what write_database takes ("fields" may be missing), or
    the long DataFrame that read_database returns, whose "entry" (counting
    from 0) chooses among securities of one symbol. A security's rows dated
    after its last record are appended in date order; a row of a day stored
    already is skipped when it holds the values stored, and raises
    ValueError naming the security and the day when it does not, unless
    replace=True, which replaces the stored record (a vendor's correction)
    and fills missing days. A symbol that no security has becomes a new
    security, of `fields` values (else 7 with an open interest, 6 with an
    open price, 5 otherwise). Only what changes is written, under a rollback
    journal: a failure leaves the database as it was. dry_run=True checks
    and counts, writing nothing; timeout waits that many seconds for a folder
    that another program holds. Returns the counts "appended", "skipped",
    "corrected", "extended" and "added".
    """
    if hasattr(securities, "columns") and hasattr(securities, "iloc"):
        securities = _frame_securities(securities)
    if isinstance(securities, (str, bytes)) or not isinstance(securities, _Sequence):
        raise TypeError(f"securities must be a sequence of mappings, not {type(securities).__name__}")
    default = 0 if fields is None else _integer(fields, "fields")
    prepared = []
    for position, security in enumerate(securities):
        given = dict(security)
        given.setdefault("fields", default)
        prepared.append(
            (*_security(position, given), _integer(given.get("entry", -1), "entry"), "periodicity" in given)
        )
    done = _metastock.append_database(_directory(directory), prepared, bool(replace), bool(dry_run), float(timeout))
    for note in done.pop("notes"):
        _warnings.warn(note, UserWarning, stacklevel=2)
    return done


def recover(directory: str | bytes | _os.PathLike) -> list[str]:
    """Completes or undoes a replacement, and rolls back an update, that a
    stopped run left in directory, as `metastock recover` does; returns what
    it did. What is not provably ours is refused with metastock.Error and
    left as it is."""
    return list(_metastock.recover(_directory(directory)))


def copy_database(
    source: str | bytes | _os.PathLike,
    target: str | bytes | _os.PathLike,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    resample: str | None = None,
    keep_others: bool = False,
) -> None:
    """Copies the database in source into the folder target, as `metastock copy` does.

    Every security goes across with its name, symbol, field count,
    periodicity and price records as stored, open interest included, without a detour through
    Python objects. A security whose field count is not 5, 6 or 7 is copied
    with its listing and no prices, with a UserWarning naming it. The source
    is read under its lock, the target written as write_database writes it:
    locked, built aside and moved in whole, refused with
    metastock.ExistsError when it holds a database unless overwrite=True; a
    failure or Ctrl-C before the final moves leaves it as it was. A target
    that is the source folder raises metastock.Error.

    resample="W" or "M" makes a weekly or monthly database of a daily one,
    as `metastock copy --resample` does: one record for each calendar week
    (Monday to Sunday) or month that holds daily records, dated with its last
    one; open the first open, high the highest high, low the lowest low,
    close the last close, volume the sum, open interest the last; each
    security keeps its field count. Records whose date does not decode are
    left out with one UserWarning per security; dates that go back or
    repeat, and a summed volume that a 4-byte real cannot hold, raise
    metastock.Error naming the security and the date or the period. A
    source that holds securities that are not daily raises metastock.Error
    naming them, unless keep_others=True, which copies them as they are.
    """
    if resample is not None and (not isinstance(resample, str) or resample not in ("W", "M")):
        raise ValueError(f"resample must be 'W' or 'M' (weekly or monthly), or None, not {resample!r}")
    if keep_others and resample is None:
        raise ValueError("keep_others=True goes with resample: it keeps the securities that are not daily")
    for warning in _metastock.copy_database(
        _directory(source), _directory(target), bool(emaster), bool(overwrite), resample or "", bool(keep_others)
    ):
        _warnings.warn(warning, UserWarning, stacklevel=2)
