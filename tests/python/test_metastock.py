"""The metastock package against databases that the C++ export writes."""

import ast
import concurrent.futures
import csv
import datetime
import fcntl
import multiprocessing
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import metastock
from conftest import day, files

# Prices that a 4-byte real holds exactly, and some that it rounds.
RATES = [
    (day("2005-03-15"), 12.25, 13.0, 12.0, 12.5, 1e6),
    (day("2005-03-16"), 0.1, 13.5, 0.001, -1.5, 123456789.0),
    (day("2005-04-01"), 1.0, 2.0, 3.0, 4.0, 0.0),
]
KEYS = ["date", "open", "high", "low", "close", "volume", "open_interest"]
# The bytes that Windows-1252 leaves undefined, read as Latin-1 reads them.
UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def stored(values):
    """The values as 4-byte reals hold them, widened back."""
    return np.array(values, dtype=np.float32).astype(np.float64)


def dates(*texts):
    return np.array(texts, dtype="datetime64[D]")


def decoded(raw):
    """Windows-1252 text as Python's own codec reads it, undefined bytes as Latin-1."""
    return "".join(chr(b) if b in UNDEFINED else bytes([b]).decode("cp1252") for b in raw)


def assert_prices_equal(actual, expected):
    assert list(actual) == KEYS
    for key in KEYS:
        assert actual[key].dtype == np.dtype(expected[key].dtype), key
        np.testing.assert_array_equal(actual[key], expected[key], err_msg=key)


def test_reads_every_field_count_as_stored(tmp_path, export):
    export(
        tmp_path,
        [(b"FIVE", b"F5", 5, RATES), (b"SIX", b"S6", 6, RATES), (b"SEVEN CORP", b"S7", 7, RATES)],
        patches=[(3, 1, 6, 42.5)],  # an open interest, which the export writes as 0
    )
    first, last = datetime.date(2005, 3, 15), datetime.date(2005, 4, 1)
    assert metastock.read_securities(tmp_path) == [
        metastock.Security(0, 1, "F5", "FIVE", 5, first, last, True),
        metastock.Security(1, 2, "S6", "SIX", 6, first, last, True),
        metastock.Security(2, 3, "S7", "SEVEN CORP", 7, first, last, True),
    ]
    columns = list(zip(*RATES))
    nan = np.full(len(RATES), np.nan)
    for fields, symbol in [(5, "F5"), (6, "S6"), (7, "S7")]:
        expected = {
            "date": dates("2005-03-15", "2005-03-16", "2005-04-01"),
            "open": stored(columns[1]) if fields > 5 else nan,
            "high": stored(columns[2]),
            "low": stored(columns[3]),
            "close": stored(columns[4]),
            "volume": stored(columns[5]),
            "open_interest": np.array([0.0, 42.5, 0.0]) if fields == 7 else nan,
        }
        assert_prices_equal(metastock.read_prices(tmp_path, symbol), expected)
        assert_prices_equal(metastock.read_prices(str(tmp_path), index=fields - 5), expected)


def test_symbol_finds_the_first_listed_and_index_counts_like_a_list(tmp_path, export):
    export(tmp_path, [(b"A", b"ACM", 7, RATES[:1]), (b"B", b"ACM", 7, RATES[1:])])
    assert len(metastock.read_prices(tmp_path, "ACM")["date"]) == 1
    assert len(metastock.read_prices(tmp_path, index=1)["date"]) == 2
    assert len(metastock.read_prices(tmp_path, index=-1)["date"]) == 2
    assert len(metastock.read_prices(tmp_path, index=-2)["date"]) == 1
    for index in (2, -3):
        with pytest.raises(IndexError, match=f"index {index} is out of range: .*MASTER lists 2 securities"):
            metastock.read_prices(tmp_path, index=index)
    with pytest.raises(metastock.SymbolNotFound, match="MASTER lists no security with the symbol acm"):
        metastock.read_prices(tmp_path, "acm")  # compared exactly


@pytest.mark.parametrize(
    "code, expected",
    [
        (1050315, "2005-03-15"),
        (1050315.75, "2005-03-15"),  # the fraction of a code is dropped
        (1000229, "2000-02-29"),
        (16771231, "3577-12-31"),
        (1010229, "NaT"),
        (1050230, "NaT"),
        (1051315, "NaT"),
        (1050300, "NaT"),
        (0, "NaT"),
        (-8770, "NaT"),  # 30 December 1899: years before 1900 have no codes
        (1e12, "NaT"),
    ],
)
def test_a_date_code_that_is_no_date_reads_as_nat(tmp_path, export, code, expected):
    export(tmp_path, [(b"A", b"A", 6, RATES)], patches=[(1, 1, 0, code)])
    read = metastock.read_prices(tmp_path, "A")["date"]
    np.testing.assert_array_equal(read, dates("2005-03-15", expected, "2005-04-01"))


def test_names_with_bytes_above_127_map_to_str_and_back(tmp_path, export):
    every = bytes(range(0x21, 0x100))
    names = [every[i : i + 16] for i in range(0, len(every), 16)]
    symbols = [every[0x5F + i : 0x5F + i + 14] for i in range(len(names))]
    export(tmp_path / "c", [(n, s, 5, RATES) for n, s in zip(names, symbols)], emaster=True)
    listed = metastock.read_securities(tmp_path / "c")
    assert [(s.name, s.symbol) for s in listed] == [(decoded(n), decoded(s)) for n, s in zip(names, symbols)]
    assert len(metastock.read_prices(tmp_path / "c", decoded(symbols[3]))["date"]) == len(RATES)

    metastock.write_database(
        tmp_path / "py",
        [{"name": s.name, "symbol": s.symbol, "fields": 5, "prices": metastock.read_prices(tmp_path / "c", index=s.index)}
         for s in listed],
        emaster=True,
    )
    assert files(tmp_path / "py") == files(tmp_path / "c")


def test_the_tools_csv_reads_as_utf8_with_the_packages_names(tmp_path, export):
    """The command-line tool's table opens with Python's csv module as UTF-8
    and holds the names and symbols that the package reads, every byte from
    1 to 255 among them (inside the text: the ends are trimmed on reading)."""
    tool = pathlib.Path(os.environ["METASTOCK_BUILD_DIR"]) / "cli" / "metastock"
    if not tool.exists():
        pytest.skip("the command-line tool is not built")
    every = bytes(range(1, 256))
    symbols = [b"<" + every[i : i + 12] + b">" for i in range(0, len(every), 12)]
    names = [b"<" + every[i * 14 : i * 14 + 14] + b">" for i in range(len(symbols))]
    export(tmp_path / "db", [(n, s, 7, RATES[:1]) for n, s in zip(names, symbols)])
    subprocess.run([tool, "to-csv", tmp_path / "db", "-o", tmp_path / "prices.csv"], check=True)

    with open(tmp_path / "prices.csv", encoding="utf-8", newline="") as table:
        rows = list(csv.DictReader(table))
    listed = [(row["symbol"], row["name"]) for row in rows]
    assert listed == [(decoded(s), decoded(n)) for s, n in zip(symbols, names)]
    assert listed == [(s.symbol, s.name) for s in metastock.read_securities(tmp_path / "db")]


