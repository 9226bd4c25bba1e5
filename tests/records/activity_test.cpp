/*
 * Checks the rules for what the processing log and the activity feed show: which entries are
 * dropped as repeats, which recordings, imports and phone reports appear, and in what order. The
 * tests call functions that work on values passed in, with no store involved, and functions that
 * depend on the time are given a fixed moment, so ages are exact. Items reported by a phone take
 * the longest way, through acceptance, merging with the stored list and coding for storage. The
 * import jobs are covered as well, both as feed items and in their JSON form.
 */
#include "platform/coding.h"
#include "records/activity.h"
#include "records/youtube_import.h"

#include "support.h"

using records::ActivityItem;
using records::ProcessingLogEntry;
using records::ProcessingSnapshot;
using records::YouTubeImportDateMode;
using records::YouTubeImportJob;


using namespace records_test;
using namespace records::activity;
using testing_support::json;

namespace {
// Ages in this file count back from this moment, which is also passed to the tested functions as
// the current time. Limits can thus be tested to the second, whatever the clock says.
const QDateTime kNow = QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);

// Each call makes a new id, while time and message stay the same. Two entries that differ in
// nothing but the id are therefore what a repeat looks like to the log.
ProcessingLogEntry logEntry(const char* severity, const char* phase, std::optional<qint64> percent,
                               std::optional<QString> model = std::nullopt) {
    ProcessingLogEntry e;
    e.id = platform::uuid::make();
    e.timestamp = kNow;
    e.phase = QString::fromLatin1(phase);
    e.message = QStringLiteral("m");
    e.model = std::move(model);
    e.progressPercent = percent;
    e.severity = QString::fromLatin1(severity);
    return e;
}

// The age sets updatedAt, and the start lies ten seconds before it. The defaults describe a valid
// upload from an iPhone, so a test spoils one field to get a refusal.
ActivityItem phoneItem(const char* id, const char* state, qint64 secondsAgo) {
    ActivityItem i;
    i.id = QString::fromLatin1(id);
    i.title = QStringLiteral("Upload");
    i.kind = QStringLiteral("audioUpload");
    i.state = QString::fromLatin1(state);
    i.phase = QStringLiteral("uploading");
    i.startedAt = kNow.addSecs(-secondsAgo - 10);
    i.updatedAt = kNow.addSecs(-secondsAgo);
    i.sourceDevice = QStringLiteral("iphone");
    return i;
}
}  // namespace

// A progress entry is dropped if it repeats the last one in phase, model and percent; a missing
// percent equals another missing one. A change from 40 to 41, or from model W to P, is enough to
// keep it. Of the eight attempts two are dropped, which leaves six.
TEST(ProcessingLog, AppendSkipsRepeatedProgressAndKeepsFourHundred) {
    QList<ProcessingLogEntry> log;
    EXPECT_TRUE(appendLogEntry(log, logEntry("progress", "transcribing", 40, QStringLiteral("W"))));
    EXPECT_FALSE(appendLogEntry(log, logEntry("progress", "transcribing", 40, QStringLiteral("W"))));
    EXPECT_TRUE(appendLogEntry(log, logEntry("progress", "transcribing", 41, QStringLiteral("W"))));
    EXPECT_TRUE(appendLogEntry(log, logEntry("progress", "transcribing", 41, QStringLiteral("P"))));
    EXPECT_TRUE(appendLogEntry(log, logEntry("info", "transcribing", 41, QStringLiteral("P"))));
    EXPECT_TRUE(appendLogEntry(log, logEntry("info", "transcribing", 41, QStringLiteral("P"))));  // only progress repeats are dropped
    EXPECT_TRUE(appendLogEntry(log, logEntry("progress", "diarizing", std::nullopt)));
    EXPECT_FALSE(appendLogEntry(log, logEntry("progress", "diarizing", std::nullopt)));
    EXPECT_EQ(log.size(), 6);

    QList<ProcessingLogEntry> full;
    // The index serves as the percentage to number the entries, so values above 100 carry no
    // meaning here. As these are info entries, none is dropped as a repeat.
    for (int i = 0; i < 400; ++i) appendLogEntry(full, logEntry("info", "transcribing", i));
    // Entry 401 pushes out the oldest one, so the entry now at index 1 must become the first.
    const QUuid second = full[1].id;
    appendLogEntry(full, logEntry("info", "transcribing", 400));
    EXPECT_EQ(full.size(), 400);
    EXPECT_EQ(full.first().id, second);
    EXPECT_EQ(full.last().progressPercent, 400);
}

