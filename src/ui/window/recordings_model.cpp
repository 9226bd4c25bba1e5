/*
 * Feeds the recordings list and paints its rows. The model holds its rows in one of two forms:
 * full payloads given by setRecordings, or keyed rows given by setRows, whose entries are fetched
 * from their source when a row is first asked for in full. Both setters redraw in place when the
 * ids are unchanged and reset the model otherwise, and both drop the entries and search hits
 * cached for the former rows. The delegate takes what it draws from the model's roles: sizeHint
 * needs the shape alone, so measuring a long list builds no entries, while paint asks for the full
 * recording. The vertical steps in sizeHint, pinRect and paint describe one layout and have to be
 * changed together.
 */
#include "ui/window/recordings_model.h"

#include "markdown/readable_text.h"
#include "records/recording_status.h"
#include "ui/detail/detail_rules.h"
#include "ui/kit/eliding.h"
#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/window/style.h"
#include "ui/window/texts.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>

using records::RecordingPayload;
using records::RecordingStatus;

namespace ui {

namespace {
// Compares position by position, so the same recordings in another order count as different. Only
// the fields listed here decide: a field that the list starts to show has to be added, or a change
// to it alone would be dropped by the early return in setRecordings.
bool sameRows(const QList<RecordingPayload>& a, const QList<RecordingPayload>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.id != y.id || x.title != y.title || x.status != y.status || x.startedAt != y.startedAt || x.endedAt != y.endedAt ||
            x.tags != y.tags || x.openedAt != y.openedAt || x.processingPhase != y.processingPhase ||
            x.processingCurrent != y.processingCurrent || x.processingTotal != y.processingTotal || x.latitude != y.latitude ||
            x.longitude != y.longitude || x.locationName != y.locationName || x.summary != y.summary)
            return false;
    }
    return true;
}
}  // namespace

RecordingsModel::RecordingsModel(QObject* parent) : QAbstractListModel(parent) {}

// Switches the model to full payloads, with `search` as the text that hits are looked up for.
// Without a source, the same search and equal rows end the call before any signal, so repeated
// refreshes cost the view nothing.
void RecordingsModel::setRecordings(const QList<RecordingPayload>& recordings, const QString& search) {
    if (!m_source && search == m_search && sameRows(recordings, m_rows)) return;
    // The search has to be unchanged too: another search can find the same recordings but give
    // them other hit lines. The sizes are compared first, so keys() is never asked for a row past
    // the end.
    const bool sameIDs = search == m_search && recordings.size() == rows() && [&] {
        for (qsizetype i = 0; i < recordings.size(); ++i)
            if (recordings[i].id != keys(int(i)).id) return false;
        return true;
    }();
    if (sameIDs) {
        // The same rows with new values (a status, a title): redrawn in place, so the list keeps
        // its scroll position and the keyboard's row.
        m_rows = recordings;
        // A null m_source is what tells recording() to read m_rows, so the keyed rows and the
        // source go together. m_search needs no assignment on this path, as it already equals
        // `search`.
        m_keyed.clear();
        m_source = nullptr;
        m_built.clear();
        m_hits.clear();
        // An empty list has no first or last index to name, so nothing is emitted for it.
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = recordings;
    m_keyed.clear();
    m_source = nullptr;
    m_built.clear();
    m_search = search;
    m_hits.clear();
    endResetModel();
}

// Switches the model to keyed rows, which are shown without a search. `source` is kept as a bare
// pointer and used later by recording(), so it has to outlive its rows here or be replaced by
// another call first.
void RecordingsModel::setRows(const QList<store::ListOverview::Row>& rows, store::ListOverview* source, bool contentChanged) {
    // The overview hands out the same rows until the library changes.
    if (m_source == source && m_keyed.isSharedWith(rows) && !contentChanged) return;
    // Leaving a search always resets, even with the same ids in the same order, because the rows
    // lose their hit lines. The test runs before m_keyed is replaced, as keys() still has to
    // answer for the old rows.
    const bool sameIDs = m_search.isEmpty() && rows.size() == this->rows() && [&] {
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].keys.id != keys(int(i)).id) return false;
        return true;
    }();
    if (sameIDs) {
        // The same rows, perhaps with new values: redrawn in place, so the list keeps its scroll
        // position and the keyboard's row.
        m_keyed = rows;
        m_rows.clear();
        m_source = source;
        // Built entries are filed by row number, not by id, so they are worthless as soon as the
        // rows may have changed.
        m_built.clear();
        m_hits.clear();
        if (!m_keyed.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_keyed.size()) - 1));
        return;
    }
    beginResetModel();
    m_keyed = rows;
    m_rows.clear();
    m_source = source;
    m_built.clear();
    m_search.clear();
    m_hits.clear();
    endResetModel();
}

