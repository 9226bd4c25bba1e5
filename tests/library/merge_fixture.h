/*
 * Turns a TrackSetup into a stored recording with its files, runs merges on such recordings and
 * measures the outcome. A test usually creates tracks, takes a libraryPicture, merges, and then
 * compares pictures or examines the samples of the merged audio. Row and files are created
 * together in track(), which saves before it returns. The picture reads the database through a
 * connection of its own, so it shows saved state and no pending changes.
 */
#pragma once
// Sessions with real audio for the merge tests: WAV tones in the recordings folder, transcripts,
// segments, markers files and context documents; and a picture of the whole library (every
// column of every row, every file's bytes) to prove that a merge changed nothing it must not.

#include "common/wav_writer.h"
#include "library_fixture.h"

#include "library/markers.h"
#include "library/merge/merge.h"
#include "library/recordings_folder.h"
#include "platform/audio/audio_file.h"

#include <QCryptographicHash>
#include <cmath>
#include <numbers>

namespace library_testing {

// The defaults describe a completed ten-second track at 440 Hz without a session id, so a test
// sets just the fields it is about. Tracks belong together when they are given the same session
// id.
struct TrackSetup {
    std::optional<QUuid> session;
    QString source = QStringLiteral("mac");
    qint64 start = 0;               // seconds since the fixture's epoch
    std::optional<qint64> end;      // none: start + seconds
    // Takes precedence over end when both are set.
    bool noEnd = false;             // no endedAt at all
    double seconds = 10;
    double hz = 440;                // 0: a file that is no audio
    std::optional<QString> title = QStringLiteral("Titel");
    std::optional<QString> transcript;
    QList<records::TranscriptPayload> transcripts;
    QList<records::TranscriptSegmentPayload> segments;
    QList<records::MarkerPayload> markers;
    // For each of these, track() also writes a file into the recording's context folder.
    QList<records::ContextDocumentPayload> documents;
    QString status = QStringLiteral("completed");
    QStringList tags;
    std::optional<QString> instructions;
    QList<QUuid> contextIDs;
};

// A sine with peak 0.4, so its RMS is about 0.283. Ten seconds at the default rate make 160000
// samples.
inline std::vector<float> tone(double hz, double seconds, int rate = 16000) {
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * rate)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

// Measures from the first second up to but not including the last, cut off at the end of the
// samples. From 1 to 2 at 44100 covers samples 44100 to 88199. Times must not be negative. A range
// beyond the end gives 0, the same as silence. The default rate differs from that of tone(), so
// pass the rate when measuring its output directly.
inline double rmsOf(const std::vector<float>& s, double from, double to, int rate = 44100) {
    const auto a = static_cast<size_t>(from * rate);
    const auto b = std::min(s.size(), static_cast<size_t>(to * rate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}
// Estimates the pitch from sign changes. A sine changes sign twice per period, so about 880
// changes in one second give 440 Hz. This works for a single tone, not for a mix.
inline double frequencyOf(const std::vector<float>& s, double from, double to, int rate = 44100) {
    const auto a = static_cast<size_t>(from * rate);
    const auto b = std::min(s.size(), static_cast<size_t>(to * rate));
    int n = 0;
    // Starts one sample later because each step looks back at the previous one.
    for (size_t i = a + 1; i < b; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    return b > a ? n / 2.0 / (double(b - a) / rate) : 0;
}

// Speaker and name are the same in each segment, so tests tell segments apart by text, times and
// model.
inline records::TranscriptSegmentPayload segment(double start, std::optional<double> end, const QString& text,
                                        std::optional<QString> model = QStringLiteral("whisper")) {
    records::TranscriptSegmentPayload s;
    s.model = std::move(model);
    s.start = start;
    s.end = end;
    s.text = text;
    s.speaker = QStringLiteral("S1");
    s.manualSpeakerName = QStringLiteral("Anna");
    return s;
}

class MergeTest : public LibraryTest {
protected:
    // The hook is set through a free function and not held by the fixture. Left in place, it could
    // run in a later test after the locals it captured are gone.
    void TearDown() override { library::merge::setBeforeCreatingHook(nullptr); }

    // Builds the row first, then the files, and adds the markers last.
    store::RecordingEntity track(const TrackSetup& setup) {
        const QUuid id = QUuid::createUuid();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".wav");
        std::optional<QDateTime> end;
        // Part seconds are rounded up: a start of 10 and 2.5 seconds end at 13.
        if (!setup.noEnd) end = at(setup.end.value_or(setup.start + static_cast<qint64>(std::ceil(setup.seconds))));
        store::RecordingEntity r(id, setup.session, at(setup.start), end, name, std::nullopt, setup.source, setup.title);
        r.setStatus(setup.status);
        // Any status other than completed gets the phase queued.
        r.setProcessingPhase(setup.status == QLatin1String("completed") ? QStringLiteral("completed") : QStringLiteral("queued"));
        r.setTranscript(setup.transcript);
        r.setTranscriptsJSON(*store::LibraryStore::encodeTranscriptsJSON(setup.transcripts));
        r.setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON(setup.segments));
        r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON(setup.tags));
        r.setSummaryInstructions(setup.instructions);
        r.setSummaryContextRecordingIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(setup.contextIDs));
        // The store works out the memberships from an empty selection, instead of the test writing
        // an empty array itself.
        r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships({}, r)));
        r.setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON(setup.documents));
        EXPECT_TRUE(store->context().insert(r));
        if (setup.hz > 0) {
            EXPECT_TRUE(testing_support::writeWav(path(name), tone(setup.hz, setup.seconds), 16000, 1).ok());
        } else {
            // The file exists under its .wav name but cannot be decoded, which differs from a
            // missing file.
            writeFile(name, QByteArrayLiteral("no audio in here"));
        }
        for (const auto& d : setup.documents) {
            // The content is the document's original name, so the bytes show which document a file
            // came from.
            writeFile(library::contextFolderName(id) + QLatin1Char('/') + library::documentFileName(d.id, d.originalName), d.originalName.toUtf8());
        }
        // Must come before setMarkers, which looks the recording up by id and writes the markers
        // file and its name itself.
        save();
        if (!setup.markers.isEmpty()) { EXPECT_TRUE(library::setMarkers(*store, id, setup.markers)); }
        // Fetched again so that the caller sees what setMarkers changed.
        return *store->recording(id);
    }

    // The mode comes before confirm here, while mergeRecordings takes them the other way round.
    platform::Expected<store::RecordingEntity> merge(const QList<QUuid>& ids, std::optional<QString> mode, bool confirm = false,
                                              bool trash = false, library::merge::JointSummaryWriter* writer = nullptr) {
        return testing_support::run(library::merge::mergeRecordings(*store, ids, confirm, std::move(mode), trash, writer));
    }

    // Every row of the recordings table and every file below the recordings folder with its bytes.
    QString libraryPicture() {
        QString out;
        sqlite3* db = nullptr;
        // Opened read-only, so taking a picture cannot alter what it is meant to compare.
        sqlite3_open_v2(QFile::encodeName(store::defaultStorePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        // Every column, the long texts read from the tables that hold them.
        const auto& e = store::RecordingEntity::entitySpec();
        // Z_OPT is the row's change counter in Core Data's table layout, so a row that was saved
        // again can show up even when its values are equal.
        QByteArray select = "SELECT Z_PK, Z_ENT, Z_OPT";
        for (int i = 0; i < e.attributeCount(); ++i) select += ", " + e.valueExpression(i) + " AS " + e.column(i);
        // The fixed order is needed because SQL promises none, and two pictures are compared as
        // plain strings.
        select += " FROM " + e.table() + " ORDER BY Z_PK";
        sqlite3_prepare_v2(db, select.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // A null pointer stands for SQL NULL and is written as such, which keeps it
                // distinct from an empty text.
                const auto* text = sqlite3_column_text(st, c);
                out += QString::fromUtf8(sqlite3_column_name(st, c)) + QLatin1Char('=') +
                       (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QStringLiteral("NULL")) + QLatin1Char('|');
            }
            out += QLatin1Char('\n');
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        for (const QString& entry : folderContents()) {
            const QFileInfo info(path(entry));
            out += entry;
            // Folders appear by name alone and files with their SHA-256, so a single changed byte
            // or a stray empty folder makes the pictures differ.
            if (info.isFile()) out += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(readFile(entry), QCryptographicHash::Sha256).toHex());
            out += QLatin1Char('\n');
        }
        return out;
    }

    // Asks the open store, not the database file that libraryPicture reads.
    qsizetype recordingCount() { return store->allRecordings().size(); }
};

}  // namespace library_testing
