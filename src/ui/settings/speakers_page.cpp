/*
 * Lays out the controls for speaker matching and the list of voice profiles, and draws them from
 * SettingsState. The constructor creates the controls and connects them to the state; refresh()
 * fills in the values and can run any number of times. Edits go from a control to the state, while
 * drawing goes the other way with the signals of switch and sliders blocked, so that showing a
 * value never counts as an edit. Each entry of m_sliders ties a slider and its value label to one
 * field of the configuration.
 */
#include "ui/settings/speakers_page.h"

#include "ui/kit/disclosure_group.h"
#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/settings/page_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ui::settings {

namespace {

using controls::plainLabel;
using controls::button;

}  // namespace

// Leaves status, messages, names and slider positions undrawn; they appear with the first
// refresh().
SpeakersPage::SpeakersPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    using C = speakers::SpeakerProfilerConfiguration;
    auto* body = addSection(QStringLiteral("Sprecherprofile"));
    m_enabled = new QCheckBox(QStringLiteral("Automatische Sprecherzuordnung"), this);
    m_enabled->setAccessibleName(QStringLiteral("Automatische Sprecherzuordnung"));
    body->addWidget(m_enabled);
    // Only a person's click saves; drawing the loaded value does not.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) { m_state.setProfilerEnabled(on); });
    auto* model = plainLabel(voiceModelDisplayName(), this, 1.0, true);
    body->addWidget(new kit::FormRow(QStringLiteral("Stimm-Modell"), model, this));

    m_tuning = new kit::DisclosureGroup(QStringLiteral("Erkennung einstellen"), this);
    m_tuning->header()->setAccessibleName(QStringLiteral("Erkennung einstellen"));
    m_tuning->setExpanded(false);
    body->addWidget(m_tuning);
    struct SliderSpec {
        const char* label;
        // A pointer to member lets one loop build all the rows, and lets refresh() read the
        // matching field of whatever configuration the state holds.
        double C::*field;
        double minimum, maximum;
        const char* unit;
    };
    const SliderSpec sliders[] = {
        {"Minimale Sprachprobe", &C::minimumSampleSeconds, 2, 12, " s"},
        {"Maximale Segmentlänge", &C::maximumSegmentSeconds, 8, 30, " s"},
        {"Sprechpausen verbinden", &C::joinGapSeconds, 0.1, 1.0, " s"},
        {"Überlappungstoleranz", &C::overlapToleranceSeconds, 0, 0.5, " s"},
        {"Sicherheitsschwelle", &C::calibrationImpostorOffset, 0, 0.2, ""},
        {"Mindestabstand zum Zweittreffer", &C::minimumMatchMargin, 0.05, 0.3, ""},
    };
    for (const SliderSpec& spec : sliders) {
        // The labels are plain char strings with umlauts, so they have to be decoded as UTF-8.
        const QString label = QString::fromUtf8(spec.label);
        SliderRow row{spec.field, spec.minimum, spec.maximum, QString::fromUtf8(spec.unit)};
        auto* block = new QWidget(m_tuning->content());
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->addWidget(plainLabel(label, block));
        header->addStretch(1);
        row.value = new QLabel(block);
        row.value->setAccessibleName(label + QStringLiteral(" Wert"));
        QFont mono = row.value->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        row.value->setFont(mono);
        header->addWidget(row.value);
        v->addLayout(header);
        // The slider counts in thousandths of the range's unit; the state keeps the exact value
        // and takes the slider's only when a person moves it.
        row.slider = new QSlider(Qt::Horizontal, block);
        row.slider->setAccessibleName(label);
        // Rounding keeps a product that falls just short of a whole number from losing a step. For
        // “Sprechpausen verbinden”, 0.1 to 1.0 s becomes 100 to 1000.
        row.slider->setRange(int(std::lround(spec.minimum * 1000)), int(std::lround(spec.maximum * 1000)));
        v->addWidget(row.slider);
        m_tuning->contentLayout()->addWidget(block);
        // Copied out because spec refers to a local array that is gone when the slider moves.
        const auto field = spec.field;
        // Connected only after setRange, which lifts the slider from 0 to its minimum and emits
        // valueChanged; connected earlier, that would overwrite the state's value. The division is
        // by 1000.0 to keep the fraction: 2500 becomes 2.5.
        connect(row.slider, &QSlider::valueChanged, this, [this, field](int value) { m_state.setProfilerValue(field, value / 1000.0); });
        // Appended last, since the list stores a copy and both widget pointers have to be filled
        // in by then.
        m_sliders.append(row);
    }
    m_tuning->contentLayout()->addWidget(
        note(QStringLiteral("Die Sprachproben werden lokal mit Ripplevox und ONNX auf der CPU analysiert."), m_tuning->content()));
    auto* save = button(QStringLiteral("Einstellungen speichern"), m_tuning->content());
    // Moving a slider calls setProfilerValue; this separate call to save comes only from the
    // button.
    connect(save, &QPushButton::clicked, this, [this] { m_state.saveSpeakerProfilerConfiguration(); });
    m_tuning->contentLayout()->addWidget(save, 0, Qt::AlignLeft);

    auto* statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(this);
    statusRow->addWidget(m_statusIcon);
    m_status = new QLabel(this);
    m_status->setAccessibleName(QStringLiteral("Profilerstatus"));
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    m_calibrated = plainLabel(QStringLiteral("Schwelle ermittelt"), this, 0.9, true);
    statusRow->addWidget(m_calibrated);
    body->addLayout(statusRow);
    m_lastRun = plainLabel(QString(), this, 1.0, true);
    m_lastRun->setAccessibleName(QStringLiteral("Letzte Analyse"));
    body->addWidget(m_lastRun);
    m_message = plainLabel(QString(), this, 0.9, true);
    m_message->setAccessibleName(QStringLiteral("Profilermeldung"));
    body->addWidget(m_message);
    m_names = new QVBoxLayout;
    body->addLayout(m_names);
    m_analyse = button(QStringLiteral("Vorhandene Aufnahmen erneut analysieren"), this);
    m_rebuild = button(QStringLiteral("Profile und Zuordnungen neu berechnen"), this);
    connect(m_analyse, &QPushButton::clicked, this, [this] { m_state.startSpeakerProfileAnalysis(false); });
    // Same call as the button above, but with true, for recomputing profiles and assignments.
    connect(m_rebuild, &QPushButton::clicked, this, [this] { m_state.startSpeakerProfileAnalysis(true); });
    body->addWidget(m_analyse, 0, Qt::AlignLeft);
    body->addWidget(m_rebuild, 0, Qt::AlignLeft);
    body->addWidget(note(QStringLiteral("Das aktuelle Community-1-Modell verwendet einen eigenen Embedding-Raum. Ältere Profile bleiben "
                                        "gespeichert, werden aber nicht mit diesem Modell verglichen. Nutze „Profile und Zuordnungen neu "
                                        "berechnen“, um die Profile für das aktuelle Modell aufzubauen."),
                         this));
    m_saved = note(QString(), this);
    m_saved->setAccessibleName(QStringLiteral("Speichermeldung"));
    body->addWidget(m_saved);
    body->addWidget(note(QStringLiteral("Diese Profile und Einstellungen gelten für Aufnahmen dieses Computers."), this));
}

