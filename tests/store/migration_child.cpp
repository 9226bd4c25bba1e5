// A child process for the test that kills a store opening in the middle of moving a file of the
// inline layout:
//   store_migration_child PATH KILL_AT
// opens the store file at PATH and kills itself (SIGKILL) at the KILL_AT-th progress callback of
// SQLite (one per 100 virtual machine steps); 0 never kills. Prints the number of callbacks an
// undisturbed opening took.
#include "store/entities.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace {

long long g_killAt = 0;
long long g_calls = 0;

int progress(void*) {
    if (++g_calls == g_killAt) ::kill(::getpid(), SIGKILL);
    return 0;
}

int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, 100, progress, nullptr);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_killAt = std::atoll(argv[2]);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch));
    const auto container = store::openContainer(QString::fromLocal8Bit(argv[1]));
    std::printf("%lld\n", g_calls);
    return container ? 0 : 1;
}
