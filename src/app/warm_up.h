#pragma once
// Work of the start that needs neither the store nor the main thread, done on two threads of its
// own while the launch guard judges the store (the main thread makes the first window's pictures
// and faces meanwhile): the list of the system's fonts on one, which the first window's texts
// wait for, and on the other the libraries that the first window and the first turns load anyway
// (Qt's image-format and icon-engine plugins, the secret service's libraries). The main thread
// then finds them loaded. Everything they call is safe on any thread.

#include <thread>

namespace app {

class StartWarmUp {
public:
    // Starts the threads; needs the application object.
    StartWarmUp();
    // Waits for the threads: nothing of them outlives the application object.
    ~StartWarmUp();
    StartWarmUp(const StartWarmUp&) = delete;
    StartWarmUp& operator=(const StartWarmUp&) = delete;

private:
    std::thread m_fonts;
    std::thread m_thread;
};

}  // namespace app