@pytest.mark.parametrize("emaster", [False, True])
def test_writes_the_bytes_of_the_export(tmp_path, export, emaster):
    nat_rate = (0.0, 5.0, 6.0, 4.0, 5.5, 10.0)  # NaT goes out as day 0
    export(
        tmp_path / "c",
        [
            (b"ACME CORPORATION LTD"[:16], b"ACM", 7, RATES + [nat_rate]),
            (b"NO OPEN", b"NOPEN", 6, [r[:1] + (-1.0,) + r[2:] for r in RATES]),
            (b"FIVE", b"A VERY LONG SYMBOL"[:14], 5, RATES),
            (b"NAN VALUES \xc4\x80", b"NV", 7, [RATES[0][:1] + (-1.0, 2.0, 1.0, 4.0, -0.0)]),
            (b"EMPTY", b"E", 6, []),
        ],
        emaster=emaster,
        patches=[(4, 0, 6, 3.0)],  # the open interest, which the export's AddRate writes as 0
    )
    values = {key: [r[i + 1] for r in RATES] for i, key in enumerate(["open", "high", "low", "close", "volume"])}
    metastock.write_database(
        tmp_path / "py",
        [
            {"name": "ACME CORPORATION LTD", "symbol": "ACM", "fields": 7,
             "prices": {"date": ["2005-03-15", "2005-03-16", "2005-04-01", "NaT"],
                        **{k: v + [nat_rate[i + 1]] for i, (k, v) in enumerate(values.items())}}},
            {"name": "NO OPEN", "symbol": "NOPEN", "fields": 6,
             "prices": {"date": [datetime.date(2005, 3, 15), datetime.date(2005, 3, 16), datetime.date(2005, 4, 1)],
                        **{k: v for k, v in values.items() if k != "open"}}},
            {"name": "FIVE", "symbol": "A VERY LONG SYMBOL", "fields": 5,
             "prices": {"date": dates("2005-03-15", "2005-03-16", "2005-04-01"), **values, "open": [7.0, 8.0, 9.0]}},
            {"name": "NAN VALUES Ä€", "symbol": "NV", "fields": 7,
             "prices": {"date": ["2005-03-15"], "open": [np.nan], "high": [2.0], "low": [1.0],
                        "close": [4.0], "volume": [-0.0], "open_interest": [3.0]}},
            {"name": "EMPTY", "symbol": "E", "fields": 6, "prices": {k: [] for k in KEYS}},
        ],
        emaster=emaster,
    )
    assert files(tmp_path / "py") == files(tmp_path / "c")
    assert metastock.read_securities(tmp_path / "py")[0].first_date is None  # the NaT day
    assert np.isnat(metastock.read_prices(tmp_path / "py", "ACM")["date"][-1])
    empty = metastock.read_prices(tmp_path / "py", "E")
    assert [(key, len(a), a.dtype) for key, a in empty.items()] == [
        (key, 0, np.dtype("datetime64[D]" if key == "date" else "float64")) for key in KEYS
    ]


def test_prices_read_and_written_again_give_the_same_database(tmp_path, export):
    export(tmp_path / "c", [(b"F", b"F", 5, RATES), (b"S", b"S", 6, RATES), (b"V", b"V", 7, RATES)])
    metastock.write_database(
        tmp_path / "py",
        [{"name": s.name, "symbol": s.symbol, "fields": s.fields, "prices": metastock.read_prices(tmp_path / "c", s.symbol)}
         for s in metastock.read_securities(tmp_path / "c")],
    )
    assert files(tmp_path / "py") == files(tmp_path / "c")


def period_dates(periodicity, count):
    """count TDateTimes a day, a week or a month apart: the periods' last trading days."""
    if periodicity == "D":
        return [day("2005-03-15") + i for i in range(count)]
    if periodicity == "W":
        return [day("2005-03-18") + 7 * i for i in range(count)]
    return [day(f"{2005 + (2 + i) // 12}-{1 + (2 + i) % 12:02d}-28") for i in range(count)]


def rates_of(periodicity, count):
    return [(d, 10.5 + i, 11.0 + i, 9.25 + i, 10 + i * 0.01, 1000.0 * i) for i, d in enumerate(period_dates(periodicity, count))]


# Databases of each periodicity, alone and mixed, with 5, 6 and 7 fields:
# (name, symbol, fields, records, periodicity) of each security.
PERIOD_DATABASES = {
    "daily": [(b"DAILY SEVEN", b"D7", 7, 30, "D"), (b"DAILY SIX", b"D6", 6, 10, "D"), (b"DAILY FIVE", b"D5", 5, 10, "D")],
    "weekly": [(b"WEEKLY SEVEN", b"W7", 7, 30, "W"), (b"WEEKLY SIX", b"W6", 6, 10, "W"), (b"WEEKLY FIVE", b"W5", 5, 10, "W"),
               (b"WEEKLY NONE", b"W0", 7, 0, "W")],
    "monthly": [(b"MONTHLY SEVEN", b"M7", 7, 24, "M"), (b"MONTHLY SIX", b"M6", 6, 12, "M"), (b"MONTHLY FIVE", b"M5", 5, 12, "M")],
    "mixed": [(b"ACME DAILY", b"ACM", 7, 20, "D"), (b"ACME WEEKLY", b"ACM", 6, 8, "W"), (b"ACME MONTHLY", b"ACM", 5, 4, "M"),
              (b"MONTHLY NONE", b"M0", 6, 0, "M"), (b"WEEKLY SEVEN", b"W7", 7, 3, "W")],
}


@pytest.mark.parametrize("emaster", [False, True])
@pytest.mark.parametrize("kind", PERIOD_DATABASES)
def test_every_periodicity_comes_back_byte_for_byte(tmp_path, export, kind, emaster):
    """A database that the C++ export writes, daily, weekly, monthly or mixed,
    comes back byte for byte through copy_database, through read_securities
    and read_prices into write_database, and through read_database into
    write_database."""
    pytest.importorskip("pandas")
    specs = PERIOD_DATABASES[kind]
    source = export(tmp_path / "c", [(n, s, f, rates_of(p, count), p) for n, s, f, count, p in specs], emaster=emaster)
    listed = metastock.read_securities(source)
    assert [(s.periodicity, s.valid) for s in listed] == [(p, p == "D") for *_, p in specs]
    for s, (*_, count, periodicity) in zip(listed, specs):
        prices = metastock.read_prices(source, index=s.index)
        expected = np.array(period_dates(periodicity, count), dtype="int64") - 25569
        np.testing.assert_array_equal(prices["date"].astype("int64"), expected)

    metastock.copy_database(source, tmp_path / "copy", emaster=emaster)
    assert files(tmp_path / "copy") == files(source)
    metastock.write_database(
        tmp_path / "py",
        [{"name": s.name, "symbol": s.symbol, "fields": s.fields, "periodicity": s.periodicity,
          "prices": metastock.read_prices(source, index=s.index)} for s in listed],
        emaster=emaster,
    )
    assert files(tmp_path / "py") == files(source)
    frame = metastock.read_database(source)
    assert frame.groupby("entry")["periodicity"].first().tolist() == [p for *_, p in specs]
    metastock.write_database(tmp_path / "frame", frame, emaster=emaster)
    assert files(tmp_path / "frame") == files(source)
    # Without its periodicity, a security is written as a daily one.
    metastock.write_database(tmp_path / "daily", frame.drop(columns="periodicity"), emaster=emaster)
    assert [s.periodicity for s in metastock.read_securities(tmp_path / "daily")] == ["D"] * len(specs)


def security(fields=7, count=1, **prices):
    columns = {key: np.ones(count) for key in KEYS[1:]}
    columns["date"] = np.full(count, np.datetime64("2005-03-15"))
    columns.update(prices)
    return {"name": "N", "symbol": "S", "fields": fields, "prices": columns}


@pytest.mark.parametrize(
    "securities, message",
    [
        ([security(), security(fields=4)], r"security 1 \(S\): fields must be 5, 6 or 7, not 4"),
        ([security(count=0)] * 256, "more than 255 securities; a database holds at most 255"),
        ([security(), security(count=65535)], r"security 1 \(S\): 65535 records; a price file holds at most 65534"),
        # What a 4-byte real cannot hold, which would be stored as 0.0.
        ([security(), security(count=2, high=[1.0, 1e39])], r"security 1 \(S\): high of the row dated 2005-03-15 \(record 1\) \(1e\+39\) is no value"),
        ([security(), security(count=2, open=[1.0, -3.5e38])], "open of the row dated 2005-03-15 \\(record 1\\)"),
        ([security(count=3, close=[np.nan, 1.0, 1.0])], r"close is missing in the row dated 2005-03-15 \(record 0\)"),
        ([security(count=3, volume=[1.0, np.inf, 1.0])], "volume of the row dated 2005-03-15 \\(record 1\\) \\(inf\\)"),
        ([security(count=3, low=[1.0, 1.0, 3e38])], "low of .*record 2\\) \\(3e\\+38\\)"),
        ([security(count=2, open_interest=[1.0, -2.0**127])], "open_interest of .*record 1"),
    ],
)
def test_a_refusal_leaves_the_folder_as_it_was(tmp_path, export, securities, message):
    export(tmp_path, [(b"OLD", b"OLD", 7, RATES)])
    before = files(tmp_path)
    with pytest.raises(ValueError, match=message):
        metastock.write_database(tmp_path, securities, overwrite=True)
    assert files(tmp_path) == before


