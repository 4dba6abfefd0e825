#!/usr/bin/env python3
"""What starting and idling costs the plugin.

1. Exec to handshake line: starts the plugin as Grafana does (cookie in the
   environment), N times, and prints the wall time until its handshake line
   and the CPU time it had used by then.
2. Idle with one instance: runs plugin-host against quarlo-sim with one
   health check and one query (so the instance, its HTTP client and token
   exist), lets the plugin idle, and prints its resident memory, threads,
   open files and the CPU it used while idle.

usage: bench/start_figures.py [BIN_DIR] [RUNS]   (default build/release/bin, 20)
"""
import json, os, statistics, subprocess, sys, tempfile, time

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
plugin = os.path.abspath(f"{bin_dir}/gpx_quarlo_search_linux_amd64")

env = dict(os.environ, grafana_plugin_type="datasource", PLUGIN_PROTOCOL_VERSIONS="2",
           PLUGIN_MIN_PORT="10000", PLUGIN_MAX_PORT="25000")
walls, cpus = [], []
tick = os.sysconf("SC_CLK_TCK")
for _ in range(runs):
    begin = time.perf_counter()
    p = subprocess.Popen([plugin], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = p.stdout.readline()
    walls.append((time.perf_counter() - begin) * 1000)
    stat = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    cpus.append((int(stat[11]) + int(stat[12])) * 1000 / tick)
    p.kill()
    p.wait()
    if not line.startswith(b"1|2|unix|"):
        sys.exit(f"unexpected handshake line {line!r}")
print(f"start: exec to handshake over {runs} runs: median {statistics.median(walls):.1f} ms, "
      f"min {min(walls):.1f} ms, max {max(walls):.1f} ms; CPU by then median {statistics.median(cpus):.0f} ms "
      f"(clock tick {1000 / tick:.0f} ms)")

sim = subprocess.Popen([f"{bin_dir}/quarlo-sim", "--port", "0", "--events", "100", "--job-delay-ms", "0"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    url = sim.stdout.readline().split()[-1]
    request = {
        "datasource": {"id": 1, "lastUpdatedMS": 1,
                       "jsonData": {"quarloOrgBaseUrl": url, "clientId": "sim-client"},
                       "secureJsonData": {"clientSecret": "sim-secret"}},
        "calls": [{"kind": "health"},
                  {"kind": "query", "queries": [{"refId": "A", "from": "now-1h", "to": "now",
                                                 "json": {"type": "adhoc", "query": "*"}}]}],
    }
    with tempfile.TemporaryDirectory() as tmp:
        req_file = os.path.join(tmp, "request.json")
        with open(req_file, "w") as f:
            json.dump(request, f)
        out = subprocess.run([f"{bin_dir}/plugin-host", "--plugin", plugin, "--request", req_file,
                              "--log-level", "off", "--max-rows", "0", "--idle", "3000"],
                             capture_output=True, text=True)
finally:
    sim.terminate()
    sim.wait()
idle = [l for l in out.stdout.splitlines() if l.startswith("plugin idle:")]
if out.returncode != 0 or not idle:
    sys.exit("plugin-host failed:\n" + out.stdout[-2000:] + out.stderr[-2000:])
print("idle with one instance, after a health check and a query: " + idle[0][len("plugin idle: "):])
