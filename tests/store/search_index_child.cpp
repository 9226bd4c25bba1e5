// A child process for the test that kills a store in the middle of building its search index:
//   store_search_index_child KILL_AT
// opens the store of the application data folder (XDG variables of the environment), builds the
// search index ahead and kills itself (SIGKILL) at the KILL_AT-th progress callback of SQLite on a
// connection to the index file (one per 100 virtual machine steps); 0 never kills. Prints the
// number of callbacks an undisturbed build took.
#include "store/library_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

namespace {

long long g_killAt = 0;
std::atomic<long long> g_calls{0};

int progress(void*) {
    if (++g_calls == g_killAt) ::kill(::getpid(), SIGKILL);
    return 0;
}

int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && std::strstr(file, "/SearchIndex/")) sqlite3_progress_handler(db, 100, progress, nullptr);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    g_killAt = std::atoll(argv[1]);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch));
    auto container = store::openContainer();
    if (!container) return 1;
    LibraryStore store(*container);
    QEventLoop waiting;
    QObject::connect(&store, &LibraryStore::searchIndexBuiltAhead, &waiting, &QEventLoop::quit);
    QTimer::singleShot(120'000, &waiting, &QEventLoop::quit);
    store.buildSearchIndexAhead();
    waiting.exec();
    std::printf("%lld\n", g_calls.load());
    return 0;
}