// Gives the full recording of a row, which has to be in range. With a source, the entry is fetched
// once and kept until the next change of rows. The reference points into the model's own storage,
// so use it before asking for another row or setting new ones.
const RecordingPayload& RecordingsModel::recording(int row) const {
    if (!m_source) return m_rows[row];
    auto it = m_built.constFind(row);
    if (it == m_built.cend()) {
        // A recording gone since the rows were read shows what the row holds until they follow.
        const auto entry = m_source->entry(m_keyed[row]);
        it = m_built.insert(row, entry.value_or(m_keyed[row].keys));
    }
    return *it;
}

// Searches from the top and returns -1 for an id that is not listed, so the result has to be
// checked before it is used as a row.
int RecordingsModel::rowOf(const QUuid& id) const {
    for (int i = 0; i < rows(); ++i)
        if (keys(i).id == id) return i;
    return -1;
}

// Takes over the current recording and the selection by id, so marks stay with their recordings
// when rows move. An id that is not listed simply matches no row.
void RecordingsModel::setMarks(const std::optional<QUuid>& current, const QSet<QUuid>& selected, bool selectionMode) {
    if (current == m_current && selected == m_selected && selectionMode == m_selectionMode) return;
    m_current = current;
    m_selected = selected;
    m_selectionMode = selectionMode;
    // All rows are reported instead of working out which ones changed. The roles are named, so a
    // view can tell that the recordings themselves stayed the same.
    if (rows() > 0) Q_EMIT dataChanged(index(0), index(rows() - 1), {CurrentRole, SelectedRole, SelectionModeRole, Qt::CheckStateRole});
}

// A list has no children: a valid parent is one of its rows and has to answer 0.
int RecordingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows(); }

QString HitExcerpt::snippet() const {
    const QString ellipsis(QChar(0x2026));
    return (cutBefore ? ellipsis : QString()) + text + (cutAfter ? ellipsis : QString());
}

// Cuts the text around a match down to one line with up to kHitContext characters on each side,
// and moves the match's place along with it. For "a  b", a line break and "foo" with the match on
// "foo" (start 5, length 3), the result is "a b foo" with the match at 4, length 3.
HitExcerpt hitExcerpt(const store::HitPlace& place, const QString& search) {
    QString text = place.text;
    platform::text::TextRange match = place.match;
    // A detailed summary is read rendered: the match is looked for in what the reader sees, and
    // only where the markers split it (a bold word inside the search) is the stored text quoted.
    if (place.label == detail::section::summary) {
        const QString readable = markdown::readableText(place.text);
        if (const auto found = platform::text::firstFoldedMatch(readable, platform::text::trimmed(search))) {
            text = readable;
            match = *found;
        }
    }
    // Both cuts are moved back to a grapheme boundary, so a letter with combining marks or a
    // surrogate pair is not split.
    const qsizetype from = platform::text::graphemeBoundaryAtOrBefore(text, std::max<qsizetype>(0, match.start - HitExcerpt::kHitContext));
    qsizetype to = std::min<qsizetype>(text.size(), match.end() + HitExcerpt::kHitContext);
    // Moving the end back could cut into the match when its last character belongs to a longer
    // grapheme; the match's own end is therefore the lower limit.
    if (to < text.size()) to = std::max(match.end(), platform::text::graphemeBoundaryAtOrBefore(text, to));
    HitExcerpt out;
    out.cutBefore = from > 0;
    out.cutAfter = to < text.size();
    // One line: each run of blanks and line breaks is one blank, the match's place kept.
    out.text.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        // The new place is the output's length before this character is added, which already
        // accounts for all blanks dropped so far. That is why both checks stand before the append.
        if (i == match.start) out.match.start = out.text.size();
        if (i == match.end()) out.match.length = out.text.size() - out.match.start;
        const QChar c = text.at(i);
        if (c.isSpace() || platform::text::isLineBreak(c.unicode())) {
            // A blank is added only after a character that is not one, so runs shrink to one blank
            // and leading blanks vanish.
            if (!out.text.isEmpty() && !out.text.endsWith(QLatin1Char(' '))) out.text += QLatin1Char(' ');
        } else {
            out.text += c;
        }
    }
    // When the excerpt ends with the match, the loop stops before it reaches match.end(), so the
    // length is set here.
    if (match.end() >= to) out.match.length = out.text.size() - out.match.start;
    // Blanks at the ends of the excerpt belong to no word.
    while (out.text.endsWith(QLatin1Char(' ')) && out.text.size() > out.match.end()) out.text.chop(1);
    return out;
}

