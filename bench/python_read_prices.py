#!/usr/bin/python3
"""Times metastock.read_prices beside other ways of reading the same price
file from Python, side by side in one run, page cache warm: a plain read of
the file, a pure-Python reader with struct, and a NumPy-vectorised reader
(numpy.frombuffer and bit operations), both written for this benchmark. The
security is one of 65534 records of 7 values, made by make_database.

    /usr/bin/python3 bench/python_read_prices.py [BUILD_DIR]

BUILD_DIR is the built tree (default build), with bench/make_database and
the package in python/. Before timing, the readers' results are checked
against read_prices. Then the peak memory of each, beyond the arrays it
returns, measured in a fresh process from its peak resident size, for the
security and for one of a tenth of its records.
"""

import datetime
import os
import pathlib
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(BUILD / "python"))
import metastock  # noqa: E402

RECORDS = 65534
FIELDS = 7
INDEX = 2  # make_database gives the third security 7 values a record
KEYS = ["date", "open", "high", "low", "close", "volume", "open_interest"]
UNIX_EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()


# ---- A pure-Python reader: one struct unpack a record, one value at a time ----


def mbf(word):
    """The value of a 4-byte Microsoft Binary Format real."""
    exponent = word >> 24
    if exponent < 2:
        return 0.0
    fraction = word & 0x7FFFFF
    # Exponent byte 2 gives a value without the leading fraction bit, as the
    # library takes it; the others have it.
    value = fraction * 2.0**-149 if exponent == 2 else (fraction | 0x800000) * 2.0 ** (exponent - 152)
    return -value if word & 0x800000 else value


def day_of_code(code):
    """Days from 1970 of a date code, or None when it is no date."""
    if not -2147483648.0 < code < 2147483648.0:
        return None
    whole = int(code)  # truncates toward zero
    year = 1900 + int(whole / 10000)
    month = int(whole / 100) - 100 * int(whole / 10000)
    try:
        return datetime.date(year, month, whole - 100 * int(whole / 100)).toordinal() - UNIX_EPOCH_ORDINAL
    except ValueError:
        return None


def read_struct(path, fields):
    with open(path, "rb") as file:
        data = file.read()
    length = 4 * fields
    count = max(0, struct.unpack_from("<H", data, 2)[0] - 1)
    layout = struct.Struct(f"<{fields}I")
    columns = {key: [] for key in KEYS}
    nan = float("nan")
    for offset in range(length, length + count * length, length):
        words = layout.unpack_from(data, offset)
        columns["date"].append(day_of_code(mbf(words[0])))
        values = [mbf(w) for w in words[1:]]
        if fields == 5:
            values.insert(0, nan)
        if fields < 7:
            values.append(nan)
        for key, value in zip(KEYS[1:], values):
            columns[key].append(value)
    return columns


# ---- A NumPy-vectorised reader ----


def mbf_numpy(words):
    exponent = words >> 24
    single = (words & 0x800000) << 8 | (exponent - 2) << 23 | (words & 0x7FFFFF)  # wraps below 2
    return np.where(exponent > 1, single.view("<f4").astype(np.float64), 0.0)


def read_numpy(path, fields):
    with open(path, "rb") as file:
        data = file.read()
    count = max(0, int(np.frombuffer(data, "<u2", 1, 2)[0]) - 1)
    words = np.frombuffer(data, "<u4", count * fields, 4 * fields).reshape(count, fields)
    codes = mbf_numpy(words[:, 0])
    whole = np.trunc(np.where(np.abs(codes) < 2147483648.0, codes, 0.0)).astype(np.int64)
    years = 1900 + np.fix(whole / 10000).astype(np.int64)
    months = np.fix(whole / 100).astype(np.int64) - 100 * np.fix(whole / 10000).astype(np.int64)
    days = whole - 100 * np.fix(whole / 100).astype(np.int64)
    month_ok = (months >= 1) & (months <= 12) & (years >= 1) & (years <= 9999) & (np.abs(codes) < 2147483648.0)
    month = np.where(month_ok, (years - 1970) * 12 + months - 1, 0).astype("datetime64[M]")
    first = month.astype("datetime64[D]")
    length = (month + 1).astype("datetime64[D]") - first
    ok = month_ok & (days >= 1) & (days <= length.astype(np.int64))
    nan = np.full(count, np.nan)
    values = [mbf_numpy(words[:, i]) for i in range(1, fields)]
    if fields == 5:
        values.insert(0, nan)
    if fields < 7:
        values.append(nan)
    result = {"date": np.where(ok, first + (days - 1), np.datetime64("NaT"))}
    result.update(zip(KEYS[1:], values))
    return result