def test_what_a_real_cannot_hold_is_refused_only_where_it_is_stored(tmp_path):
    # A missing open price is written as -1; a 5-value security stores no
    # open price and a 6-value one no open interest.
    metastock.write_database(tmp_path / "a", [security(fields=6, count=2, open=[np.nan, 1.0], open_interest=[np.nan] * 2)])
    metastock.write_database(tmp_path / "b", [security(fields=5, count=1, open=[np.inf])])
    assert metastock.read_prices(tmp_path / "a", index=0)["open"].tolist() == [-1.0, 1.0]


# The greatest magnitude of a 4-byte real is 2**127 - 2**103; a value from
# halfway to 2**127 on rounds beyond it.
HALFWAY = 2.0**127 - 2.0**102
GREATEST = 2.0**127 - 2.0**103


@pytest.mark.parametrize("how", ["write", "append"])
@pytest.mark.parametrize(
    "column, value, held",
    [
        ("high", np.nextafter(HALFWAY, 0), GREATEST),
        ("low", -np.nextafter(HALFWAY, 0), -GREATEST),
        ("close", HALFWAY, None),
        ("volume", -HALFWAY, None),
        ("open", np.nextafter(HALFWAY, np.inf), None),
        ("open_interest", 2.0**127, None),
        ("high", np.inf, None),
        ("low", -np.inf, None),
    ],
)
def test_writing_and_appending_hold_the_same_values(tmp_path, how, column, value, held):
    # write_database checks each value as it encodes it, append_database
    # before the update: both by the rule of the library's encoder.
    prices = {key: np.ones(2) for key in KEYS[1:]} | {"date": dates("2005-03-15", "2005-03-16")}
    prices[column] = np.array([1.0, value])
    security = {"name": "N", "symbol": "S", "fields": 7, "prices": prices}
    old = {key: [1.0] for key in KEYS[2:6]} | {"date": ["2005-03-15"]}
    metastock.write_database(tmp_path, [{"symbol": "OLD", "prices": old}])
    before = files(tmp_path)

    def store():
        if how == "write":
            metastock.write_database(tmp_path, [security], overwrite=True)
        else:
            metastock.append_database(tmp_path, [security])

    if held is None:
        shown = re.escape(repr(float(value)))
        message = rf"^security 0 \(S\): {column} of the row dated 2005-03-16 \(record 1\) \({shown}\) is no value a 4-byte real holds$"
        with pytest.raises(ValueError, match=message):
            store()
        assert files(tmp_path) == before
    else:
        store()
        assert metastock.read_prices(tmp_path, "S")[column].tolist() == [1.0, held]


def test_securities_beyond_master_are_named(tmp_path, export):
    export(tmp_path, [(b"A", b"A", 7, RATES)])
    (tmp_path / "XMASTER").write_bytes(b"x")
    for number in (256, 257):
        (tmp_path / f"F{number}.MWD").write_bytes(b"x")
    beyond = f"{tmp_path}/ holds XMASTER and 2 price files F<n>.MWD of securities beyond those MASTER lists"
    with pytest.warns(UserWarning, match=beyond):
        assert len(metastock.read_securities(tmp_path)) == 1
    with pytest.warns(UserWarning, match=beyond):
        metastock.read_prices(tmp_path, "A")


def test_open_interest_is_stored_and_an_unreadable_security_warns(tmp_path, export):
    metastock.write_database(tmp_path, [security(count=2, open_interest=[5000.0, 5007.0])])
    assert metastock.read_prices(tmp_path, "S")["open_interest"].tolist() == [5000.0, 5007.0]
    export(tmp_path / "wide", [(b"W", b"W", 7, RATES)])
    master = bytearray((tmp_path / "wide" / "MASTER").read_bytes())
    master[53 + 4] = 9  # the field count of the first security
    (tmp_path / "wide" / "MASTER").write_bytes(bytes(master))
    with pytest.warns(UserWarning, match=r"W \(.*F1.dat\) has 9 fields per record, not 5, 6 or 7"):
        prices = metastock.read_prices(tmp_path / "wide", "W")
    assert len(prices["close"]) == 0


def test_nothing_is_replaced_unless_told(tmp_path, export):
    export(tmp_path, [(b"OLD", b"OLD", 7, RATES)])
    (tmp_path / "notes.txt").write_text("mine")
    before = files(tmp_path)
    with pytest.raises(FileExistsError, match=f"Folder {tmp_path} already holds a database \\(MASTER\\)"):
        metastock.write_database(tmp_path, [security()])
    assert files(tmp_path) == before

    # A price file that no MASTER lists is in the way of the new database too.
    stray = tmp_path / "stray"
    stray.mkdir()
    (stray / "F2.dat").write_bytes(b"not a price file")
    with pytest.raises(FileExistsError, match="already holds F2.dat, which the new database would replace"):
        metastock.write_database(stray, [security(), security()])
    assert (stray / "F2.dat").read_bytes() == b"not a price file"
    with pytest.warns(UserWarning, match=f"replaced {stray}/F2.dat, which the old MASTER did not list"):
        metastock.write_database(stray, [security(), security()], overwrite=True)
    assert len(metastock.read_securities(stray)) == 2

    metastock.write_database(tmp_path, [security()], overwrite=True)
    assert [s.symbol for s in metastock.read_securities(tmp_path)] == ["S"]
    assert (tmp_path / "notes.txt").read_text() == "mine"


def test_a_folder_that_another_program_writes_is_refused_at_once(tmp_path, export):
    export(tmp_path, [(b"A", b"A", 7, RATES)])
    # The lock a writer of this project holds on the folder: a flock of the
    # folder itself, which any program that may read the folder can hold, so
    # that the refusal does not say what that program does.
    held = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    locked = r"it is locked by another program \(reading or writing it\)"
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(metastock.Error, match=f"Cannot read folder {tmp_path}: {locked}"):
            metastock.read_prices(tmp_path, "A")
        with pytest.raises(metastock.Error, match=f"Cannot write into folder {tmp_path}: {locked}"):
            metastock.write_database(tmp_path, [security()], overwrite=True)
        fcntl.flock(held, fcntl.LOCK_SH)
        metastock.read_prices(tmp_path, "A")  # readers share
        with pytest.raises(metastock.Error, match="another program is reading it"):
            metastock.write_database(tmp_path, [security()], overwrite=True)
    finally:
        os.close(held)


def test_the_largest_database_is_written(tmp_path):
    metastock.write_database(tmp_path, [security(count=0)] * 254 + [security(count=65534)])
    assert len(metastock.read_securities(tmp_path)) == 255
    assert len(metastock.read_prices(tmp_path, index=254)["close"]) == 65534


def test_threads_read_side_by_side(tmp_path, export):
    # Readers share every file and the folder: four threads reading one
    # database at once, and writers into other folders beside them, never
    # fail on each other's locks.
    export(tmp_path / "db", [(b"A", b"A", 7, RATES * 1000), (b"B", b"B", 5, RATES)])
    expected = metastock.read_prices(tmp_path / "db", "A")

    def work(i):
        if i % 8 == 7:
            metastock.write_database(tmp_path / f"out{i}", [security(count=100)])
            return None
        return metastock.read_prices(tmp_path / "db", index=0)["close"]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for close in pool.map(work, range(400)):
            assert close is None or np.array_equal(close, expected["close"])


def _read_many(directory, count):
    import metastock as package

    for _ in range(count):
        package.read_prices(directory, index=0)
        package.read_securities(directory)
    return count


def test_processes_read_side_by_side(tmp_path, export):
    export(tmp_path, [(b"A", b"A", 7, RATES * 1000)])
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("fork")) as pool:
        assert list(pool.map(_read_many, [tmp_path] * 2, [400] * 2)) == [400, 400]


