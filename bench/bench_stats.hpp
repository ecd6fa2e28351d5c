// What the benchmarks report beside their times: percentiles of a list of
// times, the processor time the process has used, and the machine's load.
#pragma once

#include <time.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

// Processor time of the whole process, all threads, in ms: on a machine
// shared with other work it shows what a step costs whatever the waiting.
inline double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The value at fraction `p` (0.5 the median) of `v`, which is not empty:
// the nearest rank.
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[at];
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
inline std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}
