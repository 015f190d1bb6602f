import datetime
import os
from dataclasses import dataclass
from typing import Any, Iterable, Iterator, Literal, Mapping, SupportsIndex

import numpy as np
import numpy.typing as npt
import pandas

__version__: str

_Folder = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_DType = (
    Literal["float64", "float32", "f8", "f4", "d", "f", "double", "single"]
    | type[np.float64]
    | type[np.float32]
    | type[float]
    | np.dtype[np.float64]
    | np.dtype[np.float32]
)
_DateIndex = Literal["datetime", "period"]
_Date = datetime.date | np.datetime64 | str | pandas.Timestamp | pandas.Period
_Prices = Mapping[str, Any] | pandas.DataFrame
_Securities = (
    pandas.DataFrame
    | Mapping[str, _Prices]
    | Iterable[Mapping[str, Any] | pandas.DataFrame]
)

class Error(OSError):
    """An error of the files or the system: the message names the file, what
    is wrong and the system's reason; errno, strerror and filename are set
    where the system gave a reason, else None."""

    message: str
    def __init__(
        self, message: str, errno: int | None = ..., strerror: str | None = ..., filename: str | None = ...
    ) -> None: ...

class NotFoundError(Error, FileNotFoundError):
    """A file or folder that does not exist: a metastock.Error that is also a FileNotFoundError."""

class ExistsError(Error, FileExistsError):
    """A database, or a price file, that write_database would replace without overwrite=True."""

class FolderInUseError(Error, BlockingIOError):
    """A database folder that another program reads or writes: also a BlockingIOError (errno EWOULDBLOCK)."""

class SymbolNotFound(KeyError):
    """A symbol that MASTER does not list: a KeyError."""

    message: str
    def __init__(self, message: str) -> None: ...

class MetastockWarning(UserWarning):
    """What the package warns of."""

COLUMN_NAMES: dict[str, str]

@dataclass(frozen=True)
class Security:
    """One security as MASTER lists it."""

    index: int
    file_number: int
    symbol: str
    name: str
    fields: int
    first_date: datetime.date | None
    last_date: datetime.date | None
    valid: bool
    periodicity: str = "D"

def read_securities(directory: _Folder, *, timeout: float = 0.0) -> list[Security]:
    """The securities that MASTER in directory lists, in its order."""

def read_prices(
    directory: _Folder,
    symbol: str | None = None,
    *,
    index: SupportsIndex | None = None,
    dtype: _DType = "float64",
    timeout: float = 0.0,
) -> dict[str, npt.NDArray[Any]]:
    """The prices of one security, a record a day, week or month: "date"
    (datetime64[D]), "open", "high", "low", "close", "volume",
    "open_interest" (float64, or float32)."""

def read_dataframe(
    directory: _Folder,
    symbol: str | None = None,
    *,
    index: SupportsIndex | None = None,
    dtype: _DType = "float64",
    date_index: _DateIndex = "datetime",
    timeout: float = 0.0,
) -> pandas.DataFrame:
    """read_prices as a pandas DataFrame indexed by "date"."""

def read_database(
    directory: _Folder,
    symbols: str | Iterable[str] | None = None,
    *,
    entries: SupportsIndex | Iterable[SupportsIndex] | None = None,
    start: _Date | None = None,
    end: _Date | None = None,
    columns: str | Iterable[str] | None = None,
    errors: Literal["raise", "warn"] = "raise",
    dtype: _DType = "float64",
    date_index: _DateIndex = "datetime",
    timeout: float = 0.0,
) -> pandas.DataFrame:
    """The securities of the database as one long pandas DataFrame."""

def iter_database(
    directory: _Folder,
    symbols: str | Iterable[str] | None = None,
    *,
    entries: SupportsIndex | Iterable[SupportsIndex] | None = None,
    start: _Date | None = None,
    end: _Date | None = None,
    columns: str | Iterable[str] | None = None,
    errors: Literal["raise", "warn"] = "raise",
    dtype: _DType = "float64",
    date_index: _DateIndex = "datetime",
    timeout: float = 0.0,
) -> Iterator[pandas.DataFrame]:
    """read_database one security at a time."""

def write_database(
    directory: _Folder,
    securities: _Securities,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    normalize: bool = False,
    timeout: float = 0.0,
) -> None:
    """Writes a database of securities into directory, as the export does."""

def append_database(
    directory: _Folder,
    securities: _Securities,
    *,
    replace: bool = False,
    fields: SupportsIndex | None = None,
    dry_run: bool = False,
    normalize: bool = False,
    timeout: float = 0.0,
) -> dict[str, int]:
    """Adds new days, and new securities, to the database in directory, in place."""

def recover(directory: _Folder, *, timeout: float = 0.0) -> list[str]:
    """Completes, undoes or rolls back what a stopped run left in directory."""

def copy_database(
    source: _Folder,
    target: _Folder,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    resample: Literal["W", "M"] | None = None,
    keep_others: bool = False,
    timeout: float = 0.0,
) -> None:
    """Copies the database in source into the folder target, as `metastock copy` does;
    resample="W" or "M" makes a weekly or monthly database of a daily one."""