@pytest.mark.parametrize(
    "call",
    [
        lambda d: metastock.read_prices(d, "A"),
        # Small arrays, which NumPy works on without releasing the GIL itself.
        lambda d: metastock.write_database(d / "out", [security(count=400)] * 200, overwrite=True),
    ],
    ids=["read_prices", "write_database"],
)
def test_other_threads_run_while_files_are_read_and_written(tmp_path, export, call):
    export(tmp_path, [(b"A", b"A", 7, RATES * 20000)])
    call(tmp_path)  # nothing left to import or warm
    go, ran = threading.Event(), []
    worker = threading.Thread(target=lambda: (go.wait(), ran.append(time.perf_counter())))
    interval = sys.getswitchinterval()
    # With no forced switches, the waiting thread runs only when this one
    # releases the GIL.
    sys.setswitchinterval(100)
    try:
        worker.start()
        go.set()
        calls = []
        while not ran and len(calls) < 20:
            start = time.perf_counter()
            call(tmp_path)
            calls.append((start, time.perf_counter()))
    finally:
        sys.setswitchinterval(interval)
        worker.join()
    assert any(start < ran[0] < end for start, end in calls)


def test_library_errors_name_the_file(tmp_path, export):
    with pytest.raises(metastock.Error, match=f"Cannot open file {tmp_path}/missing/MASTER"):
        metastock.read_securities(tmp_path / "missing")
    export(tmp_path, [(b"A", b"A", 7, RATES), (b"B", b"B", 7, RATES)])
    price_file = tmp_path / "F1.dat"
    price_file.write_bytes(price_file.read_bytes()[:-1])
    with pytest.raises(metastock.Error, match=f"File {price_file} holds 2 of the 3 price records"):
        metastock.read_prices(tmp_path, "A")
    (tmp_path / "F2.dat").unlink()
    with pytest.raises(metastock.Error, match=f"Cannot open file {tmp_path}/F2.dat"):
        metastock.read_prices(tmp_path, index=1)
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(metastock.Error, match=f"Cannot write a database into {tmp_path}/file: it is not a folder"):
        metastock.write_database(tmp_path / "file", [security()])
    assert issubclass(metastock.Error, Exception) and metastock.Error.__module__ == "metastock"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: metastock.read_prices(d), TypeError, "either a symbol or index="),
        (lambda d: metastock.read_prices(d, "A", index=0), TypeError, "either a symbol or index="),
        (lambda d: metastock.read_prices(d, 0), TypeError, "symbol must be str, not int"),
        (lambda d: metastock.read_prices(d, index=1.0), TypeError, "index must be int, not float"),
        (lambda d: metastock.read_prices(d, index=True), TypeError, "index must be int, not bool"),
        (lambda d: metastock.read_prices(d, "中"), ValueError, "symbol '中' holds a character that Windows-1252 cannot store: U\\+4E2D"),
        (lambda d: metastock.read_securities(42), TypeError, ""),
        (lambda d: metastock.write_database(d, security()), TypeError, r"securities\['name'\] must be a DataFrame or a mapping of prices, not str"),
        (lambda d: metastock.write_database(d, 42), TypeError, "securities must be a DataFrame, a mapping of symbols to DataFrames or an iterable"),
        (lambda d: metastock.write_database(d, [security() | {"name": b"N"}]), TypeError, "name must be str, not bytes"),
        (lambda d: metastock.write_database(d, [security() | {"fields": "7"}]), TypeError, "fields must be int, not str"),
        (lambda d: metastock.write_database(d, [security() | {"fields": 2**40}]), ValueError, "fields must be 5, 6 or 7, not 1099511627776"),
        (lambda d: metastock.write_database(d, [security() | {"prices": []}]), TypeError, "prices must be a mapping"),
        (lambda d: metastock.write_database(d, [{"name": "N", "symbol": "S", "fields": 7}]), ValueError, "security 0 has no 'prices'"),
        (lambda d: metastock.write_database(d, [security() | {"name": "\x80"}]), ValueError, "cannot store: U\\+0080"),
        (lambda d: metastock.write_database(d, [security(count=2, close=[1.0])]), ValueError, r"security 0 \(S\): close has 1 values, date 2"),
        (lambda d: metastock.write_database(d, [security(count=1, close=[[1.0]])]), ValueError, "close must be one-dimensional"),
        (lambda d: metastock.write_database(d, [security(count=1, close=["x"])]), ValueError, r"security 0 \(S\): close cannot be read as numbers"),
        (lambda d: metastock.write_database(d, [security(count=1, date=["1899-12-31"])]), ValueError, "date 1899-12-31 of record 0 lies outside the years 1900 to 3577"),
        (lambda d: metastock.write_database(d, [security(count=1, date=["3578-01-01"])]), ValueError, "outside the years 1900 to 3577"),
        (lambda d: metastock.write_database(d, [security() | {"prices": {"date": ["2005-03-15"], "high": [1.0]}}]), ValueError, "prices has no 'low'"),
        (lambda d: metastock.write_database(d, [security(), security() | {"periodicity": "v"}]), ValueError, r"security 1 \(S\): periodicity must be 'D', 'W' or 'M' \(daily, weekly or monthly\), not 'v'"),
        (lambda d: metastock.write_database(d, [security() | {"periodicity": "WM"}]), ValueError, "periodicity must be 'D', 'W' or 'M'"),
        (lambda d: metastock.write_database(d, [security() | {"periodicity": b"W"}]), TypeError, "periodicity must be str, not bytes"),
    ],
)
def test_wrong_arguments_raise_type_and_value_errors(tmp_path, export, call, error, message):
    export(tmp_path, [(b"A", b"A", 7, RATES)])
    before = files(tmp_path)
    with pytest.raises(error, match=message):
        call(tmp_path)
    assert files(tmp_path) == before


def test_read_dataframe_indexes_the_prices_by_date(tmp_path, export):
    export(tmp_path, [(b"A", b"A", 6, RATES)], patches=[(1, 2, 0, 1050231)])
    frame = metastock.read_dataframe(tmp_path, "A")
    prices = metastock.read_prices(tmp_path, index=0)
    assert frame.index.name == "date" and list(frame.columns) == KEYS[1:]
    np.testing.assert_array_equal(frame.index.values, prices["date"].astype("datetime64[ns]"))
    for key in KEYS[1:]:
        np.testing.assert_array_equal(frame[key].to_numpy(), prices[key])


def test_read_dataframe_without_pandas_says_to_install_it(tmp_path, export, monkeypatch):
    export(tmp_path, [(b"A", b"A", 6, RATES)])
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas now fails
    with pytest.raises(ImportError, match="need pandas: install it"):
        metastock.read_dataframe(tmp_path, "A")


def test_public_names_have_docstrings_and_stubs():
    package = pathlib.Path(metastock.__file__).parent
    stub = ast.parse((package / "__init__.pyi").read_text())
    stubbed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign) and node.target.id.isupper()}
    assert stubbed == set(metastock.__all__)
    assert (package / "py.typed").exists()
    for name in metastock.__all__:
        assert getattr(metastock, name).__doc__, name


def test_installs_into_the_debian_layout(tmp_path):
    build = os.environ["METASTOCK_BUILD_DIR"]
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", build, "--prefix", tmp_path, "--component", "python"],
                   check=True, stdout=subprocess.DEVNULL)
    site = tmp_path / "lib" / "python3" / "dist-packages"
    found = subprocess.run(
        [sys.executable, "-c", "import metastock; print(metastock.__file__)"],
        env={**os.environ, "PYTHONPATH": str(site)}, cwd=tmp_path, check=True, capture_output=True, text=True,
    ).stdout.strip()
    assert pathlib.Path(found) == site / "metastock" / "__init__.py"
    assert {p.name for p in (site / "metastock").iterdir()} >= {"__init__.py", "__init__.pyi", "py.typed"}


