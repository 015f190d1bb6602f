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

Errors by kind: arguments that are wrong raise ValueError or TypeError; a
symbol that MASTER does not list raises metastock.SymbolNotFound, a
KeyError. Failures of the files and the system (a missing folder, a short
file, a refused write) raise metastock.Error, an OSError whose message
names the file and the system's reason; it carries errno, strerror and
filename where the system gave one. A missing file raises
metastock.NotFoundError, also a FileNotFoundError; a database that
write_database would replace metastock.ExistsError, also a
FileExistsError; a folder that another program reads or writes
metastock.FolderInUseError, also a BlockingIOError (errno EWOULDBLOCK),
which timeout= waits for. Warnings are metastock.MetastockWarning, a
UserWarning, shown at the caller's line.
"""

from __future__ import annotations

import datetime as _datetime
import operator as _operator
import os as _os
import sys as _sys
import warnings as _warnings
from dataclasses import dataclass as _dataclass
from typing import Any as _Any
from typing import Iterable as _Iterable
from typing import Iterator as _Iterator
from typing import Mapping as _Mapping

import numpy as _np

from . import _metastock

__all__ = [
    "Error",
    "NotFoundError",
    "ExistsError",
    "FolderInUseError",
    "SymbolNotFound",
    "MetastockWarning",
    "COLUMN_NAMES",
    "Security",
    "read_securities",
    "read_prices",
    "read_dataframe",
    "read_database",
    "iter_database",
    "write_database",
    "copy_database",
    "append_database",
    "recover",
]

__version__: str = _metastock.__version__


class Error(OSError):
    """An error of the files or the system: the message names the file, what
    is wrong and the system's reason; errno, strerror and filename are set
    where the system gave a reason, else None."""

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


class FolderInUseError(Error, BlockingIOError):
    """A database folder that another program reads or writes: a metastock.Error
    that is also a BlockingIOError, with errno EWOULDBLOCK. Pass timeout= to wait for it."""


class SymbolNotFound(KeyError):
    """A symbol that MASTER does not list: a KeyError whose message names the folder and the symbol."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message


class MetastockWarning(UserWarning):
    """What the package warns of: data that will not come back as given, a
    security left out or not readable, a file replaced."""


_PACKAGE_FOLDER = _os.path.dirname(_os.path.abspath(__file__))


