/*
 * Lists the speakers of a recording, one row each, with playback buttons, a colour dot, a name
 * button and the ID. setInputs compares the new inputs with the last ones and, on a change, has
 * rebuild discard all rows and make them again through makeRow, which takes texts and enabled
 * states from speakerRowState. Clicks only call the functions in m_actions; a row changes when new
 * inputs arrive. speakerSampleClips separately picks the segments usable as a speaker's samples.
 */
#include "ui/detail/speaker_inspector.h"

#include "platform/text.h"
#include "ui/detail/detail_rules.h"
#include "ui/kit/eliding.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using records::TranscriptSegmentPayload;

namespace ui::detail {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent, double scale) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps Qt from reading markup in an ID as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    l->setFont(f);
    kit::setTextColour(l, kit::secondaryTextColour(l->palette()));
    return l;
}

QToolButton* playbackButton(const QString& symbol, const QString& help, QWidget* parent, QSize size) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(kit::symbolIcon(symbol));
    b->setToolTip(help);
    // The button shows only a symbol, so the help text also serves as its name for screen readers.
    b->setAccessibleName(help);
    b->setFixedSize(size);
    return b;
}

class ColourDot : public QWidget {
public:
    ColourDot(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(rect());
    }

private:
    QColor m_colour;
};

}  // namespace

// Works out what a row shows without any widget. For the active speaker at index 2 of 5, the
// position reads "· 3/5" and both step buttons are on; at index 0 of 1 both are off.
SpeakerRowState speakerRowState(const SpeakerInspectorInputs& in, const QString& id) {
    SpeakerRowState row;
    row.active = in.activeSampleSpeakerID && *in.activeSampleSpeakerID == id;
    const QString name = in.speakerNames.value(id);
    // A speaker without an entry and one with an empty name both get the prompt to assign one.
    row.name = name.isEmpty() ? QStringLiteral("Sprecher zuweisen") : name;
    row.playEnabled = !in.clipsBySpeaker.value(id).isEmpty();
    if (row.active) {
        row.previousEnabled = in.sequenceIndex && *in.sequenceIndex > 0;
        // A missing index counts as 0 here and in the position, while the previous button stays
        // off without one.
        row.nextEnabled = in.sequenceIndex.value_or(0) < in.sequenceCount - 1;
        row.position = QStringLiteral("· %1/%2").arg(in.sequenceIndex.value_or(0) + 1).arg(in.sequenceCount);
    }
    return row;
}

// Keeps segments of this speaker that carry no manual name, have visible text and a usable time
// range. A segment from 4.0 to 6.5 stays; one from 4.0 to 4.0, or without an end, is left out.
QList<TranscriptSegmentPayload> speakerSampleClips(const QList<TranscriptSegmentPayload>& segments, const QString& id) {
    QList<TranscriptSegmentPayload> clips;
    for (const auto& s : segments) {
        if (s.speaker != id || s.manualSpeakerName) continue;
        if (platform::text::trimmed(s.text).isEmpty()) continue;
        // The end is tested for presence before it is read. Dropping starts that are not finite
        // also protects the sort below, since NaN breaks the ordering it relies on.
        if (!std::isfinite(s.start) || s.start < 0 || !s.end || !std::isfinite(*s.end) || !(s.start < *s.end)) continue;
        clips << s;
    }
    // Stable, so segments with the same start keep their order from the transcript.
    std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return clips;
}

SpeakerInspector::SpeakerInspector(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Sprecherliste"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(secondaryLabel(QStringLiteral("Rechtsklick auf ein Segment, um nur dort einen Namen zuzuweisen."), this, 0.9));
    m_rowsBox = new QWidget(this);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(9);
    v->addWidget(m_rowsBox);
    // Shows the empty-list text until inputs arrive. m_built stays false, so the first setInputs
    // draws even when its inputs equal the defaults.
    rebuild();
}

void SpeakerInspector::setInputs(const SpeakerInspectorInputs& inputs) {
    // The player's tick sets the same inputs ten times a second; only a change redraws.
    if (inputs == m_inputs && m_built) return;
    m_built = true;
    m_inputs = inputs;
    rebuild();
}

