#pragma once
// Work of the start that needs neither the store nor the main thread, done on a thread of its
// own while the launch guard judges the store (the main thread only waits for the guard then):
// the libraries that the first window and the first turns load anyway (Qt's image-format and
// icon-engine plugins, the secret service's libraries) and the list of the system's fonts. The
// main thread then finds them loaded. Everything it calls is safe on any thread.

#include <thread>

namespace app {

class StartWarmUp {
public:
    // Starts the thread; needs the application object.
    StartWarmUp();
    // Waits for the thread: nothing of it outlives the application object.
    ~StartWarmUp();
    StartWarmUp(const StartWarmUp&) = delete;
    StartWarmUp& operator=(const StartWarmUp&) = delete;

private:
    std::thread m_thread;
};

}  // namespace app