def _warn(text: str) -> None:
    """A MetastockWarning of text, shown at the first line outside the package."""
    frame = _sys._getframe(0)
    level = 1
    while frame is not None and _os.path.dirname(_os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_FOLDER:
        frame = frame.f_back
        level += 1
    _warnings.warn(text, MetastockWarning, stacklevel=level)


_metastock.set_error_types(Error, NotFoundError, ExistsError, FolderInUseError, SymbolNotFound, _warn)

# Day 0 of the library's day count.
_DAY_ZERO = _datetime.date(1899, 12, 30)
# The days that a date code holds exactly, as datetime64[D].
_FIRST_DAY = _np.datetime64(f"{_metastock.FIRST_YEAR}-01-01", "D")
_LAST_DAY = _np.datetime64(f"{_metastock.LAST_YEAR}-12-31", "D")
_VALUES = ("open", "high", "low", "close", "volume")
_PRICES = ("date",) + _VALUES + ("open_interest",)
_NO_DAY = _np.iinfo(_np.int64).min

# ---- The names of columns: the package's own, and the other names that
# vendors' tables and the command-line tool give them. One list for the
# whole package. Names are compared without regard to case, spaces and
# underscores, with wrappers <...>, [...] and "..." removed: "<TICKER>",
# "Open Interest" and "OpenInterest" all match. Another name counts only
# where the table has no column of the own name. ----

#: The package's own column names, then each other name with the own name it stands for.
COLUMN_NAMES: dict[str, str] = {
    **{name: name for name in ("entry", "symbol", "name", "fields", "periodicity") + _PRICES},
    "ticker": "symbol",
    "per": "periodicity",
    "period": "periodicity",
    "interval": "periodicity",
    "dtyyyymmdd": "date",
    "dtyymmdd": "date",
    "vol": "volume",
    "openint": "open_interest",
    "oi": "open_interest",
    "open interest": "open_interest",
    # A time of day beside the date: midnight (or none) is an end-of-day
    # record; another time is refused unless normalize=True.
    "time": "time",
    "hhmmss": "time",
}
# The values of a periodicity column, compared without regard to case.
_PERIODICITIES = {
    "d": "D", "day": "D", "daily": "D",
    "w": "W", "week": "W", "weekly": "W",
    "m": "M", "month": "M", "monthly": "M",
}  # fmt: skip
_WRAPPERS = (("<", ">"), ("[", "]"), ('"', '"'))
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _column_key(label: _Any) -> str:
    """label as names are compared: without wrappers, case, spaces and underscores."""
    text = str(label).strip()
    if len(text) >= 2 and (text[0], text[-1]) in _WRAPPERS:
        text = text[1:-1].strip()
    # Case is ignored in ASCII letters only, as the tool ignores it.
    return text.translate(_ASCII_LOWER).replace(" ", "").replace("_", "")


_OWN_KEYS = {_column_key(name): name for name, own in COLUMN_NAMES.items() if name == own}
_OTHER_KEYS = {_column_key(name): own for name, own in COLUMN_NAMES.items() if name != own}


class _Call:
    """What one call of a writer gathers to say once: columns not used, names
    that differ, times of day dropped."""

    def __init__(self, normalize: bool = False) -> None:
        self.normalize = normalize
        self.unused: dict[str, None] = {}
        self.names: list[str] = []
        self.times: list[str] = []

    def match(self, labels: _Iterable[_Any], wanted: tuple[str, ...], where: str) -> dict[str, _Any]:
        """The label of each wanted column among labels, by COLUMN_NAMES; the
        labels not used are noted for the warning. Two labels for one
        column raise ValueError."""
        own: dict[str, list[_Any]] = {}
        other: dict[str, list[_Any]] = {}
        unused = []
        for label in labels:
            key = _column_key(label)
            if _OWN_KEYS.get(key) in wanted:
                own.setdefault(_OWN_KEYS[key], []).append(label)
            elif _OTHER_KEYS.get(key) in wanted:
                other.setdefault(_OTHER_KEYS[key], []).append(label)
            else:
                unused.append(label)
        chosen = {}
        for name in wanted:
            found = own.get(name) or other.get(name)
            if not found:
                continue
            if len(found) > 1:
                raise ValueError(
                    f"{where}: the columns {found[0]!r} and {found[1]!r} both stand for {name}; drop or rename one"
                )
            chosen[name] = found[0]
            if name in own:
                unused.extend(other.get(name, []))
        for label in unused:
            self.unused[repr(label)] = None
        return chosen

    def finish(self) -> None:
        """The warnings of the call, one of each kind."""
        if self.unused:
            _warn(
                f"the column{'s' if len(self.unused) > 1 else ''} {', '.join(self.unused)} "
                f"{'are' if len(self.unused) > 1 else 'is'} not written: a database holds only "
                "symbol, name, fields, periodicity and date, open, high, low, close, volume, open_interest"
            )
        for found, text in ((self.names, "a security given more than one name keeps its first"),
                            (self.times, "times of day are dropped (normalize=True)")):  # fmt: skip
            if found:
                more = f" (and {len(found) - 1} more)" if len(found) > 1 else ""
                _warn(f"{text}: {found[0]}{more}")


def _directory(path: _Any) -> bytes:
    """The folder argument (str, bytes or os.PathLike) as the bytes of its
    path, with ~ expanded; an empty one would name the root folder and is
    refused."""
    directory = _os.path.expanduser(_os.fsencode(_os.fspath(path)))
    if not directory:
        raise ValueError("the folder name is empty")
    # A folder is named without a trailing separator, except the root.
    stripped = directory.rstrip(b"/" if _os.sep == "/" else b"/\\")
    return stripped if stripped and not stripped.endswith(b":") else directory


def _integer(value: _Any, what: str) -> int:
    """value as an int, as operator.index takes it (not a bool)."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be int, not bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be int, not {type(value).__name__}") from None


def _timeout(value: _Any) -> float:
    """timeout= in seconds: a number of 0 or more."""
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise TypeError(f"timeout must be a number of seconds, not {type(value).__name__}")
    seconds = float(value)
    if not seconds >= 0 or seconds == float("inf"):
        raise ValueError(f"timeout must be 0 or more seconds, not {value!r}")
    return seconds


def _single(dtype: _Any) -> bool:
    """Whether dtype asks for the stored 4-byte values (float32) rather than float64."""
    try:
        kind = _np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype must be float64 or float32, not {dtype!r}") from None
    if kind not in (_np.float32, _np.float64):
        raise ValueError(f"dtype must be float64 or float32, not {kind}")
    return kind == _np.float32


def _date(day: int | None) -> _datetime.date | None:
    return None if day is None else _DAY_ZERO + _datetime.timedelta(days=day)


def _security_of(fields: tuple) -> Security:
    index, file_number, symbol, name, count, first, last, valid, periodicity = fields
    return Security(index, file_number, symbol, name, count, _date(first), _date(last), valid, periodicity)


@_dataclass(frozen=True)
class Security:
    """One security as MASTER lists it.

    index: position in the list, from 0. file_number: the n of its price file
    F<n>.dat. symbol, name: the stored text. fields: values per price record
    (5, 6 or 7 for a readable security). first_date, last_date: the dates
    MASTER gives, or None when the stored code is no date; both None for a
    security without prices. valid: whether the security is a daily one of a
    readable field count. periodicity: the Periodicity byte of its MASTER
    record as a one-character str, "D", "W" or "M" for daily, weekly or
    monthly prices (any other byte as Windows-1252 reads it); the prices of
    each are read alike, a week's or a month's record dated with its last
    trading day.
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


def read_securities(directory: str | bytes | _os.PathLike, *, timeout: float = 0.0) -> list[Security]:
    """The securities that MASTER in directory lists, in its order.

    Raises metastock.Error when MASTER is missing or shorter than its header
    says, metastock.FolderInUseError while another program writes the
    folder (timeout: seconds to wait for it; 0 refuses at once).
    """
    return [_security_of(fields) for fields in _metastock.read_securities(_directory(directory), _timeout(timeout))]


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
    timeout: float = 0.0,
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
    7 (with a MetastockWarning).

    Raises metastock.SymbolNotFound (a KeyError) for a symbol MASTER does not
    list, IndexError for an index out of range, ValueError for an empty
    folder name, metastock.Error for a missing or short file (NotFoundError
    for a missing one) and metastock.FolderInUseError while another program
    writes the folder, after waiting timeout seconds (0: at once).
    """
    symbol, index = _selection(symbol, index)
    return _metastock.read_prices(_directory(directory), symbol, index, _single(dtype), _timeout(timeout))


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
    timeout: float = 0.0,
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
    prices = read_prices(directory, symbol, index=index, dtype=dtype, timeout=timeout)
    dates = _date_index(pandas, prices.pop("date"), date_index, "date")
    return pandas.DataFrame(prices, index=dates)


def _bound(value: _Any, what: str) -> int | None:
    """start= or end= as a day number from 1970 (None for none): a date, a
    datetime (its day), a Timestamp, a Period, numpy.datetime64 or an ISO text."""
    if value is None:
        return None
    if hasattr(value, "to_timestamp") and hasattr(value, "ordinal"):  # a pandas Period
        value = value.start_time
    if isinstance(value, (str, _datetime.date, _np.datetime64)):
        try:
            day = _np.datetime64(value, "D") if not isinstance(value, _datetime.datetime) else (
                _np.datetime64(value.date(), "D"))
        except ValueError as error:
            raise ValueError(f"{what} must be a date, not {value!r}: {error}") from None
        if _np.isnat(day):
            raise ValueError(f"{what} must be a date, not NaT")
        return int(day.astype("int64"))
    raise TypeError(f"{what} must be a date (datetime.date, Timestamp, numpy.datetime64 or text), "
                    f"not {type(value).__name__}")


def _texts(value: _Any, what: str) -> list[str] | None:
    """symbols= as a list of str: one str or an iterable of them."""
    if value is None:
        return None
    values = [value] if isinstance(value, str) else list(value)
    for item in values:
        if not isinstance(item, str):
            raise TypeError(f"{what} must be str or an iterable of str, not holding {type(item).__name__}")
    return values


def _entries(value: _Any) -> list[int] | None:
    if value is None:
        return None
    values = [value] if not hasattr(value, "__iter__") else list(value)
    return [_integer(item, "entries") for item in values]


_ERRORS = ("raise", "warn")


def _frame_of(pandas, securities: list, rows: _np.ndarray, dates: _np.ndarray, values: _np.ndarray,
              date_index: str, columns: _Any):
    """The long frame of read_database from what the module read."""
    # The values are one block, which pandas takes as it is; the other
    # columns go in front of them.
    frame = pandas.DataFrame(values.T, columns=list(_VALUES) + ["open_interest"], copy=False)
    positions = _np.repeat(_np.arange(len(securities), dtype=_np.int64), rows)
    frame.insert(0, "date", _date_index(pandas, dates, date_index, None))
    frame.insert(0, "fields", _np.array([s[4] for s in securities], dtype=_np.int64)[positions])

    # Symbols, names and periodicities as categories: one text for each
    # distinct one.
    def categories(position: int):
        texts, codes = _np.unique(_np.array([s[position] for s in securities] or [""], dtype=object),
                                  return_inverse=True)
        return pandas.Categorical.from_codes(codes[positions], categories=texts)

    for position, key in ((3, "name"), (2, "symbol")):
        frame.insert(0, key, categories(position))
    frame.insert(0, "entry", _np.array([s[0] for s in securities], dtype=_np.int64)[positions])
    frame["periodicity"] = categories(8)
    if columns is not None:
        wanted = [columns] if isinstance(columns, str) else list(columns)
        missing = [column for column in wanted if column not in frame.columns]
        if missing:
            raise ValueError(f"columns: read_database gives no column {missing[0]!r}; it gives "
                             f"{', '.join(frame.columns)}")
        frame = frame[wanted]
    return frame


def _read_arguments(directory, symbols, entries, start, end, errors, dtype, timeout) -> tuple:
    if errors not in _ERRORS:
        raise ValueError(f'errors must be "raise" or "warn", not {errors!r}')
    first, last = _bound(start, "start"), _bound(end, "end")
    return (_directory(directory), _single(dtype), _texts(symbols, "symbols"), _entries(entries), first, last,
            errors == "warn", _timeout(timeout))


def read_database(
    directory: str | bytes | _os.PathLike,
    symbols: _Any = None,
    *,
    entries: _Any = None,
    start: _Any = None,
    end: _Any = None,
    columns: _Any = None,
    errors: str = "raise",
    dtype: _Any = "float64",
    date_index: str = "datetime",
    timeout: float = 0.0,
):
    """The securities of the database as one long pandas DataFrame.

    One row per price record, securities in MASTER order and records in file
    order, under a RangeIndex, with the columns entry (the security's
    position in MASTER, from 0, as read_securities' index), symbol, name,
    fields, date and open, high, low, close, volume, open_interest of dtype,
    and last periodicity (a category of one-character texts, as
    read_securities gives it).

    symbols (a str or an iterable of them; every entry that has one) and
    entries (positions in MASTER) choose the securities, all when neither is
    given; only their price files are opened. An unknown symbol raises
    metastock.SymbolNotFound, an entry out of range IndexError. start and
    end (dates, both included) keep the records of those days, cut while
    reading. columns chooses the columns of the frame, in its order.
    errors="warn" leaves out a security whose price file is missing or
    damaged with a MetastockWarning naming it; "raise" (the default) raises
    metastock.Error.

    A security without prices (or whose field count is not 5, 6 or 7, or
    without records from start to end) has one row with no date (NaT) and
    NaN values, so that every security chosen is there; two securities with
    one symbol stay apart by their entry. The dates are those of
    read_dataframe (date_index "datetime" or "period"). write_database takes
    the frame back. The files are read with the GIL released, under the
    folder's shared lock (timeout: seconds to wait while another program
    writes it); Ctrl-C stops the read between two securities.
    """
    pandas = _pandas()
    arguments = _read_arguments(directory, symbols, entries, start, end, errors, dtype, timeout)
    return _frame_of(pandas, *_metastock.read_database(*arguments), date_index, columns)


def iter_database(
    directory: str | bytes | _os.PathLike,
    symbols: _Any = None,
    *,
    entries: _Any = None,
    start: _Any = None,
    end: _Any = None,
    columns: _Any = None,
    errors: str = "raise",
    dtype: _Any = "float64",
    date_index: str = "datetime",
    timeout: float = 0.0,
) -> _Iterator[_Any]:
    """read_database one security at a time: yields the frame of each chosen
    security in MASTER order, each as read_database gives it for that
    security alone, so that memory holds one price file's records at a time;
    pandas.concat of them, with ignore_index=True, is read_database's frame.
    Each security is read under the folder's lock on its own; a database
    replaced in between raises metastock.Error rather than mixing two.
    """
    pandas = _pandas()
    folder, single, chosen_symbols, chosen_entries, first, last, skip, seconds = _read_arguments(
        directory, symbols, entries, start, end, errors, dtype, timeout
    )
    listed = _metastock.read_securities(folder, seconds)
    # Unknown symbols and entries out of range are refused before the first frame.
    master = _os.path.join(_os.fsdecode(folder), "MASTER")
    for symbol in chosen_symbols or []:
        if not any(fields[2] == symbol for fields in listed):
            raise SymbolNotFound(f"File {master} lists no security with the symbol {symbol}")
    for entry in chosen_entries or []:
        if not 0 <= entry < len(listed):
            raise IndexError(f"entry {entry} is out of range: {master} lists "
                             f"{len(listed)} {'security' if len(listed) == 1 else 'securities'}")
    wanted = [fields for fields in listed
              if (chosen_symbols is None and chosen_entries is None)
              or (chosen_symbols is not None and fields[2] in chosen_symbols)
              or (chosen_entries is not None and fields[0] in chosen_entries)]  # fmt: skip
    for fields in wanted:
        read = _metastock.read_database(folder, single, None, [fields[0]], first, last, skip, seconds)
        if not read[0]:
            continue  # left out with a warning
        if read[0][0][1:5] != fields[1:5]:
            raise Error(f"the database in {_os.fsdecode(folder)} changed while it was read: entry {fields[0]} "
                        f"was {fields[2]} and is now {read[0][0][2]}")
        yield _frame_of(pandas, *read, date_index, columns)


# ---- Writing: what the writers take, in the shapes it comes in ----


def _is_frame(value: _Any) -> bool:
    return hasattr(value, "columns") and hasattr(value, "iloc")


def _is_missing(value: _Any) -> bool:
    return value is None or type(value).__name__ in ("NAType", "NaTType") or (
        isinstance(value, float) and value != value)


_missing = _np.frompyfunc(_is_missing, 1, 1)


def _floats(values: _Any, where: str, key: str) -> _np.ndarray:
    """values as a float64 array; None, pandas.NA and the missing values of
    nullable dtypes as NaN."""
    dtype = getattr(values, "dtype", None)
    try:
        if isinstance(dtype, _np.dtype) and dtype.kind in "fiub":
            # NumPy's own numbers: float64 as they are, without a copy.
            array = _np.asarray(values, dtype="float64")
        elif hasattr(values, "to_numpy") and dtype != object:
            array = values.to_numpy(dtype="float64", na_value=_np.nan)
        else:
            array = _np.asarray(values)
            if array.dtype == object:
                array = array.copy()
                array[_missing(array).astype(bool)] = _np.nan
            array = _np.ascontiguousarray(array, dtype="float64")
    except (TypeError, ValueError) as error:
        raise ValueError(f"{where}: {key} cannot be read as numbers: {error}") from None
    if array.ndim != 1:
        raise ValueError(f"{where}: {key} must be one-dimensional, not of shape {array.shape}")
    return _np.ascontiguousarray(array)


def _yyyymmdd(values: _Any, where: str, label: _Any, short: bool) -> _np.ndarray:
    """Dates written as numbers YYYYMMDD (YYMMDD when short: 69 to 99 the
    1900s, 00 to 68 the 2000s) as datetime64[D]."""
    try:
        numbers = _floats(values, where, repr(label))
        missing = _np.isnan(numbers)
        whole = _np.where(missing, 19700101 if not short else 700101, numbers).astype(_np.int64)
    except ValueError:
        raise ValueError(f"{where}: {label!r} holds dates that are not numbers {'YYMMDD' if short else 'YYYYMMDD'}")
    year, month, day = whole // 10000, whole // 100 % 100, whole % 100
    if short:
        year = _np.where(year < 69, 2000 + year, 1900 + year)
    months = ((year - 1970) * 12 + month - 1).astype("datetime64[M]")
    days = months.astype("datetime64[D]") + (day - 1)
    bad = ~missing & ((month < 1) | (month > 12) | (day < 1) | (days.astype("datetime64[M]") != months))
    if bad.any():
        record = int(_np.argmax(bad))
        raise ValueError(f"{where}: {label!r} of record {record} ({whole[record]}) is no date "
                         f"{'YYMMDD' if short else 'YYYYMMDD'}")
    days[missing] = _np.datetime64("NaT")
    return days


# The units of datetime64 finer than a day, and how many make one.
_PER_DAY = {"h": 24, "m": 24 * 60, "s": 86_400, "ms": 86_400_000, "us": 86_400_000_000,
            "ns": 86_400_000_000_000}  # fmt: skip


def _days(values: _Any, where: str, label: _Any, call: _Call) -> _np.ndarray:
    """The dates of values as datetime64[D]: periods by their ordinals (no
    detour through nanoseconds), dates that know their zone as their own
    wall clock's day; a time of day other than midnight is refused unless
    call.normalize."""
    dtype = getattr(values, "dtype", None)
    if str(dtype).startswith("period["):
        periods = values.array if hasattr(values, "array") else values
        if getattr(periods, "freqstr", "D") != "D":
            periods = periods.asfreq("D", how="end")
        return _np.asarray(periods.asi8).view("datetime64[D]")
    key = _column_key(label)
    if key in ("dtyyyymmdd", "dtyymmdd") and getattr(_np.asarray(values), "dtype", _np.dtype(object)).kind != "M":
        return _yyyymmdd(values, where, label, key == "dtyymmdd")
    values = _wall_clock(values)
    try:
        array = _np.asarray(values)
        if array.dtype == object:
            array = array.copy()
            array[_missing(array).astype(bool)] = None
            array = _np.asarray(array.tolist(), dtype="datetime64")
        elif array.dtype.kind in "US":
            array = array.astype("datetime64")
        elif array.dtype.kind != "M":
            array = _np.asarray(array, dtype="datetime64[D]")
    except (TypeError, ValueError) as error:
        raise ValueError(f"{where}: {label!r} cannot be read as dates: {error}") from None
    if array.ndim != 1:
        raise ValueError(f"{where}: {label!r} must be one-dimensional, not of shape {array.shape}")
    unit = _np.datetime_data(array.dtype)[0]
    if unit not in _PER_DAY:
        return _np.ascontiguousarray(array.astype("datetime64[D]", copy=False))
    # Instants to days, and the first one that is not at midnight, in one pass.
    whole, record = _metastock.instant_days(array.view("int64"), _PER_DAY[unit])
    days = whole.view("datetime64[D]")
    if record >= 0:
        if not call.normalize:
            raise ValueError(
                f"{where}: the row dated {array[record]} (record {record}) has a time of day; a database "
                "holds days: pass normalize=True to store each row on its day"
            )
        call.times.append(f"{where}, first {array[record]}")
    return _np.ascontiguousarray(days)


def _check_times(values: _Any, where: str, label: _Any, call: _Call) -> None:
    """A time column: midnight (0, "00:00", "000000") or none on every row,
    else ValueError naming the row unless call.normalize."""
    array = _np.asarray(values)
    if array.dtype.kind in "iufb":
        timed = ~_np.isnan(array.astype("float64")) & (array != 0)
    else:
        timed = _np.fromiter((not _is_missing(v) and str(v).strip().strip("0:") != "" for v in array), bool,
                             len(array))
    if not timed.any():
        return
    record = int(_np.argmax(timed))
    if not call.normalize:
        raise ValueError(f"{where}: {label!r} of record {record} ({array[record]}) is a time of day; a database "
                         "holds days: pass normalize=True to store each row on its day")
    call.times.append(f"{where}, first {label!r} {array[record]}")


def _periodicity(value: _Any, where: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{where}: periodicity must be str, not {type(value).__name__}")
    if value in ("D", "W", "M"):
        return value
    found = _PERIODICITIES.get(_column_key(value))
    if found is None:
        raise ValueError(
            f"{where}: periodicity must be 'D', 'W' or 'M' (daily, weekly or monthly), not {value!r}"
        )
    return found


def _fields(value: _Any, where: str) -> int:
    fields = _integer(value, f"{where}: fields")
    if not _metastock.MIN_FIELD_COUNT <= fields <= _metastock.MAX_FIELD_COUNT:
        raise ValueError(f"{where}: fields must be {_metastock.SUPPORTED_FIELD_COUNTS_TEXT}, not {fields}")
    return fields


def _prepare(position: int, symbol: _Any, name: _Any, fields: _Any, periodicity: _Any,
             columns: dict[str, _np.ndarray], dates: _np.ndarray, rows: _Any = None,
             append: bool = False) -> tuple:
    """One security as the module takes it, checked: columns holds float64
    arrays of the value columns given, dates datetime64[D]. A missing name is
    the symbol, a missing field count what the tool chooses (7 with an open
    price or open interest, else 5; 0 for append, whose library chooses)."""
    if not isinstance(symbol, str):
        raise TypeError(f"security {position}: symbol must be str, not {type(symbol).__name__}")
    where = f"security {position} ({symbol})"
    if name is None:
        name = symbol
    if not isinstance(name, str):
        raise TypeError(f"{where}: name must be str, not {type(name).__name__}")
    periodicity = "D" if periodicity is None else _periodicity(periodicity, where)
    for key, column in columns.items():
        if len(column) != len(dates):
            raise ValueError(f"{where}: {key} has {len(column)} values, date {len(dates)}")
    if fields is None:
        given = any(key in columns and not _np.isnan(columns[key]).all() for key in ("open", "open_interest"))
        fields = 0 if append else _metastock.MAX_FIELD_COUNT if given else _metastock.MIN_FIELD_COUNT
    else:
        fields = _fields(fields, where)
    for key in ("high", "low", "close", "volume"):
        if key not in columns:
            raise ValueError(f"{where}: prices has no {key!r}")
    if len(dates) > _MAX_RECORDS:
        raise ValueError(f"{where}: {len(dates)} records; a price file holds at most {_MAX_RECORDS}")
    outside = ~_np.isnat(dates) & ((dates < _FIRST_DAY) | (dates > _LAST_DAY))
    if outside.any():
        record = int(_np.argmax(outside))
        raise ValueError(
            f"{where}: date {dates[record]} of record {record} lies outside the years "
            f"{_metastock.FIRST_YEAR} to {_metastock.LAST_YEAR} of a date code"
        )

    def row(record: int) -> str:
        day = dates[record]
        return f"the row dated {day} (record {record})" if not _np.isnat(day) else f"record {record}, undated"

    # A missing open price is the format's "no open" (-1); a missing value of
    # another stored column is refused, as is what a 4-byte real cannot hold,
    # which would be stored as 0.0. Append takes a missing open interest as
    # none given, as the tool's append does. The writer's module checks
    # each value as it encodes it, with the same messages.
    if not append:
        return (name, symbol, fields, dates.view("int64"), columns.get("open"), columns["high"], columns["low"],
                columns["close"], columns["volume"], columns.get("open_interest"), periodicity)
    # The open price is stored from 6 fields on, the open interest only in 7.
    stored = {"open": fields == 0 or fields > _metastock.MIN_FIELD_COUNT,
              "open_interest": fields in (0, _metastock.MAX_FIELD_COUNT)}
    for key in _VALUES + ("open_interest",):
        column = columns.get(key)
        if column is None or not stored.get(key, True):
            continue
        missing = _np.isnan(column)
        if key not in ("open",) and not (append and key == "open_interest") and missing.any():
            record = int(_np.argmax(missing))
            raise ValueError(f"{where}: {key} is missing in {row(record)}")
        # The library's rule of what a 4-byte real holds: a magnitude below
        # the limit (NaN and the infinities fail the comparison).
        bad = ~missing & ~(_np.abs(column) < _metastock.STORABLE_LIMIT)
        if bad.any():
            record = int(_np.argmax(bad))
            value = column[record]
            raise ValueError(f"{where}: {key} of {row(record)} ({value!r}) {_metastock.UNSTORABLE_VALUE_TEXT}")
    days = dates.view("int64")
    return (name, symbol, fields, days, columns.get("open"), columns["high"], columns["low"], columns["close"],
            columns["volume"], columns.get("open_interest"), periodicity)


_MAX_RECORDS = _metastock.MAX_PRICE_RECORDS
_MAX_SECURITIES = _metastock.MAX_SECURITIES
_SECURITY_KEYS = ("name", "symbol", "fields", "periodicity", "prices", "entry")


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


def _table_dates(table: _Any, chosen: dict[str, _Any], where: str, call: _Call) -> _np.ndarray:
    """The dates of a table: its date column, else its DatetimeIndex or PeriodIndex."""
    if "date" in chosen:
        return _days(table[chosen["date"]], where, chosen["date"], call)
    index = getattr(table, "index", None)
    kind = getattr(getattr(index, "dtype", None), "kind", None)
    if index is not None and (kind == "M" or str(index.dtype).startswith("period[")):
        return _days(index, where, index.name or "index", call)
    raise ValueError(f"{where} has no column 'date' and no DatetimeIndex or PeriodIndex")


def _mapping_security(position: int, security: _Mapping[str, _Any], call: _Call, append: bool) -> tuple:
    """One mapping of name, symbol, fields, periodicity and prices."""
    if "symbol" not in security:
        raise ValueError(f"security {position} has no 'symbol'")
    if "prices" not in security:
        raise ValueError(f"security {position} has no 'prices'")
    for key in security:
        if key not in _SECURITY_KEYS:
            call.unused[repr(key)] = None
    symbol = security["symbol"]
    where = f"security {position} ({symbol})"
    prices = security["prices"]
    if not isinstance(prices, _Mapping) and not _is_frame(prices):
        raise TypeError(f"{where}: prices must be a mapping or a DataFrame, not {type(prices).__name__}")
    labels = list(prices.columns) if _is_frame(prices) else list(prices.keys())
    chosen = call.match(labels, _PRICES + ("time",), where)
    if "time" in chosen:
        label = chosen.pop("time")
        _check_times(prices[label], where, label, call)
    dates = _table_dates(prices, chosen, where, call)
    # An open price or open interest of None is none given.
    columns = {key: _floats(prices[label], where, key) for key, label in chosen.items()
               if key != "date" and not (key in ("open", "open_interest") and prices[label] is None)}  # fmt: skip
    fields = security.get("fields")
    return _prepare(position, symbol, security.get("name"), fields, security.get("periodicity"), columns, dates,
                    append=append) + (_integer(security.get("entry", -1), f"{where}: entry"),
                                      "periodicity" in security)


def _codes(pandas, values: _Any) -> tuple[_np.ndarray, _Any]:
    """The values of a column as codes, equal where the values are equal, -1
    for a missing one, and what each code stands for: a category's codes as
    they are, NumPy's integers themselves (None for what they stand for),
    other values factorized."""
    dtype = getattr(values, "dtype", None)
    if str(dtype) == "category":
        return _np.asarray(values.cat.codes), values.cat.categories
    if isinstance(dtype, _np.dtype) and dtype.kind in "iub":
        return _np.asarray(values), None
    codes, uniques = pandas.factorize(values, sort=False)
    return _np.asarray(codes), uniques


def _listed(codes: _np.ndarray, uniques: _Any, position: int) -> _Any:
    """The value at position of a column that _codes gave; None for a missing one."""
    code = codes[position]
    if uniques is None:
        value = code
    elif code < 0:
        return None
    else:
        value = uniques[code]
    return value.item() if hasattr(value, "item") else value


def _frame_securities(pandas, table: _Any, first: int, call: _Call, append: bool, symbol: str | None = None,
                      where: str = "the DataFrame") -> list[tuple]:
    """The securities of a long frame: one per entry where it has an entry
    column, else one per symbol in the order of their first rows (symbol
    given: the frame of that one security). The one row of a security
    without prices (no date, no values) stands for none."""
    labels = list(table.columns)
    chosen = call.match(labels, tuple(COLUMN_NAMES.values()), where)
    if not any(key in chosen for key in _VALUES):
        raise ValueError(f"{where} has none of the price columns open, high, low, close, volume; its columns: "
                         f"{', '.join(map(repr, labels)) or 'none'}")
    count = len(table)
    if "time" in chosen:
        _check_times(table[chosen["time"]], where, chosen["time"], call)
    dates = _table_dates(table, chosen, where, call)
    columns = {key: _floats(table[chosen[key]], where, key) for key in _VALUES + ("open_interest",)
               if key in chosen}  # fmt: skip
    row_labels = table.index

    def row(position: int) -> str:
        return f"row {row_labels[position]!r}"

    # Who each row belongs to.
    if "entry" in chosen:
        keys = _np.asarray(table[chosen["entry"]])
        if keys.dtype.kind not in "iu":
            entries = _floats(table[chosen["entry"]], where, "entry")
            bad = _np.isnan(entries) | (entries != _np.round(entries))
            if bad.any():
                raise ValueError(f"{where}: {row(int(_np.argmax(bad)))} has no entry (a whole number)")
            keys = entries.astype(_np.int64)
    elif symbol is None:
        if "symbol" not in chosen:
            raise ValueError(f"{where} has no column 'symbol' (nor 'entry'); its columns: "
                             f"{', '.join(map(repr, labels))}")
        # Codes in the order of first appearance, a category's as well.
        keys = _np.asarray(pandas.factorize(table[chosen["symbol"]], sort=False)[0])
        if (keys < 0).any():
            raise ValueError(f"{where}: {row(int(_np.argmax(keys < 0)))} has no symbol")
    else:
        keys = _np.zeros(count, dtype=_np.int64)
    order = None
    if count and (keys[1:] < keys[:-1]).any():
        order = _np.argsort(keys, kind="stable")
        keys = keys[order]
        dates = dates[order]
        columns = {key: column[order] for key, column in columns.items()}
    starts = _np.flatnonzero(_np.r_[True, keys[1:] != keys[:-1]]) if count else _np.array([], _np.int64)
    ends = _np.r_[starts[1:], count].astype(_np.int64)
    if len(starts) + first > _MAX_SECURITIES:
        raise ValueError(f"{len(starts) + first} securities; a database holds at most {_MAX_SECURITIES}")

    # The listing of each security: the values of its first row; another
    # symbol, field count or periodicity in a later row is refused, another
    # name warned of.
    listing: dict[str, tuple[_np.ndarray, _Any]] = {}
    for key in ("symbol", "name", "fields", "periodicity"):
        if key not in chosen:
            continue
        codes, uniques = _codes(pandas, table[chosen[key]])
        if order is not None:
            codes = codes[order]
        listing[key] = (codes, uniques)
        # One security at a time, so that no temporary array is as long as the column.
        differing = [group for group, (start, end) in enumerate(zip(starts, ends))
                     if (codes[start:end] != codes[start]).any()]  # fmt: skip
        if not differing:
            continue
        group = differing[0]
        at = int(starts[group]) + int(_np.argmax(codes[starts[group]:ends[group]] != codes[starts[group]]))
        source = at if order is None else int(order[at])
        head = int(starts[group]) if order is None else int(order[starts[group]])
        given = [_listed(codes, uniques, position) for position in (int(starts[group]), at)]
        owner = f"entry {keys[at]}" if "entry" in chosen else f"the symbol {given[0]!r}"
        if key == "name":
            # Said once for the call: the first, and how many more securities.
            call.names.append(f"{owner}: {given[1]!r} in {row(source)}, {given[0]!r} kept from {row(head)}")
            call.names.extend([""] * (len(differing) - 1))
        else:
            raise ValueError(f"{where}: {owner} has the {key} {given[0]!r} in {row(head)} and "
                             f"{given[1]!r} in {row(source)}")

    def first_of(key: str, group_start: int) -> _Any:
        return _listed(*listing[key], group_start) if key in listing else None

    prepared = []
    for group, (start, end) in enumerate(zip(starts, ends)):
        position = first + group
        span = dates[start:end]
        values = {key: column[start:end] for key, column in columns.items()}
        # The one row of a security without prices has no date and no values.
        if end - start == 1 and _np.isnat(span[0]) and all(_np.isnan(column[0]) for column in values.values()):
            span = span[:0]
            values = {key: column[:0] for key, column in values.items()}
        own_symbol = symbol if symbol is not None else first_of("symbol", start)
        if symbol is not None and "symbol" in chosen and first_of("symbol", start) != symbol:
            raise ValueError(f"{where}: the rows of {symbol!r} hold the symbol {first_of('symbol', start)!r}")
        if own_symbol is None:
            raise ValueError(f"{where}: entry {keys[start]} has no symbol")
        fields = first_of("fields", start)
        if isinstance(fields, float):
            if fields != fields:
                fields = None
            elif fields == int(fields):
                fields = int(fields)
        name = first_of("name", start)
        prepared.append(
            _prepare(position, own_symbol, name, fields, first_of("periodicity", start), values, span,
                     append=append)
            + (int(keys[start]) if "entry" in chosen else -1, "periodicity" in chosen)
        )
    return prepared


def _securities(securities: _Any, call: _Call, append: bool) -> list[tuple]:
    """Every shape that the writers take, as the module's tuples: a long
    DataFrame; a mapping {symbol: DataFrame or mapping of prices}; an
    iterable of mappings (name, symbol, fields, periodicity, prices) or of
    long DataFrames."""
    prepared: list[tuple] = []
    if _is_frame(securities):
        return _frame_securities(_pandas(), securities, 0, call, append)
    if isinstance(securities, (str, bytes)) or not hasattr(securities, "__iter__"):
        raise TypeError(
            "securities must be a DataFrame, a mapping of symbols to DataFrames or an iterable of securities, "
            f"not {type(securities).__name__}"
        )
    if isinstance(securities, _Mapping):
        for symbol, table in securities.items():
            if not isinstance(symbol, str):
                raise TypeError(f"securities: a mapping's keys are symbols (str), not {type(symbol).__name__}")
            if _is_frame(table):
                prepared += _frame_securities(_pandas(), table, len(prepared), call, append, symbol,
                                              f"security {len(prepared)} ({symbol})")
            elif isinstance(table, _Mapping):
                prepared.append(_mapping_security(len(prepared), {"symbol": symbol, "prices": table}, call, append))
            else:
                raise TypeError(f"securities[{symbol!r}] must be a DataFrame or a mapping of prices, not "
                                f"{type(table).__name__}")
            if len(prepared) > _MAX_SECURITIES:
                raise ValueError(f"more than {_MAX_SECURITIES} securities; a database holds at most "
                                 f"{_MAX_SECURITIES}")
        return prepared
    for item in securities:
        if _is_frame(item):
            prepared += _frame_securities(_pandas(), item, len(prepared), call, append)
        elif isinstance(item, _Mapping):
            prepared.append(_mapping_security(len(prepared), item, call, append))
        else:
            raise TypeError(f"security {len(prepared)} must be a mapping or a DataFrame, not {type(item).__name__}")
        if len(prepared) > _MAX_SECURITIES:
            raise ValueError(f"more than {_MAX_SECURITIES} securities; a database holds at most {_MAX_SECURITIES}")
    return prepared


def _warn_of_what_will_not_come_back(prepared: list[tuple]) -> None:
    """One warning for each kind of thing that a database will not give
    back as written, naming the first security of it and how many more."""
    found: dict[str, list[str]] = {}

    def note(kind: str, text: str) -> None:
        found.setdefault(kind, []).append(text)

    stored_symbols: dict[str, int] = {}
    for position, (name, symbol, _fields, days, *_columns) in enumerate(prepared):
        where = f"security {position} ({symbol})"
        back = _metastock.stored_text(symbol, _metastock.SYMBOL_WIDTH, f"{where}: symbol")
        if back != symbol:
            note("symbol", f"{where}: {symbol!r} reads back as {back!r}")
        back_name = _metastock.stored_text(name, _metastock.NAME_WIDTH, f"{where}: name")
        if back_name != name:
            note("name", f"{where}: {name!r} reads back as {back_name!r}")
        other = stored_symbols.setdefault(back, position)
        if other != position:
            note(
                "same symbol",
                f"{where} and security {other} ({prepared[other][1]}) read back as {back!r}",
            )
        # Compared in place; the NaT rows (few, if any) are left out first.
        present = days if len(days) == 0 or days.min() != _NO_DAY else days[days != _NO_DAY]
        back = present[1:] <= present[:-1]
        if back.any():
            day = _np.datetime64(int(present[int(_np.argmax(back)) + 1]), "D")
            note("order", f"{where}, first at the date {day}")
    texts = {
        "symbol": "a symbol cut to 14 characters or trimmed",
        "name": "a name cut to 16 characters or trimmed",
        "same symbol": "two symbols that read back as one",
        "order": "dates out of order or repeated, which check reports",
    }
    for kind, notes in found.items():
        more = f" (and {len(notes) - 1} more)" if len(notes) > 1 else ""
        _warn(f"{texts[kind]}: {notes[0]}{more}")


def write_database(
    directory: str | bytes | _os.PathLike,
    securities: _Any,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    normalize: bool = False,
    timeout: float = 0.0,
) -> None:
    """Writes a database of securities into directory, as the export does.

    securities comes in any of these shapes:
    - a long DataFrame, as read_database gives it: one security per entry
      where it has an "entry" column, else one per symbol in the order of
      their first rows; rows of one entry with another symbol, field count
      or periodicity raise ValueError naming both, another name is warned of
      and the first kept;
    - a mapping {symbol: DataFrame}, each frame one security's prices (dates
      in its "date" column or its DatetimeIndex or PeriodIndex), or
      {symbol: mapping of prices};
    - an iterable of securities: mappings with "symbol", "prices" (a mapping
      with the keys read_prices returns, or a DataFrame as read_dataframe
      gives it) and optionally "name", "fields", "periodicity"; or long
      DataFrames (as iter_database yields them).
    Column names match COLUMN_NAMES without regard to case, spaces and
    underscores ("Open", "OpenInterest", "<TICKER>", "Vol"); columns that a
    database does not hold are named in one MetastockWarning. A missing name
    is the symbol; a missing field count is what the tool chooses (7 with
    an open price or open interest, else 5); a missing periodicity "D".
    Periodicities are "D", "W", "M" (or d, day, daily, w, week, ...).

    Dates: datetime64, DatetimeIndex (with a time zone: its own wall-clock
    day), PeriodIndex and period[D] columns (every date from 1900 to 3577,
    without a detour through nanoseconds), datetime.date and ISO texts. A
    time of day other than midnight raises ValueError unless
    normalize=True, which stores the day with one warning. NaT dates are
    written so that they read back as NaT.

    Missing values (NaN, None, pandas.NA, the missing values of nullable
    dtypes): an open price is stored as the format's "no open" (-1), any
    other stored column raises ValueError naming the security, the column
    and the row's date. A value that a 4-byte real cannot hold raises
    ValueError likewise. Names are cut to 16 characters and symbols to 14;
    they must be Windows-1252 text. emaster=True writes EMASTER beside
    MASTER. What the database will not give back as given (names or symbols
    cut or trimmed, two symbols that read back as one, dates out of order or
    repeated) gets one MetastockWarning of each kind.

    The folder is locked while it is written: another program that reads or
    writes it is refused, and so is this call while one does, with
    metastock.FolderInUseError after waiting timeout seconds (0: at once).
    A folder that holds a database (MASTER, EMASTER) or a price file the new
    database writes raises metastock.ExistsError (a FileExistsError) naming
    it, nothing touched, unless overwrite=True; then a price file that the
    old MASTER does not list is replaced with a warning naming it. What a
    stopped run left there (an update's journal, a replacement's folders) is
    then recovered first, as recover() does, with one MetastockWarning
    naming the folder and what was done, before anything is written;
    without overwrite=True such a folder is refused before anything is
    recovered. The new
    database is built aside and moved in whole: a failure, or Ctrl-C (any
    signal handler that raises) before the final moves, leaves the folder
    as it was and raises at once.

    Raises ValueError and TypeError for what is wrong in the arguments
    (including a field count other than 5, 6 or 7, a 256th security and a
    65535th record of a security), all before anything is written, and
    metastock.Error for a failed write.
    """
    call = _Call(bool(normalize))
    folder = _directory(directory)
    seconds = _timeout(timeout)
    prepared = [security[:11] for security in _securities(securities, call, append=False)]
    call.finish()
    _warn_of_what_will_not_come_back(prepared)
    for warning in _metastock.write_database(folder, prepared, bool(emaster), bool(overwrite), seconds):
        _warn(warning)


def append_database(
    directory: str | bytes | _os.PathLike,
    securities: _Any,
    *,
    replace: bool = False,
    fields: int | None = None,
    dry_run: bool = False,
    normalize: bool = False,
    timeout: float = 0.0,
) -> dict[str, int]:
    """Adds new days, and new securities, to the database in directory, in place.

    securities comes in the shapes write_database takes, its columns
    matched and its rows grouped alike; an "entry" (counting from 0)
    chooses among securities of one symbol. A security's rows dated after
    its last record are appended in date order; a row of a day stored
    already is skipped when it holds the values stored, and raises
    ValueError naming the security and the day when it does not, unless
    replace=True, which replaces the stored record (a vendor's correction)
    and fills missing days. A symbol that no security has becomes a new
    security, of `fields` values (else 7 with an open interest, 6 with an
    open price, 5 otherwise). A missing open price or open interest is none
    given; another missing value raises ValueError. Only what changes is
    written, under a rollback journal: a failure leaves the database as it
    was. What a stopped run left in the folder is recovered first, as
    recover() does, with one MetastockWarning naming the folder and what was
    done (completed, undone, rolled back), before the rows are looked at.
    dry_run=True checks and counts, writing nothing, recovery included: a
    folder that a stopped run left raises metastock.Error naming
    metastock.recover(); timeout waits that
    many seconds for a folder that another program holds, then raises
    metastock.FolderInUseError. Returns the counts "appended", "skipped",
    "corrected", "extended" and "added".
    """
    default = None if fields is None else _fields(fields, "fields")
    call = _Call(bool(normalize))
    folder = _directory(directory)
    seconds = _timeout(timeout)
    prepared = _securities(securities, call, append=True)
    if default is not None:
        prepared = [security[:2] + ((security[2] or default),) + security[3:] for security in prepared]
    call.finish()
    done = _metastock.append_database(folder, prepared, bool(replace), bool(dry_run), seconds)
    for note in done.pop("notes"):
        _warn(note)
    return done


def recover(directory: str | bytes | _os.PathLike, *, timeout: float = 0.0) -> list[str]:
    """Completes or undoes a replacement, and rolls back an update, that a
    stopped run left in directory, as `metastock recover` does; returns what
    it did. What is not provably ours is refused with metastock.Error and
    left as it is; a folder another program holds raises
    metastock.FolderInUseError after timeout seconds."""
    return list(_metastock.recover(_directory(directory), _timeout(timeout)))


def _same_folder(first: bytes, second: bytes) -> bool:
    try:
        return _os.path.samefile(first, second)
    except OSError:
        return _os.path.abspath(first) == _os.path.abspath(second)


def copy_database(
    source: str | bytes | _os.PathLike,
    target: str | bytes | _os.PathLike,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    resample: str | None = None,
    keep_others: bool = False,
    timeout: float = 0.0,
) -> None:
    """Copies the database in source into the folder target, as `metastock copy` does.

    Every security goes across with its name, symbol, field count,
    periodicity and price records as stored, open interest included, without a detour through
    Python objects. A security whose field count is not 5, 6 or 7 is copied
    with its listing and no prices, with a MetastockWarning naming it. The source
    is read under its lock, the target written as write_database writes it:
    locked, built aside and moved in whole, refused with
    metastock.ExistsError when it holds a database unless overwrite=True; a
    failure or Ctrl-C before the final moves leaves it as it was; what a
    stopped run left in target is recovered first with one MetastockWarning,
    as write_database does; timeout
    waits that many seconds for folders another program holds. A target
    that is the source folder raises ValueError.

    resample="W" or "M" makes a weekly or monthly database of a daily one,
    as `metastock copy --resample` does: one record for each calendar week
    (Monday to Sunday) or month that holds daily records, dated with its last
    one; open the first open, high the highest high, low the lowest low,
    close the last close, volume the sum, open interest the last; each
    security keeps its field count. Records whose date does not decode are
    left out with one warning per security; dates that go back or
    repeat, and a summed volume that a 4-byte real cannot hold, raise
    metastock.Error naming the security and the date or the period. A
    source that holds securities that are not daily raises metastock.Error
    naming them, unless keep_others=True, which copies them as they are.
    """
    if resample is not None and (not isinstance(resample, str) or resample not in ("W", "M")):
        raise ValueError(f"resample must be 'W' or 'M' (weekly or monthly), or None, not {resample!r}")
    if keep_others and resample is None:
        raise ValueError("keep_others=True goes with resample: it keeps the securities that are not daily")
    source_folder, target_folder = _directory(source), _directory(target)
    if _same_folder(source_folder, target_folder):
        raise ValueError(f"Cannot copy a database into its own folder: {_os.fsdecode(source_folder)}")
    for warning in _metastock.copy_database(
        source_folder, target_folder, bool(emaster), bool(overwrite), resample or "", bool(keep_others),
        _timeout(timeout)
    ):
        _warn(warning)
