#!/usr/bin/env python3
"""Writes the seeds of the version, proxy-text and proxy-tree fuzz targets into tests/fuzz/corpus/<target>/,
in each target's input form (see the targets' sources), from the cases of the unit tests.
The property-stream seeds come from the program itself: fuzz_property_stream_seeds in build-fuzz/fuzz/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Version texts: byte 0 = (share << 1) | utf16, where share/127 of the rest is the first text.
def version_seed(a, b, utf16=False):
    ea, eb = (a.encode("utf-16-le"), b.encode("utf-16-le")) if utf16 else (a.encode(), b.encode())
    rest = ea + eb
    if not rest:
        return bytes([0])
    # The smallest share that cuts exactly after a (the target rounds down).
    for share in range(128):
        cut = len(rest) * share // 127
        if utf16:
            cut &= ~1
        if cut == len(ea):
            return bytes([(share << 1) | int(utf16)]) + rest
    return None  # this split is out of the target's reach; the pair is skipped


VERSIONS = [("1.0", "1.1"), ("1.9", "1.10"), ("2.0", "1.99.99"), ("1.0", "1.0.0"), ("1.2", "1.2b3"),
            ("1.0a", "1.0b"), ("V2", "2"), ("1..2", "1.2"), ("1.0 (5)", "1.0 (6)"), ("", "1"), ("", "beta"),
            ("1", "2147483648"), ("4294967297", "2"), ("1.-3", "1.3"), ("1.007", "1.7"),
            ("1.2", "1\u06632"), ("1", "1\uff13")]
for i, (a, b) in enumerate(VERSIONS):
    for utf16 in (False, True):
        seed = version_seed(a, b, utf16)
        if seed is not None:
            write("version", f"{i:02d}-{'utf16' if utf16 else 'utf8'}", seed)

# Proxy texts: byte 0 bit 0 = the socket starts with a proxy of its own; the rest is the text.
TEXTS = ["host:8080", "http=a:1 https=b:2", "https=b:2 http=a:1", "http=a:1 http=b:2", "ftp=x:1", "http=a:1",
         "host", "host:abc", "host:-3", "host:99999999999", "http=:80", "=:", " "]
for i, text in enumerate(TEXTS):
    write("proxy_text", f"{i:02d}", bytes([i & 1]) + text.encode())

# Proxy trees, in the grammar of fuzz_proxy_tree.cpp.
WORDS = ["CurrentSet", "Sets", "0", "1", "Network", "Service", "__LINK__", "NetworkServices", "Proxies",
         "HTTPEnable", "HTTPProxy", "HTTPPort", "/Sets/0", "/NetworkServices/0", "/NetworkServices/1", "/", "",
         "//Sets//0/", "proxy.example", "127.0.0.1", "gnome", "environment", "/Sets", "/Sets/0/Network"]


def text(t):
    if t in WORDS:
        return bytes([WORDS.index(t)])
    raw = t.encode()
    return bytes([0x80 | len(raw)]) + raw


def value(v):
    if v is None:
        return bytes([0])
    if isinstance(v, dict):
        out = bytes([1, len(v)])
        for k, x in v.items():
            out += text(k) + value(x)
        return out
    if isinstance(v, bool):
        return bytes([3, int(v)])
    if isinstance(v, int):
        return bytes([4]) + struct.pack(">i", v)
    if isinstance(v, float):
        return bytes([5]) + struct.pack("=d", v)
    return bytes([2]) + text(v)


def proxies(enable, host, port):
    return {k: x for k, x in (("HTTPEnable", enable), ("HTTPProxy", host), ("HTTPPort", port)) if x is not None}


def prefs(entries, services, current="/Sets/0"):
    return {"CurrentSet": current,
            "Sets": {"0": {"Network": {"Service": {str(i): e for i, e in enumerate(entries)}}}},
            "NetworkServices": {k: {"Proxies": p} for k, p in services.items()}}


def link(service_id):
    return {"__LINK__": "/NetworkServices/" + service_id}


TREES = [
    prefs([link("0")], {"0": proxies(True, "proxy.example", 3128)}),
    prefs([link("0"), link("1")], {"0": proxies(True, "first", 8080), "1": proxies(True, "second", None)}),
    prefs([link("0")], {"0": proxies(1, "p", 1.5e10)}),
    prefs([link("0")], {"0": proxies("1", "p", 1)}),
    prefs([link("a"), link("gone")], {"a": proxies(True, "a", 1)}),
    prefs(["text", 5, {"__LINK__": 9}, {}, link("a")], {"a": proxies(True, "a", 1)}),
    prefs([link("0")], {"0": proxies(True, "p", 1)}, current="/Sets/9"),
    {},
]
for i, tree in enumerate(TREES):
    write("proxy_tree", f"{i:02d}", bytes([i & 1]) + value(tree))
