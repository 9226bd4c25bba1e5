// When a program's files reach the disk, against when it answers: loaded with LD_PRELOAD into a
// program started by a test, it appends to the file named in QBC_SYNC_LOG one line per fsync and
// fdatasync and one per HTTP response head the program sends, each with the system's monotonic
// clock (the one std::chrono::steady_clock reads in the test), so the test can tell whether a
// file was on the disk before an answer left:
//
//   sync <begin ns> <end ns> <result> <size of the file at the end> <path>
//   answer <ns> <status line>
//
// A line is written with one write() in append mode, so the lines of several threads never mix.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);

long long now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

int logFile() {
    static const int fd = [] {
        const char* path = std::getenv("QBC_SYNC_LOG");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    return fd;
}

void append(const std::string& line) {
    const int fd = logFile();
    if (fd < 0) return;
    static const auto realWrite = next<WriteFunction>("write");
    (void)realWrite(fd, line.data(), line.size());
}

std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

int logged(const char* name, int fd) {
    using SyncFunction = int (*)(int);
    const auto real = next<SyncFunction>(name);
    const long long begin = now();
    const int rc = real(fd);
    const int error = errno;
    const long long end = now();
    struct stat st {};
    const long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    append("sync " + std::to_string(begin) + " " + std::to_string(end) + " " + std::to_string(rc) + " " + std::to_string(size) + " " +
           pathOf(fd) + "\n");
    errno = error;
    return rc;
}

// The status line when these bytes begin an HTTP response.
void noteAnswer(const void* data, size_t size) {
    static const char prefix[] = "HTTP/1.";
    if (size < sizeof prefix - 1 || std::memcmp(data, prefix, sizeof prefix - 1) != 0) return;
    const char* bytes = static_cast<const char*>(data);
    const void* lineEnd = std::memchr(bytes, '\r', size);
    const size_t length = lineEnd ? static_cast<size_t>(static_cast<const char*>(lineEnd) - bytes) : size;
    append("answer " + std::to_string(now()) + " " + std::string(bytes, length) + "\n");
}

}  // namespace

extern "C" {

int fsync(int fd) { return logged("fsync", fd); }
int fdatasync(int fd) { return logged("fdatasync", fd); }

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<WriteFunction>("write");
    noteAnswer(data, size);
    return real(fd, data, size);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    using Function = ssize_t (*)(int, const void*, size_t, int);
    static const auto real = next<Function>("send");
    noteAnswer(data, size);
    return real(fd, data, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length) {
    using Function = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static const auto real = next<Function>("sendto");
    noteAnswer(data, size);
    return real(fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using Function = ssize_t (*)(int, const msghdr*, int);
    static const auto real = next<Function>("sendmsg");
    if (message && message->msg_iovlen > 0) noteAnswer(message->msg_iov[0].iov_base, message->msg_iov[0].iov_len);
    return real(fd, message, flags);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
    using Function = ssize_t (*)(int, const iovec*, int);
    static const auto real = next<Function>("writev");
    if (count > 0) noteAnswer(pieces[0].iov_base, pieces[0].iov_len);
    return real(fd, pieces, count);
}

}  // extern "C"
