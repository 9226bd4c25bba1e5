#pragma once
// A TCP socket of this process bound to a loopback port, for the tests' port keeping.

#include <QtGlobal>

namespace testing_support {

// A socket bound to 127.0.0.1:`port` (0 for any free port) with SO_REUSEADDR, not listening;
// its descriptor, or -1 (errno says why) when it cannot be had.
int boundLoopbackSocket(quint16 port);

}  // namespace testing_support
