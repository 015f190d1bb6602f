"""The metastock package with data in the shapes it comes in: vendors'
column names, long frames, mappings of frames, missing values and dates of
every kind; errors by kind; reads of just what is wanted."""

import errno
import fcntl
import os
import threading
import warnings

import numpy as np
import pytest

import metastock
from conftest import files

pd = pytest.importorskip("pandas")

DAYS = pd.date_range("2024-01-01", periods=4, freq="D")


def vendor_frame(**extra):
    """One security's daily prices as a vendor's download spells them."""
    frame = pd.DataFrame(
        {
            "Date": DAYS,
            "Open": [10.0, 11.0, 12.0, 13.0],
            "High": [11.0, 12.0, 13.0, 14.0],
            "Low": [9.0, 10.0, 11.0, 12.0],
            "Close": [10.5, 11.5, 12.5, 13.5],
            "Volume": [100, 200, 300, 400],
            "OpenInterest": [5, 6, 7, 8],
        }
    )
    for key, value in extra.items():
        frame[key] = value
    return frame


def own(frame):
    """The frame with the package's own column names, for comparing what is read back."""
    return {
        "open": frame["Open"].to_numpy(float),
        "high": frame["High"].to_numpy(float),
        "close": frame["Close"].to_numpy(float),
        "volume": frame["Volume"].to_numpy(float),
        "open_interest": frame["OpenInterest"].to_numpy(float),
    }


def assert_reads_back(folder, symbol, expected):
    prices = metastock.read_prices(folder, symbol)
    assert list(prices["date"]) == list(DAYS.values.astype("datetime64[D]"))
    for key, values in expected.items():
        np.testing.assert_array_equal(prices[key], values, err_msg=key)


def metastock_warnings(record):
    return [str(w.message) for w in record if issubclass(w.category, metastock.MetastockWarning)]


# ---- Columns ----


@pytest.mark.parametrize(
    "rename",
    [
        {},  # Date, Open, ..., OpenInterest
        {"OpenInterest": "Open Interest", "Volume": "VOL"},
        {"Date": "<DATE>", "Open": "<OPEN>", "High": "[High]", "Low": '"low"', "OpenInterest": "<OPENINT>"},
        {"OpenInterest": "oi", "Volume": "vol"},
        {"OpenInterest": "open_interest", "Close": " CLOSE "},
    ],
)
def test_vendors_names_of_columns_are_matched(tmp_path, rename):
    frame = vendor_frame().rename(columns=rename)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        metastock.write_database(tmp_path, {"ACM": frame})
    assert_reads_back(tmp_path, "ACM", own(vendor_frame()))
    assert metastock.read_securities(tmp_path)[0].fields == 7


def test_a_table_in_the_tools_names_gives_the_same_database(tmp_path):
    # <TICKER>, <PER> and <DTYYYYMMDD> as numbers, as read_csv reads a vendor's text.
    table = pd.DataFrame(
        {
            "<TICKER>": ["ACM"] * 4,
            "<PER>": ["d"] * 4,
            "<DTYYYYMMDD>": [20240101, 20240102, 20240103, 20240104],
            "<OPEN>": [10.0, 11.0, 12.0, 13.0],
            "<HIGH>": [11.0, 12.0, 13.0, 14.0],
            "<LOW>": [9.0, 10.0, 11.0, 12.0],
            "<CLOSE>": [10.5, 11.5, 12.5, 13.5],
            "<VOL>": [100, 200, 300, 400],
            "<OPENINT>": [5, 6, 7, 8],
        }
    )
    metastock.write_database(tmp_path / "tool", table)
    metastock.write_database(tmp_path / "vendor", {"ACM": vendor_frame()})
    assert files(tmp_path / "tool") == files(tmp_path / "vendor")
    bad = table.assign(**{"<DTYYYYMMDD>": [20240101, 20240230, 20240103, 20240104]})
    with pytest.raises(ValueError, match=r"'<DTYYYYMMDD>' of record 1 \(20240230\) is no date YYYYMMDD"):
        metastock.write_database(tmp_path / "bad", bad)


