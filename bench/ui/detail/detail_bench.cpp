// The detail view of a long recording (a 3-hour transcript of 3,000 segments and 20 context
// documents with their texts) opened from a list beside it, as the window's detail column holds
// it: the time from the click on its row to the first frame the view has painted, beside the store's own full detail fetch of the
// same recording measured in the same run (goal: at most 1.5 times the fetch plus 100 ms); and
// the longest time the event loop was blocked while typing into the title and into the note,
// the debounced saves included (goal: under 50 ms). Then its transcript: the section chosen to
// its first painted frame beside the same fetch (goal: at most 1.5 times it plus 100 ms), the
// longest frame while scrolling it from top to bottom in 100 steps (goal: under 16 ms), and the
// longest blocked turn while typing a search into it (goal: under 50 ms).
//
// With BUSY=N in the environment, N other programs keep a processor busy each meanwhile (in
// sessions of their own); the load average is printed beside the figures.
//
//   [BUSY=N] QT_QPA_PLATFORM=offscreen build/bench/ui/detail/bench_ui_detail [segments] [documents]

#include "../../common/busy_programs.h"
#include "../bench_home.h"
#include "library/field_edits.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/transcript_view.h"
#include "ui/editor/source_text_view.h"
#include "../../common/figures.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QHash>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using store::LibraryStore;

using records::TranscriptSegmentPayload;

namespace {

using bench_ui::ms;


const QStringList kWords = {QStringLiteral("Planung"), QStringLiteral("Budget"), QStringLiteral("Kunde"), QStringLiteral("Termin"),
                            QStringLiteral("Entwurf"), QStringLiteral("Freigabe"), QStringLiteral("Prüfung"), QStringLiteral("Bericht"),
                            QStringLiteral("nächste"), QStringLiteral("Woche"), QStringLiteral("wir"), QStringLiteral("sollten")};

QString sentence(int seed, int words) {
    QStringList out;
    for (int w = 0; w < words; ++w) out << kWords[(seed * 7 + w * 3) % kWords.size()];
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

// A finished recording of three hours: its segments spread evenly over four speakers, the
// transcript text of them, a short and a long summary, a note, and the context documents, each
// with the text read from it.
QUuid addLongRecording(LibraryStore& store, const QString& title, int start, int segments, int documents) {
    const QUuid id = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'735'725'600 + start, Qt::UTC);
    store::RecordingEntity r(id, std::nullopt, at, at.addSecs(3 * 3600), platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
                      QStringLiteral("mac"), title);
    r.setStatus(QStringLiteral("completed"));
    r.setLifecycleState(QStringLiteral("active"));
    r.setOpenedAt(at.addSecs(4 * 3600));
    const double step = 3.0 * 3600 / std::max(1, segments);
    QList<TranscriptSegmentPayload> list;
    QStringList text;
    for (int i = 0; i < segments; ++i) {
        TranscriptSegmentPayload s;
        s.model = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
        s.start = i * step;
        s.end = (i + 1) * step;
        s.text = sentence(i, 14);
        s.speaker = QStringLiteral("S%1").arg(i % 4 + 1);
        list << s;
        text << s.text;
    }
    r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(list));
    r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({{QStringLiteral("corvanel:openai_whisper-large-v3-v20240930"), text.join(QLatin1Char(' ')), std::nullopt}}));
    r.setTranscript(text.join(QLatin1Char(' ')));
    r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("S1"), QStringLiteral("Anna")}, {QStringLiteral("S2"), QStringLiteral("Ben")}}));
    r.setSummary(sentence(1, 40));
    QStringList detailed;
    for (int i = 0; i < 60; ++i) detailed << (i % 10 == 0 ? QStringLiteral("## Abschnitt %1").arg(i / 10 + 1) : QStringLiteral("- ") + sentence(i, 18));
    r.setDetailedSummary(detailed.join(QLatin1Char('\n')));
    QStringList note;
    for (int i = 0; i < 80; ++i) note << sentence(i + 5, 12);
    r.setNotes(note.join(QLatin1Char('\n')));
    QList<records::ContextDocumentPayload> docs;
    for (int d = 0; d < documents; ++d) {
        records::ContextDocumentPayload doc;
        doc.id = QUuid::createUuid();
        doc.originalName = QStringLiteral("Unterlage %1.pdf").arg(d + 1);
        doc.extensionName = QStringLiteral("pdf");
        doc.mimeType = QStringLiteral("application/pdf");
        doc.byteSize = 250'000 + d * 1000;
        doc.contentHash = QString::number(d);
        doc.status = QStringLiteral("ready");
        doc.createdAt = at;
        QStringList body;
        for (int i = 0; i < 300; ++i) body << sentence(d * 1000 + i, 16);
        doc.extractedText = body.join(QLatin1Char(' '));
        docs << doc;
    }
    r.setContextDocumentsJSON(*LibraryStore::encodeJSONText(docs));
    r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
    store.context().insert(r);
    return id;
}

