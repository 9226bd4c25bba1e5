// A disk that cannot read some files, for a program started by a test: loaded with LD_PRELOAD,
// it makes every read of the files named in QBC_UNREADABLE_FILES (paths joined by ':') fail with
// EIO, as a failing disk's reads do. QBC_UNREADABLE_FROM: only bytes from this offset on (0 when
// unset). QBC_UNREADABLE_WHILE: only while a file of that path exists, so a test can let the disk
// fail while the program runs. A file is known by its device and inode, so a read through any
// descriptor of it fails, also one opened before the reads began to fail.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::vector<std::string> files;
    off_t from = 0;
    std::string whilePresent;
};

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        if (const char* list = std::getenv("QBC_UNREADABLE_FILES")) {
            std::string all(list);
            size_t start = 0;
            while (start <= all.size()) {
                const size_t end = all.find(':', start);
                const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!one.empty()) out.files.push_back(one);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        if (const char* from = std::getenv("QBC_UNREADABLE_FROM")) out.from = static_cast<off_t>(std::strtoll(from, nullptr, 10));
        if (const char* flag = std::getenv("QBC_UNREADABLE_WHILE")) out.whilePresent = flag;
        return out;
    }();
    return s;
}

// Whether a read of `amount` bytes at `offset` through `fd` is one the disk cannot serve.
// `offset` -1: the descriptor's own position. The caller's errno is left as it was.
bool fails(int fd, off_t offset, size_t amount) {
    const Settings& s = settings();
    if (s.files.empty() || amount == 0) return false;
    const int saved = errno;
    const auto answer = [saved](bool failing) {
        errno = saved;
        return failing;
    };
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return answer(false);
    if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset >= 0 && offset + static_cast<off_t>(amount) <= s.from) return answer(false);
    if (!s.whilePresent.empty() && ::access(s.whilePresent.c_str(), F_OK) != 0) return answer(false);
    for (const std::string& path : s.files) {
        struct stat named;
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) return answer(true);
    }
    return answer(false);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* into, size_t amount) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fails(fd, -1, amount)) {
        errno = EIO;
        return -1;
    }
    return real(fd, into, amount);
}

ssize_t pread(int fd, void* into, size_t amount, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fails(fd, offset, amount)) {
        errno = EIO;
        return -1;
    }
    return real(fd, into, amount, offset);
}

ssize_t pread64(int fd, void* into, size_t amount, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (fails(fd, static_cast<off_t>(offset), amount)) {
        errno = EIO;
        return -1;
    }
    return real(fd, into, amount, offset);
}

ssize_t preadv(int fd, const struct iovec* vectors, int count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("preadv");
    size_t amount = 0;
    for (int i = 0; i < count; ++i) amount += vectors[i].iov_len;
    if (fails(fd, offset, amount)) {
        errno = EIO;
        return -1;
    }
    return real(fd, vectors, count, offset);
}

}  // extern "C"
