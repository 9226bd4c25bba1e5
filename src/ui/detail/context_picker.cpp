/*
 * Keeps the choice of context recordings in a model without widgets and draws it with a sheet that
 * redraws itself from that model. Opening the sheet and typing only start a shared single-shot
 * timer; its callback loads the first page, while the button for more loads the next page
 * directly. When the model emits `changed`, the sheet refreshes ticks, progress and error text,
 * and rebuilds rows only where the candidates differ from those last drawn. Saving merges the
 * ticks and unticks into the choice stored at that moment, and the sheet closes after a save only
 * if the store took it.
 */
#include "ui/detail/context_picker.h"

#include "llm/store_summary_context.h"
#include "platform/uuid.h"
#include "ui/kit/alert.h"
#include "ui/kit/clock.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace ui::detail {

using namespace std::chrono_literals;

QList<QUuid> sortedContextIDs(const QSet<QUuid>& ids) {
    QList<QUuid> out(ids.begin(), ids.end());
    // A QSet has no order to rely on, so the sort is what makes equal choices give equal lists.
    // The key is the text form because QUuid's own comparison need not agree with it.
    std::sort(out.begin(), out.end(),
              [](const QUuid& a, const QUuid& b) { return platform::uuid::toText(a) < platform::uuid::toText(b); });
    return out;
}

// ---- ContextPicker --------------------------------------------------------------------------

ContextPicker::ContextPicker(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& initialSelection, QObject* parent)
    : QObject(parent), m_store(store), m_recordingID(recordingID), m_initial(initialSelection), m_debounce(kit::Clock::shared().makeTimer()) {
    m_debounce->setSingleShot(true);
    // A pause that runs out loads from the start, since a changed query makes the pages listed so
    // far belong to another search.
    m_debounce->setCallback([this] { loadCandidates(true); });
}

// Defined here rather than in the header, because unique_ptr needs the complete kit::Timer to
// destroy it and the header only declares that type.
ContextPicker::~ContextPicker() = default;

void ContextPicker::open() {
    // Ticks are replaced, not merged: calling this a second time would throw away what was ticked
    // since.
    m_state.selectedIDs = QSet<QUuid>(m_initial.begin(), m_initial.end());
    // The same timer as in setQuery, so opening and early typing share one load: opened at 0 ms
    // with a keystroke at 100 ms, the list loads once, at 350 ms.
    m_debounce->start(250ms);
    Q_EMIT changed();
}

void ContextPicker::setQuery(const QString& query) {
    // Text that did not change neither restarts the pause nor emits `changed`.
    if (query == m_state.query) return;
    m_state.query = query;
    // Each keystroke starts the pause again: only the last one loads.
    m_debounce->start(250ms);
    Q_EMIT changed();
}

void ContextPicker::loadCandidates(bool reset) {
    // The store is read within this call and `changed` is emitted only after the flag is cleared,
    // so a slot of that signal may start the next load.
    if (m_state.isLoading) return;
    m_state.isLoading = true;
    ++m_loads;
    if (reset) {
        m_state.offset = 0;
        m_state.candidates.clear();
    }
    // The store trims and lower-cases the query itself.
    const records::SummaryContextCandidatesPayload page = llm::summaryContextCandidates(m_store, m_recordingID, m_state.query, m_state.offset, kContextPageSize);
    for (const auto& candidate : page.candidates)
        if (!m_state.candidates.contains(candidate)) m_state.candidates.append(candidate);
    // Advances by what the store returned, not by what was appended. With a page at offset 50 that
    // holds 50 candidates, 2 of them listed already, the list grows by 48 but the next page starts
    // at 100; counting rows instead would ask for some candidates again.
    m_state.offset = page.offset + page.candidates.size();
    m_state.hasMore = page.hasMore;
    m_state.isLoading = false;
    Q_EMIT changed();
}

bool ContextPicker::isSelected(int index) const {
    // The range check comes first because the index is a row position and the list may be shorter
    // by now, or empty.
    return index >= 0 && index < m_state.candidates.size() && m_state.selectedIDs.contains(m_state.candidates[index].id);
}

void ContextPicker::toggle(int index) {
    if (index < 0 || index >= m_state.candidates.size()) return;
    const auto& candidate = m_state.candidates[index];
    // QSet::remove tells whether the id was in the set, so one call both asks and unticks. It has
    // to come before the check for unavailable recordings, or those could not be unticked.
    if (m_state.selectedIDs.remove(candidate.id)) {
        Q_EMIT changed();
        return;
    }
    // A recording in the trash can leave the choice but not join it.
    if (candidate.isUnavailable) return;
    // The choice is held by id, not by position, so ticks outlive a new search that drops their
    // rows from the list.
    m_state.selectedIDs.insert(candidate.id);
    Q_EMIT changed();
}

