/*
 * Checks how audio is recognised from its bytes, file name or extension, and how audio versions,
 * transcript segments and markers are read from JSON or text and written back. The record tests
 * decode a JSON literal, change a copy of the result and compare, so they show which keys are
 * required, which are left out when unset and what counts for equality. The marker tests run
 * tab-separated lines through the parser and the writer. Each test builds its own data; the one
 * thing touched outside is the default locale, which a test changes and puts back at its end.
 */
#include "platform/coding.h"
#include "records/audio.h"
#include "records/transcript.h"

#include "support.h"

#include <QFile>

using records::AudioVersionPayload;
using records::SessionRecordingPayload;
using records::StoredAudioVersion;
using records::TranscriptPayload;
using records::TranscriptSegmentPayload;

using namespace records_test;

namespace {
// Takes int because values such as 0xFF do not fit a signed char and would be refused as narrowing
// in a braced list of char. Appending one char at a time also keeps zero bytes, which a C string
// would end at.
QByteArray bytes(std::initializer_list<int> b) {
    QByteArray r;
    for (int v : b) r.append(static_cast<char>(v));
    return r;
}
// Keeps just the extension of the returned pair, so that a table row can hold one optional value
// and "not recognised" compares like any other result.
std::optional<QString> sniffed(const QByteArray& d) {
    auto r = audioMIMETypeSniff(d);
    return r ? std::optional<QString>(r->first) : std::nullopt;
}
}  // namespace

TEST(AudioSniff, Signatures) {
    struct Case { QByteArray data; std::optional<QString> ext; };
    // The explicit length is needed because the literal holds zero bytes; without it the array
    // would end after the first byte. Put after a four-letter tag, these four bytes move the form
    // type to offset 8.
    const QByteArray size4("\x10\x00\x00\x00", 4);
    // An empty ext means the data must not be recognised. The rows come in near pairs: "ID3" alone
    // is too short, while a fourth byte makes it mp3. An MPEG audio frame opens with eleven set
    // bits, so after 0xFF the next byte needs its top three set: 0xFB is 11111011 and passes, 0xDF
    // is 11011111 and fails.
    const Case cases[] = {
        {"ID3", std::nullopt},
        {"ID3\x04", QStringLiteral("mp3")},
        {"RIFF" + size4 + "WAV", std::nullopt},  // 11 bytes
        {"RIFF" + size4 + "WAVE", QStringLiteral("wav")},
        {"RIFF" + size4 + "AVI ", std::nullopt},
        {bytes({0xFF, 0xFB, 0x90, 0x00}), QStringLiteral("mp3")},
        {bytes({0xFF, 0xDF, 0x90, 0x00}), std::nullopt},
        {"caff\x00\x01\x00\x00", QStringLiteral("caf")},
        {"FORM" + size4 + "AIFC", QStringLiteral("aiff")},
        {"FORM" + size4 + "AIFF", QStringLiteral("aiff")},
        {"FORM" + size4 + "8SVX", std::nullopt},
        {"FORMftypM4A ", QStringLiteral("m4a")},  // another form type, but "ftyp" at offset 4
        {QByteArray("\x00\x00\x00\x20", 4) + "ftypM4A ", QStringLiteral("m4a")},
        {QByteArray("\x00\x00\x00\x20", 4) + "fty", std::nullopt},  // 7 bytes
        {QByteArray(20, 'x') + "ftyp", std::nullopt},  // only the first 16 bytes count
    };
    // Printed as hex because the data may hold zero and unprintable bytes.
    for (const auto& c : cases) EXPECT_EQ(sniffed(c.data), c.ext) << c.data.toHex().toStdString();
    EXPECT_EQ(audioMIMETypeSniff("RIFF" + size4 + "WAVE")->second, QStringLiteral("audio/wav"));
    EXPECT_EQ(audioMIMETypeSniff("FORM" + size4 + "AIFF")->second, QStringLiteral("audio/aiff"));
}

TEST(AudioSniff, Extensions) {
    // A null second entry means the extension must be unknown. The upper-case rows hold the lookup
    // to ignoring case, and several spellings share one stored extension, such as "aif" and "AIFC"
    // for "aiff".
    const std::pair<const char*, const char*> table[] = {
        {"WAV", "wav"}, {"wave", "wav"}, {"mp3", "mp3"}, {"MP4", "m4a"}, {"aac", "m4a"}, {"m4a", "m4a"},
        {"caf", "caf"}, {"aif", "aiff"}, {"AIFC", "aiff"}, {"ogg", nullptr}, {"flac", nullptr}, {"", nullptr},
    };
    // ASSERT_TRUE leaves the test before r is dereferenced, which would be undefined for an empty
    // optional.
    for (const auto& [ext, want] : table) {
        auto r = audioMIMETypeForExtension(QString::fromLatin1(ext));
        if (!want) EXPECT_FALSE(r.has_value()) << ext;
        else { ASSERT_TRUE(r.has_value()) << ext; EXPECT_EQ(r->first, QString::fromLatin1(want)); }
    }
    EXPECT_EQ(audioMIMETypeForExtension("mp4")->second, QStringLiteral("audio/mp4"));
}