def test_columns_not_used_are_named_in_one_warning(tmp_path):
    frame = vendor_frame(**{"Adj Close": 1.0, "Dividends": 0.0, "vol": 1.0})
    with pytest.warns(metastock.MetastockWarning) as record:
        metastock.write_database(tmp_path, {"ACM": frame, "MSFT": frame})
    said = metastock_warnings(record)
    assert said == [
        "the columns 'Adj Close', 'Dividends', 'vol' are not written: a database holds only symbol, name, "
        "fields, periodicity and date, open, high, low, close, volume, open_interest"
    ]
    # "vol" is another name of volume: the own name's column is the one used.
    assert_reads_back(tmp_path, "MSFT", own(frame))
    # The warning points at the caller's line, not into the package.
    assert record[0].filename == __file__


@pytest.mark.parametrize(
    "frame, message",
    [
        (vendor_frame(open=1.0), r"the columns 'Open' and 'open' both stand for open"),
        (vendor_frame().drop(columns="Volume").assign(vol=1, VOL=2), r"the columns 'vol' and 'VOL' both stand for volume"),
        (pd.DataFrame({"Date": DAYS, "Price": 1.0, "Adj Close": 1.0}), r"has none of the price columns open, high, low, close, volume; its columns: 'Date', 'Price', 'Adj Close'"),
        (vendor_frame().drop(columns="Low"), r"security 0 \(ACM\): prices has no 'low'"),
    ],
)
def test_columns_that_cannot_be_told_apart_or_are_missing_are_refused(tmp_path, frame, message):
    with pytest.raises(ValueError, match=message):
        metastock.write_database(tmp_path, {"ACM": frame})
    assert not (tmp_path / "MASTER").exists()


# ---- Grouping ----


def test_two_databases_concatenated_stay_apart_or_are_refused(tmp_path):
    metastock.write_database(tmp_path / "a", {"AAA": vendor_frame()})
    metastock.write_database(tmp_path / "b", {"BBB": vendor_frame()})
    both = pd.concat([metastock.read_database(tmp_path / "a"), metastock.read_database(tmp_path / "b")],
                     ignore_index=True)
    # Entry 0 of each: one entry with two symbols is refused, naming both.
    with pytest.raises(ValueError, match=r"entry 0 has the symbol 'AAA' in row 0 and 'BBB' in row 4"):
        metastock.write_database(tmp_path / "ab", both)
    # Without entries, one security per symbol in the order of their first rows.
    metastock.write_database(tmp_path / "ab", pd.concat([both.iloc[4:], both.iloc[:4]]).drop(columns="entry"))
    assert [s.symbol for s in metastock.read_securities(tmp_path / "ab")] == ["BBB", "AAA"]
    # The symbols of read_database's frame are categories, in the order of their text: the
    # securities still go in the order of their first rows.
    metastock.write_database(tmp_path / "again", metastock.read_database(tmp_path / "ab").drop(columns="entry"))
    assert files(tmp_path / "again") == files(tmp_path / "ab")
    assert_reads_back(tmp_path / "ab", "AAA", own(vendor_frame()))


def test_rows_of_one_entry_agree_on_its_listing(tmp_path):
    frame = metastock.read_database(metastock.write_database(tmp_path / "a", {"AAA": vendor_frame()}) or tmp_path / "a")
    fields = frame.astype({"fields": "int64"}).copy()
    fields.loc[2, "fields"] = 6
    with pytest.raises(ValueError, match=r"entry 0 has the fields 7 in row 0 and 6 in row 2"):
        metastock.write_database(tmp_path / "f", fields)
    named = frame.astype({"name": "object"})
    named.loc[3, "name"] = "Acme Corp"
    with pytest.warns(metastock.MetastockWarning, match=r"a security given more than one name keeps its first: "
                      r"entry 0: 'Acme Corp' in row 3, 'AAA' kept from row 0"):
        metastock.write_database(tmp_path / "n", named)
    assert metastock.read_securities(tmp_path / "n")[0].name == "AAA"


