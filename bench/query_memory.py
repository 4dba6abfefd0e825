#!/usr/bin/env python3
"""Peak resident memory of the plugin process for one 14 000-row query.

Starts quarlo-sim with 14 000 generated events (first page capped at 4 000, so
the query pages on as a real one does), runs the plugin under plugin-host
through a small wrapper that records the plugin's peak RSS, and prints it
against the bytes of the result pages the plugin received.

usage: bench/query_memory.py [BIN_DIR]   (default build/release/bin)
"""
import json, os, subprocess, sys, tempfile, time, urllib.request

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin"
events, first_page = 14000, 4000

sim = subprocess.Popen([f"{bin_dir}/quarlo-sim", "--port", "0", "--events", str(events), "--job-delay-ms", "0"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    url = sim.stdout.readline().split()[-1]
    def call(path, body=None, token=None, method=None):
        req = urllib.request.Request(url + path, data=body, method=method)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        return urllib.request.urlopen(req).read()
    call("/__sim/config", json.dumps({"first_page_limit": first_page}).encode())

    # The page bytes the query will receive: the same two pages, fetched directly.
    token = json.loads(call("/api/v1/auth/login", json.dumps({"password": "sim-secret", "username": "sim-client"}).encode()))["token"]
    now = int(time.time())
    page1 = call(f"/api/v1/m/default_search/search/query?query=x&earliest={now-3600}&latest={now}&limit=10000&offset=0", token=token)
    job = json.loads(page1.split(b"\n", 1)[0])["job"]["id"]
    page2 = call(f"/api/v1/m/default_search/search/query?jobId={job}&limit=10000&offset={first_page}", token=token)
    page_bytes = len(page1) + len(page2)

    with tempfile.TemporaryDirectory() as tmp:
        rss_file = os.path.join(tmp, "rss")
        wrapper = os.path.join(tmp, "plugin")
        with open(wrapper, "w") as f:
            f.write(f"""#!/usr/bin/env python3
import resource, subprocess, sys
code = subprocess.call([{os.path.abspath(bin_dir + '/gpx_quarlo_search_linux_amd64')!r}])
open({rss_file!r}, "w").write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(code)
""")
        os.chmod(wrapper, 0o755)
        request = {
            "datasource": {"id": 1, "lastUpdatedMS": 1,
                           "jsonData": {"quarloOrgBaseUrl": url, "clientId": "sim-client"},
                           "secureJsonData": {"clientSecret": "sim-secret"}},
            "calls": [{"kind": "query", "queries": [{"refId": "A", "from": "now-1h", "to": "now",
                                                     "json": {"type": "adhoc", "query": "*"}}]}],
        }
        req_file = os.path.join(tmp, "request.json")
        with open(req_file, "w") as f:
            json.dump(request, f)
        out = subprocess.run([f"{bin_dir}/plugin-host", "--plugin", wrapper, "--request", req_file,
                              "--log-level", "error", "--max-rows", "0"], capture_output=True, text=True)
        rows = [l for l in out.stdout.splitlines() if "rows" in l]
        time.sleep(0.2)
        peak_kib = int(open(rss_file).read())
finally:
    sim.terminate()
    sim.wait()

print(rows[0].strip() if rows else out.stdout[-500:])
print(f"query_memory: peak RSS {peak_kib/1024:.1f} MiB for {events} rows; "
      f"page bytes {page_bytes/2**20:.1f} MiB; peak/page = {peak_kib*1024/page_bytes:.2f}")
