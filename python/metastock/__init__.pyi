import datetime
import os
from dataclasses import dataclass
from typing import Any, Literal, Mapping, Sequence

import numpy as np
import numpy.typing as npt
import pandas

__version__: str

_Folder = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_DType = Literal["float64", "float32"] | type[np.float64] | type[np.float32] | np.dtype[Any]
_DateIndex = Literal["datetime", "period"]

class Error(OSError):
    """An error of the files: the message names the file, what is wrong and
    the system's reason; errno, strerror and filename are set where the
    system gave a reason, else None."""

    message: str
    def __init__(
        self, message: str, errno: int | None = ..., strerror: str | None = ..., filename: str | None = ...
    ) -> None: ...

class NotFoundError(Error, FileNotFoundError):
    """A file or folder that does not exist: a metastock.Error that is also a FileNotFoundError."""

class ExistsError(Error, FileExistsError):
    """A database, or a price file, that write_database would replace without overwrite=True."""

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

def read_securities(directory: _Folder) -> list[Security]:
    """The securities that MASTER in directory lists, in its order."""

def read_prices(
    directory: _Folder,
    symbol: str | None = None,
    *,
    index: int | None = None,
    dtype: _DType = "float64",
) -> dict[str, npt.NDArray[Any]]:
    """The prices of one security, a record a day, week or month: "date"
    (datetime64[D]), "open", "high", "low", "close", "volume",
    "open_interest" (float64, or float32)."""

def read_dataframe(
    directory: _Folder,
    symbol: str | None = None,
    *,
    index: int | None = None,
    dtype: _DType = "float64",
    date_index: _DateIndex = "datetime",
) -> pandas.DataFrame:
    """read_prices as a pandas DataFrame indexed by "date"."""

def read_database(
    directory: _Folder, *, dtype: _DType = "float64", date_index: _DateIndex = "datetime"
) -> pandas.DataFrame:
    """Every security of the database as one long pandas DataFrame."""

def write_database(
    directory: _Folder,
    securities: Sequence[Mapping[str, Any]] | pandas.DataFrame,
    *,
    emaster: bool = False,
    overwrite: bool = False,
) -> None:
    """Writes a database of securities into directory, as the export does."""

def append_database(
    directory: _Folder,
    securities: Sequence[Mapping[str, Any]] | pandas.DataFrame,
    *,
    replace: bool = False,
    fields: int | None = None,
    dry_run: bool = False,
    timeout: float = 0.0,
) -> dict[str, int]:
    """Adds new days, and new securities, to the database in directory, in place."""

def recover(directory: _Folder) -> list[str]:
    """Completes, undoes or rolls back what a stopped run left in directory."""

def copy_database(
    source: _Folder,
    target: _Folder,
    *,
    emaster: bool = False,
    overwrite: bool = False,
    resample: Literal["W", "M"] | None = None,
    keep_others: bool = False,
) -> None:
    """Copies the database in source into the folder target, as `metastock copy` does;
    resample="W" or "M" makes a weekly or monthly database of a daily one."""
