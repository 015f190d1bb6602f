import datetime
import os
from typing import Any, Mapping, Sequence

import numpy as np
import numpy.typing as npt
import pandas

class Error(Exception):
    """An error of the files: the message names the file and what is wrong."""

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
    def __init__(
        self,
        index: int,
        file_number: int,
        symbol: str,
        name: str,
        fields: int,
        first_date: datetime.date | None,
        last_date: datetime.date | None,
        valid: bool,
    ) -> None: ...

def read_securities(directory: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> list[Security]:
    """The securities that MASTER in directory lists, in its order."""

def read_prices(
    directory: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    symbol: str | None = None,
    *,
    index: int | None = None,
) -> dict[str, npt.NDArray[Any]]:
    """The daily prices of one security: "date" (datetime64[D]), "open", "high",
    "low", "close", "volume", "open_interest" (float64)."""

def read_dataframe(
    directory: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    symbol: str | None = None,
    *,
    index: int | None = None,
) -> pandas.DataFrame:
    """read_prices as a pandas DataFrame indexed by "date"."""

def write_database(
    directory: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    securities: Sequence[Mapping[str, Any]],
    *,
    emaster: bool = False,
    overwrite: bool = False,
) -> None:
    """Writes a database of securities into directory, as the export does."""
