/*
 * Shows a transcript as one read-only text document in which each row is a frame with the start
 * time, a speaker bar, the text and a speaker line. New inputs or a changed search lead to
 * rebuild, which picks the visible segments, writes the first rows at once and leaves the others
 * to a timer, to painting and to calls that need a row's position. Three index spaces meet here:
 * positions in the segment list, rows on display and block numbers in the document. The active
 * segment is kept as a position, so it survives filtering, and it follows the player's time
 * through syncActiveSegment. The document view below paints the frames under the text and sends
 * clicks on a time back to the owner.
 */
#include "ui/detail/transcript_view.h"

#include "platform/text.h"
#include "platform/uuid.h"
#include "processing/speaker_edits.h"
#include "store/library_store.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/section_rules.h"
#include "ui/kit/banded_scroll_bar_style.h"
#include "ui/kit/clock.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/raster_bands.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using records::TranscriptSegmentPayload;

namespace ui::detail {

namespace {

// Row geometry in points: padding inside a row, the gap between rows, the time column and the bar.
constexpr int kPadding = 12;
// Lies between two frames. It belongs to no row, so a click there finds none.
constexpr int kRowGap = 9;
constexpr int kTimeWidth = 48;
constexpr int kBarWidth = 4;
// Where the text starts, measured from the row's left edge: 12 + 48 + 12 + 4 + 12 = 88. The
// painted time and bar are placed from the same constants and must stay inside this indent, or
// they run into the text.
constexpr int kTextIndent = kPadding + kTimeWidth + kPadding + kBarWidth + kPadding;
constexpr int kSpeakerGap = 7;
// rowRect uses this value for the left and right edges of the frames, so the document's margin and
// the frames have to change together.
constexpr int kDocumentMargin = 18;

// Times closer than a millisecond count as one: 12.3400 and 12.3404 match, 12.340 and 12.342 do
// not.
bool sameTime(double a, double b) { return std::abs(a - b) < 0.001; }

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

}  // namespace

// ---- Rules -------------------------------------------------------------------------------------

QList<int> visibleTranscriptSegments(const QList<TranscriptSegmentPayload>& segments, const QString& selectedModel,
                                     const QString& searchText) {
    // Holds positions in the segment list, in list order. An empty model lets every segment
    // through; once a model is chosen, a segment that names no model is left out.
    QList<int> rows;
    for (int i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (!selectedModel.isEmpty() && (!s.model || *s.model != selectedModel)) continue;
        if (!searchText.isEmpty() && !platform::text::localizedCaseInsensitiveContains(s.text, searchText)) continue;
        rows << i;
    }
    return rows;
}

// Decides whose segments the playhead follows: the chosen model, else the primary one, else that
// of the first segment. No result means that segments of every model are followed together.
std::optional<QString> followedTranscriptModel(const QString& selectedModel, const records::RecordingDetailPayload& detail) {
    if (!selectedModel.isEmpty()) return selectedModel;
    if (detail.primary_transcription_model) return detail.primary_transcription_model;
    if (detail.segments && !detail.segments->isEmpty()) return detail.segments->first().model;
    return std::nullopt;
}

// Names the state the followed list was built from, so that it is built again only when one part
// changes. With no model, 120 segments and revision 3 the key ends in "|all|120|3".
QString transcriptFollowKey(const QUuid& recordingID, const std::optional<QString>& model, qsizetype segmentCount, qint64 revision) {
    return QStringList{platform::uuid::toText(recordingID).toUpper(), model.value_or(QStringLiteral("all")), QString::number(segmentCount),
                       QString::number(revision)}
        .join(QLatin1Char('|'));
}

QList<int> followedTranscriptSegments(const QList<TranscriptSegmentPayload>& segments, const std::optional<QString>& model) {
    QList<int> positions;
    for (int i = 0; i < segments.size(); ++i)
        if (!model || (segments[i].model && *segments[i].model == *model)) positions << i;
    // segmentAtPlayhead searches by halving and needs ascending starts. The stable sort keeps
    // segments with the same start in list order.
    std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) { return segments[a].start < segments[b].start; });
    return positions;
}