def test_one_table_gives_one_database_through_every_shape(tmp_path):
    long = pd.concat([vendor_frame().assign(Symbol=symbol) for symbol in ("AAA", "BBB")], ignore_index=True)
    no_open = vendor_frame().drop(columns=["Open", "OpenInterest"])
    shapes = {
        "long": pd.concat([long, no_open.assign(Symbol="CCC")], ignore_index=True),
        "mapping": {"AAA": vendor_frame(), "BBB": vendor_frame(), "CCC": no_open},
        "generator": (
            {"symbol": symbol, "prices": frame.set_index("Date")}
            for symbol, frame in (("AAA", vendor_frame()), ("BBB", vendor_frame()), ("CCC", no_open))
        ),
    }
    for shape, securities in shapes.items():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            metastock.write_database(tmp_path / shape, securities)
    assert files(tmp_path / "long") == files(tmp_path / "mapping") == files(tmp_path / "generator")
    listed = metastock.read_securities(tmp_path / "long")
    # The name defaults to the symbol, the field count to the tool's choice.
    assert [(s.symbol, s.name, s.fields) for s in listed] == [("AAA", "AAA", 7), ("BBB", "BBB", 7), ("CCC", "CCC", 5)]
    # The frames that iter_database yields go back as one database.
    metastock.write_database(tmp_path / "again", metastock.iter_database(tmp_path / "long"))
    assert files(tmp_path / "again") == files(tmp_path / "long")


# ---- Dates and missing values ----


def test_periods_beyond_2262_round_trip_without_nanoseconds(tmp_path):
    days = np.array(["1900-01-01", "2262-04-12", "3577-12-31"], dtype="datetime64[D]")
    prices = {"date": days, "open": [1.0, 2.0, 3.0], "high": 4.0 + np.arange(3), "low": np.ones(3),
              "close": np.ones(3), "volume": np.ones(3)}
    metastock.write_database(tmp_path / "a", [{"symbol": "FAR", "prices": prices}])
    frame = metastock.read_database(tmp_path / "a", date_index="period")
    metastock.write_database(tmp_path / "b", frame)
    by_index = metastock.read_dataframe(tmp_path / "a", "FAR", date_index="period")
    metastock.write_database(tmp_path / "c", {"FAR": by_index})
    # A period[D] column as well as a PeriodIndex.
    metastock.write_database(tmp_path / "d", {"FAR": by_index.reset_index()})
    assert files(tmp_path / "a") == files(tmp_path / "b") == files(tmp_path / "c") == files(tmp_path / "d")


def test_times_of_day_are_refused_unless_normalized(tmp_path):
    hourly = vendor_frame().assign(Date=pd.date_range("2024-01-01 09:00", periods=4, freq="H"))
    with pytest.raises(ValueError, match=r"security 0 \(ACM\): the row dated 2024-01-01T09:00:00.000000000 "
                       r"\(record 0\) has a time of day; .* pass normalize=True"):
        metastock.write_database(tmp_path, {"ACM": hourly})
    assert not (tmp_path / "MASTER").exists()
    with pytest.warns(metastock.MetastockWarning) as record:
        metastock.write_database(tmp_path, {"ACM": hourly}, normalize=True)
    said = metastock_warnings(record)
    assert said[0].startswith("times of day are dropped (normalize=True): security 0 (ACM), first 2024-01-01T09")
    assert "dates out of order or repeated" in said[1]
    assert set(metastock.read_prices(tmp_path, "ACM")["date"]) == {np.datetime64("2024-01-01")}
    # An instant before 1970 falls on its own day, not the next.
    early = vendor_frame().assign(Date=pd.date_range("1960-03-01 01:00", periods=4, freq="H"))
    with pytest.warns(metastock.MetastockWarning):
        metastock.write_database(tmp_path / "early", {"ACM": early}, normalize=True)
    assert set(metastock.read_prices(tmp_path / "early", "ACM")["date"]) == {np.datetime64("1960-03-01")}


