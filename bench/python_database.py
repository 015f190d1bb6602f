#!/usr/bin/python3
"""Times metastock.read_database and write_database of the largest database
the format holds (255 securities of 65534 records, made by make_database)
beside the plain ways a user would take, side by side in one run, page cache
warm, median of 5 after one warm-up:

- read_database against a loop of read_prices and one pandas.concat of the
  frames, the same rows and values;
- write_database against numpy.tofile of the same bytes, one file per
  security, each followed by os.fsync, as a careful user writes files that
  must survive a power cut;
- copy_database against cp -r followed by sync, and plain cp -r, each into
  a removed folder after a sync;
- read_database of one symbol (symbols=), which opens one price file;
- how long Ctrl-C (SIGINT) takes to stop read_database and write_database
  of the whole database, from the signal to KeyboardInterrupt;
- the peak memory (tracemalloc, which sees NumPy's arrays) of
  write_database(read_database(folder)) beside the frame's own size, and
  of a pass over iter_database(folder).

    /usr/bin/python3 bench/python_database.py [BUILD_DIR]

BUILD_DIR is the built tree (default build), with bench/make_database and
the package in python/. Before timing, the two readers' results are checked
against each other.
"""

import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc

import numpy as np
import pandas

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(BUILD / "python"))
import metastock  # noqa: E402

SECURITIES, RECORDS, RUNS = 255, 65534, 5
VALUES = ["open", "high", "low", "close", "volume", "open_interest"]


def median_seconds(run, before=None):
    times = []
    for attempt in range(RUNS + 1):
        if before:
            before()
        start = time.perf_counter()
        run()
        if attempt:  # the first run warms up
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def read_by_loop(folder):
    """Every security read with read_prices, as one frame like read_database's."""
    frames = []
    for security in metastock.read_securities(folder):
        prices = metastock.read_prices(folder, index=security.index)
        count = len(prices["date"])
        frame = pandas.DataFrame(prices)
        frame.insert(0, "entry", np.full(count, security.index))
        frames.append(frame)
    return pandas.concat(frames, ignore_index=True)


def interrupt_delay(run):
    """Seconds from a SIGINT, sent 0.3 s into run, to the KeyboardInterrupt that stops it."""
    sent = []

    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, send)
    timer.start()
    try:
        run()
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    finally:
        timer.join()
    raise AssertionError("the run ended before the signal came")


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        folder = pathlib.Path(work) / "db"
        subprocess.run([BUILD / "bench" / "make_database", folder, str(SECURITIES), str(RECORDS)], check=True,
                       stdout=subprocess.DEVNULL)
        whole = metastock.read_database(folder)
        looped = read_by_loop(folder)
        assert len(whole) == len(looped) == SECURITIES * RECORDS
        np.testing.assert_array_equal(whole["entry"].to_numpy(), looped["entry"].to_numpy())
        for key in VALUES:
            np.testing.assert_array_equal(whole[key].to_numpy(), looped[key].to_numpy())

        read_whole = median_seconds(lambda: metastock.read_database(folder))
        read_loop = median_seconds(lambda: read_by_loop(folder))

        # What write_database writes, and the same bytes written plainly.
        securities = [
            {"name": s.name, "symbol": s.symbol, "fields": s.fields,
             "prices": metastock.read_prices(folder, index=s.index)}
            for s in metastock.read_securities(folder)
        ]
        files = {path.name: np.fromfile(path, dtype=np.uint8) for path in folder.iterdir() if path.is_file()}
        out = pathlib.Path(work) / "out"
        plain = pathlib.Path(work) / "plain"
        plain.mkdir()

        def tofile():
            for name, data in files.items():
                with open(plain / name, "wb") as handle:
                    data.tofile(handle)
                    handle.flush()
                    os.fsync(handle.fileno())

        def fresh(folder):
            subprocess.run(["rm", "-rf", folder], check=True)
            os.sync()

        copy_to = pathlib.Path(work) / "copy"
        write_whole = median_seconds(lambda: metastock.write_database(out, securities, overwrite=True), os.sync)
        write_plain = median_seconds(tofile, os.sync)
        frame = metastock.read_database(folder)
        write_frame = median_seconds(lambda: metastock.write_database(out, frame, overwrite=True), os.sync)
        del frame
        copy_whole = median_seconds(lambda: metastock.copy_database(folder, copy_to), lambda: fresh(copy_to))
        cp_sync = median_seconds(lambda: subprocess.run(f"cp -r {folder} {copy_to} && sync", shell=True, check=True),
                                 lambda: fresh(copy_to))
        cp_plain = median_seconds(lambda: subprocess.run(["cp", "-r", folder, copy_to], check=True),
                                  lambda: fresh(copy_to))
        megabytes = sum(data.size for data in files.values()) / 1e6

        symbol = metastock.read_securities(folder)[SECURITIES // 2].symbol
        assert len(metastock.read_database(folder, symbol)) == RECORDS
        read_one = median_seconds(lambda: metastock.read_database(folder, symbol))
        frame = metastock.read_database(folder)
        stop_read = max(interrupt_delay(lambda: metastock.read_database(folder)) for _ in range(3))
        stop_write = max(interrupt_delay(lambda: metastock.write_database(out, frame, overwrite=True))
                         for _ in range(3))
        frame_bytes = frame.memory_usage(deep=True).sum()
        tracemalloc.start()
        for piece in metastock.iter_database(folder):
            del piece
        iter_peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        tracemalloc.start()
        metastock.write_database(out, frame, overwrite=True)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        del frame

    print(f"{SECURITIES} securities x {RECORDS} records ({megabytes:.0f} MB), median of {RUNS}, page cache warm")
    print(f"read_database                          {read_whole:7.3f} s")
    print(f"read_prices loop + pandas.concat       {read_loop:7.3f} s  ({read_whole / read_loop:.2f} x)")
    print(f"write_database                         {write_whole:7.3f} s")
    print(f"numpy.tofile + fsync per file          {write_plain:7.3f} s  ({write_whole / write_plain:.2f} x)")
    print(f"write_database of read_database's frame{write_frame:7.3f} s  ({write_frame / write_plain:.2f} x tofile)")
    print(f"copy_database                          {copy_whole:7.3f} s")
    print(f"cp -r && sync                          {cp_sync:7.3f} s  ({copy_whole / cp_sync:.2f} x)")
    print(f"cp -r                                  {cp_plain:7.3f} s  ({copy_whole / cp_plain:.2f} x)")
    print(f"read_database of one symbol            {read_one * 1000:7.2f} ms")
    print(f"Ctrl-C stops read_database within      {stop_read * 1000:7.1f} ms (worst of 3)")
    print(f"Ctrl-C stops write_database within     {stop_write * 1000:7.1f} ms (worst of 3)")
    print(f"iter_database peak memory              {iter_peak / 1e6:7.1f} MB (one security's frame at a time)")
    print(f"write_database(frame) peak memory      {peak / 1e6:7.0f} MB beside the frame's {frame_bytes / 1e6:.0f} MB "
          f"({peak / frame_bytes:.2f} x)")


if __name__ == "__main__":
    main()
