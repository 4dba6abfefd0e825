#!/usr/bin/env python3
"""A statistical search in the time-series format against the same search as a table.

Serves 10 000 events from quarlo-sim, one per one-minute bucket and group (200
buckets, 50 groups, three numbers each, newest first, as a statistical search
returns them), and runs the same ad-hoc query through plugin-host many times
in each format, one call at a time. Prints the median, minimum and maximum
call time of each and the differences: what the series cost on top of the
page, their conversion, encoding and sending as 150 frames, and plugin-host
reading every frame back. On a busy machine the minimum is the steadier figure.

usage: bench/time_series_figures.py [BIN_DIR] [CALLS]   (default build/test/bin, 41)
"""
import json, os, re, subprocess, sys, tempfile

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/test/bin"
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 41
buckets, groups = 200, 50


def events():
    for bucket in reversed(range(buckets)):
        for group in range(groups):
            n = bucket * groups + group
            yield {"_time": 1_700_000_000 + 60 * bucket, "host": f"web-{group:02d}", "region": "eu",
                   "count": n % 97, "bytes": n * 13.5, "latency_ms": (n % 1000) / 7}


with tempfile.TemporaryDirectory() as tmp:
    events_file = os.path.join(tmp, "events.ndjson")
    with open(events_file, "w") as f:
        for e in events():
            f.write(json.dumps(e, separators=(",", ":")) + "\n")
    sim = subprocess.Popen([f"{bin_dir}/quarlo-sim", "--port", "0", "--events-file", events_file,
                            "--job-delay-ms", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = sim.stdout.readline().split()[-1]
        figures = {}
        for fmt in ("table", "time_series"):
            query = json.dumps({"type": "adhoc", "format": fmt,
                                "query": "* | stats count() by host every $__interval"})
            out = subprocess.run([f"{bin_dir}/plugin-host", "--plugin", f"{bin_dir}/gpx_quarlo_search_linux_amd64",
                                  "--settings", json.dumps({"quarloOrgBaseUrl": url, "clientId": "sim-client"}),
                                  "--secure", json.dumps({"clientSecret": "sim-secret"}),
                                  "--query", query, "--repeat", str(calls), "--max-rows", "0",
                                  "--log-level", "error"], capture_output=True, text=True, check=True).stdout
            answers = re.findall(r"refId A: status (\d+), (\d+) frames?", out)
            if len(answers) != calls or any(status != "200" for status, _ in answers):
                sys.exit(f"{fmt}: a call failed:\n{out[:2000]}")
            m = re.search(r"query\s+calls (\d+), gRPC failures (\d+), ms min ([\d.]+) median ([\d.]+) max ([\d.]+)",
                          out)
            if not m or m.group(2) != "0":
                sys.exit(f"{fmt}: no summary or failed calls:\n{out[-2000:]}")
            figures[fmt] = (float(m.group(4)), float(m.group(3)))
            print(f"{fmt:12s} {m.group(1)} calls, {answers[0][1]} frames each: median {m.group(4)} ms "
                  f"(min {m.group(3)}, max {m.group(5)})")
        (ts_median, ts_min), (table_median, table_min) = figures["time_series"], figures["table"]
        print(f"time_series - table: median {ts_median - table_median:+.1f} ms, min {ts_min - table_min:+.1f} ms "
              f"per query ({buckets * groups} events, {groups} groups, 3 values)")
    finally:
        sim.terminate()
        sim.wait()