TEST(AudioSniff, FilesAndResponseHeaders) {
    testing_support::TempFolder dir;
    // Returns the full path. The QFile is closed when the lambda returns, so the bytes are on disk
    // before a caller reads them. EXPECT_TRUE is used because ASSERT_TRUE contains a plain return,
    // which does not compile in a lambda that returns a value.
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(dir.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // The name ends in ".bin", so "wav" can come from the content alone.
    const QString wav = write("a.bin", QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16));
    EXPECT_EQ(audioMIMETypeForFile(wav)->first, QStringLiteral("wav"));
    EXPECT_FALSE(audioMIMETypeForFile(dir.file("missing")).has_value());

    const auto byContent = records::audioResponseHeaders(wav);
    EXPECT_EQ(byContent.contentType, QStringLiteral("audio/wav"));
    EXPECT_EQ(byContent.fileExtension, QStringLiteral("wav"));
    // The content matches no signature here, so the name decides, again without regard to case.
    const auto byName = records::audioResponseHeaders(write("b.MP3", "not audio"));
    EXPECT_EQ(byName.contentType, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(byName.fileExtension, QStringLiteral("mp3"));
    // Unknown content and extension: the name's extension in lower case, unless it holds more
    // than letters and digits (least of all a line break).
    const auto unknown = records::audioResponseHeaders(write("c.OGG", "not audio"));
    EXPECT_EQ(unknown.contentType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(unknown.fileExtension, QStringLiteral("ogg"));
    // The write itself needs a file system that accepts line breaks in names; elsewhere the check
    // inside the helper fails first.
    const auto hostile = records::audioResponseHeaders(write("c.ogg\r\nX-Evil: 1", "not audio"));
    EXPECT_EQ(hostile.contentType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(hostile.fileExtension, QString());

    // Shows the order of choice: recognised content beats the name (mp3 despite "x.wav"), then a
    // known extension of the name in lower case, and "m4a" when neither helps.
    EXPECT_EQ(records::uploadedAudioExtension("ID3\x03", "x.wav"), QStringLiteral("mp3"));
    EXPECT_EQ(records::uploadedAudioExtension("????", "x.WAV"), QStringLiteral("wav"));
    EXPECT_EQ(records::uploadedAudioExtension("????", "x.exe"), QStringLiteral("m4a"));
}

TEST(AudioRecords, CodingRules) {
    EXPECT_FALSE(decodes<StoredAudioVersion>(R"({"id":"00000000-0000-0000-0000-0000000000A1","versionNumber":1,
        "audioFilename":"X.m4a","durationSeconds":1,"startedAt":"2025-03-01T09:00:00Z","createdAt":"2025-03-01T09:00:00Z",
        "isOriginal":true})"));  // no markers
    // A version without a status is valid: the field stays empty, and the round trip checks that
    // writing does not invent a value for it.
    const char* noStatus = R"({"id":"00000000-0000-0000-0000-0000000000A1","versionNumber":1,"durationSeconds":1,
        "startedAt":"2025-03-01T09:00:00Z","createdAt":"2025-03-01T09:00:00Z","isOriginal":true,"isActive":false})";
    EXPECT_FALSE(decodeOk<AudioVersionPayload>(noStatus).status.has_value());
    expectRoundTrip<AudioVersionPayload>(noStatus);

    const auto track = decodeOk<SessionRecordingPayload>(
        R"({"id":"00000000-0000-0000-0000-0000000000A1","source":"mac","startedAt":"2025-03-01T09:00:00Z"})");
    // An unset end is left out of the JSON, not written as null.
    EXPECT_FALSE(encodeObject(track).contains("endedAt"));
    SessionRecordingPayload ended = track;
    ended.endedAt = date("2025-03-01T10:00:00Z");
    EXPECT_NE(track, ended);
    SessionRecordingPayload same = track;
    EXPECT_EQ(track, same);
    // Equal values must have equal hashes, or QSet and QHash would treat them as different
    // entries.
    EXPECT_EQ(qHash(track), qHash(same));
}

TEST(AudioRecords, VersionView) {
    StoredAudioVersion v;
    v.id = platform::uuid::make();
    v.versionNumber = 2;
    struct Case { bool active; const char* status; const char* want; };
    // For the active version, every state before "completed" in this table is shown as "queued". A
    // version that is not active is shown as "ready" even while the status passed in is
    // "processing".
    const Case cases[] = {{true, "queued", "queued"}, {true, "processing", "queued"}, {true, "uploaded", "queued"},
                          {true, "completed", "ready"}, {false, "processing", "ready"}};
    for (const auto& c : cases) {
        // isActive follows from comparing the given active id with v.id; a freshly made UUID
        // stands for some other version being active.
        const auto p = AudioVersionPayload::make(v, c.active ? std::optional<QUuid>(v.id) : std::optional<QUuid>(platform::uuid::make()),
                                                    QString::fromLatin1(c.status));
        EXPECT_EQ(p.isActive, c.active);
        EXPECT_EQ(p.status, QString::fromLatin1(c.want)) << c.status;
    }
}

// ---- Transcripts, segments, markers ----------------------------------------------------------

TEST(Segments, CodingAndIdentity) {
    const auto s = decodeOk<TranscriptSegmentPayload>(R"({"start":3,"text":"Hallo"})");
    EXPECT_FALSE(s.model || s.end || s.speaker || s.manualSpeakerName);
    EXPECT_EQ(sortedKeys(encodeObject(s)), (QStringList{"start", "text"}));
    // The id joins model, start, speaker and text with "-". Model and speaker are missing here, so
    // their places stay empty: "" - "3.0" - "" - "Hallo". A whole number of seconds keeps one
    // decimal.
    EXPECT_EQ(s.id(), QStringLiteral("-3.0--Hallo"));
    // The key must be exactly "start"; another name leaves the required value missing.
    EXPECT_FALSE(decodes<TranscriptSegmentPayload>(R"({"startSeconds":3,"text":"Hallo"})"));
    const auto nullEnd = decodeOk<TranscriptSegmentPayload>(R"({"start":0.5,"end":null,"text":"x","model":"m","speaker":"S1"})");
    EXPECT_FALSE(nullEnd.end.has_value());
    EXPECT_FALSE(encodeObject(nullEnd).contains("end"));
    EXPECT_EQ(nullEnd.id(), QStringLiteral("m-0.5-S1-x"));

    // End time and manual speaker name count for equality but not for the id, so a segment keeps
    // its identity when either is edited.
    TranscriptSegmentPayload other = nullEnd;
    other.end = 4;
    other.manualSpeakerName = QStringLiteral("Anna");
    EXPECT_EQ(other.id(), nullEnd.id());
    EXPECT_NE(other, nullEnd);
}

TEST(Markers, CodingRules) {
    EXPECT_FALSE(decodes<records::MarkerPayload>(R"({"relativeSeconds":1,"absoluteDate":"2025-03-01 09:00"})"));
    // The context is required but may be empty, as the next check shows.
    EXPECT_FALSE(decodes<records::MarkerTopicPayload>(R"({"markerSeconds":1,"topic":"t"})"));
    EXPECT_TRUE(decodes<records::MarkerTopicPayload>(R"({"markerSeconds":1,"topic":"t","context":""})"));
    // A null raw and a missing raw must give equal values with equal hashes.
    const auto a = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t","raw":null})");
    const auto b = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t"})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // A raw value holding JSON null is written as null and so reads back absent.
    const auto nullRaw = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t","raw":[null]})");
    TranscriptPayload t = nullRaw;
    // Set by hand, since decoding a null "raw" key would leave the field empty and never reach
    // this state.
    t.raw = *coding::decode<records::JsonValue>(QJsonValue(QJsonValue::Null));
    const QJsonObject o = encodeObject(t);
    EXPECT_TRUE(o.contains("raw") && o.value("raw").isNull());
    EXPECT_FALSE(coding::decode<TranscriptPayload>(QJsonValue(o))->raw.has_value());
}

