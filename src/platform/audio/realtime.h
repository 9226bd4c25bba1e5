#pragma once
// Raising a thread that reads audio to the priority sound servers give their own clients, by
// the first way the system allows:
//   1. real-time (SCHED_RR at a low real-time priority) through the scheduler: root, or a user
//      with an RLIMIT_RTPRIO grant (the "audio" group of many distributions);
//   2. real-time through rtkit on the system bus, as desktop sound clients get it;
//   3. a raised nice level (-11) through the scheduler, then through rtkit;
//   4. none: the thread stays as it is.
// The thread's children never inherit it (SCHED_RESET_ON_FORK).

#include <QString>

#include <sys/types.h>

namespace platform::audio {

inline constexpr int kAudioRealtimePriority = 4;
inline constexpr int kAudioNiceLevel = -11;

// Raises the thread `thread` (a kernel thread id of this process) and says how, for the log:
// "SCHED_RR 4", "rtkit SCHED_RR 4", "nice -11", "rtkit nice -11" or "normal".
QString raiseAudioThread(pid_t thread);

}  // namespace platform::audio