void SpeakerInspector::rebuild() {
    // Rows are few (one per speaker) and hold no edits, so they are made anew each time.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater keeps the widget alive until control returns to the event loop, so it is
            // hidden at once to not show among the new rows. Deleting it directly would be unsafe,
            // as a click in a row may be what led to this rebuild.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item to the caller; deleting it does not delete the widget it held.
        delete item;
    }
    if (m_inputs.speakerIDs.isEmpty()) {
        auto* none = secondaryLabel(QStringLiteral("Keine Sprecher erkannt."), m_rowsBox, 1.0);
        none->setAccessibleName(none->text());
        m_rows->addWidget(none);
        return;
    }
    for (int i = 0; i < m_inputs.speakerIDs.size(); ++i) {
        m_rows->addWidget(makeRow(m_inputs.speakerIDs[i], m_rowsBox));
        // Lines go only between rows: three speakers give three rows and two lines.
        if (i + 1 < m_inputs.speakerIDs.size()) {
            auto* line = new QFrame(m_rowsBox);
            line->setFrameShape(QFrame::HLine);
            line->setAccessibleName(QStringLiteral("Trennlinie"));
            m_rows->addWidget(line);
        }
    }
}

QWidget* SpeakerInspector::makeRow(const QString& id, QWidget* parent) {
    const SpeakerRowState state = speakerRowState(m_inputs, id);
    auto* row = new QWidget(parent);
    row->setAccessibleName(QStringLiteral("Sprecher ") + id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // Once the audio is permanently deleted, the row has no playback buttons, but the name can
    // still be assigned.
    if (!m_inputs.isAudioPermanentlyDeleted) {
        if (state.active) {
            auto* previous = playbackButton(QStringLiteral("backward.end.fill"), QStringLiteral("Vorheriges Segment"), row, {24, 30});
            previous->setEnabled(state.previousEnabled);
            connect(previous, &QToolButton::clicked, this, [this] {
                // Tested at the click, not when the row is made, so the actions may be set later;
                // an unset one makes the click do nothing.
                if (m_actions.playPrevious) m_actions.playPrevious();
            });
            h->addWidget(previous);
        }
        const QString help = state.active ? QStringLiteral("Sprecherwiedergabe stoppen") : QStringLiteral("Sprechersegmente nacheinander abspielen");
        auto* play = playbackButton(state.active ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"), help, row, {28, 30});
        play->setEnabled(state.playEnabled);
        // The ID is captured by value because the reference points into m_inputs, which the next
        // setInputs replaces.
        connect(play, &QToolButton::clicked, this, [this, id] {
            if (m_actions.togglePlayback) m_actions.togglePlayback(id);
        });
        h->addWidget(play);
        if (state.active) {
            auto* next = playbackButton(QStringLiteral("forward.end.fill"), QStringLiteral("Nächstes Segment"), row, {24, 30});
            next->setEnabled(state.nextEnabled);
            connect(next, &QToolButton::clicked, this, [this] {
                if (m_actions.playNext) m_actions.playNext();
            });
            h->addWidget(next);
        }
    }
    // The colour follows from the ID, so it stays the same when the speaker gets another name.
    h->addWidget(new ColourDot(speakerColor(id), row));
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = new QToolButton(row);
    name->setText(kit::literalControlText(state.name));
    name->setIcon(kit::symbolIcon(QStringLiteral("chevron.up.chevron.down")));
    name->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    name->setLayoutDirection(Qt::RightToLeft);  // the chevron after the name, as a pop-up field shows it
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    name->setAccessibleName(QStringLiteral("Name von ") + id);
    // A long name is shortened to the panel's width; the tooltip names it whole.
    kit::elideButtonText(name, state.name);
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    name->setToolTip(state.name + QStringLiteral("\n") + QStringLiteral("Vorhandenen Sprechernamen auswählen oder neu eingeben"));
    name->setAccessibleDescription(state.name);
    connect(name, &QToolButton::clicked, this, [this, id] {
        if (m_actions.assignSpeaker) m_actions.assignSpeaker(id);
    });
    column->addWidget(name);
    auto* idLine = new QHBoxLayout;
    idLine->setSpacing(5);
    auto* idLabel = secondaryLabel(id, row, 0.8);
    QFont mono = idLabel->font();
    mono.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt choose another fixed-width font where the named family is not
    // installed.
    mono.setStyleHint(QFont::Monospace);
    idLabel->setFont(mono);
    // Without wrapping the ID stays on one line, with the position beside it; the stretch at the
    // end of the line keeps both at its start.
    idLabel->setWordWrap(false);
    idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idLabel->setAccessibleName(QStringLiteral("Kennung ") + id);
    idLine->addWidget(idLabel);
    if (state.active) {
        auto* position = secondaryLabel(state.position, row, 0.8);
        position->setWordWrap(false);
        position->setAccessibleName(QStringLiteral("Segmentposition"));
        idLine->addWidget(position);
    }
    idLine->addStretch(1);
    column->addLayout(idLine);
    // The column takes all the width that the buttons and the dot leave.
    h->addLayout(column, 1);
    return row;
}

}  // namespace ui::detail