// Finds the last segment that starts at or before the playhead. With starts 2, 4.5 and 9, the time
// 8 gives index 1, and so does 4.5 itself; the time 1 gives nothing. Ends play no part, so a pause
// in the speech still belongs to the segment before it. The starts must be sorted.
std::optional<int> segmentAtPlayhead(const QList<double>& sortedStarts, double seconds) {
    if (!std::isfinite(seconds) || sortedStarts.isEmpty()) return std::nullopt;
    const auto after = std::upper_bound(sortedStarts.begin(), sortedStarts.end(), seconds);
    if (after == sortedStarts.begin()) return std::nullopt;
    return int(after - sortedStarts.begin()) - 1;
}

// Returns nothing on success and otherwise the message to show. An absent name is handed on as
// absent, which is different from an empty one.
std::optional<QString> saveSegmentSpeaker(store::LibraryStore& store, const QUuid& recordingID, const TranscriptSegmentPayload& segment,
                                          const std::optional<QString>& name) {
    // The row shows what was loaded; the store may hold another transcript by now (a new
    // transcription, a re-detection). Only the segment as it still stands may be changed.
    int matches = 0;
    if (const auto detail = store.recordingDetail(recordingID, true); detail && detail->segments) {
        for (const auto& s : *detail->segments) {
            if (s.model != segment.model || !sameTime(s.start, segment.start) || s.text != segment.text || s.speaker != segment.speaker)
                continue;
            // Comparing the presence of both ends first means that *segment.end is read only when
            // it is set.
            if (s.end.has_value() != segment.end.has_value() || (s.end && !sameTime(*s.end, *segment.end))) continue;
            ++matches;
        }
    }
    if (matches == 0)
        return QStringLiteral("Das Segment ist nicht mehr im Transkript. Die Sprecherzuordnung wurde nicht geändert.");
    const std::optional<QString> trimmed = name ? std::optional<QString>(platform::text::trimmed(*name)) : std::nullopt;
    // The segment is passed with its loaded values, by which the stored one is to be found; a
    // missing model goes over as an empty string.
    if (!processing::updateSpeakerSegment(store, recordingID, segment.model.value_or(QString()), segment.start, segment.end, segment.text,
                                          segment.speaker, trimmed))
        return QStringLiteral("Die Sprecherzuordnung konnte nicht gespeichert werden.");
    return std::nullopt;
}

// ---- View --------------------------------------------------------------------------------------

// What the rows are written with, made once per document: the formats are handed over as the
// same objects for every row, so that the document finds each by its shared data at once, where
// an equal copy is hashed and compared property by property for each of thousands of blocks.
struct TranscriptView::RowWriter {
    // Not owned: the document is a child of the text view. rebuild replaces the writer together
    // with the document, so later rows go into the document on display.
    QTextDocument* document = nullptr;
    QTextCharFormat textFormat, speakerFormat;
    QTextBlockFormat firstBlock, laterBlock, speakerLine;
    // One format per speaker colour, keyed by its RGBA value.
    QHash<QRgb, QTextCharFormat> speakerFormats;
    QColor noSpeaker;

    // Gives a reference into the hash. Use it before the next call, since an insertion may move
    // the entries.
    const QTextCharFormat& speakerFormatOf(const QColor& c) {
        auto it = speakerFormats.find(c.rgba());
        if (it == speakerFormats.end()) {
            QTextCharFormat dot = speakerFormat;
            dot.setForeground(c);
            it = speakerFormats.insert(c.rgba(), dot);
        }
        return *it;
    }
};

