#pragma once
// What the screens' benchmarks share: a home of their own (the XDG folders inside a temporary
// folder, so a run touches nothing else) and a timer's milliseconds.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

namespace bench_ui {

inline double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Points the XDG variables into `home`; call it before the application object is made.
inline void useHome(const QTemporaryDir& home) {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(v, (home.path() + QLatin1Char('/') + QString::fromLatin1(v)).toUtf8());
}

}  // namespace bench_ui