// Looks up where the search matches in a recording, once per id. "No hit" is stored as well, so
// rows without one are not searched again. The result depends on the search and the content, which
// is why both setters clear m_hits.
const std::optional<RecordingsModel::RowHit>& RecordingsModel::hit(int row) const {
    const QUuid id = keys(row).id;
    auto it = m_hits.find(id);
    if (it == m_hits.end()) {
        std::optional<RowHit> h;
        if (!m_search.isEmpty() && m_store) {
            if (const auto place = store::hitPlace(*m_store, id, m_search)) h = RowHit{place->label, hitExcerpt(*place, m_search)};
        }
        it = m_hits.insert(id, h);
    }
    return *it;
}

// Rows can be checked only in selection mode; outside it data() returns no check state either.
Qt::ItemFlags RecordingsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (m_selectionMode && index.isValid()) f |= Qt::ItemIsUserCheckable;
    return f;
}

// Answers in two steps. The first switch uses only the row's keys, the second needs the full
// recording, which may have to be fetched from the source. A role that the keys can answer belongs
// in the first switch, or sorting out sizes and marks would load every entry.
QVariant RecordingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows()) return {};
    // What decides a row's place and height is in the row itself; the rest asks for its entry.
    const auto& keys = this->keys(index.row());
    switch (role) {
    case CurrentRole: return m_current == keys.id;
    case SelectedRole: return m_selected.contains(keys.id);
    case SelectionModeRole: return m_selectionMode;
    case Qt::CheckStateRole:
        if (!m_selectionMode) return {};
        return m_selected.contains(keys.id) ? Qt::Checked : Qt::Unchecked;
    // The optional lines of a row as bits, from which sizeHint gets the height. A failed recording
    // with one tag and no search gives ProgressLine | BadgeLine. During a search this runs the
    // lookup in hit(), so measuring a row already fills its cache.
    case ShapeRole: {
        int shape = 0;
        if (keys.status != RecordingStatus::completed) shape |= ProgressLine;
        // A place counts only with both coordinates; paint() and pinRect() apply the same test, so
        // the line is reserved exactly when there is a pin or a tag to draw.
        if ((keys.latitude && keys.longitude) || !keys.tags.isEmpty()) shape |= BadgeLine;
        if (!m_search.isEmpty() && hit(index.row())) shape |= HitLines;
        return shape;
    }
    case HitLabelRole: {
        const auto& h = hit(index.row());
        return h ? QVariant(h->label) : QVariant();
    }
    case HitSnippetRole: {
        const auto& h = hit(index.row());
        return h ? QVariant(h->excerpt.snippet()) : QVariant();
    }
    case HitExcerptRole: {
        const auto& h = hit(index.row());
        return h ? QVariant::fromValue(h->excerpt) : QVariant();
    }
    // These roles leave the first switch and go on to the full recording below; every other role
    // ends here without loading anything.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
    case RecordingRole: break;
    default: return {};
    }
    const auto& r = recording(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return texts::recordingTitle(r);
    case Qt::AccessibleDescriptionRole: {
        // What the row shows besides its title: date and length, the state while it is not
        // finished, unread, tags and place. Tags and place are parts of their own, each named:
        // both are lists with commas (a place is an address), and run together the place would
        // be heard as further tags.
        QString d = texts::recordingSubtitle(r);
        // Unread is mentioned only for a completed recording, as with the dot in paint(): an
        // unfinished one reports its progress instead.
        if (r.status != RecordingStatus::completed) d += QStringLiteral(", ") + r.progressLabel();
        else if (!r.openedAt) d += QStringLiteral(", ungelesen");
        if (!r.tags.isEmpty()) d += QStringLiteral("; Tags: ") + r.tags.join(QStringLiteral(", "));
        if (r.latitude && r.longitude) {
            const QString place = r.locationName.value_or(QString()).trimmed();
            // A name that is missing or only blanks still tells that there is a location. With a
            // name, two tags and a place read for example "; Tags: Uni, Physik; Ort: Halle 3".
            d += place.isEmpty() ? QStringLiteral("; Standort vorhanden") : QStringLiteral("; Ort: ") + place;
        }
        return d;
    }
    case RecordingRole: return QVariant::fromValue(r);
    default: return {};
    }
}

