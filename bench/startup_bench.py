#!/usr/bin/env python3
"""Start-up of the window: wall time from exec to the first painted frame.

Runs each given quorvane binary RUNS times (interleaved, so that a load
change hits all alike) on Qt's offscreen platform, in a scratch working
folder with the delivered state.txt and start screen, with
QUORVANE_QUIT_AFTER_FIRST_PAINT set, and prints the median and the spread.

    python3 bench/startup_bench.py build/quorvane/quorvane [OTHER_BINARY ...]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 20
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main() -> int:
    binaries = [os.path.abspath(b) for b in sys.argv[1:]]
    if not binaries:
        print(__doc__)
        return 2
    work = tempfile.mkdtemp(prefix="quorvane-startup-")
    try:
        shutil.copy(os.path.join(SOURCE, "state.txt"), work)
        os.makedirs(os.path.join(work, "temp_images"))
        os.makedirs(os.path.join(work, "output_images"))
        shutil.copy(os.path.join(SOURCE, "temp_images", "start_screen.png"), os.path.join(work, "temp_images"))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QUORVANE_QUIT_AFTER_FIRST_PAINT="1")
        times = {b: [] for b in binaries}
        for _ in range(RUNS):
            for b in binaries:
                start = time.perf_counter()
                done = subprocess.run([b], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=60)
                elapsed = (time.perf_counter() - start) * 1000
                if done.returncode != 0:
                    print(f"{b}: exit status {done.returncode}")
                    return 1
                times[b].append(elapsed)
        print(f"load average: {os.getloadavg()[0]:.2f}")
        print("| binary | shared libraries | median ms | min ms | max ms |")
        print("|---|---|---|---|---|")
        for b in binaries:
            libs = subprocess.run(["ldd", b], capture_output=True, text=True).stdout.count("\n")
            t = times[b]
            print(f"| {b} | {libs} | {statistics.median(t):.1f} | {min(t):.1f} | {max(t):.1f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