@pytest.mark.parametrize(
    "missing",
    [
        lambda values: pd.array([None if i == 1 else v for i, v in enumerate(values)], dtype="Float64"),
        lambda values: pd.array([None if i == 1 else int(v) for i, v in enumerate(values)], dtype="Int64"),
        lambda values: pd.Series([pd.NA if i == 1 else v for i, v in enumerate(values)], dtype=object),
        lambda values: [None if i == 1 else v for i, v in enumerate(values)],
    ],
)
def test_missing_values_are_no_open_or_refused_naming_the_row(tmp_path, missing):
    frame = vendor_frame()
    frame["Open"] = missing(frame["Open"])
    metastock.write_database(tmp_path / "open", {"ACM": frame})
    # The format's "no open", which reads back as it is stored.
    opens = metastock.read_prices(tmp_path / "open", "ACM")["open"]
    np.testing.assert_array_equal(opens, [10.0, -1.0, 12.0, 13.0])
    frame = vendor_frame()
    frame["Close"] = missing(frame["Close"] * 2)
    with pytest.raises(ValueError, match=r"^security 0 \(ACM\): close is missing in the row dated 2024-01-02 "
                       r"\(record 1\)$"):
        metastock.write_database(tmp_path / "close", {"ACM": frame})
    assert not (tmp_path / "close").exists()


# ---- Errors by kind ----


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: metastock.write_database(d, [{"symbol": "S", "fields": 8, "prices": vendor_frame()}]), ValueError, r"security 0 \(S\): fields must be 5, 6 or 7, not 8"),
        (lambda d: metastock.append_database(d, {"ACM": vendor_frame()}, fields=4), ValueError, "fields must be 5, 6 or 7, not 4"),
        (lambda d: metastock.read_prices(d, "nope"), metastock.SymbolNotFound, r"MASTER lists no security with the symbol nope"),
        (lambda d: metastock.read_database(d, "nope"), metastock.SymbolNotFound, r"MASTER lists no security with the symbol nope"),
        (lambda d: metastock.read_database(d, entries=[3]), IndexError, r"entry 3 is out of range: .*MASTER lists 1 security$"),
        (lambda d: metastock.read_database(d, errors="ignore"), ValueError, 'errors must be "raise" or "warn"'),
        (lambda d: metastock.read_database(d, start="2024-13-01"), ValueError, "start must be a date"),
        (lambda d: metastock.read_database(d, columns=["close", "adj"]), ValueError, "read_database gives no column 'adj'"),
        (lambda d: metastock.read_securities(d, timeout=-1), ValueError, "timeout must be 0 or more seconds"),
        (lambda d: metastock.read_securities(d, timeout="1"), TypeError, "timeout must be a number of seconds"),
        (lambda d: metastock.write_database(d / "new", [{"symbol": "S", "name": "中", "prices": vendor_frame()}]), ValueError, r"^security 0 \(S\): name '中' holds a character that Windows-1252 cannot store: U\+4E2D$"),
        (lambda d: metastock.write_database(d / "new", {"€ß中": vendor_frame()}), ValueError, r"^security 0 \(€ß中\): symbol '€ß中' holds a character"),
    ],
)
def test_wrong_arguments_are_no_os_errors(tmp_path, call, error, message):
    metastock.write_database(tmp_path, {"ACM": vendor_frame()})
    before = files(tmp_path)
    with pytest.raises(error, match=message) as raised:
        call(tmp_path)
    assert not isinstance(raised.value, OSError)
    assert files(tmp_path) == before