TEST(Markers, FileLines) {
    struct Case { const char* line; std::optional<double> seconds; };
    // The three numbers are hours, minutes and seconds: 01:02:05.500 gives 3600 + 120 + 5.5 =
    // 3725.5. The offset in the date has no influence on them. In the last row dropping "xx"
    // leaves 00, 01 and 02, so 62.
    const Case cases[] = {
        {"00:01:01.250\t2025-03-01T09:01:01Z", 61.25},
        {"01:02:05.500\t2025-03-01T10:02:05+02:00", 3725.5},
        {"\t00:00:02.000\t2025-03-01T09:00:02Z", 2.0},  // a leading tab is read as absent
        {"01:30\t2025-03-01T09:00:00Z", std::nullopt},  // two numbers
        {"00:00:01.000\t2025-03-01T09:00:01.500Z", std::nullopt},  // fractional seconds in the date
        {"00:00:01.000 2025-03-01T09:00:01Z", std::nullopt},  // no tab
        {"00:00:01.000\t2025-03-01T09:00:01Z\tmore", std::nullopt},  // the date part no longer parses
        {"00:xx:01:02\t2025-03-01T09:00:01Z", 62.0},  // pieces that are no number are dropped
    };
    for (const auto& c : cases) {
        const auto m = records::parseMarkerLine(QString::fromLatin1(c.line));
        EXPECT_EQ(m ? std::optional<double>(m->relativeSeconds) : std::nullopt, c.seconds) << c.line;
    }
    // Windows line ends, the empty line and the broken one do not stop the parser: two markers
    // remain, in file order, with 9 seconds before 1.
    const auto list = records::parseMarkersFileText(QStringLiteral("00:00:09.000\t2025-03-01T09:00:09Z\r\n\r\nbroken\n"
                                                                   "00:00:01.000\t2025-03-01T09:00:01Z"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].relativeSeconds, 9.0);
}