// ---- Delegate ----------------------------------------------------------------------------------

namespace {
struct Metrics {
    QFont title, subtitle, caption, captionBold, chip;
};
// The values are in the order of the fields in Metrics, which the braces depend on. Being current
// changes the title's weight but not its size.
Metrics metricsFor(const QFont& base, bool current) {
    return {style::scaledFont(base, 1.12, current ? QFont::DemiBold : QFont::Medium), style::scaledFont(base, 0.95),
            style::scaledFont(base, 0.85), style::scaledFont(base, 0.85, QFont::Bold), style::scaledFont(base, 0.78)};
}
// Text starts 8 + 22 + 4 + 8 + 12 = 54 pixels right of the card's edge: padding, marker, a small
// space, unread dot and gap. The card itself is inset by 6, which makes 60 from the row's edge.
constexpr int kPadV = 9, kPadH = 8, kMarkerW = 22, kGap = 12, kLineGap = 4;
}  // namespace

QSize RecordingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int shape = index.data(RecordingsModel::ShapeRole).toInt();
    const Metrics m = metricsFor(option.font, false);
    int h = QFontMetrics(m.title).height() + kLineGap + QFontMetrics(m.subtitle).height();
    if (shape & RecordingsModel::ProgressLine) h += kLineGap + QFontMetrics(m.caption).height();
    if (shape & RecordingsModel::BadgeLine) h += kLineGap + QFontMetrics(m.chip).height() + 4;
    // One line for the label and two for the excerpt are reserved, even if the excerpt fills only
    // one.
    if (shape & RecordingsModel::HitLines) h += kLineGap + QFontMetrics(m.captionBold).height() + 2 * QFontMetrics(m.caption).height();
    // No width of its own: a row is as wide as the list, which never scrolls sideways.
    return {0, h + 2 * kPadV + 6};
}

QString RecordingDelegate::pinHelpText(const RecordingPayload& r) { return r.locationName ? *r.locationName : QStringLiteral("Standort vorhanden"); }

// Finds the pin again for the tooltip, since painting leaves no trace of where it was drawn. For a
// row at 0,0 with title 20, subtitle 17 and chip font 13 high, y is 3 + 9 + 20 + 4 + 17 + 4 = 57,
// and centring 14 in the 17 high badge line gives a square at 60,58. Without both coordinates the
// rectangle is empty.
QRect RecordingDelegate::pinRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto r = index.data(RecordingsModel::RecordingRole).value<RecordingPayload>();
    if (!r.latitude || !r.longitude) return {};
    // The same steps as paint() takes down to the badge line.
    const Metrics m = metricsFor(option.font, index.data(RecordingsModel::CurrentRole).toBool());
    const QRectF card = QRectF(option.rect).adjusted(6, 3, -6, -3);
    const int x = int(card.left()) + kPadH + kMarkerW + 4 + 8 + kGap;
    int y = int(card.top()) + kPadV + QFontMetrics(m.title).height() + kLineGap + QFontMetrics(m.subtitle).height() + kLineGap;
    if (r.status != RecordingStatus::completed) y += QFontMetrics(m.caption).height() + kLineGap;
    const int h = QFontMetrics(m.chip).height() + 4;
    return QRect(x, y + (h - 14) / 2, 14, 14);
}

