/*
 * Shows the active recording kinds as rows with edit and hide buttons, the inactive ones in a
 * collapsible group below, and the last error in a red line. The constructor builds the fixed
 * parts once; refresh empties both row layouts and fills them again from the kinds and the error
 * that m_state holds. The buttons change nothing on the page themselves: they call m_state, and
 * the page shows the outcome at its next refresh. Instructions go through a label that cuts its
 * text to two lines whenever its width changes.
 */
#include "ui/settings/recording_kinds_page.h"

#include "ui/kit/disclosure_group.h"
#include "ui/kit/views.h"
#include "ui/settings/page_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using store::RecordingKind;

namespace ui::settings {

namespace {

using controls::plainLabel;
using controls::button;
using controls::trashButton;

// A text of at most two lines, the second cut with an ellipsis where the text goes on.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With the Ignored width policy the length of the text cannot widen the page; the layout
        // decides the width and resizeEvent fits the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumHeight(fontMetrics().lineSpacing() * 2 + 2);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from m_full again, not from the text on show, so a label that grows wider gets back
        // the words a narrower width had dropped.
        setText(elided(width()));
    }

private:
    QString elided(int width) const {
        if (width <= 0) return m_full;
        // Line breaks become spaces, so the text is laid out as one paragraph and the only break
        // in the result is the one inserted below.
        const QString flat = QString(m_full).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(flat, font());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (!first.isValid()) return flat;
        first.setLineWidth(width);
        // Index of the first character that did not fit on line one. If 40 of 100 characters fit,
        // rest is 40: characters 0 to 39 form the first line and the text from 40 on is elided to
        // the same width. If rest reaches the end, one line is enough.
        const int rest = first.textStart() + first.textLength();
        layout.endLayout();
        if (rest >= flat.size()) return flat;
        return flat.left(rest).trimmed() + QLatin1Char('\n') + fontMetrics().elidedText(flat.mid(rest), Qt::ElideRight, width);
    }
    QString m_full;
};

}  // namespace

RecordingKindsPage::RecordingKindsPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    auto* body = addSection(QStringLiteral("Aufnahmetypen"));
    body->addWidget(note(QStringLiteral("Typen und ihre Zusammenfassungs-Instruktionen werden lokal auf diesem Computer gespeichert. Änderungen "
                                        "wirken sich nur auf neue und manuell neu erstellte Zusammenfassungen aus."),
                         this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    body->addLayout(m_rows);
    m_historic = new kit::DisclosureGroup(QString(), this);
    m_historic->setExpanded(false);
    body->addWidget(m_historic);
    auto* add = button(QStringLiteral("Aufnahmetyp hinzufügen"), this, {}, QStringLiteral("plus"));
    connect(add, &QPushButton::clicked, this, [this] { m_state.addRecordingKind(); });
    body->addWidget(add, 0, Qt::AlignLeft);
    m_error = redLine(QStringLiteral("Fehler Aufnahmetypen"), this);
    body->addWidget(m_error);
}

void RecordingKindsPage::refresh() {
    // Both layouts are emptied first, since the loops below only append; otherwise each refresh
    // would add the same rows once more.
    clearLayout(m_rows);
    clearLayout(m_historic->contentLayout());
    // Inactive kinds are collected in the first pass, because the group's header needs their
    // number before its entries are built.
    QList<RecordingKind> inactive;
    for (const RecordingKind& kind : m_state.recordingKinds()) {
        if (!kind.isActive) {
            inactive.append(kind);
            continue;
        }
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = plainLabel(kind.title, row);
        QFont tf = title->font();
        tf.setWeight(QFont::Medium);
        title->setFont(tf);
        column->addWidget(title);
        const QString text = kind.instructions.isEmpty() ? QStringLiteral("Keine zusätzlichen Instruktionen") : kind.instructions;
        auto* instructions = new TwoLineLabel(text, row);
        {
            QFont f = instructions->font();
            f.setPointSizeF(f.pointSizeF() * 0.9);
            instructions->setFont(f);
            // Replaces the two-line minimum set in the constructor, measured with the smaller
            // font: a text of 61 characters reserves two lines, one of 60 a single line, each plus
            // 2 px.
            instructions->setMinimumHeight(QFontMetrics(f).lineSpacing() * (text.size() > 60 ? 2 : 1) + 2);
            kit::setTextColour(instructions, kit::secondaryTextColour(instructions->palette()));
        }
        instructions->setAccessibleName(QStringLiteral("Instruktionen ") + kind.title);
        column->addWidget(instructions);
        if (kind.isBuiltIn) column->addWidget(plainLabel(QStringLiteral("Vordefiniert"), row, 0.8, true));
        h->addLayout(column, 1);
        auto* edit = button(QStringLiteral("Bearbeiten"), row, QStringLiteral("Bearbeiten ") + kind.title);
        // The lambda holds its own copy of the kind, as the loop's list is gone by the time the
        // button is clicked.
        connect(edit, &QPushButton::clicked, this, [this, kind] { m_state.editRecordingKind(kind); });
        h->addWidget(edit, 0, Qt::AlignTop);
        // The kind with the id "general" gets no hide button, so it cannot be hidden from this
        // page.
        if (kind.id != QLatin1String("general")) {
            auto* trash = trashButton(QStringLiteral("Ausblenden ") + kind.title, QStringLiteral("Aufnahmetyp ausblenden"), row);
            // A click only marks the kind as pending; SettingsState::hidePendingRecordingKind
            // carries it out, cancelHideRecordingKind drops it.
            connect(trash, &QToolButton::clicked, this, [this, kind] { m_state.requestHideRecordingKind(kind); });
            h->addWidget(trash, 0, Qt::AlignTop);
        }
        m_rows->addWidget(row);
    }
    m_historic->setVisible(!inactive.isEmpty());
    m_historic->header()->setText(QStringLiteral("Historische Typen (%1)").arg(inactive.size()));
    m_historic->header()->setAccessibleName(m_historic->header()->text());
    for (const RecordingKind& kind : inactive) {
        auto* entry = new QWidget(m_historic->content());
        auto* v = new QVBoxLayout(entry);
        v->setContentsMargins(0, 2, 0, 2);
        v->setSpacing(2);
        v->addWidget(plainLabel(kind.title, entry));
        v->addWidget(plainLabel(QStringLiteral("Bestehende Aufnahmen behalten diesen Typ."), entry, 0.9, true));
        m_historic->contentLayout()->addWidget(entry);
    }
    const auto& error = m_state.state().recordingKindError;
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
}

}  // namespace ui::settings
