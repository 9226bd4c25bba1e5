// The main window over a library of 10,000 recordings: the time to show it and the time from the
// last keystroke in the search field to the filtered list (after the 0.25 s pause), each against
// the store's own listing and search of the same recordings measured in the same run; and the
// longest time the event loop was blocked between keystrokes (goal: under 50 ms) and by the one
// filtering pass after the pause (the store's search on the main thread).
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/window/bench_ui_window [recordings]

#include "../bench_home.h"
#include "platform/settings.h"
#include "processing/activity_feed.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"
#include "ui/window/main_window.h"
#include "ui/window/recordings_column.h"
#include "ui/window/recordings_model.h"
#include "ui/window/sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using store::LibraryStore;

using records::RecordingListPayload;

namespace {

using bench_ui::ms;

void fill(LibraryStore& store, int count) {
    const QStringList words = {QStringLiteral("Planung"), QStringLiteral("Kunde"), QStringLiteral("Interview"), QStringLiteral("Vorlesung"),
                               QStringLiteral("Team"), QStringLiteral("Projekt"), QStringLiteral("Budget"), QStringLiteral("Recherche")};
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'704'067'200, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        store::RecordingEntity r(id, std::nullopt, base.addSecs(i * 3600), base.addSecs(i * 3600 + 600 + i % 3000),
                          platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("mac"),
                          words[i % words.size()] + QStringLiteral(" ") + QString::number(i));
        r.setStatus(QStringLiteral("completed"));
        r.setSummary(QStringLiteral("Zusammenfassung %1 über %2 und %3.").arg(i).arg(words[(i + 3) % words.size()], words[(i + 5) % words.size()]));
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON({words[i % words.size()], words[(i + 1) % words.size()]}));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        store.context().insert(r);
    }
    if (auto s = store.save(); !s) std::fprintf(stderr, "save failed: %s\n", qPrintable(s.errorMessage()));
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

    // The anchor: the store's own listing and search of the same recordings, caches empty.
    QElapsedTimer t;
    store.save();
    t.start();
    const auto all = store.displayRecordings(RecordingListPayload::allListID, QString(), QStringLiteral("newest"));
    const double listMs = ms(t);
    store.save();
    t.start();
    const auto found = store.displayRecordings(RecordingListPayload::allListID, QStringLiteral("budget 12"), QStringLiteral("newest"));
    const double searchMs = ms(t);
    t.start();
    store.displayRecordings(RecordingListPayload::allListID, QStringLiteral("kunde 7"), QStringLiteral("newest"));
    const double warmSearchMs = ms(t);
    store.save();

    // What showing the window asks of the store besides the list, caches empty.
    t.start();
    store.allRecordingPayloads();
    const double payloadsMs = ms(t);
    t.start();
    for (const auto& l : store.listsPayload().lists) store.displayRecordings(l.id, std::nullopt, std::nullopt);
    const double countsMs = ms(t);
    t.start();
    processing::activityRecordings(store);
    processing::activityItems(store);
    const double activityMs = ms(t);
    store.save();

    ui::RuntimeLink runtime;
    t.start();
    ui::MainWindow window(store, runtime, nullptr, nullptr);
    window.resize(1200, 760);
    window.show();
    window.repaint();
    const double showMs = ms(t);
    // Then the rest: the start-up step and the lists' counts, one list per turn of the loop.
    const qsizetype lists = store.listsPayload().lists.size();
    const auto counted = [&] {
        qsizetype n = 0;
        for (auto* row : window.findChildren<ui::SidebarRow*>()) n += row->isVisible() && !row->look().trailing.isEmpty() && !row->look().badge;
        return n >= lists;
    };
    while (!counted() && t.elapsed() < 20000) QTest::qWait(1);
    const double settledMs = ms(t);

    // The longest gap between turns of the event loop while typing.
    QElapsedTimer gap;
    double worstGap = 0;        // the whole run: typing and the filtering pass after the pause
    double worstTypingGap = 0;  // between keystrokes only
    bool typing = true;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        (typing ? worstTypingGap : worstGap) = std::max(typing ? worstTypingGap : worstGap, ms(gap));
        gap.start();
    });
    auto* field = window.findChild<QLineEdit*>();
    auto* list = window.findChild<QListView*>();
    QTest::qWait(400);  // the first copy of the empty search
    gap.start();
    tick.start();
    field->setFocus();
    QElapsedTimer sinceLast;
    for (const QChar c : QStringLiteral("budget 12")) {
        QTest::keyClick(field, c.toLatin1());
        sinceLast.start();
        QTest::qWait(60);
    }
    typing = false;
    while (list->model()->rowCount() != found.size() && sinceLast.elapsed() < 10000) QTest::qWait(1);
    const double rowsMs = ms(sinceLast);
    // The rows drawn, their search hits included, in the loop as the window draws them.
    list->viewport()->update();
    QTest::qWait(30);
    const double filteredMs = ms(sinceLast) - 30;
    tick.stop();
    worstGap = std::max(worstGap, worstTypingGap);

    std::printf("recordings %d, listed %lld, found %lld\n", count, static_cast<long long>(all.size()), static_cast<long long>(found.size()));
    std::printf("store listing            %8.1f ms\n", listMs);
    std::printf("store search             %8.1f ms\n", searchMs);
    std::printf("store search, texts kept %8.1f ms\n", warmSearchMs);
    std::printf("  of it: every payload %.1f ms, the lists' counts %.1f ms, activity %.1f ms (store, caches empty)\n", payloadsMs,
                countsMs, activityMs);
    std::printf("window shown             %8.1f ms  (%.2f x the listing)\n", showMs, showMs / std::max(0.001, listMs));
    std::printf("every list counted       %8.1f ms  (%.2f x the listing)\n", settledMs, settledMs / std::max(0.001, listMs));
    std::printf("last key to rows         %8.1f ms\n", rowsMs);
    std::printf("last key to filtered     %8.1f ms  (pause %d ms; %.1f ms after it, %.2f x the search)\n", filteredMs,
                ui::RecordingsColumn::kDebounceMs, filteredMs - ui::RecordingsColumn::kDebounceMs,
                (filteredMs - ui::RecordingsColumn::kDebounceMs) / std::max(0.001, searchMs));
    std::printf("longest blocked loop while typing  %8.1f ms  (goal under 50 ms)\n", worstTypingGap);
    std::printf("longest blocked loop, filtering   %8.1f ms  (the store's search, once after the pause)\n", worstGap);
    return 0;
}
