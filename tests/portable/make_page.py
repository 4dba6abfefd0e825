#!/usr/bin/env python3
"""Writes a result page (a finished job's header, then one event per line)
for comparing frames across architectures: events mix every kind of value
the frame builder reads (texts with escapes, non-ASCII and 4-byte UTF-8,
integers, floats, booleans, nulls, nested objects and arrays, "_time" as a
number or a numeric text), in two shapes:
  default  about 20 members, mostly the same names in the same order;
  wide     200 names, each event carrying 19 of them in random order.
Deterministic for a given variant, count and seed.

usage: make_page.py [--variant default|wide] [--events N] [--seed S] --out PAGE
"""
import argparse, json, random

WORDS = ["alpha", "beta", "gamma", "delta", "omega", "grüße", "naïve", "日本", "🙂", "x<y&z>", 'q"uote', "back\\slash"]


def text(rng, lo, hi):
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    if rng.random() < 0.1:
        words.append("\n\t")
    return " ".join(words)


def value(rng, kind):
    if rng.random() < 0.03:
        return None
    if kind == "int":
        return rng.randint(-10**6, 10**9)
    if kind == "float":
        return round(rng.uniform(-1e6, 1e6), rng.randint(0, 6))
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "nested":
        return {"b": [rng.randint(0, 9), text(rng, 1, 2)], "a": {"z": rng.random() < 0.5, "y": None}}
    return text(rng, 1, 12)


def event(rng, variant, i, names):
    t = 1700000000 + i * 1.25
    e = {"_time": f"{t:.3f}" if i % 13 == 0 else t}
    if variant == "wide":
        for name, kind in rng.sample(names, 19):
            e[name] = value(rng, kind)
    else:
        for name, kind in names:
            if kind != "rare" or rng.random() < 0.2:
                e[name] = value(rng, "text" if kind == "rare" else kind)
    return e


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", choices=["default", "wide"], default="default")
    ap.add_argument("--events", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    kinds = ["int", "float", "bool", "text", "nested"]
    if a.variant == "wide":
        names = [(f"attr_{k}_{n:03d}", k) for n, k in ((n, kinds[n % 5]) for n in range(200))]
    else:
        names = [("host", "text"), ("level", "text"), ("message", "text"), ("status", "int"), ("bytes", "int"),
                 ("latency_ms", "float"), ("cached", "bool"), ("client", "nested"), ("user", "text"),
                 ("error_code", "rare"), ("tags", "nested"), ("pid", "int")]
    with open(a.out, "w", encoding="utf-8") as out:
        header = {"job": {"id": "job-1", "status": "completed"}, "isFinished": True, "totalEventCount": a.events}
        out.write(json.dumps(header, separators=(",", ":")) + "\n")
        for i in range(a.events):
            out.write(json.dumps(event(rng, a.variant, i, names), ensure_ascii=rng.random() < 0.3,
                                 separators=(",", ":")) + "\n")


main()