def test_a_folder_in_use_is_a_blocking_io_error_that_timeout_waits_for(tmp_path):
    metastock.write_database(tmp_path, {"ACM": vendor_frame()})
    held = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        calls = [
            lambda **wait: metastock.read_securities(tmp_path, **wait),
            lambda **wait: metastock.read_prices(tmp_path, "ACM", **wait),
            lambda **wait: metastock.read_database(tmp_path, **wait),
            lambda **wait: metastock.write_database(tmp_path, {"ACM": vendor_frame()}, overwrite=True, **wait),
            lambda **wait: metastock.append_database(tmp_path, {"ACM": vendor_frame()}, **wait),
            lambda **wait: metastock.copy_database(tmp_path, tmp_path.parent / "copy", **wait),
            lambda **wait: metastock.recover(tmp_path, **wait),
        ]
        for call in calls:
            with pytest.raises(metastock.FolderInUseError, match=f"{tmp_path}: it is locked by another program") as raised:
                call()
            assert isinstance(raised.value, BlockingIOError) and isinstance(raised.value, metastock.Error)
            assert raised.value.errno == errno.EWOULDBLOCK
        # timeout= waits: the folder is given up while the call waits.
        for call in calls:
            fcntl.flock(held, fcntl.LOCK_EX)
            release = threading.Timer(0.2, fcntl.flock, (held, fcntl.LOCK_UN))
            release.start()
            try:
                call(timeout=60)
            finally:
                release.join()
    finally:
        os.close(held)


