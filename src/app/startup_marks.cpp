#include "app/startup_marks.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace app::startup {

namespace {

bool g_on = false;
double g_createdMs = 0;  // the process's creation on the monotonic clock (boot time), in ms

double nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

void beginMarks() {
    g_on = qEnvironmentVariableIsSet("QBC_STARTUP_TRACE");
    if (!g_on) return;
    // Field 22 of /proc/self/stat: the start in clock ticks since boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // After the name the fields count from 3.
        if (fields.size() > 19) g_createdMs = fields[19].toDouble() * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    mark("main");
}

void mark(const char* stage) {
    if (!g_on) return;
    std::fprintf(stderr, "Start-up mark %s: %.1f ms\n", stage, nowMs() - g_createdMs);
    std::fflush(stderr);
}

}  // namespace app::startup