TEST(ProcessingLog, EqualityCoversEveryField) {
    const auto a = logEntry("info", "summarizing", std::nullopt);
    // A copy keeps the id as well; calling logEntry again would give a new id and the two would
    // differ from the start.
    ProcessingLogEntry b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.durationSeconds = 1;
    EXPECT_NE(a, b);
    EXPECT_EQ((ProcessingSnapshot{"processing", "transcribing", std::nullopt}),
              (ProcessingSnapshot{"processing", "transcribing", std::nullopt}));
    EXPECT_NE((ProcessingSnapshot{"processing", "transcribing", std::nullopt}),
              (ProcessingSnapshot{"processing", "transcribing", QStringLiteral("W")}));
}

TEST(Activity, RecordingItemIdentifiersAndTitles) {
    // Given in lower case on purpose: the item ids below contain it in upper case.
    const QUuid rec = uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(recordingItemID(rec, std::nullopt, kSummarySuffix), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF:current:summary"));
    // An id consists of the recording, the version or "current", and a suffix. The model key has a
    // colon of its own, so splitting such an id at each colon does not give a fixed number of
    // parts.
    EXPECT_EQ(recordingItemID(rec, uuid("00000000-0000-0000-0000-00000000000a"), transcriptionSuffix("ripplevox:parakeet")),
              QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF:00000000-0000-0000-0000-00000000000A:transcription:ripplevox:parakeet"));
    EXPECT_EQ(recordingItemID(rec, std::nullopt, kSpeakerRecognitionSuffix), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF:current:diarization"));
    EXPECT_EQ(recordingItemTitle(QStringLiteral("   ")), QStringLiteral("Aufnahme"));
    EXPECT_EQ(recordingItemTitle(std::nullopt), QStringLiteral("Aufnahme"));
    EXPECT_EQ(recordingItemTitle(QStringLiteral(" Team ")), QStringLiteral("Team"));

    struct Case { const char* status; const char* life; std::optional<qint64> endedAgo; bool shown; };
    // Unfinished work shows without an end time, also when archived, but not from the trash.
    // Finished work needs a recent end: 3600 s passes, 90000 s (25 hours) does not, and a missing
    // end hides it. A cancelled recording stays hidden even 60 s after its end.
    const Case cases[] = {
        {"queued", "active", std::nullopt, true},         {"processing", "archived", std::nullopt, true},
        {"uploaded", "trashed", std::nullopt, false},     {"completed", "active", 3600, true},
        {"failed", "active", 90000, false},               {"completed", "active", std::nullopt, false},
        {"cancelled", "active", 60, false},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> ended = c.endedAgo ? std::optional<QDateTime>(kNow.addSecs(-*c.endedAgo)) : std::nullopt;
        EXPECT_EQ(recordingHasActivity(QString::fromLatin1(c.status), QString::fromLatin1(c.life), ended, kNow), c.shown) << c.status;
    }
}

TEST(Activity, ImportJobItems) {
    // Created 30 hours ago, which would be too old for a finished job.
    YouTubeImportJob job = YouTubeImportJob::queuedJob(uuid("00000000-0000-0000-0000-0000000000aa"), kNow.addSecs(-30 * 3600));
    auto item = importJobItem(job, kNow);
    ASSERT_TRUE(item.has_value());  // queued jobs always appear
    EXPECT_EQ(item->id, QStringLiteral("youtube:00000000-0000-0000-0000-0000000000AA"));
    EXPECT_EQ(item->title, QStringLiteral("YouTube-Import"));
    EXPECT_EQ(item->state, QStringLiteral("queued"));
    EXPECT_FALSE(item->progressCurrent || item->progressTotal || item->errorMessage || item->model);
    EXPECT_EQ(item->sourceDevice, QStringLiteral("mac"));

    job.state = YouTubeImportJob::State::downloading;
    job.progressPercent = 40;
    // An empty title is treated like a missing one and gives the same general title.
    job.title = QStringLiteral("");
    item = importJobItem(job, kNow);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->state, QStringLiteral("running"));
    EXPECT_EQ(item->phase, QStringLiteral("downloading"));
    // The percentage becomes a current value out of a fixed total of 100.
    EXPECT_EQ(item->progressTotal, 100);
    EXPECT_EQ(item->title, QStringLiteral("YouTube-Import"));

    job.state = YouTubeImportJob::State::failed;
    job.message = QStringLiteral("Download fehlgeschlagen");
    // A failed job ages out by its last update: after 25 hours it is gone, after 60 seconds it
    // shows, even though it was created 30 hours ago.
    job.updatedAt = kNow.addSecs(-25 * 3600);
    EXPECT_FALSE(importJobItem(job, kNow).has_value());
    job.updatedAt = kNow.addSecs(-60);
    item = importJobItem(job, kNow);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->errorMessage, job.message);
    EXPECT_EQ(item->startedAt, *job.createdAt);

    job.state = YouTubeImportJob::State::imported;
    // Without any dates the given time stands in for the update, so the finished job counts as
    // fresh and still appears.
    job.createdAt.reset();
    job.updatedAt.reset();
    item = importJobItem(job, kNow);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->updatedAt, kNow);
    EXPECT_EQ(item->phase, QStringLiteral("imported"));
}

