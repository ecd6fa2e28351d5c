#!/usr/bin/python3
"""quorvane-render against what a user would write instead: the same tree
evaluated whole-array in NumPy, plus a zlib-6 PNG encode, in the same run.

    /usr/bin/python3 bench/numpy_compare.py [--build build] [--seeds 12]
        [--sizes 800,2560] [--repeat 3] [--check 4] [--filter up|none]

Seeds: the first N that New Image draws after a render of 0.0001
(build/bench/drawn-seeds prints them), over the full window. For each size
and seed it times, interleaved, the whole `quorvane-render --seed S --size N
-o FILE` process (wall clock, from starting it to its exit) and, in this
process, NumPy's evaluation of the tree that `quorvane-render --print-tree`
prints, quantisation to 8 bits, a PNG encoded with zlib level 6 and written
to a file. Each is timed --repeat times and the fastest kept; the table
gives medians over the seeds and the ratio of the medians.

NumPy evaluates the tree as the program's plain reference evaluator does:
x is a row of column samples (1, W, 1), y a column of row samples (H, 1, 1),
a colour (1, 1, 3); every operator broadcasts its arguments; division is
a / max(b, 0.001); quantisation clamps to [0, 1], multiplies by 255 and
rounds half to even, with NaN stored as 0. The PNG rows use filter Up (or
None with --filter none). For the first --check seeds at the smallest
size, the script decodes the program's file and counts channels that differ
from NumPy's (NumPy's sine and cosine may differ from SLEEF's in the last
bit, which can move a channel by one step).
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

# --- the tree's text form ---------------------------------------------------


def parse_tree(text):
    """'mul(x,c(0.5,0.25,1))' to nested tuples: ('x',), ('c', r, g, b),
    ('sin', a), ('add', a, b), ..."""
    pos = 0

    def name():
        nonlocal pos
        start = pos
        while pos < len(text) and text[pos].isalpha():
            pos += 1
        return text[start:pos]

    def expect(ch):
        nonlocal pos
        if text[pos] != ch:
            raise ValueError(f"tree text: '{ch}' expected at {pos}: {text[pos:pos + 20]!r}")
        pos += 1

    def number():
        nonlocal pos
        start = pos
        while text[pos] not in ",)":
            pos += 1
        return float(text[start:pos])

    def node():
        nonlocal pos
        op = name()
        if op in ("x", "y"):
            return (op,)
        expect("(")
        if op == "c":
            r = number(); expect(","); g = number(); expect(","); b = number(); expect(")")
            return ("c", r, g, b)
        args = [node()]
        while text[pos] == ",":
            pos += 1
            args.append(node())
        expect(")")
        return (op, *args)

    tree = node()
    if pos != len(text):
        raise ValueError(f"tree text: left over at {pos}")
    return tree


# --- NumPy evaluation -------------------------------------------------------


def samples(start, end, n):
    """start + k * step, the last sample exactly end (as the program)."""
    if n == 1:
        return np.array([start], dtype=np.float64)
    step = (end - start) / (n - 1)
    out = start + np.arange(n, dtype=np.float64) * step
    out[-1] = end
    return out


def evaluate(tree, xs, ys):
    op = tree[0]
    if op == "x":
        return xs.reshape(1, -1, 1)
    if op == "y":
        return ys.reshape(-1, 1, 1)
    if op == "c":
        return np.array(tree[1:], dtype=np.float64).reshape(1, 1, 3)
    if op == "sin":
        return np.sin(evaluate(tree[1], xs, ys))
    if op == "cos":
        return np.cos(evaluate(tree[1], xs, ys))
    a = evaluate(tree[1], xs, ys)
    b = evaluate(tree[2], xs, ys)
    if op == "add":
        return a + b
    if op == "sub":
        return a - b
    if op == "mul":
        return a * b
    if op == "div":
        return a / np.maximum(b, 0.001)
    raise ValueError(f"unknown operator {op}")


def numpy_picture(tree, size):
    xs = samples(0.0, 9.0, size)  # the full window: columns, then rows
    ys = samples(0.0, 9.0, size)
    v = evaluate(tree, xs, ys)
    v = np.nan_to_num(np.clip(v, 0.0, 1.0), nan=0.0)
    q = np.rint(v * 255.0).astype(np.uint8)
    return np.ascontiguousarray(np.broadcast_to(q, (size, size, 3)))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(rgb, row_filter):
    h, w, _ = rgb.shape
    rows = rgb.reshape(h, w * 3)
    if row_filter == "up":
        filtered = rows.copy()
        filtered[1:] -= rows[:-1]  # uint8 arithmetic wraps, as the filter does
        kind = 2
    else:
        filtered = rows
        kind = 0
    raw = np.empty((h, w * 3 + 1), dtype=np.uint8)
    raw[:, 0] = kind
    raw[:, 1:] = filtered
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + png_chunk(b"IEND", b""))


# --- reading the program's PNG (for the pixel check) -------------------------


def decode_png(path):
    data = open(path, "rb").read()
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IHDR":
            w, h = struct.unpack(">II", data[at + 8:at + 16])
        elif kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = w * 3
    prev = bytearray(stride)
    out = bytearray()
    for r in range(h):
        kind = raw[r * (stride + 1)]
        f = raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)]
        row = bytearray(stride)
        for i in range(stride):
            a = row[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            row[i] = (f[i] + p) & 255
        out += row
        prev = row
    return np.frombuffer(bytes(out), dtype=np.uint8).reshape(h, w, 3)


# --- the run ---------------------------------------------------------------


def best_of(repeat, f):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--seeds", type=int, default=12)
    parser.add_argument("--sizes", default="800,2560")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--check", type=int, default=4)
    parser.add_argument("--filter", choices=("up", "none"), default="up")
    args = parser.parse_args()
    render = os.path.join(args.build, "tools", "quorvane-render")
    seeds = subprocess.run([os.path.join(args.build, "bench", "drawn-seeds"), str(args.seeds)], check=True,
                           capture_output=True, text=True).stdout.split()
    sizes = [int(s) for s in args.sizes.split(",")]
    trees = {s: parse_tree(subprocess.run([render, "--seed", s, "--size", "1", "--print-tree"], check=True,
                                          capture_output=True, text=True).stdout.strip()) for s in seeds}
    print(f"{len(seeds)} seeds ({seeds[0]} .. {seeds[-1]}), NumPy {np.__version__}, zlib {zlib.ZLIB_RUNTIME_VERSION}, "
          f"PNG filter {args.filter}, fastest of {args.repeat} each, {os.cpu_count()} CPUs")
    print()
    print("| size | NumPy + zlib-6 ms | quorvane-render ms | ratio of medians | per-seed ratios min / median |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        ours_path, numpy_path = os.path.join(tmp, "ours.png"), os.path.join(tmp, "numpy.png")
        for size in sizes:
            numpy_times, ours_times = [], []
            for s in seeds:
                def numpy_run():
                    data = encode_png(numpy_picture(trees[s], size), args.filter)
                    with open(numpy_path, "wb") as f:
                        f.write(data)

                def ours_run():
                    subprocess.run([render, "--seed", s, "--size", str(size), "-o", ours_path], check=True)

                numpy_times.append(best_of(args.repeat, numpy_run))
                ours_times.append(best_of(args.repeat, ours_run))
            ratios = [n / o for n, o in zip(numpy_times, ours_times)]
            n, o = statistics.median(numpy_times), statistics.median(ours_times)
            print(f"| {size} | {n * 1e3:.1f} | {o * 1e3:.1f} | {n / o:.1f}x | {min(ratios):.1f}x / "
                  f"{statistics.median(ratios):.1f}x |", flush=True)
        size = min(sizes)
        checked, differing, total = 0, 0, 0
        for s in seeds[:args.check]:
            subprocess.run([render, "--seed", s, "--size", str(size), "-o", ours_path], check=True)
            ours = decode_png(ours_path)
            theirs = numpy_picture(trees[s], size)
            differing += int(np.count_nonzero(ours != theirs))
            total += ours.size
            checked += 1
        print(f"\nPixels at {size}: {checked} seeds, {differing} of {total} channels differ between NumPy and "
              f"quorvane-render")


if __name__ == "__main__":
    sys.exit(main())
