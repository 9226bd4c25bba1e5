// The figures a bench reports beside its timings: the median of its rounds and the machine's load.

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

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