// Wires the search field, the row timer, the player and the context menu, then builds an empty
// document so that the other methods find a writer and a document from the start. The player may
// be null; the view then shows the text without following or playing.
TranscriptView::TranscriptView(audio::AudioPlayerController* player, QWidget* parent) : QWidget(parent), m_player(player) {
    setAccessibleName(QStringLiteral("Transkriptansicht"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(kDocumentMargin, kDocumentMargin, kDocumentMargin, 0);
    v->setSpacing(8);
    m_searchField = new kit::SearchField(QStringLiteral("Transkript durchsuchen"), this);
    // Each key restarts the pause; the rows follow the text once typing rests.
    m_searchPause = kit::Clock::shared().makeTimer();
    m_searchPause->setSingleShot(true);
    m_searchPause->setCallback([this] { setSearchText(m_searchField->text()); });
    connect(m_searchField, &kit::SearchField::textChanged, this,
            [this] { m_searchPause->start(std::chrono::milliseconds(kSearchPauseMs)); });
    v->addWidget(m_searchField);
    m_message = new QLabel(this);
    m_message->setAccessibleName(QStringLiteral("Sprecherzuordnung"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->hide();
    v->addWidget(m_message);
    m_moreRows = new QTimer(this);
    m_moreRows->setSingleShot(true);
    connect(m_moreRows, &QTimer::timeout, this, [this] {
        // One batch per timer turn, cut off at the last row. Rows may have been written in between
        // by rowRect, so the batch counts from m_written and not from a counter of its own.
        writeRows(std::min<int>(m_rows.size(), m_written + kRowsPerTurn));
        if (m_written < m_rows.size()) m_moreRows->start(0);
    });
    m_text = new TranscriptDocumentView(this);
    v->addWidget(m_text, 1);
    m_empty = new kit::EmptyStateView(QStringLiteral("text.quote"), QStringLiteral("Kein Transkript"), QString(), this);
    m_empty->hide();
    v->addWidget(m_empty, 1);
    // While no detail is loaded, the text and the empty state are both hidden; this stretch then
    // takes the height and keeps the search field at the top.
    v->addStretch(0);
    if (m_player) connect(m_player, &audio::AudioPlayerController::changed, this, &TranscriptView::playerChanged);
    // Replaces the text view's own context menu with the one for the row under the pointer.
    m_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_text, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = rowAt(pos);
        if (row < 0) return;
        QMenu* menu = menuForRow(row, this);
        // The view is the menu's parent, so without this each opened menu would stay until the
        // view goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_text->viewport()->mapToGlobal(pos));
    });
    rebuild();
}

TranscriptView::~TranscriptView() = default;

const QList<TranscriptSegmentPayload>& TranscriptView::segments() const {
    static const QList<TranscriptSegmentPayload> none;
    // The reference points into m_inputs and is valid only until the next setInputs. Without a
    // detail or segments it is a shared empty list, so callers need no check.
    return m_inputs.detail && m_inputs.detail->segments ? *m_inputs.detail->segments : none;
}

// Compares the new inputs with the old before taking them over, and lays the rows out again only
// if something they show has changed. Other changes, such as new audio paths, just replace the
// stored inputs and keep the document and its scroll position.
void TranscriptView::setInputs(const Inputs& inputs) {
    const bool recordingChanged = inputs.recordingID != m_inputs.recordingID;
    const bool modelChanged = inputs.selectedModel != m_inputs.selectedModel;
    const bool revisionChanged = inputs.detailRevision != m_inputs.detailRevision;
    // The failure note follows the stored status too: a reload after the revision was raised
    // brings a run's failure without a new revision.
    const bool relayout = recordingChanged || modelChanged || revisionChanged || inputs.speakerNames != m_inputs.speakerNames ||
                          inputs.detail.has_value() != m_inputs.detail.has_value() ||
                          (inputs.detail && (inputs.detail->segments != m_inputs.detail->segments ||
                                             inputs.detail->status != m_inputs.detail->status ||
                                             inputs.detail->error_message != m_inputs.detail->error_message));
    m_inputs = inputs;
    if (relayout) {
        // visibleRows checks this cache only by its size, so a new transcript with the same number
        // of segments would otherwise be searched in the old text.
        m_folded.clear();
        rebuild();
    }
    // Before the first show there is nothing to scroll; showEvent does the first sync.
    if (!m_shown) return;
    // Another recording forgets the active segment, whose position means nothing in the new list.
    // Another model or revision only looks it up again and scrolls even if it stayed the same.
    if (recordingChanged) resetActiveSegment();
    else if (modelChanged || revisionChanged) syncActiveSegment(true);
}

void TranscriptView::setSearchText(const QString& text) {
    m_searchPause->stop();
    // Typing whose pause had not run out yet gives way to the search set here.
    if (m_searchField->text() != text) {
        // Without the blocker, setText would report a change and start the pause again that was
        // stopped above.
        const QSignalBlocker block(m_searchField);
        m_searchField->setText(text);
    }
    if (text == m_search) return;
    m_search = text;
    // The inputs are the same, so an unchanged set of rows may keep its document.
    rebuild(false);
    // Back from a search: the list returns to the segment being played.
    if (m_shown && text.isEmpty()) syncActiveSegment(true);
}

void TranscriptView::showMessage(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void TranscriptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show counts; hiding and showing again keeps the reader's scroll position.
    if (m_shown) return;
    m_shown = true;
    // Taken over here so that the next signal with an unchanged time does not sync again.
    if (m_player) m_lastTime = m_player->currentTime();
    syncActiveSegment(false);
}

// Gives the segment positions to show, in list order. It is not const because it fills the cache
// of folded texts when a search first needs it.
QList<int> TranscriptView::visibleRows() {
    if (!m_inputs.detail) return {};
    const auto& all = segments();
    if (m_search.isEmpty()) return visibleTranscriptSegments(all, m_inputs.selectedModel, m_search);
    // The same rule as visibleTranscriptSegments, with each segment folded once per transcript.
    if (m_folded.size() != all.size()) {
        m_folded.clear();
        m_folded.reserve(all.size());
        for (const auto& s : all) m_folded << platform::text::localeCaseFolded(s.text);
    }
    // Both sides must be folded by the same function, or matches would be missed.
    const QString needle = platform::text::localeCaseFolded(m_search);
    QList<int> rows;
    for (int i = 0; i < all.size(); ++i) {
        const auto& s = all[i];
        if (!m_inputs.selectedModel.isEmpty() && (!s.model || *s.model != m_inputs.selectedModel)) continue;
        if (!platform::text::containsLocaleCaseFolded(m_folded[i], needle)) continue;
        rows << i;
    }
    return rows;
}

// Chooses the rows and replaces the document. The order matters: m_rows, the writer and m_written
// = 0 have to be in place before writeRows runs, because it appends from m_written on and reads
// all three.
void TranscriptView::rebuild(bool relayout) {
    QList<int> rows = visibleRows();
    // A search that finds the rows already shown leaves the laid-out document alone.
    if (!relayout && rows == m_rows && m_text->document()->blockCount() > 1) {
        m_text->viewport()->update();
        return;
    }
    m_rows = std::move(rows);
    m_rowOfSegment.clear();
    m_rowOfSegment.reserve(m_rows.size());
    // The way back from segment to row. If the filter leaves segments 3, 5 and 8, row 1 shows
    // segment 5 and this map gives 1 for 5.
    for (int row = 0; row < m_rows.size(); ++row) m_rowOfSegment.insert(m_rows[row], row);
    // Filled by writeRows, one entry per row written, so it is as long as m_written and may be
    // shorter than m_rows.
    m_rowFirstBlock.clear();
    m_rowFirstBlock.reserve(m_rows.size());

    // Written into a document of its own and handed over: the text view then lays it out in
    // steps from the top instead of all at once.
    auto* doc = new QTextDocument(m_text);
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(m_text->font());
    doc->setDocumentMargin(kDocumentMargin);
    QFont textFont = font();
    textFont.setPointSizeF(textFont.pointSizeF() * 1.3);
    QFont captionFont = font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.9);
    captionFont.setWeight(QFont::DemiBold);
    m_writer = std::make_unique<RowWriter>();
    m_writer->document = doc;
    m_writer->textFormat.setFont(textFont);
    m_writer->speakerFormat.setFont(captionFont);
    m_writer->firstBlock.setLeftMargin(kTextIndent);
    m_writer->firstBlock.setRightMargin(kPadding);
    m_writer->firstBlock.setTopMargin(kPadding);
    m_writer->firstBlock.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    m_writer->laterBlock = m_writer->firstBlock;
    // 12 + 9 + 12 = 33: the bottom padding of the row above, the gap and this row's own top
    // padding. rowRect adds 12 above and below the text, which leaves exactly 9 between two
    // frames.
    m_writer->laterBlock.setTopMargin(kPadding + kRowGap + kPadding);
    m_writer->speakerLine = m_writer->firstBlock;
    m_writer->speakerLine.setTopMargin(kSpeakerGap);
    m_writer->speakerLine.setLineHeight(0, QTextBlockFormat::LineDistanceHeight);
    m_writer->noSpeaker = kit::secondaryTextColour(palette(), QPalette::Text);
    m_written = 0;
    // The rows of the first screens now, the others on the turns after its first frame (a long
    // transcript has thousands): the view shows that frame without waiting for the whole
    // document, and a view not shown writes no more than it is asked for.
    m_moreRows->stop();
    // Runs before the document reaches the text view, so these rows cause no layout work there
    // yet.
    writeRows(std::min<int>(m_rows.size(), kRowsAtOnce));

    // The text view deletes its own first document itself; the ones written here go after it.
    const QPointer<QTextDocument> old = m_text->document();
    m_text->setDocument(doc);
    // The pointer is null here if setDocument has already deleted the old document. The parent
    // test picks out the ones made in this method.
    if (old && old != doc && old->parent() == m_text) old->deleteLater();

    const bool hasDetail = m_inputs.detail.has_value();
    // Three cases: no detail hides both widgets, a detail with rows shows the text, and a detail
    // without rows shows the empty state, also when a search finds nothing.
    m_text->setVisible(hasDetail && !m_rows.isEmpty());
    m_empty->setVisible(hasDetail && m_rows.isEmpty());
    // A failed recording without segments says why instead of only "Kein Transkript".
    const auto failure = segments().isEmpty() ? processingFailureNote(m_inputs.detail) : std::nullopt;
    if (failure) m_empty->setContent(QStringLiteral("exclamationmark.triangle"), failure->title, failure->text);
    else m_empty->setContent(QStringLiteral("text.quote"), QStringLiteral("Kein Transkript"), QString());
    m_text->viewport()->update();
}

// Appends rows from m_written up to, but not including, the given one. It is const because rowRect
// calls it when a position is asked for; it changes only the record of what has been written. The
// caller keeps the bound within m_rows.
void TranscriptView::writeRows(int until) const {
    if (!m_writer || until <= m_written) return;
    RowWriter& w = *m_writer;
    const auto& all = segments();
    QTextCursor cursor(w.document);
    cursor.movePosition(QTextCursor::End);
    // Groups the insertions, so that the document reports one change for the batch and not one for
    // each block.
    cursor.beginEditBlock();
    for (int row = m_written; row < until; ++row) {
        const auto& s = all[m_rows[row]];
        if (row > 0) cursor.insertBlock(w.laterBlock, w.textFormat);
        else {
            // A new document already holds one empty block, which the first row takes; inserting
            // one would leave a blank line on top.
            cursor.setBlockFormat(w.firstBlock);
            cursor.setBlockCharFormat(w.textFormat);
        }
        m_rowFirstBlock << cursor.block().blockNumber();
        // The way from a block back to its row: rowAt reads it after a hit test, and rowRect uses
        // it to find where the row ends. The speaker line below gets the same number.
        cursor.block().setUserState(row);
        cursor.insertText(s.text, w.textFormat);
        // A name given by hand is shown even when no speaker was detected, then in the neutral
        // colour.
        if (s.speaker || s.manualSpeakerName) {
            const QTextCharFormat& dot = w.speakerFormatOf(s.speaker ? speakerColor(*s.speaker) : w.noSpeaker);
            cursor.insertBlock(w.speakerLine, dot);
            cursor.block().setUserState(row);
            cursor.insertText(QStringLiteral("● ") + segmentSpeakerLabel(s, m_inputs.speakerNames), dot);
        }
    }
    // Other rows get their lower padding from the top margin of the next one; the last has no next
    // row and needs its own.
    if (until == m_rows.size()) {
        QTextBlockFormat last = cursor.blockFormat();
        last.setBottomMargin(kPadding);
        cursor.setBlockFormat(last);
    }
    cursor.endEditBlock();
    m_written = until;
}

// Empty while nothing is active and also when the active segment is filtered out of the rows.
std::optional<int> TranscriptView::activeRow() const {
    if (!m_active || !m_rowOfSegment.contains(*m_active)) return std::nullopt;
    return m_rowOfSegment.value(*m_active);
}

// The row's frame in viewport coordinates, so it changes with scrolling. It covers the row's text
// and speaker line plus the padding. A row not yet written is written first, with those before it,
// so asking for a late row can be costly. An invalid row gives a null rectangle.
QRect TranscriptView::rowRect(int row) const {
    if (row < 0 || row >= m_rows.size()) return {};
    writeRows(row + 1);
    QTextDocument* doc = m_text->document();
    auto* layout = doc->documentLayout();
    const QTextBlock first = doc->findBlockByNumber(m_rowFirstBlock[row]);
    QTextBlock last = first;
    while (last.next().isValid() && last.next().userState() == row) last = last.next();
    const QRectF top = layout->blockBoundingRect(first);
    const QRectF bottom = layout->blockBoundingRect(last);
    const int dx = m_text->horizontalScrollBar()->value();
    const int dy = m_text->verticalScrollBar()->value();
    // The document reports no positive width until one has been set, and the viewport's serves
    // until then. At 600 points and no scrolling the frame runs from 18 to 582.
    const qreal width = doc->textWidth() > 0 ? doc->textWidth() : m_text->viewport()->width();
    return QRectF(QPointF(kDocumentMargin - dx, top.top() - kPadding - dy),
                  QPointF(width - kDocumentMargin - dx, bottom.bottom() + kPadding - dy))
        .toAlignedRect();
}

// Painting, clicking and the hover cursor all use this rectangle, so the place that reacts is the
// place where the time stands.
QRect TranscriptView::timeRect(int row) const {
    const QRect r = rowRect(row);
    if (r.isNull()) return {};
    const QFontMetrics fm(m_text->font());
    return QRect(r.left() + kPadding, r.top() + kPadding, kTimeWidth, fm.height() + 6);
}

int TranscriptView::rowAt(const QPoint& viewportPos) const {
    const QPoint docPos = viewportPos + QPoint(m_text->horizontalScrollBar()->value(), m_text->verticalScrollBar()->value());
    // The fuzzy hit gives the nearest text position even for a point over the time column or a
    // margin. The test at the end then rejects points outside the frame, such as those in a gap.
    const int position = m_text->document()->documentLayout()->hitTest(docPos, Qt::FuzzyHit);
    if (position < 0) return -1;
    const int row = m_text->document()->findBlock(position).userState();
    if (row < 0 || row >= m_rows.size()) return -1;
    return rowRect(row).contains(viewportPos) ? row : -1;
}

// Gives a menu in any case, an empty one for an invalid row. It belongs to the parent passed in.
QMenu* TranscriptView::menuForRow(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (row < 0 || row >= m_rows.size()) return menu;
    const int position = m_rows[row];
    // A copy, as the inputs may be replaced while the menu is open; the save then still names the
    // segment and the recording the menu was opened for.
    const TranscriptSegmentPayload segment = segments()[position];
    const QUuid recordingID = m_inputs.recordingID;
    if (segment.speaker) {
        QMenu* speakers = menu->addMenu(QStringLiteral("Sprecher für dieses Segment"));
        // No name is passed, unlike in the entries below, which each pass one.
        speakers->addAction(QStringLiteral("Erkannte Zuordnung verwenden"), this, [this, segment, recordingID] {
            if (m_save) m_save(segment, recordingID, std::nullopt);
        });
        if (!m_inputs.speakerNames.isEmpty()) {
            speakers->addSeparator();
            QList<std::pair<QString, QString>> entries;
            for (auto it = m_inputs.speakerNames.cbegin(); it != m_inputs.speakerNames.cend(); ++it) entries.append({it.key(), it.value()});
            // The map yields its entries by label, so with the stable sort equal names stay in
            // label order.
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return platform::text::localizedCaseInsensitiveCompare(a.second, b.second) < 0;
            });
            for (const auto& [label, name] : entries) {
                // Captured as a copy by name: clang 14 (the clazy lane's) cannot capture a structured binding.
                QAction* action = speakers->addAction(kit::literalControlText(name), this, [this, segment, recordingID, name = name] {
                    if (m_save) m_save(segment, recordingID, name);
                });
                action->setData(label);
                if (segment.manualSpeakerName && *segment.manualSpeakerName == name)
                    action->setIcon(kit::symbolIcon(QStringLiteral("checkmark")));
            }
        }
        // A label without a name gets only a disabled hint that says where names are edited.
        if (!m_inputs.speakerNames.contains(*segment.speaker)) {
            speakers->addSeparator();
            speakers->addAction(QStringLiteral("Sprechername rechts in den Optionen bearbeiten"))->setEnabled(false);
        }
    }
    menu->addAction(QStringLiteral("Audio ab diesem Segment abspielen"), this, [this, row] { playRow(row); });
    return menu;
}

