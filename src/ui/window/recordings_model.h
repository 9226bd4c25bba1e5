#pragma once
// The rows of the recordings column: a list model over the displayed recordings, and the
// delegate that draws one row (marker, unread dot, title, subtitle, progress, place and tag chips,
// search hit) from the model and the window's state.

#include "platform/text.h"
#include "records/recording_payload.h"
#include "store/library_store.h"
#include "store/list_overview.h"
#include "store/search_hit.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUuid>
#include <optional>

namespace ui {

// What a row quotes of its search hit: the text around the match as a person reads it (a
// detailed summary without its Markdown markers), on one line (line breaks and runs of blanks as
// one blank), at most kHitContext characters on either side of the match, and where the match
// lies in it.
struct HitExcerpt {
    static constexpr qsizetype kHitContext = 300;
    QString text;
    platform::text::TextRange match;
    bool cutBefore = false, cutAfter = false;  // text of the hit's area left out before and after
    // The excerpt with "…" where text is left out.
    QString snippet() const;
};
HitExcerpt hitExcerpt(const store::HitPlace& place, const QString& search);

class RecordingsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // HitSnippetRole: the excerpt's snippet(); HitExcerptRole: the HitExcerpt the row draws from.
    enum Role {
        RecordingRole = Qt::UserRole + 1,
        CurrentRole,
        SelectedRole,
        SelectionModeRole,
        HitLabelRole,
        HitSnippetRole,
        HitExcerptRole,
        ShapeRole
    };
    // What decides a row's height, without copying the record: these bits.
    enum Shape { ProgressLine = 1, BadgeLine = 2, HitLines = 4 };

    // The store comes later, before the first rows.
    explicit RecordingsModel(QObject* parent = nullptr);
    void setStore(store::LibraryStore& store) { m_store = &store; }

    // Replaces the rows when they differ from those shown; the search decides the hits.
    void setRecordings(const QList<records::RecordingPayload>& recordings, const QString& search);
    // The rows of a list with no search, each one's entry built from `source` when first asked
    // for; `contentChanged` when the library changed (the built entries go then).
    void setRows(const QList<store::ListOverview::Row>& rows, store::ListOverview* source, bool contentChanged);
    // The row showing this recording, or -1.
    int rowOf(const QUuid& id) const;
    // The marks that change without new rows.
    void setMarks(const std::optional<QUuid>& current, const QSet<QUuid>& selected, bool selectionMode);
    // The recording of a row as the list shows it.
    const records::RecordingPayload& recording(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // In selection mode the rows can be ticked, and say whether they are (for screen readers).
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct RowHit {
        QString label;
        HitExcerpt excerpt;
    };
    const std::optional<RowHit>& hit(int row) const;

    store::LibraryStore* m_store = nullptr;
    // The rows' entries, or the rows of a list source: these carry only the values that order and
    // shape them, the whole entry being built into m_built when a row is read.
    QList<records::RecordingPayload> m_rows;
    QList<store::ListOverview::Row> m_keyed;
    store::ListOverview* m_source = nullptr;
    // What a row is ordered and shaped by (the entry itself without a list source).
    const records::RecordingPayload& keys(int row) const { return m_source ? m_keyed[row].keys : m_rows[row]; }
    int rows() const { return int(m_source ? m_keyed.size() : m_rows.size()); }
    mutable QHash<int, records::RecordingPayload> m_built;
    QString m_search;
    std::optional<QUuid> m_current;
    QSet<QUuid> m_selected;
    bool m_selectionMode = false;
    // Search hits are asked for when a row is drawn, once per row and search.
    mutable QHash<QUuid, std::optional<RowHit>> m_hits;
};

class RecordingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The pin's help text over the pin symbol of a row with a place.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override;
    // Where a row draws its pin (empty for a row without both coordinates), and its help text:
    // the place name, or "Standort vorhanden" without one.
    static QRect pinRect(const QStyleOptionViewItem& option, const QModelIndex& index);
    static QString pinHelpText(const records::RecordingPayload& recording);
};

}  // namespace ui

Q_DECLARE_METATYPE(records::RecordingPayload)
Q_DECLARE_METATYPE(ui::HitExcerpt)
