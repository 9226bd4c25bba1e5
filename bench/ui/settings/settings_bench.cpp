// The settings window over a large library (10,000 recordings, 200 lists, 500 tags, 100 location
// rules): the time to its first painted frame and to each library page, against the store's own
// reads of the same data in the same run (goal: at most 1.5 times them plus 100 ms), and the
// longest turn of the event loop while the loading tasks run (goal: under 50 ms).
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/settings/bench_ui_settings [recordings]

#include "../bench_home.h"
#include "library/location_rules.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using store::LibraryStore;

namespace {

using bench_ui::ms;

void fill(LibraryStore& store, int count) {
    for (int i = 0; i < 200; ++i) store.createList(QStringLiteral("Liste %1").arg(i), i % 4 ? QStringLiteral("manual") : QStringLiteral("smart"), records::ListRulesPayload::empty());
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'704'067'200, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        store::RecordingEntity r(id, std::nullopt, base.addSecs(i * 3600), base.addSecs(i * 3600 + 600), platform::uuid::toText(id) + QStringLiteral(".m4a"),
                          std::nullopt, QStringLiteral("mac"), QStringLiteral("Aufnahme %1").arg(i));
        r.setStatus(QStringLiteral("completed"));
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("Tag %1").arg(i % 500), QStringLiteral("Tag %1").arg((i * 7) % 500)}));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        store.context().insert(r);
    }
    if (auto s = store.save(); !s) std::fprintf(stderr, "save failed: %s\n", qPrintable(s.errorMessage()));
    for (int i = 0; i < 100; ++i)
        (void)library::createLocationRule(store, QStringLiteral("Ort %1").arg(i), 48 + i * 0.01, 11 + i * 0.01, 200, {QStringLiteral("Ort")}, {});
}

ui::settings::SettingsServices quietServices() {
    auto s = ui::settings::SettingsServices::program();
    // No keychain and no network in a benchmark.
    s.pushStatus = []() -> QCoro::Task<QString> { co_return QStringLiteral("Kein iPhone gekoppelt."); };
    s.loadRelayAccount = []() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> { co_return std::nullopt; };
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench_ui::useHome(home);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    platform::Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    auto container = store::openContainer();
    if (!container) return 1;
    LibraryStore store(*container);
    fill(store, count);

    // The anchor: the store's reads of what the window shows, caches empty.
    QElapsedTimer t;
    store.save();
    t.start();
    store.recordingKinds(true);
    store.listsPayload();
    store.allRecordingPayloads();
    library::locationRulesPayload(store);
    const double anchorMs = ms(t);
    store.save();

    // The first painted frame, with the loading tasks' turns of the loop watched.
    QElapsedTimer gap;
    double worstGap = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, ms(gap));
        gap.start();
    });
    ui::RuntimeLink runtime;
    t.start();
    ui::settings::SettingsWindow window(store, runtime, quietServices());
    window.show();
    window.repaint();
    const double shownMs = ms(t);
    gap.start();
    tick.start();
    while (window.state().isLoading() && t.elapsed() < 20000) QTest::qWait(1);
    QTest::qWait(20);
    tick.stop();
    const double loadGap = worstGap;

    // Each library page to its painted frame, caches emptied before.
    auto* list = window.findChild<QListWidget*>();
    const auto pageMs = [&](ui::settings::SettingsCategory category) {
        store.save();
        QElapsedTimer p;
        p.start();
        list->setCurrentRow(int(ui::settings::allCategories().indexOf(category)));
        window.repaint();
        return ms(p);
    };
    const double organizationMs = pageMs(ui::settings::SettingsCategory::organization);
    const double kindsMs = pageMs(ui::settings::SettingsCategory::recordingTypes);
    const double locationMs = pageMs(ui::settings::SettingsCategory::location);
    const double recordingsMs = pageMs(ui::settings::SettingsCategory::recordings);

    // Typing a tag name on "Listen & Tags": the page redraws from the store's kept results.
    list->setCurrentRow(int(ui::settings::allCategories().indexOf(ui::settings::SettingsCategory::organization)));
    QTest::qWait(20);
    QLineEdit* field = nullptr;
    for (auto* f : window.findChildren<QLineEdit*>())
        if (f->accessibleName() == QStringLiteral("Neues Tag")) field = f;
    double worstKey = 0;
    if (field) {
        field->setFocus();
        for (const char c : QByteArrayLiteral("Neu12")) {
            if (!c) break;
            QElapsedTimer k;
            k.start();
            QTest::keyClick(field, c);
            worstKey = std::max(worstKey, ms(k));
        }
    }

    const double goal = 1.5 * anchorMs + 100;
    std::printf("recordings %d, lists %lld, rules %lld\n", count, static_cast<long long>(store.listsPayload().lists.size()),
                static_cast<long long>(library::locationRulesPayload(store).size()));
    std::printf("store reads (anchor)     %8.1f ms\n", anchorMs);
    std::printf("window shown             %8.1f ms  (goal %.1f ms)\n", shownMs, goal);
    std::printf("page Listen & Tags       %8.1f ms  (goal %.1f ms)\n", organizationMs, goal);
    std::printf("page Aufnahmetypen       %8.1f ms\n", kindsMs);
    std::printf("page Standortregeln      %8.1f ms\n", locationMs);
    std::printf("page Aufnahmen           %8.1f ms\n", recordingsMs);
    std::printf("longest loop turn while loading %6.1f ms  (goal under 50 ms)\n", loadGap);
    std::printf("slowest keystroke in \"Neues Tag\" %6.1f ms\n", worstKey);
    return 0;
}