def test_errors_are_os_errors_with_the_systems_reason(tmp_path, export):
    missing = tmp_path / "missing"
    with pytest.raises(metastock.NotFoundError) as raised:
        metastock.read_securities(missing)
    error = raised.value
    assert isinstance(error, FileNotFoundError) and isinstance(error, metastock.Error)
    assert isinstance(error, OSError)
    assert (error.errno, error.strerror, error.filename) == (2, "No such file or directory", f"{missing}/MASTER")
    assert str(error) == f"Cannot open file {missing}/MASTER: No such file or directory"

    export(tmp_path, [("CAFÉ".encode("cp1252"), "CAFÉ".encode("cp1252"), 7, RATES)])
    # Text of the database comes out as UTF-8; an unknown symbol is a
    # KeyError, no OSError, so that retry loops of OSError do not catch it.
    with pytest.raises(metastock.SymbolNotFound) as raised:
        metastock.read_prices(tmp_path, "CAFÉS")
    assert isinstance(raised.value, KeyError) and not isinstance(raised.value, OSError)
    assert str(raised.value) == f"File {tmp_path}/MASTER lists no security with the symbol CAFÉS"
    with pytest.raises(ValueError, match=r"security 0 \(CAFÉ\): 65535 records") as raised:
        metastock.write_database(tmp_path / "new", [security(count=65535) | {"symbol": "CAFÉ"}])
    assert not isinstance(raised.value, OSError)

    with pytest.raises(metastock.ExistsError) as raised:
        metastock.write_database(tmp_path, [security()])
    assert isinstance(raised.value, FileExistsError) and raised.value.filename == f"{tmp_path}/MASTER"
    assert raised.value.errno == 17

    # A file that is no regular file says what it is.
    (tmp_path / "F1.dat").unlink()
    (tmp_path / "F1.dat").mkdir()
    with pytest.raises(metastock.Error, match="F1.dat: it is a folder, not a file") as raised:
        metastock.read_prices(tmp_path, index=0)
    assert raised.value.errno == 21


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: metastock.read_securities(""), ValueError, "the folder name is empty"),
        (lambda d: metastock.read_prices(b"", "A"), ValueError, "the folder name is empty"),
        (lambda d: metastock.write_database("", [security()]), ValueError, "the folder name is empty"),
        (lambda d: metastock.read_prices(d, index=2**70), IndexError, "index 1180591620717411303424 is out of range"),
        (lambda d: metastock.read_prices(d, index=np.int64(2)), IndexError, "index 2 is out of range: .*/MASTER lists 1 security$"),
        (lambda d: metastock.read_prices(d, "A", dtype="int32"), ValueError, "dtype must be float64 or float32"),
        (lambda d: metastock.read_dataframe(d, "A", date_index="week"), ValueError, 'date_index must be "datetime" or "period"'),
    ],
)
def test_arguments_as_python_users_give_them(tmp_path, export, call, error, message):
    export(tmp_path, [(b"A", b"A", 7, RATES)])
    with pytest.raises(error, match=message):
        call(tmp_path)


def test_integers_of_numpy_and_pandas_are_taken(tmp_path, export):
    pandas = pytest.importorskip("pandas")
    export(tmp_path, [(b"A", b"A", 7, RATES), (b"B", b"B", 5, RATES)])
    assert len(metastock.read_prices(tmp_path, index=np.int64(1))["close"]) == 3
    listing = pandas.DataFrame({"fields": [6]})
    metastock.write_database(tmp_path / "new", [security() | {"fields": listing.iloc[0]["fields"]}])
    assert metastock.read_securities(tmp_path / "new")[0].fields == 6


def test_a_dataframe_is_written_as_it_is_read(tmp_path, export):
    pandas = pytest.importorskip("pandas")
    source = export(tmp_path / "source", [(b"A", b"A", 7, RATES)])
    frame = metastock.read_dataframe(source, "A")
    # By its DatetimeIndex, or by a date column.
    metastock.write_database(tmp_path / "index", [{"name": "A", "symbol": "A", "fields": 7, "prices": frame}])
    metastock.write_database(
        tmp_path / "column", [{"name": "A", "symbol": "A", "fields": 7, "prices": frame.reset_index()}]
    )
    for folder in ("index", "column"):
        assert files(tmp_path / folder) == files(source)
    with pytest.raises(ValueError, match=r"security 0 \(S\) has no column 'date' and no DatetimeIndex"):
        metastock.write_database(tmp_path / "none", [security() | {"prices": frame.reset_index(drop=True)}])


@pytest.mark.parametrize("zone", ["Europe/Berlin", "Asia/Tokyo", "America/New_York", "UTC"])
def test_dates_that_know_their_zone_are_stored_as_their_own_day(tmp_path, zone):
    pandas = pytest.importorskip("pandas")
    index = pandas.date_range("2005-03-15", periods=3, freq="D", tz=zone)
    frame = pandas.DataFrame({key: np.ones(3) for key in KEYS[1:]}, index=index)
    aware = [datetime.datetime(2005, 3, 15, tzinfo=datetime.timezone(datetime.timedelta(hours=9)))]
    metastock.write_database(tmp_path, [
        {"name": "F", "symbol": "F", "fields": 7, "prices": frame},
        {"name": "S", "symbol": "S", "fields": 7, "prices": {"date": frame.index.to_series(), **frame}},
        security() | {"prices": {**security()["prices"], "date": aware}},
    ])
    expected = dates("2005-03-15", "2005-03-16", "2005-03-17")
    for entry in (0, 1):
        np.testing.assert_array_equal(metastock.read_prices(tmp_path, index=entry)["date"], expected)
    np.testing.assert_array_equal(metastock.read_prices(tmp_path, index=2)["date"], expected[:1])


def test_every_date_of_the_format_reaches_a_dataframe(tmp_path):
    pandas = pytest.importorskip("pandas")
    late = security(count=2, date=["2005-03-15", "3577-12-31"])
    metastock.write_database(tmp_path, [late])
    periods = metastock.read_dataframe(tmp_path, "S", date_index="period")
    assert [str(p) for p in periods.index] == ["2005-03-15", "3577-12-31"]
    if int(pandas.__version__.split(".")[0]) >= 2:
        frame = metastock.read_dataframe(tmp_path, "S")
        assert frame.index.dtype == np.dtype("datetime64[s]") and str(frame.index[-1].date()) == "3577-12-31"
    else:
        with pytest.raises(ValueError, match="the date 3577-12-31 lies beyond 2262-04-11.*read_prices"):
            metastock.read_dataframe(tmp_path, "S")


def test_what_will_not_come_back_as_given_is_warned_once_per_kind(tmp_path):
    given = [
        security(count=3, date=["2005-03-16", "2005-03-15", "2005-03-15"]) | {"symbol": "DUP"},
        security() | {"symbol": "DUP "},
        security() | {"symbol": "A VERY LONG SYMBOL", "name": "A name of twenty chars"},
        security(count=2, date=["2005-03-15", "2005-03-15"]) | {"symbol": "B"},
    ]
    with pytest.warns(UserWarning) as seen:
        metastock.write_database(tmp_path, given)
    texts = sorted(str(w.message) for w in seen)
    assert texts == [
        "a name cut to 16 characters or trimmed: security 2 (A VERY LONG SYMBOL): 'A name of twenty chars' reads "
        "back as 'A name of twenty'",
        "a symbol cut to 14 characters or trimmed: security 1 (DUP ): 'DUP ' reads back as 'DUP' (and 1 more)",
        "dates out of order or repeated, which check reports: security 0 (DUP), first at the date 2005-03-15 "
        "(and 1 more)",
        "two symbols that read back as one: security 1 (DUP ) and security 0 (DUP) read back as 'DUP'",
    ]


def test_read_database_gives_every_security_and_takes_it_back(tmp_path, export):
    pandas = pytest.importorskip("pandas")
    source = export(tmp_path / "source", [(b"A", b"SAME", 7, RATES), (b"B", b"SAME", 5, RATES[:2]),
                                          (b"EMPTY", b"E", 6, [])], emaster=True)
    frame = metastock.read_database(source)
    assert list(frame.columns) == ["entry", "symbol", "name", "fields", "date"] + KEYS[1:] + ["periodicity"]
    assert frame["entry"].tolist() == [0, 0, 0, 1, 1, 2]
    assert frame["symbol"].tolist() == ["SAME"] * 5 + ["E"]
    assert frame["fields"].tolist() == [7, 7, 7, 5, 5, 6]
    for entry in (0, 1):
        prices = metastock.read_prices(source, index=entry)
        rows = frame[frame["entry"] == entry]
        np.testing.assert_array_equal(rows["date"].to_numpy().astype("datetime64[D]"), prices["date"])
        for key in KEYS[1:]:
            np.testing.assert_array_equal(rows[key].to_numpy(), prices[key])
    assert pandas.isna(frame["date"].iloc[-1]) and frame[KEYS[1:]].iloc[-1].isna().all()
    # Written back, the frame gives the same files, the two of one symbol apart.
    metastock.write_database(tmp_path / "back", frame, emaster=True)
    assert files(tmp_path / "back") == files(source)


