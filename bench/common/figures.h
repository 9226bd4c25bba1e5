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

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The one-minute load average, which says how far a figure of a busy machine can be trusted.
inline double loadAverage() {
    double load = 0;
    QFile f(QStringLiteral("/proc/loadavg"));
    if (f.open(QIODevice::ReadOnly)) load = f.readAll().split(' ').value(0).toDouble();
    return load;
}
