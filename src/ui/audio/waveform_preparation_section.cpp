/*
 * Shows the switch for preparing waveforms in the background and, while it is on, how far the
 * preparation has come. The section keeps no copy of that state: refresh() reads it from the
 * runtime link, once at the start and again after each waveformPreparationChanged. A toggle by the
 * user goes straight to the link.
 */
#include "ui/audio/waveform_preparation_section.h"

#include "ui/shared/runtime_link.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ui::audio {

namespace {
constexpr QLatin1StringView kSwitch{"Waveforms im Hintergrund vorbereiten"};
QString noteText() {
    return QStringLiteral(
        "Wenn Quillbergcast geöffnet ist, werden Waveforms für vorhandene Audiodateien im Hintergrund vorbereitet. Die Audiodateien "
        "bleiben unverändert; fehlende Dateien werden übersprungen.");
}

QLabel* small(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(name);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// The range of 1000 gives steps of a tenth of a percent, so callers scale their fraction by 1000.
QProgressBar* bar(const QString& name, QWidget* parent) {
    auto* b = new QProgressBar(parent);
    b->setAccessibleName(name);
    b->setRange(0, 1000);
    b->setTextVisible(false);
    b->setMaximumHeight(8);
    return b;
}
}  // namespace

// Only a reference to the link is kept, so the link has to outlive the section.
WaveformPreparationSection::WaveformPreparationSection(RuntimeLink& link, QWidget* parent) : QWidget(parent), m_link(link) {
    setAccessibleName(QStringLiteral("Waveforms"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox(kSwitch, this);
    m_switch->setAccessibleName(kSwitch);
    column->addWidget(m_switch);
    column->addWidget(small(noteText(), QStringLiteral("Hinweis"), this));
    m_current = small(QString(), QStringLiteral("Aktuelle Datei"), this);
    column->addWidget(m_current);
    m_currentProgress = bar(QStringLiteral("Fortschritt der Datei"), this);
    column->addWidget(m_currentProgress);
    m_noFiles = small(QStringLiteral("Keine lokalen Audiodateien gefunden."), QStringLiteral("Keine lokalen Audiodateien gefunden."), this);
    column->addWidget(m_noFiles);
    m_passLabel = new QLabel(this);
    m_passLabel->setAccessibleName(QStringLiteral("Vorbereitete Audiodateien"));
    column->addWidget(m_passLabel);
    m_pass = bar(QStringLiteral("Fortschritt der Vorbereitung"), this);
    column->addWidget(m_pass);
    m_failed = small(QString(), QStringLiteral("Fehlgeschlagene Audiodateien"), this);
    column->addWidget(m_failed);

    // toggled also fires when code changes the check mark, not just on a click, so refresh() has
    // to block it.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { m_link.setWaveformPreparationEnabled(on); });
    connect(&m_link, &RuntimeLink::waveformPreparationChanged, this, &WaveformPreparationSection::refresh);
    refresh();
}

void WaveformPreparationSection::refresh() {
    const WaveformPreparationState s = m_link.waveformPreparation();
    {
        // Without the blocker, setChecked() would send the state just read back to the link as if
        // the user had switched it.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(s.enabled);
    }
    const bool on = s.enabled;
    // Needs both the switch on and a current file. Once the file is gone, label and bar keep their
    // last content but are hidden.
    m_current->setVisible(on && s.currentFile.has_value());
    m_currentProgress->setVisible(on && s.currentFile.has_value());
    if (s.currentFile) {
        m_current->setText(QStringLiteral("Wird vorbereitet: ") + *s.currentFile);
        m_currentProgress->setValue(static_cast<int>(std::lround(std::clamp(s.currentProgress, 0.0, 1.0) * 1000)));
    }
    // Also guards the division below against a total of 0.
    const bool counted = s.totalCount >= 1;
    // With a total of 0 while a pass is running, neither this line nor the counter shows; "no
    // files" appears only when nothing is running.
    m_noFiles->setVisible(on && !counted && !s.running);
    m_passLabel->setVisible(on && counted);
    m_pass->setVisible(on && counted);
    if (counted) {
        m_passLabel->setText(QStringLiteral("%1 von %2 Audiodateien vorbereitet").arg(s.completedCount).arg(s.totalCount));
        // The conversion to double matters: for 3 of 8 files it gives 0.375 and a bar value of
        // 375, where an integer division would stay at 0 until the last file.
        m_pass->setValue(static_cast<int>(std::lround(std::clamp(double(s.completedCount) / double(s.totalCount), 0.0, 1.0) * 1000)));
    }
    m_failed->setVisible(on && s.failedCount >= 1);
    // The text is set even for a count of 0, since the label is hidden then.
    m_failed->setText(QStringLiteral("%1 Audiodateien konnten nicht verarbeitet werden.").arg(s.failedCount));
}

}  // namespace ui::audio