def test_float32_gives_the_stored_values(tmp_path, export):
    export(tmp_path, [(b"A", b"A", 7, [(day("2005-03-15"), 23.36, 0.1, 1e-3, 42.38, 1e6)])])
    prices = metastock.read_prices(tmp_path, "A", dtype="float32")
    assert prices["close"].dtype == np.float32 and prices["close"][0] == np.float32(42.38)
    assert prices["date"].dtype == np.dtype("datetime64[D]")
    wide = metastock.read_prices(tmp_path, "A")
    for key in KEYS[1:]:
        np.testing.assert_array_equal(prices[key].astype(np.float64), wide[key])
    frame = metastock.read_dataframe(tmp_path, "A", dtype=np.float32)
    assert (frame.dtypes == np.float32).all() and (frame["open"] == np.float32(23.36)).all()


def test_the_arrays_are_numpys_own(tmp_path):
    import tracemalloc

    metastock.write_database(tmp_path, [security(count=65534)])
    tracemalloc.start()
    try:
        prices = metastock.read_prices(tmp_path, "S")
        traced, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert traced >= 7 * 65534 * 8
    assert all(column.base is None or isinstance(column.base, np.ndarray) for column in prices.values())


def test_ctrl_c_stops_a_write_and_leaves_the_folder_as_it_was(tmp_path, export):
    import signal

    export(tmp_path, [(b"OLD", b"OLD", 7, RATES)])
    before = files(tmp_path)
    many = [security(count=65534)] * 255

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            metastock.write_database(tmp_path, many, overwrite=True)
        stopped = time.monotonic() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert files(tmp_path) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(before)
    assert stopped < 1.0


def test_the_readmes_examples_pass_mypy_strict(tmp_path):
    """The stub types the examples as a user writes them; a frozen Security
    cannot be assigned to."""
    pytest.importorskip("mypy")
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    blocks = [block.split("```", 1)[0] for block in readme.split("```python\n")[1:]]
    assert blocks, "the README has Python examples"
    examples = tmp_path / "examples.py"
    examples.write_text("\n".join(blocks))
    wrong = tmp_path / "wrong.py"
    wrong.write_text('import metastock\nmetastock.read_securities("/d")[0].symbol = "Y"\n')
    config = tmp_path / "mypy.ini"
    # pandas ships no types in Debian: it is Any to mypy.
    config.write_text("[mypy]\n[mypy-pandas.*]\nignore_missing_imports = True\n")
    package = pathlib.Path(metastock.__file__).parents[1]
    run = lambda path: subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--config-file", str(config), str(path)],
        env={**os.environ, "MYPYPATH": str(package)}, capture_output=True, text=True, cwd=tmp_path,
    )
    checked = run(examples)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    refused = run(wrong)
    assert refused.returncode == 1 and "symbol" in refused.stdout, refused.stdout


def test_copy_database_copies_every_record_as_stored(tmp_path, export):
    # Values that are no ordinary reals (exponent byte 1) are re-encoded as
    # the export writes them; open interest goes across.
    export(
        tmp_path / "src",
        [(b"F", b"F", 5, RATES), (b"S", b"S", 6, RATES), (b"V", b"V", 7, RATES), (b"E", b"E", 7, [])],
        patches=[(3, 0, 6, 5000.0)],
    )
    with open(tmp_path / "src" / "F1.dat", "r+b") as price_file:
        price_file.seek(20 + 4)
        price_file.write(bytes([0, 0, 0, 1]))  # the high of record 1: 0.0 in a word the export never writes
    metastock.copy_database(tmp_path / "src", tmp_path / "copy")
    source, copy = metastock.read_database(tmp_path / "src"), metastock.read_database(tmp_path / "copy")
    assert copy.equals(source)
    assert copy["open_interest"].iloc[6] == 5000.0
    assert (tmp_path / "copy" / "F1.dat").read_bytes()[24:28] == bytes([0, 0, 0, 2])
    # The tool's copy and this one are one routine: the same files.
    metastock.copy_database(tmp_path / "copy", tmp_path / "again", emaster=True)
    assert "EMASTER" in files(tmp_path / "again")
    assert {k: v for k, v in files(tmp_path / "again").items() if k != "EMASTER"} == files(tmp_path / "copy")

    before = files(tmp_path / "copy")
    with pytest.raises(metastock.ExistsError, match="already holds a database"):
        metastock.copy_database(tmp_path / "src", tmp_path / "copy")
    assert files(tmp_path / "copy") == before
    metastock.copy_database(tmp_path / "src", tmp_path / "copy", overwrite=True)
    with pytest.raises(ValueError, match=f"^Cannot copy a database into its own folder: {tmp_path}/src$"):
        metastock.copy_database(tmp_path / "src", tmp_path / "src" / ".", overwrite=True)


# Daily records across a year end (a week from Monday 31 December 2007 to
# Sunday 6 January 2008 with a record at either end, a week that spans
# January and February, a February and a March of one trading day each) and
# their weekly and monthly records worked out by hand: first open, highest
# high, lowest low, last close, summed volume, dated with the last day.
DAILY = [
    ("2007-12-27", 10.0, 11.0, 9.0, 10.5, 100.0), ("2007-12-28", 10.5, 12.0, 10.0, 11.5, 200.0),
    ("2007-12-31", 11.5, 11.75, 10.25, 11.0, 150.0), ("2008-01-02", 11.0, 13.0, 10.5, 12.5, 300.0),
    ("2008-01-04", 12.5, 12.75, 12.0, 12.25, 50.0), ("2008-01-06", 12.25, 12.5, 11.75, 12.0, 20.0),
    ("2008-01-31", 14.0, 15.0, 13.5, 14.5, 400.0), ("2008-02-01", 14.5, 14.75, 13.0, 13.25, 250.0),
    ("2008-03-14", 16.0, 17.0, 15.5, 16.5, 75.0),
]
BARS = {
    "W": [("2007-12-28", 10.0, 12.0, 9.0, 11.5, 300.0), ("2008-01-06", 11.5, 13.0, 10.25, 12.0, 520.0),
          ("2008-02-01", 14.0, 15.0, 13.0, 13.25, 650.0), ("2008-03-14", 16.0, 17.0, 15.5, 16.5, 75.0)],
    "M": [("2007-12-31", 10.0, 12.0, 9.0, 11.0, 450.0), ("2008-01-31", 11.0, 15.0, 10.5, 14.5, 770.0),
          ("2008-02-01", 14.5, 14.75, 13.0, 13.25, 250.0), ("2008-03-14", 16.0, 17.0, 15.5, 16.5, 75.0)],
}


@pytest.mark.parametrize("resample", ["W", "M"])
def test_copy_database_resamples_as_worked_out_by_hand(tmp_path, export, resample):
    rates = [(day(d), *values) for d, *values in DAILY]
    export(tmp_path / "daily", [(b"SEVEN", b"S7", 7, rates), (b"FIVE", b"F5", 5, rates), (b"NONE", b"N", 6, [])])
    metastock.copy_database(tmp_path / "daily", tmp_path / "made", resample=resample)
    assert [(s.symbol, s.fields, s.periodicity) for s in metastock.read_securities(tmp_path / "made")] == [
        ("S7", 7, resample), ("F5", 5, resample), ("N", 6, resample)]
    bars = BARS[resample]
    prices = metastock.read_prices(tmp_path / "made", "S7")
    np.testing.assert_array_equal(prices["date"], dates(*[b[0] for b in bars]))
    for i, key in enumerate(["open", "high", "low", "close", "volume"]):
        np.testing.assert_array_equal(prices[key], [b[i + 1] for b in bars], err_msg=key)
    # As write_database stores the same records of a weekly or monthly security.
    columns = {key: [b[i] for b in bars] for i, key in enumerate(["date", "open", "high", "low", "close", "volume"])}
    metastock.write_database(tmp_path / "written", [
        {"name": "SEVEN", "symbol": "S7", "fields": 7, "periodicity": resample, "prices": columns},
        {"name": "FIVE", "symbol": "F5", "fields": 5, "periodicity": resample, "prices": columns},
        {"name": "NONE", "symbol": "N", "fields": 6, "periodicity": resample, "prices": {k: [] for k in KEYS}},
    ])
    assert files(tmp_path / "made") == files(tmp_path / "written")


