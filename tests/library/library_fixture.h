#pragma once
// A store over a real file and a real recordings folder in the test's own application data folder.

#include "../store/store_testing.h"
#include "common/testing.h"
#include "common/wav_writer.h"
#include "store/library_store.h"

#include "platform/audio/audio_file.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "library/captured_tracks.h"
#include "library/context_documents.h"
#include "library/permanent_deletion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>


namespace library_testing {

inline QDateTime at(qint64 secondsSince2024 = 0) { return QDateTime::fromSecsSinceEpoch(1'704'067'200 + secondsSince2024, Qt::UTC); }

// A captured track of two minutes with these markers.
inline library::CapturedTrack capturedTrack(const QUuid& id, QList<records::MarkerPayload> markers = {}) {
    library::CapturedTrack t;
    t.trackID = id;
    t.startedAt = at(0);
    t.endedAt = at(120);
    t.markers = std::move(markers);
    t.title = QStringLiteral("iPhone- und Computer-Aufnahme");
    t.source = QStringLiteral("mac");
    t.recordingKind = QStringLiteral("general");
    t.audioLanguage = QStringLiteral("de");
    return t;
}

// A quiet WAV file of that many seconds in the folder.
inline QString wavFile(testing_support::TempFolder& folder, double seconds) {
    const QString file = folder.file(QStringLiteral("spur-%1.wav").arg(seconds));
    std::vector<float> samples(static_cast<size_t>(seconds * 8000), 0.1f);
    EXPECT_TRUE(testing_support::writeWav(file, samples, 8000, 1).ok());
    return file;
}

inline QCoro::Task<void> awaitInto(QCoro::Task<platform::Expected<QUuid>> task, std::optional<platform::Expected<QUuid>>* out) {
    *out = co_await std::move(task);
}

// Drives an import to its end on the main thread.
inline platform::Expected<QUuid> finish(QCoro::Task<platform::Expected<QUuid>>&& task) {
    std::optional<platform::Expected<QUuid>> out;
    testing_support::run(awaitInto(std::move(task), &out));
    return *out;
}

// A context document record of that name, its analysis in `status`.
inline records::ContextDocumentPayload contextDocument(const QString& name, const QString& status = QStringLiteral("ready")) {
    records::ContextDocumentPayload d;
    d.id = QUuid::createUuid();
    d.originalName = name;
    d.extensionName = QFileInfo(name).suffix();
    d.mimeType = QStringLiteral("text/plain");
    d.byteSize = 4;
    d.contentHash = QStringLiteral("abc");
    d.status = status;
    d.createdAt = at(10);
    return d;
}

// The current summary version with a snapshot that holds `shortSummary`.
inline records::VersionPayload summaryVersion(const QString& shortSummary, qint64 secondsSince2024 = 0) {
    records::VersionPayload version;
    version.id = QUuid::createUuid();
    version.versionNumber = 1;
    version.versionType = QStringLiteral("summary");
    version.createdAt = at(secondsSince2024);
    version.isCurrent = true;
    version.snapshot = records::VersionSnapshotPayload{};
    version.snapshot->summary.shortSummary = shortSummary;
    return version;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        open();
        folder = store::recordingsDirectory();
    }

    void open() {
        store.reset();
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
        attachAreas();
    }
    // What the runtime adds to a new store: here the library's steps of its start-up task, in the
    // runtime's order. Fixtures of the areas above add their own objects first.
    virtual void attachAreas() {
        store->addStartupStep([](store::LibraryStore& s) { library::purgeExpiredTrash(s); });
        store->addStartupStep([](store::LibraryStore& s) { library::resumeDocumentAnalyses(s); });
    }
    // A fresh store object over the same file, as after a restart; its start-up task has run.
    void reopen() {
        open();
        QCoreApplication::processEvents();
    }

    // A recording whose audio file "<ID>.m4a" exists in the recordings folder (with `audio` as
    // its bytes), saved.
    store::RecordingEntity add(const QString& status = QStringLiteral("completed"), std::optional<QUuid> session = std::nullopt,
                            const QByteArray& audio = QByteArrayLiteral("audio"), QUuid id = QUuid::createUuid()) {
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        store::RecordingEntity r(id, session, at(0), at(90), name, std::nullopt, QStringLiteral("mac"), QStringLiteral("Titel"));
        r.setStatus(status);
        r.setProcessingPhase(status == QLatin1String("completed") ? QStringLiteral("completed") : QStringLiteral("queued"));
        r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships({}, r)));
        EXPECT_TRUE(store->context().insert(r));
        if (!audio.isNull()) writeFile(name, audio);
        save();
        return r;
    }
    void save() {
        auto s = store->save();
        ASSERT_TRUE(s.ok()) << s.errorMessage().toStdString();
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    void writeFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        ASSERT_TRUE(platform::files::writeAtomically(path(name), bytes).ok()) << name.toStdString();
    }
    QByteArray readFile(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }

    // Every entry below the recordings folder (relative paths, sorted), hidden ones included.
    QStringList folderContents() const {
        QStringList out;
        std::function<void(const QString&)> walk = [&](const QString& rel) {
            const QDir dir(rel.isEmpty() ? folder : path(rel));
            for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString name = rel.isEmpty() ? e.fileName() : rel + QLatin1Char('/') + e.fileName();
                out << name;
                if (e.isDir() && !e.isSymLink()) walk(name);
            }
        };
        walk(QString());
        return out;
    }

    // The stored row as a fresh store reads it.
    store::RecordingEntity stored(const QUuid& id) {
        reopen();
        auto r = store->recording(id);
        EXPECT_TRUE(r.has_value());
        return r ? *r : store::RecordingEntity();
    }

    // Runs SQL on the store file over a connection of its own (to break it).
    static void sql(const char* statement) {
        testing_support::execSql(store::defaultStorePath(), statement);
    }
    // Every later save that changes or deletes a recording fails.
    static void refuseRecordingWrites() {
        sql("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
        sql("CREATE TRIGGER refuseDelete BEFORE DELETE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
        sql("CREATE TRIGGER refuseInsert BEFORE INSERT ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    static void allowRecordingWrites() {
        sql("DROP TRIGGER refuseUpdate");
        sql("DROP TRIGGER refuseDelete");
        sql("DROP TRIGGER refuseInsert");
    }

    std::unique_ptr<store::LibraryStore> store;
    QString folder;
};

}  // namespace library_testing