void TranscriptView::playRow(int row) {
    if (!m_player || row < 0 || row >= m_rows.size()) return;
    const TranscriptSegmentPayload segment = segments()[m_rows[row]];
    // A seek ends any sequence and segment end and moves the playhead, playing or not.
    m_player->seek(segment.start);
    const auto path = m_inputs.audioPaths.constFind(m_inputs.recordingID);
    // Without a known file for the recording only the playhead has moved.
    if (path == m_inputs.audioPaths.cend()) return;
    m_player->resetSequence();
    m_player->play(*path, segment.start, segment.end);
}

void TranscriptView::playerChanged() {
    if (!m_player || !m_shown) return;
    const double t = m_player->currentTime();
    // The player's signal need not mean that the time moved. Stopping here spares the search
    // through the segments and leaves a reader who has scrolled away in place.
    if (t == m_lastTime) return;
    m_lastTime = t;
    syncActiveSegment(false);
}

// Makes the segment under the playhead active and scrolls to it. Without force it acts only when
// that segment changes, so the list does not jump back at each tick; with force it scrolls in any
// case.
void TranscriptView::syncActiveSegment(bool force) {
    // Not while a search is typed (also in the pause before it filters).
    if (!m_search.isEmpty() || m_searchPause->isActive()) return;
    const auto& all = segments();
    if (all.isEmpty() || !m_player) return;
    // The detail may be dereferenced, since segments that are not empty can only come from one.
    const auto model = followedTranscriptModel(m_inputs.selectedModel, *m_inputs.detail);
    const QString key = transcriptFollowKey(m_inputs.recordingID, model, all.size(), m_inputs.detailRevision);
    if (m_followKey != key) {
        m_followed = followedTranscriptSegments(all, model);
        m_followedStarts.clear();
        m_followedStarts.reserve(m_followed.size());
        for (int p : m_followed) m_followedStarts << all[p].start;
        m_followKey = key;
    }
    const auto found = segmentAtPlayhead(m_followedStarts, m_player->currentTime());
    // Ahead of the first segment the last active one stays marked.
    if (!found) return;
    const int position = m_followed[*found];
    if (!force && m_active == position) return;
    m_active = position;
    m_text->viewport()->update();
    // A segment of a followed model may have no row on display; it becomes active without
    // scrolling.
    if (const auto row = activeRow()) scrollToRow(*row);
}