bool RecordingDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        const QRect pin = pinRect(option, index);
        // The margin of 3 makes a target of 20 by 20 pixels. The empty rectangle is ruled out
        // first, because widening it would yield a small area around the view's origin that
        // answers for rows without a pin.
        if (!pin.isEmpty() && pin.adjusted(-3, -3, 3, 3).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), pinHelpText(index.data(RecordingsModel::RecordingRole).value<RecordingPayload>()), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Draws from back to front and from top to bottom: card, marker and dot, then the lines, each
// moving y on for the next. Everything lies between save() and restore(), so an early return added
// here would leave the painter changed for the rows after it.
void RecordingDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto r = index.data(RecordingsModel::RecordingRole).value<RecordingPayload>();
    const bool current = index.data(RecordingsModel::CurrentRole).toBool();
    const bool selectionMode = index.data(RecordingsModel::SelectionModeRole).toBool();
    const bool selected = index.data(RecordingsModel::SelectedRole).toBool();
    const QPalette& pal = option.palette;
    const QColor accent = style::accent(pal);
    const QColor secondary = kit::secondaryTextColour(pal);
    const Metrics m = metricsFor(option.font, current);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(6, 3, -6, -3);
    QPainterPath path;
    path.addRoundedRect(card, 9, 9);
    if (current) {
        QColor fill = accent;
        fill.setAlphaF(0.13f);
        p->fillPath(path, fill);
        QColor stroke = accent;
        stroke.setAlphaF(0.3f);
        p->setPen(QPen(stroke, 1));
        p->drawPath(path);
    } else if (option.state & QStyle::State_MouseOver) {
        p->fillPath(path, style::quaternaryFill(pal));
    }
    // The current row already has its outline, so the focus ring is drawn only on other rows.
    if ((option.state & QStyle::State_HasFocus) && !current) {
        // The keyboard's row.
        QColor ring = accent;
        ring.setAlphaF(0.55f);
        p->setPen(QPen(ring, 1.5));
        p->drawPath(path);
    }

    int x = int(card.left()) + kPadH;
    const int top = int(card.top()) + kPadV;
    const int right = int(card.right()) - kPadH;
    const int markerSize = 20;
    // Centres the marker on the title line, not on the whole row: with a title 24 high it starts 2
    // pixels below the top.
    const int markerY = top + (QFontMetrics(m.title).height() - markerSize) / 2;

    // Leading marker: the selection circle in selection mode, else the hourglass of unfinished work.
    // Its place and the unread dot's are kept in every row, so the titles line up.
    if (selectionMode) {
        // The selection circle: an outline, or filled in the accent colour with a check.
        const QRectF circle(x + 1.5, markerY + 1.5, markerSize - 3, markerSize - 3);
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(accent);
            p->drawEllipse(circle);
            QPen check(pal.color(QPalette::HighlightedText), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p->setPen(check);
            p->setBrush(Qt::NoBrush);
            const QPointF c = circle.center();
            const qreal r = circle.width() / 2;
            // The points are fractions of the radius. With the circle 17 wide, r is 8.5 and the
            // check runs from about (-3.8, 0) over (-0.9, 3) to (3.8, -3) around the centre.
            p->drawPolyline(QList<QPointF>{c + QPointF(-r * 0.45, 0.0), c + QPointF(-r * 0.1, r * 0.35), c + QPointF(r * 0.45, -r * 0.35)});
        } else {
            p->setPen(QPen(secondary, 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(circle);
        }
    } else if (r.status != RecordingStatus::completed) {
        p->drawPixmap(QRect(x, markerY, markerSize, markerSize),
                      kit::tintedPixmap(QStringLiteral("hourglass"), current ? accent : style::orange(), markerSize));
    }
    // Moves on whether or not a marker was drawn; the same holds for the dot's place below.
    x += kMarkerW + 4;
    if (r.status == RecordingStatus::completed && !r.openedAt) {
        p->setPen(Qt::NoPen);
        p->setBrush(accent);
        p->drawEllipse(QRectF(x, top + QFontMetrics(m.title).height() / 2.0 - 4, 8, 8));
    }
    x += 8 + kGap;

    // At least 10 pixels, so a very narrow list still gives the text rectangles a positive width.
    const int width = std::max(10, right - x);
    int y = top;
    // Draws one line, shortened at its right end, and moves y below it. The calls therefore have
    // to keep the order in which pinRect() counts the lines.
    auto line = [&](const QFont& f, const QColor& c, const QString& text) {
        p->setFont(f);
        p->setPen(c);
        const QFontMetrics fm(f);
        p->drawText(QRect(x, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text, Qt::ElideRight, width));
        y += fm.height() + kLineGap;
    };
    line(m.title, style::primary(pal), texts::recordingTitle(r));
    {
        // A length is never shortened (a cut "1507…" reads as another length): where the row is
        // too narrow, the start before it gives way.
        const QFontMetrics fm(m.subtitle);
        const QString length = QStringLiteral(" · ") + texts::durationText(r);
        // What the length leaves for the start, never below zero. With a width of 150 and a length
        // of 60 there is room for 90: a date and time of 110 is replaced by the date alone, and if
        // that takes 70 it is shown whole.
        const int room = std::max(0, width - fm.horizontalAdvance(length));
        QString start = texts::shortDateTime(r.startedAt);
        // The time goes first, then the date is shortened.
        if (fm.horizontalAdvance(start) > room && r.startedAt) start = kit::dateText(r.startedAt->toLocalTime().date());
        start = fm.elidedText(start, Qt::ElideRight, room);
        p->setFont(m.subtitle);
        p->setPen(secondary);
        p->drawText(QRect(x, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, start + length);
        y += fm.height() + kLineGap;
    }
    if (r.status != RecordingStatus::completed) line(m.caption, r.status == RecordingStatus::failed ? style::red() : secondary, r.progressLabel());

    const bool pin = r.latitude && r.longitude;
    if (pin || !r.tags.isEmpty()) {
        int bx = x;
        const QFontMetrics fm(m.chip);
        const int h = fm.height() + 4;
        // The pin comes before the tags, so its place does not depend on them and pinRect() can
        // ignore them.
        if (pin) {
            p->drawPixmap(QRect(bx, y + (h - 14) / 2, 14, 14), kit::tintedPixmap(QStringLiteral("mappin.circle.fill"), secondary, 14));
            bx += 14 + 6;
        }
        p->setFont(m.chip);
        // At most four tags are drawn, and the first that does not fit ends the row of chips; a
        // shorter one after it is not tried, so the tags shown are always the first ones in their
        // order.
        for (qsizetype i = 0; i < std::min<qsizetype>(4, r.tags.size()); ++i) {
            // Six pixels on each side of the text: a tag 40 wide makes a chip of 52, and the next
            // starts 58 further right.
            const int w = fm.horizontalAdvance(r.tags[i]) + 12;
            if (bx + w > right) break;
            QPainterPath chip;
            chip.addRoundedRect(QRectF(bx, y, w, h), h / 2.0, h / 2.0);
            QColor fill = accent;
            fill.setAlphaF(0.12f);
            p->fillPath(chip, fill);
            p->setPen(style::primary(pal));
            p->drawText(QRect(bx, y, w, h), Qt::AlignCenter, r.tags[i]);
            bx += w + 6;
        }
        y += h + kLineGap;
    }
    const QVariant hitLabel = index.data(RecordingsModel::HitLabelRole);
    // The label is null without a hit, including whenever there is no search, so ordinary rows end
    // here.
    if (!hitLabel.isNull()) {
        line(m.captionBold, secondary, hitLabel.toString());
        // The match stands in the first line; "…" where the excerpt leaves text out.
        const auto excerpt = index.data(RecordingsModel::HitExcerptRole).value<HitExcerpt>();
        const QStringList lines = kit::linesAround(excerpt.text, excerpt.match.start, m.caption, width, 2, excerpt.cutBefore, excerpt.cutAfter);
        p->setFont(m.caption);
        p->setPen(secondary);
        const int lineHeight = QFontMetrics(m.caption).height();
        for (const QString& text : lines) {
            p->drawText(QRect(x, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
            // No gap between the excerpt's lines, in keeping with the plain double line height
            // that sizeHint reserves.
            y += lineHeight;
        }
    }
    p->restore();
}

}  // namespace ui