// A list of recordings with the detail column beside it: a click on a row shows that recording's
// view in place of the one before (whose drafts are written as it goes), as the main window does.
class Host : public QWidget {
public:
    Host(LibraryStore& store, const QList<QUuid>& ids) : m_store(store) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_list = new QListWidget(this);
        m_list->setAccessibleName(QStringLiteral("Aufnahmen"));
        m_list->setFixedWidth(300);
        for (const auto& p : store.allRecordingPayloads())
            if (ids.contains(p.id)) {
                auto* item = new QListWidgetItem(p.title.value_or(QString()), m_list);
                item->setData(Qt::UserRole, QVariant::fromValue(p.id));
                m_entries.insert(p.id, p);
            }
        row->addWidget(m_list);
        m_column = new QWidget(this);
        m_columnLayout = new QHBoxLayout(m_column);
        m_columnLayout->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_column, 1);
        connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { open(item->data(Qt::UserRole).toUuid()); });
    }
    bool click(const QString& title) {
        const auto found = m_list->findItems(title, Qt::MatchExactly);
        if (found.isEmpty()) return false;
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->visualItemRect(found.first()).center());
        return true;
    }
    ui::detail::RecordingDetailView* view() const { return m_view; }

private:
    void open(const QUuid& id) {
        delete m_view;
        m_view = new ui::detail::RecordingDetailView(m_store, {m_entries.value(id), QString(), std::nullopt, std::nullopt}, m_column);
        m_columnLayout->addWidget(m_view);
        m_view->show();
    }
    LibraryStore& m_store;
    QListWidget* m_list = nullptr;
    QWidget* m_column = nullptr;
    QHBoxLayout* m_columnLayout = nullptr;
    QHash<QUuid, records::RecordingPayload> m_entries;  // the list's entries, as the window keeps them
    QPointer<ui::detail::RecordingDetailView> m_view;
};

// Notes each paint event that reaches a widget of type T or a widget inside one.
template <class T>
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            for (QObject* o = watched; o; o = o->parent())
                if (qobject_cast<T*>(o)) {
                    painted = true;
                    break;
                }
        }
        return false;
    }
};

// Processor time in ms of the calling thread (RUSAGE_THREAD) or of the whole process (RUSAGE_SELF).
double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The longest gap between two turns of the event loop while it runs.
class LoopWatch {
public:
    LoopWatch() {
        m_tick.setInterval(2);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, ms(m_gap));
            m_gap.start();
        });
    }
    void start() {
        m_worst = 0;
        m_gap.start();
        m_tick.start();
    }
    double stop() {
        m_tick.stop();
        return m_worst;
    }