// Copies the state into the controls and rebuilds the profile rows only when the names differ.
void SpeakersPage::refresh() {
    const auto& s = m_state.state();
    const auto& config = s.speakerProfilerConfiguration;
    if (m_enabled->isChecked() != config.enabled) {
        // setChecked emits toggled but not clicked, so the handler that saves isn't reached by
        // this either way.
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(config.enabled);
    }
    for (SliderRow& row : m_sliders) {
        const double value = config.*(row.field);
        // Only the slider's position is clamped. A stored sample length of 15 s in the range 2 to
        // 12 puts the slider at 12000, while the label still reads from 15 and the state keeps it.
        const int position = int(std::lround(std::clamp(value, row.minimum, row.maximum) * 1000));
        if (row.slider->value() != position && std::lround(row.slider->value()) != position) {
            // Unblocked, setValue would send the rounded position back: a stored 2.3456 would
            // become 2.346 merely by being shown. The slider repaints without its signals.
            const QSignalBlocker block(row.slider);
            row.slider->setValue(position);
        }
        row.value->setText(SettingsState::sliderValueText(value, row.unit));
    }
    const auto& status = s.speakerProfilerStatus;
    m_status->setText(status.running ? QStringLiteral("Profiler aktiv") : QStringLiteral("Profiler bereit"));
    const QColor statusColour = status.running ? QColor(0x1f, 0x8f, 0x3a) : kit::secondaryTextColour(palette());
    const QString symbol = status.running ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("person.wave.2");
    m_statusIcon->setPixmap(kit::tintedPixmap(symbol, statusColour, 16));
    m_statusIcon->setAccessibleName(symbol);
    // Starts from the page's palette so that only the text colour differs. Icon and text keep
    // their colours until the next refresh.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, statusColour);
    m_status->setPalette(p);
    m_calibrated->setVisible(status.calibrated);
    m_lastRun->setVisible(status.lastRunAt.has_value());
    // Without a last run the label is hidden and its old text left in place.
    if (status.lastRunAt) m_lastRun->setText(QStringLiteral("Letzte Analyse: ") + kit::dateTimeText(*status.lastRunAt));
    // A missing message and an empty one both hide the label.
    const bool hasMessage = status.message && !status.message->isEmpty();
    m_message->setVisible(hasMessage);
    m_message->setText(status.message.value_or(QString()));

    const QStringList names = m_state.sortedProfileNames();
    // Unchanged names keep their rows, and with them the keyboard focus on a button. When the last
    // name goes, the layout is cleared and the loop adds nothing.
    if (names != m_shownNames) {
        m_shownNames = names;
        clearLayout(m_names);
        for (const QString& name : names) {
            auto* row = new QWidget(this);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(plainLabel(name, row), 1);
            auto* remove = button(QStringLiteral("Entfernen"), row, QStringLiteral("Entfernen ") + name);
            kit::markDestructive(remove);
            // The name is captured by value, so the button doesn't depend on its place in the
            // list. It only makes a request; removePendingVoiceProfile() is called from the
            // confirmation in SettingsWindow::presentAlerts().
            connect(remove, &QPushButton::clicked, this, [this, name] { m_state.requestRemoveVoiceProfile(name); });
            h->addWidget(remove);
            m_names->addWidget(row);
        }
    }
    // Both analysis buttons follow the switch in the configuration, so turning it off disables
    // them at the next refresh.
    m_analyse->setEnabled(config.enabled);
    m_rebuild->setEnabled(config.enabled);
    // Here only the presence of a message counts, not whether it has text, unlike m_message above.
    m_saved->setVisible(s.speakerProfilerMessage.has_value());
    m_saved->setText(s.speakerProfilerMessage.value_or(QString()));
}

}  // namespace ui::settings
