// A child process for the test that kills a store in the middle of building its search index:
//   store_search_index_child KILL_AT
// opens the store of the application data folder (XDG variables of the environment), builds the
// search index ahead and kills itself (SIGKILL) at the KILL_AT-th entry that a connection to the
// index file inserts, inside the transaction that writes it; 0 never kills. Prints the number of
// entries an undisturbed build inserted. Entries are counted, not the steps of SQLite's virtual
// machine: the build writes as many transactions as its threads' timing makes, and each adds its
// own steps, so the steps of two builds of the same store differ and a kill near the end of one
// could come after the end of the next.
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

void inserted(void*, int operation, const char*, const char* table, sqlite3_int64) {
    if (operation != SQLITE_INSERT || std::strcmp(table, "entries") != 0) return;
    if (++g_calls == g_killAt) ::kill(::getpid(), SIGKILL);
}

int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && std::strstr(file, "/SearchIndex/")) sqlite3_update_hook(db, inserted, nullptr);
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
    store::LibraryStore store(*container);
    QEventLoop waiting;
    QObject::connect(&store, &store::LibraryStore::searchIndexBuiltAhead, &waiting, &QEventLoop::quit);
    QTimer::singleShot(120'000, &waiting, &QEventLoop::quit);
    store.buildSearchIndexAhead();
    waiting.exec();
    std::printf("%lld\n", g_calls.load());
    return 0;
}