TEST(Activity, PhoneReports) {
    struct Case { ActivityItem item; bool accepted; };
    ActivityItem mac = phoneItem("a", "running", 10);
    mac.sourceDevice = QStringLiteral("mac");
    ActivityItem longID = phoneItem("x", "running", 10);
    // One character too many; cutting one off below gives 160, the longest id that is accepted.
    longID.id = QString(161, QLatin1Char('i'));
    ActivityItem maxID = longID;
    maxID.id.chop(1);
    ActivityItem longTitle = phoneItem("t", "running", 10);
    longTitle.title = QString(241, QLatin1Char('t'));
    const Case cases[] = {
        {phoneItem("ok", "waiting", 10), true}, {mac, false}, {phoneItem("p", "paused", 10), false},
        {phoneItem("old", "completed", 25 * 3600), false}, {longID, false}, {maxID, true}, {longTitle, false},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptsPhoneItem(c.item, kNow), c.accepted) << c.item.id.left(20).toStdString();

    // After the merge "same" carries the reported state instead of the stored one, and "aged" is
    // gone, being one second older than a day. The invalid "bad" is skipped without spoiling the
    // rest of the report. The item updated 5 s ago stands before the one updated an hour ago.
    const QList<ActivityItem> stored{phoneItem("keep", "completed", 3600), phoneItem("same", "running", 7200),
                                        phoneItem("aged", "completed", 86'401)};
    ActivityItem replacement = phoneItem("same", "completed", 5);
    const auto merged = mergePhoneReport(stored, {replacement, phoneItem("bad", "paused", 1)}, kNow);
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].id, QStringLiteral("same"));
    EXPECT_EQ(merged[0].state, QStringLiteral("completed"));
    EXPECT_EQ(merged[1].id, QStringLiteral("keep"));

    QList<ActivityItem> many;
    // The byte array is a temporary that lives to the end of the full expression, which is long
    // enough because phoneItem copies the characters into a QString. The 600 valid items are cut
    // to 500.
    for (int i = 0; i < 600; ++i) many.append(phoneItem(QByteArray::number(i).constData(), "running", 10));
    EXPECT_EQ(mergePhoneReport({}, many, kNow).size(), 500);
}

TEST(Activity, ReportBodies) {
    auto body = [](int count) {
        QJsonArray a;
        for (int i = 0; i < count; ++i) a.append(encodeObject(phoneItem(QByteArray::number(i).constData(), "running", 10)));
        return coding::serialize(QJsonObject{{"activities", a}});
    };
    EXPECT_TRUE(decodePhoneReport(body(500)).ok());
    // Decoding refuses a report of 501 items as a whole, whereas the merge above shortens a long
    // list.
    const auto tooMany = decodePhoneReport(body(501));
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error().code, kInvalidActivitySnapshot);
    // A missing "activities" key, an array as the root and broken JSON all end in the same error
    // code, so a caller cannot tell them apart by it.
    EXPECT_EQ(decodePhoneReport(R"({"items":[]})").error().code, kInvalidActivitySnapshot);
    EXPECT_EQ(decodePhoneReport("[]").error().code, kInvalidActivitySnapshot);
    EXPECT_EQ(decodePhoneReport("{").error().code, kInvalidActivitySnapshot);
}

TEST(Activity, FeedOrder) {
    // Running and waiting items come before finished ones whatever their age, so one updated seven
    // days ago still precedes a failure from 30 s ago. Within each group the latest update comes
    // first: 3600 s before seven days, 30 s before 60 s.
    QList<ActivityItem> feed{phoneItem("done-recent", "completed", 60), phoneItem("running-old", "running", 7 * 86400),
                                phoneItem("waiting", "waiting", 3600), phoneItem("failed", "failed", 30)};
    sortFeed(feed);
    QStringList ids;
    for (const auto& i : feed) ids << i.id;
    EXPECT_EQ(ids, (QStringList{"waiting", "running-old", "failed", "done-recent"}));
}

