// The anchor of the upload benchmark's main-thread figures: a thread that does no work at all,
// only reads the clocks, beside the server's. On a loaded machine it is held up as well, by the
// run queue and by what the guest's kernel does not see (a virtual processor that its host
// runs something else on); its longest gap less its waits for a processor is the floor under
// the server's "longest-own-ms". Spins until SIGTERM or SIGINT, then prints one line:
//   probe longest-ms <longest gap> longest-own-ms <the longest gap less the waits for a processor>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopped = 0;
void onSignal(int) { stopped = 1; }

long long nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The time this thread has waited for a processor (see the harness's stall meter).
long long runQueueWaitNs(int fd) {
    char text[128];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long run = 0, wait = 0;
    return std::sscanf(text, "%llu %llu", &run, &wait) == 2 ? static_cast<long long>(wait) : 0;
}
}  // namespace

int main() {
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    long long last = nowNs(), lastWait = runQueueWaitNs(schedstat), longest = 0, longestOwn = 0;
    while (!stopped) {
        const long long now = nowNs(), wait = runQueueWaitNs(schedstat);
        longest = std::max(longest, now - last);
        longestOwn = std::max(longestOwn, (now - last) - (wait - lastWait));
        last = now;
        lastWait = wait;
    }
    std::printf("probe longest-ms %.2f longest-own-ms %.2f\n", longest / 1e6, longestOwn / 1e6);
    return 0;
}
