// A disk that cannot read some files, for a program under test: every read of the files named in
// QBC_UNREADABLE_FILES (paths joined by ':') fails with EIO, as a failing disk's reads do.
// QBC_UNREADABLE_RANGE names a control file holding "<first byte> <byte count>": then only reads
// that touch that range fail, and none while the control file is missing or holds no range. It is
// read again before every read of such a file, so a test lets the disk fail, moves the damage or
// mends it while the program runs.
//
// A file is known by its device and inode, so a read through any descriptor of it fails, also one
// opened before the reads began to fail, and a file made after the program started is met too.
//
// Loaded with LD_PRELOAD, it stands in for the C library's reads. Loaded into a running test with
// dlopen (too late to stand in for symbols already bound), it still fails SQLite's reads: it also
// puts a file layer in front of SQLite's default one, which SQLite then reports as a read error of
// the disk (SQLITE_IOERR_READ with EIO), as it does under LD_PRELOAD too.

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

ssize_t realRead(int fd, void* into, size_t amount) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, into, amount);
}

struct Settings {
    std::vector<std::string> files;
    std::string range;  // the control file, or empty: every byte fails
};

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        if (const char* list = std::getenv("QBC_UNREADABLE_FILES")) {
            const std::string all(list);
            size_t start = 0;
            for (;;) {
                const size_t end = all.find(':', start);
                const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!one.empty()) out.files.push_back(one);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        if (const char* range = std::getenv("QBC_UNREADABLE_RANGE")) out.range = range;
        return out;
    }();
    return s;
}

bool isNamed(const struct stat& file) {
    for (const std::string& path : settings().files) {
        struct stat named;
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino) return true;
    }
    return false;
}

// Whether the damage covers `amount` bytes at `offset` (-1: where it is not known). The control
// file is read with the real read, so reading it never comes back here.
bool damaged(off_t offset, size_t amount) {
    const Settings& s = settings();
    if (s.range.empty()) return true;
    const int fd = ::open(s.range.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64] = {};
    const ssize_t got = realRead(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    char* end = nullptr;
    const long long first = std::strtoll(text, &end, 10);
    if (end == text) return false;
    char* countEnd = nullptr;
    const long long count = std::strtoll(end, &countEnd, 10);
    if (countEnd == end || count <= 0) return false;
    if (offset < 0) return true;
    // Written so that a count up to the end of any file ("<first> 9223372036854775807") fits.
    return (offset < first || offset - first < count) && offset + static_cast<long long>(amount) > first;
}

// Whether a read of `amount` bytes at `offset` through `fd` is one the disk cannot serve.
// `offset` -1: the descriptor's own position. The caller's errno is left as it was.
bool fails(int fd, off_t offset, size_t amount) {
    if (settings().files.empty() || amount == 0) return false;
    const int saved = errno;
    bool failing = false;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && isNamed(opened)) {
        if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
        failing = damaged(offset, amount);
    }
    errno = saved;
    return failing;
}

// ---- SQLite's file layer ------------------------------------------------------------------

const sqlite3_io_methods* g_systemMethods = nullptr;
sqlite3_io_methods g_failingMethods;
std::mutex g_namesLock;
std::unordered_map<const sqlite3_file*, std::string> g_names;

bool failsInStore(const sqlite3_file* file, sqlite3_int64 offset, int amount) {
    if (settings().files.empty() || amount <= 0) return false;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_namesLock);
        const auto it = g_names.find(file);
        if (it == g_names.end()) return false;
        name = it->second;
    }
    const int saved = errno;
    struct stat opened;
    const bool failing = ::stat(name.c_str(), &opened) == 0 && isNamed(opened) && damaged(static_cast<off_t>(offset), static_cast<size_t>(amount));
    errno = saved;
    return failing;
}

int failingRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    if (failsInStore(file, offset, amount)) {
        // As the disk reports it: SQLite takes the reason from the error number.
        errno = EIO;
        return SQLITE_IOERR_READ;
    }
    return g_systemMethods->xRead(file, into, amount, offset);
}

int forgettingClose(sqlite3_file* file) {
    {
        std::lock_guard<std::mutex> lock(g_namesLock);
        g_names.erase(file);
    }
    return g_systemMethods->xClose(file);
}

int failingOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* system = static_cast<sqlite3_vfs*>(vfs->pAppData);
    const int rc = system->xOpen(system, name, file, flags, outFlags);
    if (rc != SQLITE_OK || !file->pMethods || !name) return rc;
    std::lock_guard<std::mutex> lock(g_namesLock);
    if (!g_systemMethods) {
        g_systemMethods = file->pMethods;
        g_failingMethods = *file->pMethods;
        g_failingMethods.xRead = failingRead;
        g_failingMethods.xClose = forgettingClose;
    }
    if (file->pMethods == g_systemMethods) {
        file->pMethods = &g_failingMethods;
        g_names[file] = name;
    }
    return rc;
}

__attribute__((constructor)) void layOverTheSystemFiles() {
    static sqlite3_vfs vfs;
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    if (!system) return;
    vfs = *system;
    vfs.pNext = nullptr;
    vfs.zName = "test-unreadable-files";
    vfs.pAppData = system;
    vfs.xOpen = failingOpen;
    sqlite3_vfs_register(&vfs, 1);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* into, size_t amount) {
    if (fails(fd, -1, amount)) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, into, amount);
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
