#pragma once
// Work for the main thread that should not hold up what is already waiting there (a request that
// reached the server while the program started, the window's first paint): it runs in a turn of
// the event loop that finds nothing else to do, or after `latest` when the loop never gets there.

#include <QObject>
#include <chrono>
#include <functional>

namespace app {

// Runs `work` once on the main thread as said above; nothing when `context` is gone by then.
// Call on the main thread.
void whenIdle(QObject* context, std::function<void()> work, std::chrono::milliseconds latest);

}  // namespace app