def test_paths_expand_the_home_folder_and_messages_show_folders_without_a_separator(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    metastock.write_database("~/db", {"ACM": vendor_frame()})
    assert (tmp_path / "db" / "MASTER").exists() and not os.path.exists("~")
    assert metastock.read_securities(b"~/db/")[0].symbol == "ACM"
    with pytest.raises(metastock.ExistsError, match=f"{tmp_path}/db "):
        metastock.write_database("~/db/", {"ACM": vendor_frame()})


# ---- Reads of what is wanted ----


@pytest.fixture
def three(tmp_path):
    """A database of AAA, BBB and AAA again, and one security without prices."""
    frame = vendor_frame()
    metastock.write_database(
        tmp_path,
        [{"symbol": "AAA", "prices": frame}, {"symbol": "BBB", "prices": frame},
         {"symbol": "AAA", "prices": frame.assign(Close=frame["Close"] + 100)},
         {"symbol": "EMPTY", "fields": 5, "prices": frame.iloc[:0]}],
    )  # fmt: skip
    return tmp_path


def test_read_database_chooses_securities_dates_and_columns(three):
    whole = metastock.read_database(three)
    # A symbol chooses every entry that has it.
    assert sorted(set(metastock.read_database(three, "AAA")["entry"])) == [0, 2]
    chosen = metastock.read_database(three, ["BBB"], entries=[3])
    assert list(chosen["entry"].unique()) == [1, 3] and list(chosen["symbol"].unique()) == ["BBB", "EMPTY"]
    pd.testing.assert_frame_equal(chosen.reset_index(drop=True),
                                  whole[whole["entry"].isin([1, 3])].reset_index(drop=True), check_categorical=False)
    cut = metastock.read_database(three, start="2024-01-02", end=np.datetime64("2024-01-03"))
    assert list(cut[cut["entry"] == 0]["date"]) == list(DAYS[1:3])
    # A security without records in the range has its one row without a date.
    assert cut[cut["entry"] == 3]["date"].isna().all() and len(cut[cut["entry"] == 3]) == 1
    assert list(metastock.read_database(three, columns=["symbol", "close"]).columns) == ["symbol", "close"]


def test_only_the_chosen_price_files_are_opened_and_damage_can_be_skipped(three):
    (three / "F2.dat").unlink()
    assert len(metastock.read_database(three, "AAA")) == 8
    with pytest.raises(metastock.NotFoundError, match="F2.dat"):
        metastock.read_database(three)
    with pytest.warns(metastock.MetastockWarning, match=r"security 1 \(BBB\) is left out: Cannot open file .*F2.dat"):
        skipped = metastock.read_database(three, errors="warn")
    assert list(skipped["entry"].unique()) == [0, 2, 3]
    with pytest.warns(metastock.MetastockWarning, match=r"security 1 \(BBB\) is left out"):
        assert [frame["entry"].iloc[0] for frame in metastock.iter_database(three, errors="warn")] == [0, 2, 3]


def test_iter_database_yields_the_frames_of_read_database(three):
    pieces = list(metastock.iter_database(three, start="2024-01-02"))
    assert len(pieces) == 4
    texts = {"symbol": object, "name": object, "periodicity": object}
    pd.testing.assert_frame_equal(pd.concat(pieces, ignore_index=True).astype(texts),
                                  metastock.read_database(three, start="2024-01-02").astype(texts))


def test_a_security_without_prices_has_no_dates(three):
    empty = metastock.read_securities(three)[3]
    assert (empty.symbol, empty.first_date, empty.last_date) == ("EMPTY", None, None)


def test_the_nightly_append_takes_a_vendors_long_frame(tmp_path):
    metastock.write_database(tmp_path, {"AAA": vendor_frame().iloc[:2], "BBB": vendor_frame().iloc[:2]})
    day = pd.concat([vendor_frame().iloc[2:].assign(Ticker=symbol) for symbol in ("BBB", "AAA", "NEW")])
    day = day.rename(columns={"Volume": "Vol", "OpenInterest": "OI"})
    done = metastock.append_database(tmp_path, day.assign(Adj=1.0), dry_run=True)
    assert (done["appended"], done["extended"], done["added"]) == (6, 2, 1)
    with pytest.warns(metastock.MetastockWarning, match="the column 'Adj' is not written"):
        metastock.append_database(tmp_path, day.assign(Adj=1.0))
    for symbol in ("AAA", "BBB"):
        assert_reads_back(tmp_path, symbol, own(vendor_frame()))
    assert len(metastock.read_prices(tmp_path, "NEW")["close"]) == 2
    assert [s.symbol for s in metastock.read_securities(tmp_path)] == ["AAA", "BBB", "NEW"]
    with pytest.raises(ValueError, match=r"security 0 \(AAA\): close is missing in the row dated 2024-01-05"):
        metastock.append_database(tmp_path, {"AAA": vendor_frame().assign(Date=DAYS + pd.Timedelta(days=4),
                                                                          Close=None)})


def test_a_readers_warning_points_at_the_callers_line(tmp_path):
    metastock.write_database(tmp_path, {"W": vendor_frame()})
    master = bytearray((tmp_path / "MASTER").read_bytes())
    master[53 + 4] = 9  # the field count of the first security
    (tmp_path / "MASTER").write_bytes(bytes(master))
    with pytest.warns(metastock.MetastockWarning, match="its prices cannot be read") as record:
        metastock.read_dataframe(tmp_path, "W")
    assert record[0].filename == __file__


@pytest.mark.parametrize(
    "times, message",
    [
        (["000000", "00:00:00", None, "0"], None),
        ([0, 0, 0, 0], None),
        (["000000", "093000", "000000", "000000"], r"security 0 \(ACM\): '<TIME>' of record 1 \(093000\) is a time of day"),
        ([0, 0, 0, 1600], r"'<TIME>' of record 3 \(1600\) is a time of day; .* pass normalize=True"),
    ],
)
def test_a_time_column_is_midnight_or_refused(tmp_path, times, message):
    frame = vendor_frame().assign(**{"<TIME>": times, "Per": ["Daily"] * 4})
    if message is None:
        metastock.write_database(tmp_path, {"ACM": frame})
        assert_reads_back(tmp_path, "ACM", own(vendor_frame()))
        return
    with pytest.raises(ValueError, match=message):
        metastock.write_database(tmp_path, {"ACM": frame})
    with pytest.warns(metastock.MetastockWarning, match="times of day are dropped"):
        metastock.write_database(tmp_path, {"ACM": frame}, normalize=True)
    assert_reads_back(tmp_path, "ACM", own(vendor_frame()))
