// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// What a failure path's probes cost on a busy machine: the /proc scan for
// other holders of the port with many descriptors open elsewhere, and the
// open-failure probes of /dev and /sys. Goal: at most 0.3 s with 20,000
// descriptors open.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "diag/explain.h"
#include "probe/probe.h"

namespace {

// Processes that each hold `per` descriptors until released.
struct crowd {
    std::vector<pid_t> pids;
    int release[2] = {-1, -1};
    crowd(int procs, int per) {
        if (pipe(release) != 0) return;
        for (int p = 0; p < procs; ++p) {
            int ready[2];
            if (pipe(ready) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(release[1]);
                rlimit lim{static_cast<rlim_t>(per + 64), static_cast<rlim_t>(per + 64)};
                setrlimit(RLIMIT_NOFILE, &lim);
                int opened = 0;
                for (; opened < per; ++opened)
                    if (open("/dev/null", O_RDONLY) < 0) break;
                char c = opened == per ? 'y' : 'n';
                (void)!write(ready[1], &c, 1);
                (void)!read(release[0], &c, 1);
                _exit(0);
            }
            close(ready[1]);
            char c = 0;
            (void)!read(ready[0], &c, 1);
            close(ready[0]);
            pids.push_back(pid);
        }
    }
    ~crowd() {
        close(release[1]);
        close(release[0]);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
    }
};

// A pty to look for, among range(0) processes with range(1) descriptors
// open each; skipped when it cannot be set up.
struct crowded_port {
    // The pty first, then the crowd, as the scan meets them on a device.
    struct pty {
        int master = -1, slave = -1;
        bool ok = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
        ~pty() {
            if (master >= 0) close(master);
            if (slave >= 0) close(slave);
        }
    } p;
    crowd c;
    dev_t rdev = 0;
    explicit crowded_port(benchmark::State& state)
        : c(p.ok ? static_cast<int>(state.range(0)) : 0, static_cast<int>(state.range(1))) {
        struct stat st{};
        if (!p.ok || fstat(p.slave, &st) != 0) {
            state.SkipWithError("openpty");
            return;
        }
        rdev = st.st_rdev;
        if (static_cast<int>(c.pids.size()) != state.range(0))
            state.SkipWithError("could not open the descriptors");
        state.counters["fds"] = static_cast<double>(state.range(0) * state.range(1));
    }
};

void BM_probe_holders(benchmark::State& state) {
    const crowded_port port(state);
    for (auto _ : state) benchmark::DoNotOptimize(probe_holders(port.rdev, "/proc"));
}
BENCHMARK(BM_probe_holders)
    ->Args({0, 0})
    ->Args({1, 20000})
    ->Args({20, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole hint path a failure takes for other holders: the scan and its
// wording. Goal: at most 0.3 s with 20,000 descriptors open elsewhere, the
// bound the hung-mount tests once timed (they now check only that the scan
// answers).
void BM_holder_hint(benchmark::State& state) {
    const crowded_port port(state);
    for (auto _ : state) benchmark::DoNotOptimize(explain_holders(probe_holders(port.rdev, "/proc")));
}
BENCHMARK(BM_holder_hint)->Args({2, 10000})->Unit(benchmark::kMillisecond)->UseRealTime();

// The probes of a failed open: /dev, /sys/class/tty, the node itself.
void BM_probe_open_failure(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(probe_node("/dev/ttyS7"));
        benchmark::DoNotOptimize(probe_serial_nodes("/dev"));
        benchmark::DoNotOptimize(probe_ttys_without_node("/sys/class/tty", "/dev"));
        benchmark::DoNotOptimize(probe_selinux());
        benchmark::DoNotOptimize(probe_caller());
    }
}
BENCHMARK(BM_probe_open_failure)->Unit(benchmark::kMicrosecond);

}  // namespace
