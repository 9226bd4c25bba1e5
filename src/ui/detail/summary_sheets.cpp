/*
 * Builds two dialogs that hand their result to a callback and store nothing themselves. The
 * sources sheet shows a passage and a clickable row per source, and calls onChoose for each click
 * without closing. The editor fills its fields from an action item, lets refresh() keep buttons,
 * visible rows and date bounds in step with the input, and remembers the values it first showed.
 * On acceptance it builds the edited item from the original, those first values and the current
 * ones, and passes it to onSave.
 */
#include "ui/detail/summary_sheets.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>

using records::SummarySourceReference;

namespace ui::detail {

namespace {

using kit::textLabel;

// A row of the sources sheet: the whole row is one button. A line with the source's title and
// symbol and, when it has one, its start time at the trailing edge; below it the quote, when there
// is one, cut after five lines.
class SourceRow : public QToolButton {
public:
    // The button has no text or icon of its own; the labels laid out inside it make up the row.
    SourceRow(const SummarySourceReference& source, QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const bool transcript = isTranscriptSource(source);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setPixmap(kit::tintedPixmap(transcript ? QStringLiteral("waveform") : QStringLiteral("doc.text"), palette().color(QPalette::WindowText), 16));
        line->addWidget(icon);
        const QString heading = sourceTitle(source);
        auto* title = textLabel(heading, this);
        line->addWidget(title, 1);
        QString name = heading;
        QList<QWidget*> parts{icon, title};
        // Tests whether a time exists, not its value: a source that starts at 0 seconds still
        // shows its time.
        if (source.startSeconds) {
            const QString time = sourceTimeLabel(*source.startSeconds);
            auto* start = textLabel(time, this, true);
            // The time keeps to one line; the title beside it takes the remaining width.
            start->setWordWrap(false);
            QFont f = start->font();
            f.setPointSizeF(f.pointSizeF() * 0.85);
            start->setFont(f);
            line->addWidget(start, 0, Qt::AlignRight | Qt::AlignVCenter);
            parts << start;
            name += QStringLiteral(" · ") + time;
        }
        column->addLayout(line);
        if (source.quote) {
            auto* quote = new kit::WrappedText(quotedSourceText(source), this);
            quote->setMaximumLines(5);
            kit::scaleFont(quote, 0.85);
            kit::setTextColour(quote, kit::secondaryTextColour(quote->palette()));
            column->addWidget(quote);
            parts << quote;
        }
        // The parts only show: the whole row takes the click.
        for (QWidget* w : parts) w->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Since the button has no text, screen readers need this name: the title and, if there is
        // one, the start time. The quote is left out.
        setAccessibleName(name);
    }
    // A tool button measures only its own text and icon, which are empty here. These four
    // overrides ask the layout instead, so the row is large enough for its labels and grows taller
    // when a narrow width wraps the quote.
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

// The header of a part of a sheet ("Quellen"), small and in the secondary colour.
QLabel* partHeader(const QString& text, QWidget* parent) {
    auto* l = textLabel(text, parent, true);
    QFont f = l->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    return l;
}

}  // namespace

// The request is read only while the sheet is built. onChoose must be set, as calling an empty
// std::function throws.
SourcesSheet::SourcesSheet(QWidget* parent, const SourcesRequest& request, std::function<void(const SummarySourceReference&)> onChoose)
    : kit::Sheet(parent, QStringLiteral("Kontext"), QSize(540, 420)) {
    contentLayout()->setSpacing(8);
    contentLayout()->addWidget(partHeader(QStringLiteral("Zusammenfassungstext"), this));
    contentLayout()->addWidget(textLabel(request.text, this, false, true));
    if (request.isInferred) {
        // Sources found afterwards by similar words are only probable ones: said before the list.
        auto* notice = new QWidget(this);
        notice->setAccessibleName(QStringLiteral("Hinweis zu den Quellen"));
        auto* h = new QHBoxLayout(notice);
        h->setContentsMargins(0, 6, 0, 6);
        h->setSpacing(6);
        auto* icon = new QLabel(notice);
        const QColor secondary = kit::secondaryTextColour(palette());
        icon->setPixmap(kit::tintedPixmap(QStringLiteral("info.circle"), secondary, 14));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* text = textLabel(QStringLiteral("Mögliche Quellen – bei älteren Zusammenfassungen nach Textähnlichkeit ermittelt, "
                                              "nicht als exakter Beleg bestätigt."),
                               notice, true);
        kit::scaleFont(text, 0.9);
        h->addWidget(text, 1);
        contentLayout()->addWidget(notice);
    }
    contentLayout()->addSpacing(6);
    contentLayout()->addWidget(partHeader(QStringLiteral("Quellen"), this));
    if (request.sources.isEmpty()) {
        contentLayout()->addWidget(textLabel(QStringLiteral("Keine passenden Quellen gefunden."), this, true));
        // Takes up the spare height, so the sentence stays directly under its header. With
        // sources, the scroll area fills that space.
        contentLayout()->addStretch(1);
    } else {
        // Only the list scrolls; the passage above and the "Fertig" button stay in view however
        // many sources there are.
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget;
        auto* v = new QVBoxLayout(list);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        for (const SummarySourceReference& source : request.sources) {  // by position: equal sources stay two rows
            auto* row = new SourceRow(source, list);
            // Callback and source are captured by value, because the request may be gone by the
            // time a row is clicked.
            connect(row, &QToolButton::clicked, this, [onChoose, source] { onChoose(source); });
            v->addWidget(row);
        }
        v->addStretch(1);
        scroll->setWidget(list);
        contentLayout()->addWidget(scroll, 1);
    }
    QPushButton* done = addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    setDefaultButton(done);
}

// Whether the item is an event is settled by the item passed in and cannot be changed in the
// sheet; the title, the labels and the end fields depend on it.
ActionEditorSheet::ActionEditorSheet(QWidget* parent, const records::ActionItemPayload& item, std::function<void(const records::ActionItemPayload&)> onSave,
                                     const QDateTime& now)
    : kit::Sheet(parent, isEvent(item) ? QStringLiteral("Termin") : QStringLiteral("Aufgabe"), QSize(520, 420)), m_item(item) {
    const ActionEditorValues initial = actionEditorValues(item, now);
    const bool event = isEvent(item);

    auto* review = new QGroupBox(kit::literalControlText(QStringLiteral("Vorschlag prüfen")), this);
    auto* rf = new QFormLayout(review);
    m_title = new QLineEdit(initial.title, review);
    m_title->setAccessibleName(QStringLiteral("Titel"));
    rf->addRow(QStringLiteral("Titel"), m_title);
    m_notes = new QPlainTextEdit(initial.notes, review);
    m_notes->setAccessibleName(QStringLiteral("Notizen"));
    m_notes->setMinimumHeight(80);
    rf->addRow(m_notes);
    if (!item.evidence.isEmpty()) rf->addRow(textLabel(QStringLiteral("Beleg: „%1“").arg(item.evidence), review, true));
    contentLayout()->addWidget(review);

    auto* time = new QGroupBox(kit::literalControlText(QStringLiteral("Zeit")), this);
    auto* tv = new QVBoxLayout(time);
    m_hasStart = new QCheckBox(event ? QStringLiteral("Termin festlegen") : QStringLiteral("Fälligkeitsdatum festlegen"), time);
    m_hasStart->setAccessibleName(m_hasStart->text());
    m_hasStart->setChecked(initial.hasStart);
    tv->addWidget(m_hasStart);
    // Start, all-day and end share this container, so clearing the first check box hides them
    // together.
    m_startRows = new QWidget(time);
    auto* sf = new QFormLayout(m_startRows);
    sf->setContentsMargins(0, 0, 0, 0);
    // The fields work in local time while values() returns UTC. At two hours ahead of UTC, 08:00
    // UTC is shown as 10:00 and read back as 08:00.
    m_start = new QDateTimeEdit(initial.startAt.toLocalTime(), m_startRows);
    m_start->setCalendarPopup(true);
    m_start->setAccessibleName(event ? QStringLiteral("Beginn") : QStringLiteral("Fällig am"));
    sf->addRow(m_start->accessibleName(), m_start);
    m_allDay = new QCheckBox(QStringLiteral("Ganztägig"), m_startRows);
    m_allDay->setAccessibleName(QStringLiteral("Ganztägig"));
    m_allDay->setChecked(initial.allDay);
    sf->addRow(m_allDay);
    m_hasEnd = new QCheckBox(QStringLiteral("Ende festlegen"), m_startRows);
    m_hasEnd->setAccessibleName(QStringLiteral("Ende festlegen"));
    m_hasEnd->setChecked(initial.hasEnd);
    // For a task the box is only hidden: it keeps its checked state, and values() still reports
    // it.
    m_hasEnd->setVisible(event);
    sf->addRow(m_hasEnd);
    m_end = new QDateTimeEdit(initial.endAt.toLocalTime(), m_startRows);
    m_end->setCalendarPopup(true);
    m_end->setAccessibleName(QStringLiteral("Ende"));
    m_endRow = m_end;
    sf->addRow(QStringLiteral("Ende"), m_end);
    tv->addWidget(m_startRows);
    if (item.needsReview) {
        auto* warning = textLabel(QStringLiteral("Zeitangaben bitte prüfen"), time);
        QPalette p = warning->palette();
        p.setColor(QPalette::WindowText, QColor(255, 149, 0));
        warning->setPalette(p);
        tv->addWidget(warning);
    }
    contentLayout()->addWidget(time);
    contentLayout()->addStretch(1);

    addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    m_apply = addButton(QStringLiteral("Übernehmen"), QDialogButtonBox::AcceptRole);
    setDefaultButton(m_apply);
    // Connected after the fields have their first values and m_apply exists, because refresh()
    // uses them and would otherwise run on a half-built sheet.
    for (QCheckBox* box : {m_hasStart, m_allDay, m_hasEnd}) connect(box, &QCheckBox::toggled, this, &ActionEditorSheet::refresh);
    connect(m_title, &QLineEdit::textChanged, this, &ActionEditorSheet::refresh);
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, &ActionEditorSheet::refresh);
    // Runs only when the sheet is accepted, so cancelling reports nothing. m_item itself stays
    // unchanged; the callback gets the newly built item.
    connect(this, &QDialog::accepted, this, [this, onSave] { onSave(editedActionItem(m_item, m_shown, values())); });
    refresh();
    // Must follow refresh(), which can itself move the end: with a start of 10:00 and a stored end
    // of 09:00 the field changes to 10:00. Taken earlier, the snapshot would make that shift look
    // like an edit by the user.
    m_shown = values();
}

// Reads the fields as they stand, hidden ones included: startAt and endAt carry a time even when
// their check boxes are off, so callers must look at hasStart and hasEnd. The title is not
// trimmed.
ActionEditorValues ActionEditorSheet::values() const {
    ActionEditorValues v;
    v.title = m_title->text();
    v.notes = m_notes->toPlainText();
    v.hasStart = m_hasStart->isChecked();
    v.startAt = m_start->dateTime().toUTC();
    v.allDay = m_allDay->isChecked();
    v.hasEnd = m_hasEnd->isChecked();
    v.endAt = m_end->dateTime().toUTC();
    return v;
}

// Runs once at construction and then after each change of the title, a check box or the start. A
// change of the end does not call it, so setting the end's bound below cannot loop back.
void ActionEditorSheet::refresh() {
    // A title of spaces alone counts as empty and cannot be applied.
    m_apply->setEnabled(!m_title->text().trimmed().isEmpty());
    m_startRows->setVisible(m_hasStart->isChecked());
    const bool event = isEvent(m_item);
    m_end->setVisible(event && m_hasEnd->isChecked());
    // Hiding a field does not hide its label in a form layout, so the label is switched along with
    // it. isVisibleTo() is needed because isVisible() is false for everything until the sheet is
    // on screen, and the first call comes before that.
    if (auto* form = qobject_cast<QFormLayout*>(m_startRows->layout()))
        if (QWidget* label = form->labelForField(m_end)) label->setVisible(m_end->isVisibleTo(m_startRows));
    // The time stays when all-day hides it.
    const QString format = m_allDay->isChecked() ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yyyy HH:mm");
    m_start->setDisplayFormat(format);
    m_end->setDisplayFormat(format);
    // The end cannot lie before the start. If the start moves from 09:00 to 11:00 and the end was
    // 10:00, the end moves to 11:00; moving the start back again leaves it there.
    m_end->setMinimumDateTime(m_start->dateTime());
}

}  // namespace ui::detail
