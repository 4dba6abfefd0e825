#!/usr/bin/env python3
"""What starting and idling costs the plugin, beside a minimal Go plugin.

1. Exec to handshake line: starts the plugin as Grafana does (cookie in the
   environment), N times, and prints the wall time until its handshake line,
   the CPU time it had used by then, and its resident memory 300 ms later
   (no call made). With --go BIN, the Go reference plugin
   (../shared/bench/go-plugin-baseline, built by its build.sh) is started
   the same way, interleaved with ours (alternating which goes first), and
   the medians are compared.
2. Idle with one instance: runs plugin-host against quarlo-sim with one
   health check and one query (so the instance, its HTTP client and token
   exist), lets the plugin idle, and prints its resident memory, threads,
   open files and the CPU it used while idle.

usage: bench/start_figures.py [--go GO_PLUGIN] [BIN_DIR] [RUNS]   (default build/release/bin, 20)
"""
import json, os, statistics, subprocess, sys, tempfile, time

args = sys.argv[1:]
go_plugin = None
if args[:1] == ["--go"]:
    go_plugin = os.path.abspath(args[1])
    args = args[2:]
bin_dir = args[0] if len(args) > 0 else "build/release/bin"
runs = int(args[1]) if len(args) > 1 else 20
plugin = os.path.abspath(f"{bin_dir}/gpx_quarlo_search_linux_amd64")

env = dict(os.environ, grafana_plugin_type="datasource", PLUGIN_PROTOCOL_VERSIONS="2",
           PLUGIN_MIN_PORT="10000", PLUGIN_MAX_PORT="25000")
tick = os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def start_once(executable):
    """Wall ms to the handshake line, CPU ms by then, RSS KiB 300 ms later."""
    begin = time.perf_counter()
    p = subprocess.Popen([executable], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = p.stdout.readline()
    wall = (time.perf_counter() - begin) * 1000
    stat = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(stat[11]) + int(stat[12])) * 1000 / tick
    time.sleep(0.3)
    rss = rss_kib(p.pid)
    p.kill()
    p.wait()
    if not line.startswith(b"1|2|unix|"):
        sys.exit(f"{executable}: unexpected handshake line {line!r}")
    return wall, cpu, rss


programs = {"plugin": plugin}
if go_plugin:
    programs["go"] = go_plugin
figures = {name: [] for name in programs}
for i in range(runs):
    order = list(programs) if i % 2 == 0 else list(reversed(programs))
    for name in order:
        figures[name].append(start_once(programs[name]))


def medians(name):
    walls, cpus, rsss = zip(*figures[name])
    return statistics.median(walls), min(walls), max(walls), statistics.median(cpus), statistics.median(rsss)


for name in programs:
    wall, lo, hi, cpu, rss = medians(name)
    label = "plugin" if name == "plugin" else "go baseline"
    print(f"start ({label}): exec to handshake over {runs} runs: median {wall:.1f} ms, min {lo:.1f} ms, "
          f"max {hi:.1f} ms; CPU by then median {cpu:.0f} ms (clock tick {1000 / tick:.0f} ms); "
          f"RSS 300 ms after the handshake median {rss / 1024:.1f} MiB; "
          f"executable {os.path.getsize(programs[name]) / 1e6:.1f} MB")
if go_plugin:
    ours, go = medians("plugin"), medians("go")
    print(f"plugin / go baseline: handshake {ours[0] / go[0]:.2f}x, RSS after handshake {ours[4] / go[4]:.2f}x")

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