bool ContextPicker::save() {
    // What the person ticked and unticked, applied to the choice stored now: a recording chosen
    // or left out elsewhere while the sheet was open stays so.
    const QSet<QUuid> initial(m_initial.begin(), m_initial.end());
    const QList<QUuid> stored = llm::selectedSummaryContextIDs(m_store, m_recordingID);
    QSet<QUuid> chosen(stored.begin(), stored.end());
    // Only the differences from the initial choice count. With A and B initially, B and C ticked
    // now and A, B and D stored meanwhile, A is taken out and C added, which saves B, C and D.
    chosen.subtract(initial - m_state.selectedIDs);
    chosen.unite(m_state.selectedIDs - initial);
    const QList<QUuid> ids = sortedContextIDs(chosen);
    // A choice refused names what to check; a library that could not be read or written says so.
    if (const auto stored = llm::saveSummaryContextReferences(m_store, m_recordingID, ids); !stored || !*stored) {
        // `stored` is here the result of the save and hides the list of the same name above.
        // Without a value it carries the store's own error text; with the value false the choice
        // was refused.
        m_state.errorMessage = stored ? kContextSaveRefused : stored.error().message;
        Q_EMIT changed();
        // The initial choice and the ticks are untouched on this path, so another attempt works
        // out the same differences against whatever is stored by then.
        return false;
    }
    // The next save starts from what is stored now.
    m_initial = ids;
    // Takes over ids that were chosen elsewhere too; otherwise the next save would see them as
    // unticked and remove them.
    m_state.selectedIDs = chosen;
    Q_EMIT saved(ids);
    return true;
}

void ContextPicker::clearError() {
    // Stays quiet without a message. With one, the `changed` below makes the sheet refresh and
    // hide its error line.
    if (!m_state.errorMessage) return;
    m_state.errorMessage.reset();
    Q_EMIT changed();
}

// ---- ContextPickerSheet ---------------------------------------------------------------------

namespace {

QLabel* passive(QLabel* l) {
    // The row's button takes every click, on its texts as well as between them.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The row's mark: a filled circle in the accent colour with a check when chosen, else a ring in
// the secondary colour.
QPixmap tickPixmap(bool on, const QPalette& palette, qreal ratio) {
    const int size = 18;
    QPixmap pm(QSize(size, size) * ratio);
    // With the ratio set, the painter keeps working on an 18 by 18 grid: at a ratio of 2 the
    // pixmap has 36 by 36 pixels, yet the coordinates below stay the same.
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the ring's pen: half of its 1.5 width reaches 0.75 beyond the box,
    // which still lies inside the pixmap.
    const QRectF box(1.5, 1.5, size - 3, size - 3);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.color(QPalette::Highlight));
        p.drawEllipse(box);
        QPen pen(palette.color(QPalette::HighlightedText), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(8, 12), QPointF(12.5, 6.5)}));
    } else {
        QColor c = palette.color(QPalette::WindowText);
        c.setAlphaF(0.45);
        p.setPen(QPen(c, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
    }
    return pm;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = passive(kit::textLabel(text, parent, true));
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.88);
    l->setFont(f);
    return l;
}

}  // namespace

ContextPickerSheet::ContextPickerSheet(QWidget* parent, store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& initialSelection,
                                       std::function<void(const QList<QUuid>&)> onSave)
    : kit::Sheet(parent, QStringLiteral("Zusammenfassungen als Kontext"), QSize(520, 540)),
      m_picker(std::make_unique<ContextPicker>(store, recordingID, initialSelection)),
      m_onSave(std::move(onSave)),
      m_alert(std::make_unique<kit::AlertPresenter>(this)) {
    auto* v = contentLayout();
    v->setSpacing(8);
    m_search = new kit::SearchField(QStringLiteral("Aufnahmen suchen"), this);
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_picker->setQuery(t); });
    v->addWidget(m_search);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::StyledPanel);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAccessibleName(QStringLiteral("Aufnahmen"));
    auto* list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(6, 6, 6, 6);
    m_rows->setSpacing(2);
    // The stretch stays the last item of the layout and pushes the rows to the top; rebuildRows
    // inserts in front of it.
    m_rows->addStretch(1);
    m_scroll->setWidget(list);
    v->addWidget(m_scroll, 1);

    m_progress = new QProgressBar(this);
    // Equal minimum and maximum turn the bar into a busy indicator, as the length of a load is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Wird geladen"));
    v->addWidget(m_progress);
    m_more = new QPushButton(kit::literalControlText(QStringLiteral("Weitere laden")), this);
    m_more->setAccessibleName(QStringLiteral("Weitere laden"));
    // Push buttons in a dialog are auto-default and would take Return when focused; that key is
    // left to the save button.
    m_more->setAutoDefault(false);
    connect(m_more, &QPushButton::clicked, this, [this] { m_picker->loadCandidates(false); });
    v->addWidget(m_more, 0, Qt::AlignLeft);
    m_error = kit::textLabel(QString(), this);
    m_error->setAccessibleName(QStringLiteral("Fehlermeldung"));
    QPalette p = m_error->palette();
    p.setColor(QPalette::WindowText, QColor(215, 0, 21));
    m_error->setPalette(p);
    v->addWidget(m_error);

    addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // ActionRole does not raise the button box's accepted signal, so this button closes the sheet
    // only through the accept() below, once save() has returned true.
    QPushButton* save = addButton(QStringLiteral("Sichern"), QDialogButtonBox::ActionRole);
    setDefaultButton(save);
    connect(save, &QPushButton::clicked, this, [this] {
        if (m_picker->save()) accept();
    });
    connect(m_picker.get(), &ContextPicker::saved, this, [this](const QList<QUuid>& ids) {
        if (m_onSave) m_onSave(ids);
    });
    // Connected after the widgets are made, because refresh uses them without checking for null.
    connect(m_picker.get(), &ContextPicker::changed, this, &ContextPickerSheet::refresh);
    refresh();
}