def test_copy_database_refuses_what_it_cannot_resample(tmp_path, export):
    rates = [(day(d), *values) for d, *values in DAILY]
    export(tmp_path / "mixed", [(b"D", b"D", 7, rates), (b"W", b"W", 6, rates[:2], "W")])
    with pytest.raises(metastock.Error, match=r"Cannot make monthly prices of .*mixed: the security W \(F2.dat, "
                       r"weekly\) is not daily; .*made is untouched; pass keep_others=True to copy the securities "
                       r"that are not daily as they are"):
        metastock.copy_database(tmp_path / "mixed", tmp_path / "made", resample="M")
    assert not (tmp_path / "made").exists()
    metastock.copy_database(tmp_path / "mixed", tmp_path / "made", resample="M", keep_others=True)
    assert [s.periodicity for s in metastock.read_securities(tmp_path / "made")] == ["M", "W"]
    assert (tmp_path / "made" / "F2.dat").read_bytes() == (tmp_path / "mixed" / "F2.dat").read_bytes()

    export(tmp_path / "back", [(b"B", b"B", 7, [rates[1], rates[0]])], patches=[])
    with pytest.raises(metastock.Error, match=r"B \(.*F1.dat\): its daily record 2, of 2007-12-27, follows one "
                       r"of 2007-12-28"):
        metastock.copy_database(tmp_path / "back", tmp_path / "back-made", resample="W")
    export(tmp_path / "undated", [(b"U", b"U", 7, rates)], patches=[(1, 0, 0, 1071232)])
    with pytest.warns(UserWarning, match=r"its daily record 1, whose date does not decode, is left out of its "
                      r"weekly prices"):
        metastock.copy_database(tmp_path / "undated", tmp_path / "undated-made", resample="W")
    for resample, keep_others, message in [("D", False, "resample must be 'W' or 'M'"), ("w", False, "not 'w'"),
                                           (None, True, "keep_others=True goes with resample")]:
        with pytest.raises(ValueError, match=message):
            metastock.copy_database(tmp_path / "mixed", tmp_path / "wrong", resample=resample, keep_others=keep_others)
    assert not (tmp_path / "wrong").exists()


def test_a_field_count_the_format_does_not_know_opens_no_price_file(tmp_path, export):
    # Records of unknown length are none to read: a missing price file is no
    # error for the readers that take the records, and the copy lists the
    # security without prices, with a warning.
    export(tmp_path / "src", [(b"W", b"W", 7, RATES), (b"K", b"K", 6, RATES)])
    master = bytearray((tmp_path / "src" / "MASTER").read_bytes())
    master[53 + 4] = 9
    (tmp_path / "src" / "MASTER").write_bytes(bytes(master))
    (tmp_path / "src" / "F1.dat").unlink()
    with pytest.warns(UserWarning, match=r"has 9 fields per record, not 5, 6 or 7: its prices cannot be read"):
        assert len(metastock.read_prices(tmp_path / "src", "W")["close"]) == 0
    with pytest.warns(UserWarning, match=r"W \(.*F1.dat\) has 9 fields .*: copied its listing without prices"):
        metastock.copy_database(tmp_path / "src", tmp_path / "copy")
    copied = metastock.read_securities(tmp_path / "copy")
    assert [(s.symbol, s.fields) for s in copied] == [("W", 7), ("K", 6)]
    assert len(metastock.read_prices(tmp_path / "copy", "W")["close"]) == 0
    assert len(metastock.read_prices(tmp_path / "copy", "K")["close"]) == len(RATES)


