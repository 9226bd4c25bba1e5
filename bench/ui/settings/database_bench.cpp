// The encrypted export of a large library started from the page "Datenbank & Sicherung", beside
// the archive service alone on the same data (`api-harness --export-database-archive`) in the same
// run: the page's export may take at most 5 % longer than the anchor, and the window's longest
// turn of the event loop while it runs stays under 50 ms.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/settings/bench_ui_settings_database [MiB] [recordings]
//
// The library is MiB mebibytes of audio (1024 by default) spread over the recordings (200).

#include "../bench_home.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"
#include "ui/settings/database_page.h"
#include "ui/settings/settings_window.h"
#include "ui/shared/runtime_link.h"
#include "../../common/figures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using store::LibraryStore;

namespace {

const QString kPassphrase = QStringLiteral("Bench-Passwort 2026");

using bench_ui::ms;

bool fill(LibraryStore& store, qint64 totalBytes, int count) {
    const QString folder = platform::paths::appDataFolder() + QStringLiteral("/Recordings");
    QDir().mkpath(folder);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'704'067'200, Qt::UTC);
    // Audio does not compress: random bytes, as an encoded file is.
    QByteArray block(1 << 20, '\0');
    const qint64 each = totalBytes / count;
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        store::RecordingEntity r(id, std::nullopt, base.addSecs(i * 3600), base.addSecs(i * 3600 + 600), name, std::nullopt, QStringLiteral("mac"),
                          QStringLiteral("Aufnahme %1").arg(i));
        r.setStatus(QStringLiteral("completed"));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        store.context().insert(r);
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly)) return false;
        for (qint64 written = 0; written < each;) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            const qint64 n = std::min<qint64>(block.size(), each - written);
            if (f.write(block.constData(), n) != n) return false;
            written += n;
        }
    }
    return store.save().ok();
}

// The archive service alone, in a process of its own on the same data.
double anchorRun(const QString& harness, const QString& target, const QString& passFile) {
    QFile::remove(target);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(harness, {QStringLiteral("--data"), platform::paths::appDataFolder(), QStringLiteral("--export-database-archive"), target,
                      QStringLiteral("--passphrase-file"), passFile});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "api-harness failed: %s\n", p.readAllStandardOutput().constData());
        return -1;
    }
    return ms(t);
}

struct PageRun {
    double ms = -1;
    double longestTurn = 0;
};

// The same export from the page: a click on "Datenbank exportieren …", the panel and the prompt
// answered at once, until the run has ended; the loop's turns are watched meanwhile.
PageRun pageRun(ui::settings::SettingsWindow& window, const QString& target) {
    QFile::remove(target);
    auto& page = *static_cast<ui::settings::DatabasePage*>(window.page(ui::settings::SettingsCategory::database));
    QPushButton* button = nullptr;
    for (auto* b : page.findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Datenbank exportieren …")) button = b;
    if (!button) return {};
    PageRun run;
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.longestTurn = std::max(run.longestTurn, ms(gap));
        gap.start();
    });
    QElapsedTimer t;
    gap.start();
    tick.start();
    t.start();
    button->click();
    while (!page.database().isWorking() && t.elapsed() < 5000) QCoreApplication::processEvents();
    while (page.database().isWorking()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    run.ms = ms(t);
    tick.stop();
    // The result's box.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QMessageBox")) top->close();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/bench-database-XXXXXX"));
    bench_ui::useHome(home);
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 1024;
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    platform::Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    auto container = store::openContainer();
    if (!container) return 1;
    LibraryStore store(*container);
    if (!fill(store, mib << 20, count)) {
        std::fprintf(stderr, "could not write the library\n");
        return 1;
    }
    const QString passFile = home.filePath(QStringLiteral("pass"));
    {
        QFile f(passFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(kPassphrase.toUtf8()) < 0) return 1;
    }
    const QString target = home.filePath(QStringLiteral("Sicherung.zip"));

    ui::RuntimeLink runtime;
    auto services = ui::settings::SettingsServices::program();
    services.pushStatus = []() -> QCoro::Task<QString> { co_return QStringLiteral("Kein iPhone gekoppelt."); };
    services.loadRelayAccount = []() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> { co_return std::nullopt; };
    auto database = std::make_shared<ui::settings::DatabaseServices>(ui::settings::DatabaseServices::program());
    database->chooseExportFile = [target](QWidget*, QString, std::function<void(std::optional<QString>)> done) { done(target); };
    database->promptPassphrase = [](QWidget*, bool, std::function<void(std::optional<QString>)> done) { done(kPassphrase); };
    database->activeImportJobs = [](LibraryStore&) { return 0; };
    services.database = database;
    ui::settings::SettingsWindow window(store, runtime, services);
    window.show();
    auto* list = window.findChild<QListWidget*>();
    list->setCurrentRow(int(ui::settings::allCategories().indexOf(ui::settings::SettingsCategory::database)));
    QTest::qWait(50);

    // Side by side in three rounds, the anchor first in odd rounds and the page first in even ones
    // (the page cache and the disk favour whichever runs second otherwise); the medians of each
    // side and of the rounds' ratios count.
    const QString harness = QStringLiteral(QBC_API_HARNESS);
    std::vector<double> anchors, pages, ratios;
    double turn = 0;
    for (int round = 1; round <= 3; ++round) {
        double a = 0;
        PageRun p;
        if (round % 2) {
            a = anchorRun(harness, target, passFile);
            p = pageRun(window, target);
        } else {
            p = pageRun(window, target);
            a = anchorRun(harness, target, passFile);
        }
        if (a < 0 || p.ms < 0) return 1;
        anchors.push_back(a);
        pages.push_back(p.ms);
        ratios.push_back(p.ms / a);
        turn = std::max(turn, p.longestTurn);
        std::printf("round %d (%s first): api-harness %8.1f ms, page %8.1f ms, longest turn %5.1f ms\n", round, round % 2 ? "anchor" : "page", a,
                    p.ms, p.longestTurn);
    }
    const double anchor = median(anchors), page = median(pages);
    const qint64 archiveBytes = QFileInfo(target).size();
    std::printf("library %lld MiB in %d recordings, archive %lld bytes\n", static_cast<long long>(mib), count, static_cast<long long>(archiveBytes));
    std::printf("export by api-harness (anchor) %8.1f ms\n", anchor);
    std::printf("export from the page           %8.1f ms  (median of the rounds' ratios %.3f, goal at most 1.05)\n", page, median(ratios));
    std::printf("longest loop turn while exporting %6.1f ms  (goal under 50 ms)\n", turn);
    return 0;
}
