#pragma once
// The transcript of the shown track: a search field over one scrolling, read-only text document
// that holds every visible segment (its text, and below it a line with the speaker). The text can
// be selected and copied across segments like any text; the time of a segment, its speaker bar
// and its row frame are painted beside the text from the document's layout, so following the
// playback repaints rows but never lays the document out again.
//
// Structure: one document with a map from row to its blocks was chosen over row widgets made as
// they scroll into view, because only a document lets a person select text across segments and
// because a 3,000-segment transcript then costs one layout, done in the document's own steps:
// each set of rows is written into a new document that is handed to the text view whole, so the
// view lays out what it shows first and the rest in short steps after the first frame.
//
// Search: typing is applied after a short pause on the kit clock (kSearchPauseMs), against the
// segments' texts folded once per transcript; when the rows found are the ones shown already,
// the document laid out stays as it is.
//
// The view reads nothing from the store: a speaker chosen in a row's menu leaves through the
// save callback, and playback goes through the player controller. Rows are keyed by their
// position in the detail's segment list, so identical segments stay two rows.
//
// Main thread.

#include "records/detail.h"
#include "records/transcript.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}
class QLabel;
class QMenu;

namespace ui::kit {
class EmptyStateView;
class SearchField;
class Timer;
}  // namespace ui::kit
namespace ui::audio {
class AudioPlayerController;
}

class QTimer;

namespace ui::detail {

// ---- Rules -----------------------------------------------------------------------------------
// The positions of the segments shown, in stored order: of the chosen model only (a segment
// without a model is hidden once a model is chosen), and containing the search text as typed,
// ignoring case but not accents.
QList<int> visibleTranscriptSegments(const QList<records::TranscriptSegmentPayload>& segments, const QString& selectedModel,
                                     const QString& searchText);
// The model the playhead follows: the chosen one, else the primary, else the first segment's.
std::optional<QString> followedTranscriptModel(const QString& selectedModel, const records::RecordingDetailPayload& detail);
// recording (upper case) | model or "all" | number of all segments | revision.
QString transcriptFollowKey(const QUuid& recordingID, const std::optional<QString>& model, qsizetype segmentCount, qint64 revision);
// The positions of the followed segments, sorted by start (equal starts keep their order).
QList<int> followedTranscriptSegments(const QList<records::TranscriptSegmentPayload>& segments, const std::optional<QString>& model);
// The last of the sorted segments whose start is at most `seconds`; none before the first start,
// for a non-finite time or an empty list.
std::optional<int> segmentAtPlayhead(const QList<double>& sortedStarts, double seconds);

// Sets or clears the manual speaker of one segment of the recording as it stands in the store.
// The text of a failure, nothing on success: a segment that is no longer in the transcript (it
// changed meanwhile) changes nothing and says so.
std::optional<QString> saveSegmentSpeaker(store::LibraryStore& store, const QUuid& recordingID, const records::TranscriptSegmentPayload& segment,
                                          const std::optional<QString>& name);

class TranscriptDocumentView;

class TranscriptView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<records::RecordingDetailPayload> detail;  // absent while loading
        QUuid recordingID;
        qint64 detailRevision = 0;
        QHash<QUuid, QString> audioPaths;
        QMap<QString, QString> speakerNames;
        QString selectedModel;  // "" = all models
    };
    using SaveSpeaker = std::function<void(const records::TranscriptSegmentPayload& segment, const QUuid& recordingID,
                                           const std::optional<QString>& name)>;

    // The pause after the last key typed into the search field before the rows are filtered.
    static constexpr int kSearchPauseMs = 250;

    explicit TranscriptView(audio::AudioPlayerController* player, QWidget* parent = nullptr);
    ~TranscriptView() override;

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    void setSaveSegmentSpeaker(SaveSpeaker save) { m_save = std::move(save); }
    // The search the rows are filtered by (typed text counts once the pause has passed).
    QString searchText() const { return m_search; }
    // Filters at once (and shows the text in the field).
    void setSearchText(const QString& text);
    // A line under the search field (the outcome of a speaker assignment); "" hides it.
    void showMessage(const QString& text);

    // ---- Rows (for the host and the tests) ----
    int rowCount() const { return m_rows.size(); }
    // The position in the detail's segments of a row.
    int segmentOfRow(int row) const { return m_rows.value(row, -1); }
    std::optional<int> activeSegment() const { return m_active; }
    std::optional<int> activeRow() const;
    // A row's frame and its time button, in the coordinates of the text view's viewport.
    QRect rowRect(int row) const;
    QRect timeRect(int row) const;
    int rowAt(const QPoint& viewportPos) const;
    // The row's context menu, built as a right click shows it (the caller owns it).
    QMenu* menuForRow(int row, QWidget* parent);
    void playRow(int row);
    // Follows the player's position (see the class comment); `force` scrolls even when the
    // current segment did not change.
    void syncActiveSegment(bool force);
    // Marks the segment at the player's position and scrolls it into view, ending a search that
    // hides it: where a followed source points.
    void showPlayerPosition();
    TranscriptDocumentView* textView() const { return m_text; }
    kit::SearchField* searchField() const { return m_searchField; }
    audio::AudioPlayerController* player() const { return m_player; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class TranscriptDocumentView;
    // The rows anew; `relayout` false keeps the document when the rows are the ones shown.
    void rebuild(bool relayout = true);
    // Writes the rows up to `until` (exclusive) that are not in the document yet.
    void writeRows(int until) const;
    QList<int> visibleRows();
    void resetActiveSegment();
    void playerChanged();
    void scrollToRow(int row);
    const QList<records::TranscriptSegmentPayload>& segments() const;

    audio::AudioPlayerController* m_player;
    Inputs m_inputs;
    QString m_search;
    SaveSpeaker m_save;
    kit::SearchField* m_searchField = nullptr;
    QLabel* m_message = nullptr;
    TranscriptDocumentView* m_text = nullptr;
    kit::EmptyStateView* m_empty = nullptr;
    std::unique_ptr<kit::Timer> m_searchPause;
    QStringList m_folded;  // per segment: its text folded for the search; empty until searched
    QList<int> m_rows;                 // row -> segment position
    // The rows are written into the document on the turns after its first screens: the rows
    // written so far, their first blocks, what they are written with, and the turn for more.
    // Rows written at once (the first screens), and on each turn after the first frame: each
    // turn also lays them out, a few milliseconds for fifty rows.
    static constexpr int kRowsAtOnce = 30;
    static constexpr int kRowsPerTurn = 50;
    // How long after the first frame the rows after the first screens begin to follow: the frame
    // is on the screen by then.
    static constexpr int kFrameOutMs = 5;
    struct RowWriter;
    mutable std::unique_ptr<RowWriter> m_writer;
    mutable int m_written = 0;
    mutable QList<int> m_rowFirstBlock;  // row -> its first block
    QTimer* m_moreRows = nullptr;
    QHash<int, int> m_rowOfSegment;    // segment position -> row
    std::optional<int> m_active;       // segment position under the playhead
    QList<int> m_followed;             // segment positions sorted by start
    QList<double> m_followedStarts;
    std::optional<QString> m_followKey;
    double m_lastTime = -1;
    bool m_shown = false;
};

// The read-only text of the rows, painting times, bars and frames beside it.
class TranscriptDocumentView : public QTextEdit {
    Q_OBJECT
public:
    explicit TranscriptDocumentView(TranscriptView* owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TranscriptView* m_owner;
};

}  // namespace ui::detail