void TranscriptView::showPlayerPosition() {
    if (!m_player) return;
    // syncActiveSegment does nothing while the pause runs or a search is set, so both are ended
    // first.
    m_searchPause->stop();
    if (!m_search.isEmpty()) setSearchText(QString());
    m_lastTime = m_player->currentTime();
    syncActiveSegment(true);
}

void TranscriptView::resetActiveSegment() {
    m_active.reset();
    // Drops the key so that the followed list is built afresh for the new recording.
    m_followKey.reset();
    m_text->viewport()->update();
    syncActiveSegment(true);
}

void TranscriptView::scrollToRow(int row) {
    // The rows below it too, which the view scrolls over to put it in the middle.
    writeRows(std::min<int>(m_rows.size(), row + kRowsAtOnce));
    const QRect r = rowRect(row);  // lays the document out down to the row
    QScrollBar* bar = m_text->verticalScrollBar();
    const int viewport = m_text->viewport()->height();
    // rowRect is relative to the viewport, so the scroll value is added back. With the bar at
    // 1000, the row's centre at 700 and a viewport of 600, the target is 1000 + 700 - 300 = 1400.
    const int target = bar->value() + r.center().y() - viewport / 2;
    if (target > bar->maximum()) {
        // The layout's steps have not reached that far, and the bar hears of the height only
        // after them: the rest now, and the bar's range from it.
        const int height = int(std::ceil(m_text->document()->documentLayout()->documentSize().height()));
        bar->setRange(0, std::max(0, height - viewport));
    }
    // The bar limits the value to its range, so rows near the top or the end are not centred.
    bar->setValue(target);
}

