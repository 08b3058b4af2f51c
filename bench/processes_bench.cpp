// The running-process list as the first-run window asks for it every second, with 500 idle
// processes of our own beside the machine's: the first listing (every process read) and the
// ones after it (only processes new since the last read). CPU time per listing; the share of
// a core at one listing a second is the same figure over 1000 ms.
#include "platform/linux/LinuxProcesses.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <ctime>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace kov;

namespace {

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Sleepers {
    std::vector<pid_t> pids;
    explicit Sleepers(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            // A program of its own, so no page is shared with this process (a write here
            // would cost a copy, which is no part of listing).
            if (pid == 0) {
                execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    ~Sleepers()
    {
        for (pid_t pid : pids)
            kill(pid, SIGKILL);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
    }
};

void BM_ProcessListing(benchmark::State& state)
{
    const bool firstOnly = state.range(0) == 0;
    Sleepers sleepers(500);
    // Processes in their first seconds are read at every listing; a desktop's are older.
    sleep(LinuxProcesses::youngSeconds + 1);
    LinuxProcesses persistent;
    persistent.running();
    double cpu = 0;
    qsizetype listed = 0;
    for (auto _ : state) {
        const double before = cpuMs();
        if (firstOnly) {
            LinuxProcesses fresh;
            listed = fresh.running().size();
        } else {
            listed = persistent.running().size();
        }
        cpu += cpuMs() - before;
    }
    state.counters["cpuMsPerListing"] = cpu / double(state.iterations());
    state.counters["processes"] = double(listed);
}
BENCHMARK(BM_ProcessListing)->Arg(0)->Arg(1)->ArgNames({"later"})->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