ContextPickerSheet::~ContextPickerSheet() = default;

void ContextPickerSheet::showEvent(QShowEvent* event) {
    kit::Sheet::showEvent(event);
    // A widget can be shown more than once, and a second open() would put the ticks back to the
    // initial choice.
    if (m_opened) return;
    m_opened = true;
    m_picker->open();
}

void ContextPickerSheet::refresh() {
    const auto& s = m_picker->state();
    // Rows are brought up to date first, since the loop below takes button i to stand for
    // candidate i.
    if (s.candidates != m_shown) rebuildRows();
    for (int i = 0; i < m_rowButtons.size(); ++i) {
        const bool on = m_picker->isSelected(i);
        m_rowButtons[i]->setAccessibleDescription(on ? QStringLiteral("ausgewählt") : QString());
        if (auto* icon = m_rowButtons[i]->findChild<QLabel*>(QStringLiteral("tick")))
            icon->setPixmap(tickPixmap(on, palette(), devicePixelRatioF()));
    }
    m_progress->setVisible(s.isLoading);
    m_more->setVisible(s.hasMore);
    m_more->setEnabled(!s.isLoading);
    m_error->setText(s.errorMessage.value_or(QString()));
    m_error->setVisible(s.errorMessage.has_value());
    if (s.errorMessage)
        m_alert->present(kit::informationAlert(QStringLiteral("Zusammenfassungen als Kontext"), *s.errorMessage),
                         [this] { m_picker->clearError(); });
}

void ContextPickerSheet::rebuildRows() {
    const auto& candidates = m_picker->state().candidates;
    // A later page only appends: the rows already drawn stay (and keep their scroll position).
    int keep = 0;
    while (keep < m_shown.size() && keep < candidates.size() && m_shown[keep] == candidates[keep]) ++keep;
    // Rows go from the end until only the matching start is left. If a new search agrees with the
    // old list in its first 3 candidates, those 3 buttons stay and the others are made anew; for
    // an appended page nothing is removed.
    while (m_rowButtons.size() > keep) {
        QPushButton* row = m_rowButtons.takeLast();
        m_rows->removeWidget(row);
        row->deleteLater();
    }
    QWidget* list = m_scroll->widget();
    for (int i = keep; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        auto* row = new QPushButton(list);
        row->setFlat(true);
        row->setAutoDefault(false);
        // Focus comes by Tab only, so a click on a row leaves the keyboard where it was, for
        // instance in the search field.
        row->setFocusPolicy(Qt::TabFocus);
        // The button has no text of its own, only labels laid out inside it, so it needs the name
        // set explicitly.
        row->setAccessibleName(c.title);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 7, 8, 7);
        h->setSpacing(12);
        auto* tick = passive(new QLabel(row));
        tick->setObjectName(QStringLiteral("tick"));
        tick->setContentsMargins(0, 2, 0, 0);
        h->addWidget(tick, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        auto* title = passive(kit::textLabel(c.title, row));
        QFont tf = title->font();
        tf.setWeight(QFont::Medium);
        title->setFont(tf);
        titleLine->addWidget(title, 1);
        if (c.isUnavailable) titleLine->addWidget(caption(QStringLiteral("Papierkorb"), row), 0, Qt::AlignTop);
        texts->addLayout(titleLine);
        texts->addWidget(caption(kit::dateTimeText(c.startedAt), row));
        if (c.shortSummaryPreview && !c.shortSummaryPreview->isEmpty()) {
            auto* preview = caption(*c.shortSummaryPreview, row);
            preview->setAccessibleName(QStringLiteral("Vorschau: ") + c.title);
            // At most two lines of the preview.
            preview->setMaximumHeight(2 * preview->fontMetrics().lineSpacing() + 1);
            texts->addWidget(preview);
        }
        h->addLayout(texts, 1);
        // The row is as high as its texts need at the row's width (its layout's height for that
        // width), not as high as they would be at a guessed width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        row->setSizePolicy(policy);
        // The position can be captured for good: rows are removed only from the end, so a row that
        // stays keeps its place among the candidates.
        const int index = i;
        connect(row, &QPushButton::clicked, this, [this, index] { m_picker->toggle(index); });
        // The last item is the stretch, so count() - 1 is the place just before it: 0 for an empty
        // list, 50 when 50 rows are there.
        m_rows->insertWidget(m_rows->count() - 1, row);
        m_rowButtons.append(row);
    }
    // Must match m_rowButtons one to one when this returns, as the next rebuild decides from it
    // which buttons to keep.
    m_shown = candidates;
}

}  // namespace ui::detail