private:
    QTimer m_tick;
    QElapsedTimer m_gap;
    double m_worst = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench_ui::useHome(home);
    QApplication app(argc, argv);
    const int segments = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
    const int documents = argc > 2 ? std::max(0, atoi(argv[2])) : 20;
    platform::Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    auto container = store::openContainer();
    if (!container) return 1;
    LibraryStore store(*container);
    const int runs = 3;
    QList<QUuid> ids;
    QStringList titles;
    for (int i = 0; i < runs; ++i) {
        titles << QStringLiteral("Klausurtagung %1").arg(i + 1);
        ids << addLongRecording(store, titles.last(), i * 86400, segments, documents);
    }
    // A few short recordings around them, as a library has.
    for (int i = 0; i < 40; ++i) addLongRecording(store, QStringLiteral("Kurz %1").arg(i), 400'000 + i * 3600, 20, 0);
    if (auto s = store.save(); !s) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(s.errorMessage()));
        return 1;
    }

    const bench::BusyPrograms busy(bench::BusyPrograms::fromEnvironment(), true);
    std::printf("load average at the start %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());

    Host window(store, ids);
    window.resize(1200, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    QTest::qWait(100);

    PaintWatch<ui::detail::RecordingDetailView> watch;
    app.installEventFilter(&watch);
    std::vector<double> fetches, clicks, clickCpu;
    for (int i = 0; i < runs; ++i) {
        // The anchor: the store's full detail of the same recording, caches empty.
        store.save();
        QElapsedTimer t;
        t.start();
        const auto detail = store.recordingDetail(ids[i], true);
        fetches.push_back(ms(t));
        if (!detail || detail->segments.value_or(QList<TranscriptSegmentPayload>{}).size() != segments) std::fprintf(stderr, "the detail is not the seeded one\n");
        store.save();
        QTest::qWait(50);
        watch.painted = false;
        const double cpu = cpuMs(RUSAGE_THREAD);
        t.start();
        if (!window.click(titles[i])) {
            std::fprintf(stderr, "no row %s\n", qPrintable(titles[i]));
            return 1;
        }
        while (!watch.painted && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents);
        clicks.push_back(ms(t));
        clickCpu.push_back(cpuMs(RUSAGE_THREAD) - cpu);
        QTest::qWait(200);
    }
    app.removeEventFilter(&watch);

    ui::detail::RecordingDetailView* view = window.view();
    if (!view) return 1;
    LoopWatch loop;
    // The title: a word typed at a person's pace, then the pause and its save.
    QLineEdit* title = nullptr;
    for (auto* l : view->findChildren<QLineEdit*>())
        if (l->accessibleName() == QLatin1String("Aufnahmetitel")) title = l;
    if (!title) return 1;
    title->setFocus();
    title->end(false);
    loop.start();
    for (const QChar c : QStringLiteral(" mit Protokoll")) {
        QTest::keyClicks(title, QString(c));
        QTest::qWait(60);
    }
    QTest::qWait(700);
    const double titleGap = loop.stop();
    const bool titleSaved = store.recording(ids.last())->title().value_or(QString()).endsWith(QStringLiteral("Protokoll"));

    // The note: its section opened, a line typed at the end, then the pause and its save.
    view->state().selectSection(ui::detail::section::notes);
    QTest::qWait(100);
    ui::editor::MarkdownSourceTextView* notes = view->notesEditor();
    QTextCursor cursor = notes->textCursor();
    cursor.movePosition(QTextCursor::End);
    notes->setTextCursor(cursor);
    notes->setFocus();
    loop.start();
    QTest::keyClick(notes, Qt::Key_Return);
    for (const QChar c : QStringLiteral("- Budget bis Freitag abstimmen")) {
        QTest::keyClicks(notes, QString(c));
        QTest::qWait(60);
    }
    QTest::qWait(1000);
    const double notesGap = loop.stop();
    const bool notesSaved = store.recording(ids.last())->notes().value_or(QString()).endsWith(QStringLiteral("abstimmen"));

    // The store's own part of those saves, outside any view: the first title and the first note
    // written to a recording as long that was not edited before (as the view's saves above were),
    // each on a recording of its own.
    QElapsedTimer saveTimer;
    saveTimer.start();
    library::setTitle(store, ids[0], QStringLiteral("Klausurtagung mit Protokoll"));
    const double storeTitleSave = ms(saveTimer);
    const QString note = store.recording(ids[1])->notes().value_or(QString());
    saveTimer.start();
    library::saveNotes(store, ids[1], note + QStringLiteral("\n- Budget bis Freitag abstimmen"));
    const double storeNoteSave = ms(saveTimer);

    // The transcript: chosen, to its first painted frame.
    PaintWatch<ui::detail::TranscriptView> transcriptPaint;
    app.installEventFilter(&transcriptPaint);
    QElapsedTimer transcriptTimer;
    const double transcriptCpuBefore = cpuMs(RUSAGE_THREAD), transcriptProcessBefore = cpuMs(RUSAGE_SELF);
    transcriptTimer.start();
    view->state().selectSection(ui::detail::section::transcript);
    while (!transcriptPaint.painted && transcriptTimer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double transcriptOpen = ms(transcriptTimer);
    const double transcriptCpu = cpuMs(RUSAGE_THREAD) - transcriptCpuBefore, transcriptProcess = cpuMs(RUSAGE_SELF) - transcriptProcessBefore;
    app.removeEventFilter(&transcriptPaint);
    QTest::qWait(300);
    // Scrolling it from top to bottom in 100 steps, each step drawn at once.
    double longestFrame = 0;
    int scrollRange = 0;
    QAbstractScrollArea* area = nullptr;
    if (view->transcript()) {
        for (auto* a : view->transcript()->findChildren<QAbstractScrollArea*>()) {
            if (a->isVisible() && (!area || a->verticalScrollBar()->maximum() > area->verticalScrollBar()->maximum())) area = a;
        }
    }
    if (area) {
        QScrollBar* bar = area->verticalScrollBar();
        scrollRange = bar->maximum();
        for (int step = 0; step <= 100; ++step) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(scrollRange * step / 100);
            area->viewport()->repaint();
            longestFrame = std::max(longestFrame, ms(frame));
        }
    }
    // A search typed into it at a person's pace.
    QLineEdit* search = nullptr;
    for (auto* l : view->findChildren<QLineEdit*>())
        if (l->accessibleName() == QLatin1String("Transkript durchsuchen") && l->isVisible()) search = l;
    double searchGap = -1;
    if (search) {
        search->setFocus();
        loop.start();
        for (const QChar c : QStringLiteral("Freigabe")) {
            QTest::keyClicks(search, QString(c));
            QTest::qWait(60);
        }
        QTest::qWait(500);
        searchGap = loop.stop();
    }

    const double fetch = median(fetches);
    const double click = median(clicks);
    std::printf("segments %d, context documents %d, runs %d (medians)\n", segments, documents, runs);
    std::printf("store's full detail fetch          %8.1f ms\n", fetch);
    std::printf("click to the view's first frame    %8.1f ms  (%.2f x the fetch; goal at most %.1f ms = 1.5 x fetch + 100)\n", click,
                click / std::max(0.001, fetch), 1.5 * fetch + 100);
    std::printf("  its main thread's processor time %8.1f ms\n", median(clickCpu));
    std::printf("longest blocked loop, title        %8.1f ms  (typing and its save%s; goal under 50 ms)\n", titleGap,
                titleSaved ? "" : ", NOT SAVED");
    std::printf("  the store's own first title save %8.1f ms  (another such recording, no view)\n", storeTitleSave);
    std::printf("longest blocked loop, note         %8.1f ms  (typing and its save%s; goal under 50 ms)\n", notesGap,
                notesSaved ? "" : ", NOT SAVED");
    std::printf("  the store's own first note save  %8.1f ms  (another such recording, no view)\n", storeNoteSave);
    std::printf("transcript chosen to first frame   %8.1f ms  (%.2f x the fetch; goal at most %.1f ms)\n", transcriptOpen,
                transcriptOpen / std::max(0.001, fetch), 1.5 * fetch + 100);
    std::printf("  processor time: main thread %8.1f ms, all threads %.1f ms\n", transcriptCpu, transcriptProcess);
    std::printf("longest frame scrolling it         %8.1f ms  (100 steps over %d px%s; goal under 16 ms)\n", longestFrame, scrollRange,
                area ? "" : ", NO SCROLL AREA");
    std::printf("longest blocked loop, its search   %8.1f ms  (%s; goal under 50 ms)\n", searchGap, search ? "typing a word" : "NO SEARCH FIELD");
    std::printf("load average at the end %s\n", qPrintable(bench::loadAverage()));
    return 0;
}
