// What a bench measures with and reports beside its timings: the time a piece of work takes, the
// median of its rounds and the machine's load.

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

inline double seconds(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// The middle round, or the mean of the two middle rounds of an even count; 0 without rounds.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The one-minute load average, which says how far a figure of a busy machine can be trusted.
inline double loadAverage() {
    double load = 0;
    QFile f(QStringLiteral("/proc/loadavg"));
    if (f.open(QIODevice::ReadOnly)) load = f.readAll().split(' ').value(0).toDouble();
    return load;
}
