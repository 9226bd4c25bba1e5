#pragma once
// What the window's sidebar, recordings column and status poll show of the display lists, read
// without building a list entry per recording: the lists alone, each list's count, the tags, the
// statuses, and the rows of a list in their order, each row carrying only the values that filter,
// group, order and shape it. The values come straight from the recordings' rows in one pass, kept
// until the next save or another connection's commit; the full entry of a row is built when it is
// asked for. Everything agrees with displayRecordings()
// for an empty search; where that cannot be promised (changes pending, a column kept in a table
// of its own, a file that cannot be read) the functions give nothing and the caller uses the
// store's entries as before.

#include "records/lists.h"
#include "records/recording_payload.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QObject>
#include <QUuid>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace store {
class LibraryStore;
}

namespace store {

// The values of every stored recording in row order, and the end of each one's last run.
struct KeyRead {
    std::vector<records::RecordingPayload> keys;
    std::vector<std::optional<QDateTime>> runEnds;
    // Whether a recording's stored tags want the video-link rule (LibraryStore::videoTagsNeedRule),
    // judged in the same pass.
    bool tagRuleNeeded = false;
};

// The lists in the order of listsPayload(), without the memberships; nothing when a system list
// is missing or not as the store keeps it (listsPayload() puts that right), or on a failed read.
std::optional<QList<records::RecordingListPayload>> storedLists(LibraryStore& store);
// The start list as listsPayload() names it.
std::optional<QUuid> storedStartListID();

class ListOverview : public QObject {
    Q_OBJECT
public:
    explicit ListOverview(LibraryStore& store, QObject* parent = nullptr);

    // Starts reading the rows on a thread of its own over a read-only connection, so that the
    // first question finds them read (or waits for the rest). What it reads is taken only when
    // nothing was committed in between; otherwise the rows are read again here.
    // True when it started (or had started) reading.
    bool readAhead();
    // Runs `ready` once the rows being read ahead are there (or their read failed): at once when
    // none are being read or they are there already, else on this object's thread when they come.
    // Nothing runs once `context` is gone.
    void whenReadAhead(QObject* context, std::function<void()> ready);
    // Whether a stored recording's tags want the video-link rule, as the rows read last (ahead or
    // here) found them; nothing where the rows cannot be read.
    std::optional<bool> tagRuleNeeded();

    // storedLists(), kept until the next save or another connection's commit.
    std::optional<QList<records::RecordingListPayload>> lists();

    // One row of a display list: the merged entry with only id, sessionID, startedAt, endedAt,
    // title, status, latitude, longitude and (for whether there are any) tags set as the full
    // merged entry has them, and the ids of the session's entries it merges, in list order.
    struct Row {
        records::RecordingPayload keys;
        QList<QUuid> entryIDs;
    };
    // The rows of displayRecordings(listID, empty search, sort), in its order. The lists are those
    // of the store since its last save (the rows are kept until the next one).
    std::optional<QList<Row>> displayRows(const std::optional<QUuid>& listID, const QList<records::RecordingListPayload>& lists,
                                          const std::optional<QString>& sort);
    // How many rows each of the lists shows (by list id).
    std::optional<QHash<QUuid, qsizetype>> counts(const QList<records::RecordingListPayload>& lists);
    // The row's full merged entry, as displayRecordings() gives it.
    std::optional<records::RecordingPayload> entry(const Row& row);

    // The tags of every recording (the trash included), each distinct text once, in row order.
    std::optional<QStringList> allTags();
    // "<ID>|<status>" of every recording, the trash included, in ascending text order.
    std::optional<QStringList> statusLines();
    // Whether any recording has something for the activity feed at `now` (outside the trash,
    // pending, or its last run ended within the feed's window).
    std::optional<bool> anyRecordingActivity(const QDateTime& now);

Q_SIGNALS:
    // The rows being read ahead are there (or their read failed).
    void readAheadEnded();

private:
    // Every stored recording's values in row order, read once per save.
    const std::vector<records::RecordingPayload>* keys();
    // Whether the rows can answer at all (no pending change, no key column kept apart).
    bool readable();
    std::optional<qint64> dataVersion();

    LibraryStore& m_store;
    std::optional<std::vector<records::RecordingPayload>> m_keys;
    // The end of each recording's last processing run, in the same order.
    std::vector<std::optional<QDateTime>> m_runEnds;
    bool m_tagRuleNeeded = false;
    qint64 m_dataVersion = -1;
    size_t m_lastSize = 1000;
    struct LastRows {
        std::optional<QUuid> listID;
        std::optional<QString> sort;
        QList<Row> rows;
    };
    std::optional<LastRows> m_lastRows;
    std::optional<QList<records::RecordingListPayload>> m_lists;
    qint64 m_listsVersion = -1;
    // Counted up by every save.
    quint64 m_generation = 0;
    std::future<std::optional<KeyRead>> m_ahead;
    // Which read ahead is the latest, and whether it has told that it ended.
    quint64 m_aheadRuns = 0;
    bool m_aheadDone = false;
    quint64 m_aheadGeneration = 0;
    qint64 m_aheadVersion = -1;
};

}  // namespace store
