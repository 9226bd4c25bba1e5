#pragma once
// A real store in the test's own data folder, recordings seeded into it, the kit's manual clock in
// place of the timers, and helpers that find controls by their accessible names.

#include "common/testing.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/detail/detail_state.h"
#include "ui/kit/clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace detail_testing {

using namespace std::chrono_literals;

inline QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'735'725'600 + seconds, Qt::UTC); }

struct Seed {
    QString title = QStringLiteral("Besprechung");
    qint64 start = 0;
    std::optional<qint64> duration = 600;
    QString status = QStringLiteral("completed");
    QStringList tags;
    std::optional<QString> notes;
    std::optional<QString> instructions;
    std::optional<QString> summary;
    std::optional<QString> speakerNames;  // JSON
    std::optional<QUuid> session;
};

class DetailTest : public ::testing::Test {
public:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<LibraryStore>(*c);
    }
    void TearDown() override {
        state.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
    }

    QUuid add(const Seed& s) {
        const QUuid id = QUuid::createUuid();
        RecordingEntity r(id, s.session, at(s.start), s.duration ? std::optional<QDateTime>(at(s.start + *s.duration)) : std::nullopt,
                          platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("mac"), s.title);
        r.setStatus(s.status);
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON(s.tags));
        r.setLifecycleState(QStringLiteral("active"));
        if (s.notes) {
            r.setNotes(*s.notes);
            r.setIncludeNotesInSummary(false);
        }
        if (s.instructions) r.setSummaryInstructions(*s.instructions);
        if (s.summary) r.setSummary(*s.summary);
        if (s.speakerNames) r.setSpeakerNamesJSON(*s.speakerNames);
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        EXPECT_TRUE(store->context().insert(r));
        auto saved = store->save();
        EXPECT_TRUE(saved.ok()) << saved.errorMessage().toStdString();
        return id;
    }
    RecordingPayload payload(const QUuid& id) {
        for (const auto& p : store->allRecordingPayloads())
            if (p.id == id) return p;
        ADD_FAILURE() << "no list entry";
        return {};
    }
    ui::detail::DetailInputs inputs(const QUuid& id) { return {payload(id), QString(), std::nullopt, std::nullopt}; }
    ui::detail::DetailState& makeState(const QUuid& id) {
        state = std::make_unique<ui::detail::DetailState>(*store, inputs(id));
        return *state;
    }
    void advance(std::chrono::milliseconds by) { clock.clock.advance(by); }

    static void settle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The visible control of that accessible name, in any window.
    template <class T = QWidget>
    T* find(const QString& name) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (top->accessibleName() == name)
                if (auto* t = qobject_cast<T*>(top)) return t;
            for (T* w : top->findChildren<T*>())
                if (w->accessibleName() == name && w->isVisible()) return w;
        }
        return nullptr;
    }

    testing_support::TempFolder folder;
    ui::kit::ScopedManualClock clock;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ui::detail::DetailState> state;
};

// Saves a picture of the widget for looking at it (only with QBC_SHOTS_DIR set).
inline QString shot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    w.grab().save(file);
    return file;
}

}  // namespace detail_testing