@pytest.mark.parametrize("call", ["write_database", "append_database"])
def test_a_failed_write_carries_the_systems_errno_and_file(tmp_path, call):
    # A file size limit makes the writes of a price file fail with EFBIG, as
    # a full disk makes them fail with ENOSPC; the folder stays as it was. An
    # update in place that fails is rolled back, and its error still names
    # the file and the system's code.
    if call == "append_database":
        metastock.write_database(tmp_path / "db", [{"name": "N", "symbol": "S", "fields": 7, "prices": {
            "date": ["2005-03-15"], **{k: [1.0] for k in ("open", "high", "low", "close", "volume")}}}])
    before = files(tmp_path / "db") if call == "append_database" else {}
    script = f"""
import errno, resource, signal, sys
import numpy as np
import metastock
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
days = np.arange(np.datetime64("2006-01-01"), np.datetime64("2006-01-01") + 10000)
prices = {{"date": days, **{{k: np.ones(10000) for k in ("open", "high", "low", "close", "volume")}}}}
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
try:
    metastock.{call}({str(tmp_path / "db")!r}, [{{"name": "N", "symbol": "S", "fields": 7, "prices": prices}}])
except metastock.Error as error:
    assert error.errno == errno.EFBIG, error.errno
    assert error.strerror == "File too large", error.strerror
    assert error.filename.endswith("/F1.dat"), error.filename
    print(error)
    sys.exit(0)
sys.exit("nothing was raised")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "Cannot write to file" in result.stdout and "File too large" in result.stdout
    assert not (tmp_path / "db").exists() or files(tmp_path / "db") == before


def test_append_database_adds_days_in_place_as_write_database_writes_the_whole(tmp_path):
    import pandas as pd

    def prices(first, count):
        days = np.arange(np.datetime64("2024-01-01") + first, np.datetime64("2024-01-01") + first + count)
        close = np.arange(count, dtype="float64") + 10 + first
        return {"date": days, "open": close - 1, "high": close + 1, "low": close - 2, "close": close,
                "volume": close * 100, "open_interest": close * 2}

    def security(symbol, fields, first, count):
        return {"name": symbol, "symbol": symbol, "fields": fields, "prices": prices(first, count)}

    metastock.write_database(tmp_path / "db", [security("ACM", 7, 0, 20), security("WK", 6, 0, 5) | {"periodicity": "W"}])
    metastock.write_database(
        tmp_path / "whole",
        [security("ACM", 7, 0, 22), security("WK", 6, 0, 5) | {"periodicity": "W"}, security("NEW", 7, 0, 3)],
    )
    day = [{"name": "ACM", "symbol": "ACM", "prices": prices(19, 3)}, security("NEW", 7, 0, 3)]
    assert metastock.append_database(tmp_path / "db", day, dry_run=True)["appended"] == 5
    done = metastock.append_database(tmp_path / "db", day)
    assert (done["appended"], done["skipped"], done["extended"], done["added"]) == (5, 1, 1, 1)
    assert files(tmp_path / "db") == files(tmp_path / "whole")
    # The same day again changes nothing; the long frame of read_database goes back as it came.
    assert metastock.append_database(tmp_path / "db", metastock.read_database(tmp_path / "db"))["appended"] == 0
    assert files(tmp_path / "db") == files(tmp_path / "whole")

    changed = security("ACM", 7, 21, 1)
    changed["prices"]["close"][0] += 5
    with pytest.raises(ValueError, match="ACM already holds 2024-01-22 with other values"):
        metastock.append_database(tmp_path / "db", [changed])
    assert files(tmp_path / "db") == files(tmp_path / "whole")
    assert metastock.append_database(tmp_path / "db", [changed], replace=True)["corrected"] == 1
    assert metastock.read_prices(tmp_path / "db", "ACM")["close"][-1] == changed["prices"]["close"][0]
    assert metastock.recover(tmp_path / "db") == []


def test_a_folder_that_a_stopped_update_left_names_the_call_that_mends_it(tmp_path):
    metastock.write_database(tmp_path / "db", [{"symbol": "ACM", "prices": {"date": [np.datetime64("2024-01-02")],
                                                                         "high": [2.0], "low": [1.0], "close": [1.5],
                                                                         "volume": [10.0]}}])
    (tmp_path / "db" / ".metastock-journal").write_bytes(b"not ours")
    with pytest.raises(metastock.Error, match=r"did not finish; metastock\.recover\('.*db'\) rolls it back"):
        metastock.read_securities(tmp_path / "db")


def test_the_stubs_match_the_runtime(tmp_path):
    """mypy.stubtest compares every public name's stub with the function
    itself: parameters, their kinds and defaults; and mypy takes the
    arguments that the runtime takes."""
    pytest.importorskip("mypy")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-pandas.*]\nignore_missing_imports = True\n")
    package = pathlib.Path(metastock.__file__).parents[1]
    environment = {**os.environ, "PYTHONPATH": str(package), "MYPYPATH": str(package)}
    checked = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", str(config), "metastock"],
        env=environment, capture_output=True, text=True, cwd=tmp_path,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr
    calls = tmp_path / "calls.py"
    calls.write_text(
        "import numpy as np\nimport metastock\n"
        'metastock.read_prices("/d", index=np.int64(1), dtype="f4")\n'
        'metastock.read_dataframe("/d", index=np.int32(0), dtype=np.float32, timeout=2)\n'
        'metastock.read_database("/d", "ACM", entries=[np.int64(3)], start="2024-01-01", errors="warn")\n'
        'metastock.write_database("/d", {"ACM": {"date": [], "close": []}}, normalize=True)\n'
        'metastock.append_database("/d", [{"symbol": "ACM", "prices": {}}], fields=np.int64(7))\n'
        "try:\n    pass\nexcept metastock.FolderInUseError as error:\n    print(error.errno)\n"
    )
    typed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--config-file", str(config), str(calls)],
        env=environment, capture_output=True, text=True, cwd=tmp_path,
    )
    assert typed.returncode == 0, typed.stdout + typed.stderr


# Two more days of ACM, as the stopped appends below add them.
LATER_RATES = [
    (day("2005-04-04"), 5.0, 6.0, 4.0, 5.5, 100.0),
    (day("2005-04-05"), 5.5, 7.0, 5.0, 6.5, 200.0),
]


def stop_append(folder, rates=LATER_RATES):
    """Adds rates to ACM in folder as an append does, in a child process
    that dies at the append's step "flush": every file written, nothing
    committed, the journal left behind."""
    script = f"security 7 {b'ACM'.hex()} {b'ACM'.hex()}\n" + "".join(
        "rate " + " ".join(repr(float(v)) for v in rate) + "\n" for rate in rates)
    stopped = subprocess.run([os.environ["METASTOCK_WRITE_FIXTURE"], str(folder), "--stop-append", "flush"],
                             input=script, text=True, capture_output=True)
    assert stopped.returncode == 3, stopped.stderr
    assert (folder / ".metastock-journal").exists()


@pytest.fixture
def stopped_update(tmp_path, export):
    """A database of ACM and ZED whose append stopped dead, with the files
    it held before the append."""
    folder = export(tmp_path / "db", [(b"ACME", b"ACM", 7, RATES), (b"ZED", b"ZED", 5, RATES[:1])])
    before = files(folder)
    stop_append(folder)
    assert files(folder) != before
    return folder, before


def test_readers_refuse_a_stopped_update_until_recover_rolls_it_back(tmp_path, stopped_update):
    folder, before = stopped_update
    left = files(folder)
    refusals = {
        "read_securities": lambda: metastock.read_securities(folder),
        "read_prices": lambda: metastock.read_prices(folder, "ACM"),
        "read_dataframe": lambda: metastock.read_dataframe(folder, "ZED"),
        "read_database": lambda: metastock.read_database(folder),
        "iter_database": lambda: next(metastock.iter_database(folder)),
        "copy_database from it": lambda: metastock.copy_database(folder, tmp_path / "copy"),
        "append_database, a dry run": lambda: metastock.append_database(
            folder, {"ACM": {"date": dates("2005-04-06"), "high": [1.0], "low": [1.0], "close": [1.0],
                             "volume": [1.0]}}, dry_run=True),
    }
    recover = re.escape(f"did not finish; metastock.recover('{folder}') rolls it back")
    for name, call in refusals.items():
        with pytest.raises(metastock.Error, match=recover):
            call()
        assert files(folder) == left, f"{name} changed the folder"
    assert not (tmp_path / "copy").exists()

    done = metastock.recover(folder)
    assert len(done) == 1 and "rolled back the update" in done[0], done
    assert files(folder) == before
    prices = metastock.read_prices(folder, "ACM")
    np.testing.assert_array_equal(prices["close"], stored([rate[4] for rate in RATES]))
    assert metastock.recover(folder) == []


def test_an_iteration_meets_an_update_that_stopped_after_it_began(tmp_path, export):
    folder = export(tmp_path / "db", [(b"ACME", b"ACM", 7, RATES), (b"ZED", b"ZED", 5, RATES[:1])])
    frames = metastock.iter_database(folder)
    assert list(next(frames)["symbol"].unique()) == ["ACM"]
    stop_append(folder)
    with pytest.raises(metastock.Error, match=r"did not finish; metastock\.recover\("):
        next(frames)


def _day_of(symbol, text, close):
    return {symbol: {"date": dates(text), "open": [close], "high": [close + 1], "low": [close - 1],
                     "close": [close], "volume": [10.0]}}


@pytest.mark.parametrize("writer", ["append_database", "write_database", "copy_database"])
def test_writers_say_in_one_warning_what_they_recovered_before_going_on(tmp_path, export, stopped_update, writer):
    folder, before = stopped_update
    source = export(tmp_path / "source", [(b"SRC", b"SRC", 5, RATES)])
    calls = {
        "append_database": lambda: metastock.append_database(folder, _day_of("ACM", "2005-04-08", 9.0)),
        "write_database": lambda: metastock.write_database(folder, _day_of("NEW", "2005-04-08", 9.0),
                                                           overwrite=True),
        "copy_database": lambda: metastock.copy_database(source, folder, overwrite=True),
    }
    with pytest.warns(metastock.MetastockWarning) as caught:
        calls[writer]()
    said = [str(w.message) for w in caught if issubclass(w.category, metastock.MetastockWarning)]
    recovered = [text for text in said if text.startswith("recovered")]
    assert len(recovered) == 1, said
    assert recovered[0].startswith(f"recovered what stopped runs left in {folder} before writing: "
                                   f"rolled back the update of the database in {folder}{os.sep}"), recovered
    assert caught[0].filename == __file__
    assert not (folder / ".metastock-journal").exists()
    symbols = [security.symbol for security in metastock.read_securities(folder)]
    assert symbols == {"append_database": ["ACM", "ZED"], "write_database": ["NEW"], "copy_database": ["SRC"]}[writer]
    if writer == "append_database":
        # The update rolled back, then this one's day alone added.
        assert list(metastock.read_prices(folder, "ACM")["date"][-2:]) == list(dates("2005-04-01", "2005-04-08"))


def test_a_recovery_is_said_even_when_the_write_after_it_is_refused(stopped_update):
    folder, before = stopped_update
    changed = _day_of("ACM", "2005-03-15", 99.0)  # a stored day with other values, without replace=True
    with pytest.warns(metastock.MetastockWarning) as caught:
        with pytest.raises(ValueError, match="ACM already holds 2005-03-15 with other values"):
            metastock.append_database(folder, changed)
    assert [str(w.message) for w in caught] == [
        f"recovered what stopped runs left in {folder} before writing: rolled back the update of the database in "
        f"{folder}{os.sep} that a run left unfinished: the database is as it was before it"]
    assert files(folder) == before


def test_writers_that_may_not_replace_refuse_a_stopped_update_before_recovering(tmp_path, export, stopped_update):
    folder, _ = stopped_update
    left = files(folder)
    source = export(tmp_path / "source", [(b"SRC", b"SRC", 5, RATES)])
    for call in (lambda: metastock.write_database(folder, _day_of("NEW", "2005-04-08", 9.0)),
                 lambda: metastock.copy_database(source, folder)):
        with pytest.raises(metastock.ExistsError):
            call()
        assert files(folder) == left


def test_a_recovery_in_a_folder_whose_name_is_no_utf8_is_warned_of_and_goes_on(tmp_path, export):
    folder = tmp_path / os.fsdecode(b"db\xff")
    export(folder, [(b"ACME", b"ACM", 7, RATES)])
    stop_append(folder)
    with pytest.warns(metastock.MetastockWarning, match="rolled back the update") as caught:
        metastock.append_database(folder, _day_of("ACM", "2005-04-08", 9.0))
    assert os.fsdecode(bytes(folder)) in str(caught[0].message)
    assert list(metastock.read_prices(folder, "ACM")["date"][-1:]) == list(dates("2005-04-08"))
