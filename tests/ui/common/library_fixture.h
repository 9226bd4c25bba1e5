#pragma once
// What the widget tests of the screens share for a library: a real store in the test's own data
// folder with its own settings file, recordings seeded into it, and the helpers that let queued
// work happen, find controls by their accessible names and leave pictures to look at.

#include "common/testing.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/common/ui_testing.h"
#include "platform/interface_language.h"
#include "ui/kit/formats.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ui_testing {

// A moment `seconds` after 2025-01-01 10:00 UTC.
inline QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'735'725'600 + seconds, Qt::UTC); }

// One recording as a test wants it; what it leaves out is what a fresh recording has.
struct Seed {
    QString title;  // a null text: no title
    qint64 start = 0;
    std::optional<qint64> duration = 600;
    QString status = QStringLiteral("completed");
    QStringList tags;
    bool opened = true;
    QString lifecycle = QStringLiteral("active");
    std::optional<QString> notes;  // not taken into the summary
    std::optional<QString> instructions;
    std::optional<QString> summary;
    std::optional<QString> speakerNames;  // JSON
    std::optional<std::pair<double, double>> place;
    std::optional<QUuid> session;
};

// The entity of a seed: a failed or processing status comes with the phase and message it has
// in a real library, a trashed one with its deletion dates.
inline store::RecordingEntity seededRecording(const QUuid& id, const Seed& s) {
    store::RecordingEntity r(id, s.session, at(s.start), s.duration ? std::optional<QDateTime>(at(s.start + *s.duration)) : std::nullopt,
                      platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("mac"),
                      s.title.isNull() ? std::nullopt : std::optional<QString>(s.title));
    r.setStatus(s.status);
    if (s.status == QLatin1String("failed")) {
        r.setProcessingPhase(QStringLiteral("failed"));
        r.setErrorMessage(QStringLiteral("Transkription fehlgeschlagen."));
    } else if (s.status == QLatin1String("processing")) {
        r.setProcessingPhase(QStringLiteral("transcribing"));
        r.setProcessingCurrent(3);
        r.setProcessingTotal(8);
    }
    r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON(s.tags));
    r.setLifecycleState(s.lifecycle);
    if (s.opened) r.setOpenedAt(at(s.start + 7200));
    if (s.notes) {
        r.setNotes(*s.notes);
        r.setIncludeNotesInSummary(false);
    }
    if (s.instructions) r.setSummaryInstructions(*s.instructions);
    if (s.summary) r.setSummary(*s.summary);
    if (s.speakerNames) r.setSpeakerNamesJSON(*s.speakerNames);
    if (s.place) {
        r.setLatitude(s.place->first);
        r.setLongitude(s.place->second);
    }
    if (s.lifecycle == QLatin1String("trashed")) {
        r.setDeletedAt(at(s.start));
        r.setPurgeAt(at(s.start + 30 * 86400));
    }
    r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships({}, r)));
    return r;
}

class LibraryTest : public ::testing::Test {
public:
    void SetUp() override {
        // Dates and numbers as the program writes them.
        platform::language::applyInterfaceLanguage();
        // Each test starts from empty settings and an empty library.
        settingsFile = folder.file(QStringLiteral("settings.ini"));
        platform::Settings::useFile(settingsFile);
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
    }
    void TearDown() override {
        store.reset();
        QFile::remove(store::defaultStorePath());
    }

    // Inserts the recording; it is stored with the next save().
    QUuid add(const Seed& s) {
        const QUuid id = QUuid::createUuid();
        EXPECT_TRUE(store->context().insert(seededRecording(id, s)));
        return id;
    }
    void save() {
        auto s = store->save();
        ASSERT_TRUE(s.ok()) << s.errorMessage().toStdString();
    }
    // The recording's entry as the lists show it.
    records::RecordingPayload payload(const QUuid& id) {
        for (const auto& p : store->allRecordingPayloads())
            if (p.id == id) return p;
        ADD_FAILURE() << "no list entry";
        return {};
    }

    // Lets queued work happen: redraws after a save, deferred deletions, widgets shown by their
    // layouts, and whatever `ms` of waiting turns up.
    static void settle(int ms = 20) {
        QTest::qWait(ms);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The visible control of that accessible name, in any window or dialog.
    template <class T = QWidget>
    T* find(const QString& name) {
        return findVisible<T>(name);
    }
    template <class T = QWidget>
    T* need(const QString& name) {
        T* w = find<T>(name);
        EXPECT_NE(w, nullptr) << "no visible control named " << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        auto* b = need<QWidget>(name);
        if (!b) return;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }

    testing_support::TempFolder folder;
    QString settingsFile;
    std::unique_ptr<store::LibraryStore> store;
};

// Saves a picture of the widget into QBC_SHOTS_DIR for looking at it; nothing without it.
inline QString shot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    w.grab().save(file);
    return file;
}

}  // namespace ui_testing