// ---- Document view -----------------------------------------------------------------------------

TranscriptDocumentView::TranscriptDocumentView(TranscriptView* owner) : QTextEdit(owner), m_owner(owner) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAccessibleName(QStringLiteral("Transkripttext"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bar stands as high as the section: drawn in bands, without waiting for Qt's fill
    // threads at every frame (same pixels).
    if (auto* style = kit::BandedScrollBarStyle::copyOf(*verticalScrollBar(), this)) verticalScrollBar()->setStyle(style);
    setMouseTracking(true);
    // The viewport receives the mouse moves; without tracking they would arrive only with a button
    // held, and the hand cursor would not appear on hover.
    viewport()->setMouseTracking(true);
}

void TranscriptDocumentView::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in a block of its own and has to end before QTextEdit::paintEvent
        // opens another on the same viewport.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const QRect exposed = event->rect();
        const auto& all = m_owner->segments();
        const auto active = m_owner->activeRow();
        // The rows on screen: from the block at the top edge on, until one lies below the bottom.
        const int first = m_owner->rowAt(QPoint(kDocumentMargin + 1, exposed.top()));
        int row = std::max(0, first);
        if (first < 0) {
            // The upper edge lies in no frame: start from the row of the nearest block, even
            // though the point is outside it. Starting one row too early does no harm, as the loop
            // skips rows above the exposed area.
            const int pos = document()->documentLayout()->hitTest(
                QPointF(kDocumentMargin + 1, exposed.top() + verticalScrollBar()->value()), Qt::FuzzyHit);
            if (pos >= 0) row = std::max(0, document()->findBlock(pos).userState());
        }
        QFont timeFont = font();
        timeFont.setPointSizeF(timeFont.pointSizeF() * 0.9);
        timeFont.setStyleHint(QFont::Monospace);
        timeFont.setFamily(QStringLiteral("monospace"));
        const QColor secondary = kit::secondaryTextColour(palette(), QPalette::Text);
        // Stops at the rows already written. rowRect would write any row beyond, and so change the
        // document in the middle of painting.
        for (; row < m_owner->m_written; ++row) {
            const QRect r = m_owner->rowRect(row);
            if (r.top() > exposed.bottom()) break;
            if (r.bottom() < exposed.top()) continue;
            const auto& s = all[m_owner->segmentOfRow(row)];
            const QColor c = s.speaker ? speakerColor(*s.speaker) : secondary;
            const bool isActive = active == row;
            QPainterPath frame;
            // Half the width of the edge, 1.5 / 2 and 1.0 / 2, so that the stroke stays inside the
            // row's rectangle.
            const qreal inset = isActive ? 0.75 : 0.5;
            frame.addRoundedRect(QRectF(r).adjusted(inset, inset, -inset, -inset), 10, 10);
            QPainterPath bar;
            bar.addRoundedRect(QRectF(r.left() + kPadding + kTimeWidth + kPadding, r.top() + kPadding, kBarWidth, r.height() - 2 * kPadding),
                               2, 2);
            const QPen edge(withAlpha(c, isActive ? 0.62 : 0.16), isActive ? 1.5 : 1.0);
            // The frame, its edge and the bar (which the time beside it does not touch), a row
            // as high as a few lines, in bands: see raster_bands.h.
            kit::drawInRowBands(p, QRectF(r).adjusted(-1, -1, 1, 1), [&] {
                p.fillPath(frame, withAlpha(c, isActive ? 0.15 : 0.055));
                p.setPen(edge);
                p.drawPath(frame);
                p.fillPath(bar, c);
            });
            const QRect time = m_owner->timeRect(row);
            p.setFont(timeFont);
            p.setPen(secondary);
            p.drawText(time, Qt::AlignLeft | Qt::AlignVCenter, playbackTimeLabel(s.start));
        }
    }
    // The text comes last and so lies on top of the tinted frames.
    QTextEdit::paintEvent(event);
    // The others follow, a few a turn, once this frame is on the screen.
    if (m_owner->m_written < m_owner->m_rows.size() && !m_owner->m_moreRows->isActive())
        m_owner->m_moreRows->start(TranscriptView::kFrameOutMs);
}

void TranscriptDocumentView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const int row = m_owner->rowAt(pos);
        // A left click on the time plays the row and is not passed on, so it neither moves the
        // cursor nor starts a selection. Other clicks reach the text view.
        if (row >= 0 && m_owner->timeRect(row).contains(pos)) {
            m_owner->playRow(row);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void TranscriptDocumentView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = m_owner->rowAt(pos);
    const bool overTime = row >= 0 && m_owner->timeRect(row).contains(pos);
    viewport()->setCursor(overTime ? Qt::PointingHandCursor : Qt::IBeamCursor);
    viewport()->setToolTip(overTime ? QStringLiteral("Audio ab diesem Segment abspielen") : QString());
    // Passed on in every case, so that a selection being dragged goes on across the time column.
    QTextEdit::mouseMoveEvent(event);
}

}  // namespace ui::detail