TEST(Markers, FileTextRoundTrip) {
    // 3725.5 is 1 h 2 min 5.5 s. The later marker stands first to show that writing does not sort,
    // and the expected text has no line break at its end.
    const QList<records::MarkerPayload> markers{{3725.5, date("2025-03-01T10:02:05Z")}, {0.25, date("2025-03-01T09:00:00Z")}};
    const auto text = records::markersFileText(markers);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, QStringLiteral("01:02:05.500\t2025-03-01T10:02:05Z\n00:00:00.250\t2025-03-01T09:00:00Z"));
    EXPECT_EQ(records::parseMarkersFileText(*text), markers);
    // A negative or infinite time has no form as hours, minutes and seconds, so the call reports
    // failure instead of returning text.
    EXPECT_FALSE(records::markersFileText({{-1, date("2025-03-01T09:00:00Z")}}).ok());
    EXPECT_FALSE(records::markersFileText({{std::numeric_limits<double>::infinity(), date("2025-03-01T09:00:00Z")}}).ok());
}

TEST(Markers, TextUnderAGermanLocale) {
    // A default-constructed QLocale copies the current default, so it has to be created before
    // setDefault. German writes a decimal comma, while ids and marker files must keep the point
    // under any locale.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TranscriptSegmentPayload s;
    s.start = 1.5;
    s.text = QStringLiteral("x");
    EXPECT_EQ(s.id(), QStringLiteral("-1.5--x"));
    EXPECT_EQ(*records::markersFileText({{1.25, date("2025-03-01T09:00:00Z")}}), QStringLiteral("00:00:01.250\t2025-03-01T09:00:00Z"));
    EXPECT_EQ(records::parseMarkersFileText(QStringLiteral("00:00:01.250\t2025-03-01T09:00:00Z")).value(0).relativeSeconds, 1.25);
    // The default locale is shared by the whole process and would leak into later tests. The
    // checks above use EXPECT, which carries on after a failure and so still reaches this line.
    QLocale::setDefault(previous);
}

TEST(AudioRecords, OriginalVersion) {
    const QDateTime start = date("2025-03-01T09:00:00Z");
    const auto v = StoredAudioVersion::original(platform::uuid::make(), "X.m4a", start, start.addSecs(90), start, {});
    EXPECT_EQ(v.versionNumber, 1);
    EXPECT_TRUE(v.isOriginal);
    EXPECT_EQ(v.durationSeconds, 90.0);
    // Without an end, or with one before the start as in the next check, the duration becomes
    // 0.001, so it stays above zero.
    EXPECT_EQ(StoredAudioVersion::original(platform::uuid::make(), "X.m4a", start, std::nullopt, start, {}).durationSeconds, 0.001);
    EXPECT_EQ(StoredAudioVersion::original(platform::uuid::make(), "X.m4a", start, start.addSecs(-5), start, {}).durationSeconds, 0.001);
    StoredAudioVersion later = v;
    later.versionNumber = 4;
    // Counts on from the highest number, not from the size of the list: versions 1 and 4 give 5,
    // where counting would give 3.
    EXPECT_EQ(StoredAudioVersion::nextVersionNumber({v, later}), 5);
    EXPECT_EQ(StoredAudioVersion::nextVersionNumber({}), 1);
}