TEST(Activity, StoredPhoneItemsUseReferenceSeconds) {
    // The second item finished 25 hours ago, so it is missing from what is read back.
    const QList<ActivityItem> items{phoneItem("a", "running", 10), phoneItem("b", "completed", 90'000)};
    const auto data = encodeStoredPhoneItems(items);
    ASSERT_TRUE(data.ok());
    const QJsonArray a = coding::parse(*data)->toArray();
    // Stored dates are numbers, not text. They count seconds in the scale of toReferenceSeconds,
    // and the round trip below has to return an equal item.
    EXPECT_TRUE(a.at(0).toObject().value("updatedAt").isDouble());
    EXPECT_EQ(a.at(0).toObject().value("updatedAt").toDouble(), platform::dates::toReferenceSeconds(items[0].updatedAt));
    const auto back = decodeStoredPhoneItems(*data, kNow);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0], items[0]);
    // Unreadable stored data gives an empty list instead of an error.
    EXPECT_TRUE(decodeStoredPhoneItems("garbage", kNow).isEmpty());
}

TEST(YouTubeJobs, CodingAndStates) {
    const auto job = YouTubeImportJob::queuedJob(platform::uuid::make(), kNow);
    const QJsonObject o = encodeObject(job);
    // Fields without a value, such as progressPercent, are left out rather than written as null.
    // Reading accepts null all the same, as the template below shows.
    EXPECT_EQ(sortedKeys(o), (QStringList{"createdAt", "id", "message", "state", "updatedAt"}));
    EXPECT_EQ(o.value("state").toString(), QStringLiteral("queued"));
    EXPECT_EQ(o.value("message").toString(), QStringLiteral("Wartet auf den Computer."));

    // The %1 is filled with the state under test, so a failure to decode can be put down to that
    // one word.
    const char* base = R"({"id":"00000000-0000-0000-0000-0000000000AA","state":"%1","message":"m","progressPercent":null})";
    for (const char* state : {"queued", "downloading", "importing", "imported", "failed"}) {
        EXPECT_TRUE(decodes<YouTubeImportJob>(QString::fromLatin1(base).arg(QLatin1String(state)).toUtf8().constData())) << state;
    }
    // State names are matched by exact case, and an unknown one makes the whole job undecodable
    // instead of falling back to a default.
    for (const char* state : {"Queued", "done"}) {
        EXPECT_FALSE(decodes<YouTubeImportJob>(QString::fromLatin1(base).arg(QLatin1String(state)).toUtf8().constData())) << state;
    }
    EXPECT_FALSE(decodeOk<YouTubeImportJob>(QString::fromLatin1(base).arg("queued").toUtf8().constData()).progressPercent.has_value());
    // The message is required, unlike progressPercent.
    EXPECT_FALSE(decodes<YouTubeImportJob>(R"({"id":"00000000-0000-0000-0000-0000000000AA","state":"queued"})"));

    EXPECT_EQ(coding::fromRawValue<YouTubeImportDateMode>("uploadDate"), YouTubeImportDateMode::uploadDate);
    EXPECT_EQ(coding::fromRawValue<YouTubeImportDateMode>("currentDate"), YouTubeImportDateMode::currentDate);
    EXPECT_FALSE(coding::fromRawValue<YouTubeImportDateMode>("upload_date").has_value());
    EXPECT_FALSE(coding::fromRawValue<YouTubeImportDateMode>("UploadDate").has_value());

    // A job that differs just in its update time is a different job, so a comparison notices a
    // mere touch.
    YouTubeImportJob later = job;
    later.updatedAt = kNow.addSecs(1);
    EXPECT_NE(job, later);
    EXPECT_EQ(YouTubeImportJob::clampProgress(150), 100);
    EXPECT_EQ(YouTubeImportJob::clampProgress(-3), 0);
    EXPECT_EQ(YouTubeImportJob::importedMessage(records::youtube::kCurrentDateLabel),
              QStringLiteral("Aufnahme angelegt (heutiges Datum) und zur Verarbeitung übergeben."));
}

TEST(Activity, TranscriptionItemProgress) {
    // The first number runs on across several models, 100 for each, and the second is the index of
    // the model. The share of one is the total less 100 times its index, held between 0 and 100:
    // 140 at index 1 gives 40, 40 at index 1 would be -60 and gives 0, and 250 at index 1 would be
    // 150 and gives 100.
    EXPECT_EQ(transcriptionItemProgress(40, 0), 40);
    EXPECT_EQ(transcriptionItemProgress(140, 1), 40);
    EXPECT_EQ(transcriptionItemProgress(40, 1), 0);
    EXPECT_EQ(transcriptionItemProgress(250, 1), 100);
    EXPECT_EQ(transcriptionRunningMessage(QStringLiteral("Whisper Large v3")), QStringLiteral("Transkription mit Whisper Large v3"));
}