def read_plain(path, fields):
    with open(path, "rb") as file:
        return file.read()


def check(database, price_file):
    expected = metastock.read_prices(database, index=INDEX)
    from_numpy = read_numpy(price_file, FIELDS)
    from_struct = read_struct(price_file, FIELDS)
    for key in KEYS:
        np.testing.assert_array_equal(from_numpy[key], expected[key], err_msg=key)
        if key == "date":
            days = np.array([np.iinfo(np.int64).min if d is None else d for d in from_struct[key]])
            np.testing.assert_array_equal(days.astype("datetime64[D]"), expected[key])
        else:
            np.testing.assert_array_equal(np.array(from_struct[key]), expected[key], err_msg=key)


def best_and_median(function, repeats):
    function()  # warm
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


# The memory probe, run in a fresh process: how far one read raises the
# resident size above where it stood, beyond the arrays it returns. Writing 5
# to clear_refs resets the peak (VmHWM) to the current resident size.
PROBE = """
import sys, time
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import numpy, metastock, python_read_prices as bench
reader, database, price_file, fields, index = sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
call = {
    "read_prices": lambda: metastock.read_prices(database, index=index),
    "numpy": lambda: bench.read_numpy(price_file, fields),
    "struct": lambda: bench.read_struct(price_file, fields),
}[reader]
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = status("VmRSS")
start = time.perf_counter()
result = call()
seconds = time.perf_counter() - start
peak = status("VmHWM")
kept = sum(a.nbytes for a in result.values()) if reader != "struct" else 0
print(peak - before - kept, kept, peak - before, seconds)
"""


def extra_memory(reader, database, price_file, fields, index):
    out = subprocess.run(
        [sys.executable, "-c", PROBE, str(BUILD / "python"), os.path.dirname(os.path.abspath(__file__)),
         reader, str(database), str(price_file), str(fields), str(index)],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    return int(out[0]), int(out[1]), int(out[2]), float(out[3])


def main():
    make_database = BUILD / "bench" / "make_database"
    if not make_database.exists():
        sys.exit(f"build first: cmake --build {BUILD} --target make_database metastock_python")
    with tempfile.TemporaryDirectory() as work:
        database = pathlib.Path(work) / "db"
        subprocess.run([make_database, database, "3", str(RECORDS)], check=True)
        small = pathlib.Path(work) / "small"
        subprocess.run([make_database, small, "3", str(RECORDS // 10)], check=True)
        security = metastock.read_securities(database)[INDEX]
        assert security.fields == FIELDS
        price_file = database / f"F{security.file_number}.dat"
        size = price_file.stat().st_size
        check(database, price_file)

        rows = [
            ("plain read of the file", lambda: read_plain(price_file, FIELDS), 200),
            ("metastock.read_prices", lambda: metastock.read_prices(database, index=INDEX), 100),
            ("NumPy-vectorised reader", lambda: read_numpy(price_file, FIELDS), 50),
            ("pure-Python struct reader", lambda: read_struct(price_file, FIELDS), 5),
        ]
        print(f"One security of {RECORDS} records of {FIELDS} values ({size} bytes), page cache warm")
        print(f"{'reader':28} {'best':>10} {'median':>10} {'median / read_prices':>22}")
        timings = {name: best_and_median(function, repeats) for name, function, repeats in rows}
        base = timings["metastock.read_prices"][1]
        for name, (best, median) in timings.items():
            print(f"{name:28} {best * 1e3:7.3f} ms {median * 1e3:7.3f} ms {median / base:20.2f} x")

        # A fresh process also pays the first touch of every page of the new
        # arrays, which a warm allocator above reuses.
        print("\nFirst read in a fresh process: peak memory beyond the returned arrays, and its time")
        for reader in ("read_prices", "numpy", "struct"):
            for label, folder in ((f"{RECORDS} records", database), (f"{RECORDS // 10} records", small)):
                extra, kept, peak, seconds = extra_memory(
                    reader, folder, folder / f"F{security.file_number}.dat", FIELDS, INDEX
                )
                memory = (
                    f"{extra / 1e6:6.2f} MB beyond its arrays of {kept / 1e6:.2f} MB"
                    if kept
                    else f"{peak / 1e6:6.2f} MB in all (it returns lists)"
                )
                print(f"  {reader:12} {label:14} {memory:42} {seconds * 1e3:9.3f} ms")


if __name__ == "__main__":
    main()
