#!/usr/bin/python3
"""The atlas of seeds against one quorvane-render process per seed, in the
same run.

    /usr/bin/python3 bench/atlas_compare.py [--build build] [--first 10000]
        [--seeds 200] [--repeat 3]

For the seeds k/10000, k from --first on, it times (wall clock, start to
exit), interleaved and --repeat times each:

  atlas        one `quorvane-render --seeds A:B -o DIR/` process, which
               renders each 800 x 800 picture and judges it (PNG size as New
               Image counts it, mean colour, colour entropy), one seed per
               core;
  per seed     what a user would run instead: one `quorvane-render --seed S
               --size 800 -o FILE` process per seed, one after the other (each
               process renders on every core), which only gives the PNG file
               (its size still includes the text chunks, and mean colour and
               entropy would still have to be computed);
  per seed xN  the same processes, N = cores at a time (GNU parallel's -j N).

It prints the fastest of the repeats for each, seeds per second, seeds per
second per core, the atlas's ratio to each, the processor time per seed of
that run (user + system; on a machine shared with other work it says more
than the wall clock) and its ratio, and the core-hours the atlas
would take for all 990,000 seeds New Image draws, with the load average of
the machine before and after.
"""

import argparse
import os
import resource
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ALL_SEEDS = 990000


def load():
    return open("/proc/loadavg").read().split()[0]


def seed_text(k):
    # k/10000 as the program prints seeds (NumberText): at least one digit
    # after the point, no trailing zeros beyond it.
    whole, frac = divmod(k, 10000)
    digits = f"{frac:04d}".rstrip("0") or "0"
    return f"{whole}.{digits}"


def timed(run):
    """Wall clock and processor time (user + system of the processes run)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run()
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--first", type=int, default=10000)
    ap.add_argument("--seeds", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    render = os.path.join(a.build, "tools", "quorvane-render")
    cores = os.cpu_count()
    ks = range(a.first, a.first + a.seeds)
    best = {"atlas": (float("inf"), 0), "per seed": (float("inf"), 0), f"per seed x{cores}": (float("inf"), 0)}
    load_before = load()
    with tempfile.TemporaryDirectory() as tmp:
        def atlas():
            subprocess.run([render, "--seeds", f"{ks.start}:{ks.stop}", "-o", tmp + "/atlas/"], check=True)

        def one(k):
            subprocess.run([render, "--seed", seed_text(k), "--size", "800", "-o", f"{tmp}/{k}.png"], check=True)

        def per_seed():
            for k in ks:
                one(k)

        def per_seed_parallel():
            with ThreadPoolExecutor(cores) as pool:
                list(pool.map(one, ks))

        for _ in range(a.repeat):
            for name, run in (("atlas", atlas), ("per seed", per_seed), (f"per seed x{cores}", per_seed_parallel)):
                best[name] = min(best[name], timed(run))  # the fastest run, with its processor time
    print(f"{a.seeds} seeds from k = {a.first}, {cores} cores, fastest of {a.repeat}; "
          f"load average {load_before} before, {load()} after")
    print(f"{'':14} {'seconds':>8} {'seeds/s':>8} {'seeds/s/core':>13} {'atlas is':>9} "
          f"{'cpu ms/seed':>12} {'atlas is':>9}")
    atlas_wall, atlas_cpu = best["atlas"]
    for name, (seconds, cpu) in best.items():
        rate = a.seeds / seconds
        print(f"{name:14} {seconds:8.2f} {rate:8.1f} {rate / cores:13.1f} {seconds / atlas_wall:8.2f}x "
              f"{1000 * cpu / a.seeds:12.1f} {cpu / atlas_cpu:8.2f}x")
    per_core = a.seeds / atlas_wall / cores
    print(f"all {ALL_SEEDS:,} seeds with the atlas: {ALL_SEEDS / per_core / 3600:.1f} core-hours "
          f"({ALL_SEEDS / per_core / 3600 / cores:.1f} h on these {cores} cores)")


if __name__ == "__main__":
    main()
