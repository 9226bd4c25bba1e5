/*
 * Lists the audio versions of a recording in a sheet and offers to restore those that are not
 * active. Both setters store their value and call rebuild(), which discards all rows and creates
 * them anew. A click on a restore button only passes the version's id to the host's callback; the
 * rows change when the host calls a setter again.
 */
#include "ui/audio/audio_versions_sheet.h"

#include "ui/kit/formats.h"
#include "ui/kit/views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using records::AudioVersionPayload;

namespace ui::audio {

QString audioVersionTitle(const AudioVersionPayload& version) {
    // The flag decides before the number, so an original never shows its versionNumber.
    if (version.isOriginal) return QStringLiteral("Originalaufnahme");
    return QStringLiteral("Bearbeitete Fassung %1").arg(version.versionNumber);
}

// Rounds to whole seconds, so 12.5 becomes 13. NaN, infinity and magnitudes from 9.0e15 up give a
// dash instead; the bound lies far below the limit of long long, and converting a double outside
// that range would be undefined behaviour.
QString audioVersionDetail(const AudioVersionPayload& version) {
    const QString when = kit::dateTimeText(version.createdAt);
    const double seconds = version.durationSeconds;
    // A duration that is no whole number of seconds we can show says nothing.
    const QString duration = std::isfinite(seconds) && std::abs(seconds) < 9.0e15
                                 ? QString::number(static_cast<long long>(std::round(seconds)))
                                 : QStringLiteral("–");
    // The unit follows the dash too, so an unusable duration reads "– s".
    return when + QStringLiteral(" · ") + duration + QStringLiteral(" s");
}

AudioVersionsSheet::AudioVersionsSheet(QWidget* parent, std::function<void(QUuid)> onRestore)
    : kit::Sheet(parent, QStringLiteral("Audiofassungen"), QSize(520, 320)), m_onRestore(std::move(onRestore)) {
    setAccessibleName(QStringLiteral("Audiofassungen"));
    m_rows = new QWidget(this);
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    contentLayout()->addWidget(m_rows);
    m_empty = new kit::EmptyStateView(QStringLiteral("waveform"), QStringLiteral("Keine Audiofassungen"), QString(), this);
    m_empty->setAccessibleName(QStringLiteral("Keine Audiofassungen"));
    contentLayout()->addWidget(m_empty, 1);
    contentLayout()->addStretch(1);
    QPushButton* done = addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    done->setAccessibleName(QStringLiteral("Fertig"));
    setDefaultButton(done);
    // Needs m_rows with its layout and m_empty, so it runs after both exist. With no versions set
    // yet, the sheet starts in its empty state.
    rebuild();
}

void AudioVersionsSheet::setVersions(const QList<AudioVersionPayload>& versions) {
    m_versions = versions;
    rebuild();
}

void AudioVersionsSheet::setRestoring(bool restoring) {
    m_restoring = restoring;
    rebuild();
}

void AudioVersionsSheet::rebuild() {
    // The cast is unchecked and relies on the constructor having given m_rows a QVBoxLayout.
    auto* rows = static_cast<QVBoxLayout*>(m_rows->layout());
    while (QLayoutItem* item = rows->takeAt(0)) {
        // Hidden at once, deleted later: the row's button may be the one whose click led here.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // takeAt() passes the layout item to the caller. Deleting the item does not delete the row
        // widget, which is disposed of separately above.
        delete item;
    }
    // Sorts a copy, so m_versions keeps the host's order. Numbers 1, 3, 2 are shown as 3, 2, 1,
    // and versions with equal numbers stay in the order the host gave.
    QList<AudioVersionPayload> sorted = m_versions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AudioVersionPayload& a, const AudioVersionPayload& b) { return a.versionNumber > b.versionNumber; });
    for (const AudioVersionPayload& version : sorted) {
        auto* row = new QWidget(m_rows);
        row->setAccessibleName(audioVersionTitle(version));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(12);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* titleLine = new QHBoxLayout;
        auto* title = new QLabel(audioVersionTitle(version), row);
        QFont medium = title->font();
        medium.setWeight(QFont::Medium);
        title->setFont(medium);
        title->setAccessibleName(QStringLiteral("Titel"));
        titleLine->addWidget(title);
        // An active version carries the badge and gets no restore button; the others get the
        // button and no badge.
        if (version.isActive) {
            auto* badge = new QLabel(QStringLiteral("Aktiv"), row);
            badge->setAccessibleName(QStringLiteral("Aktiv"));
            QFont small = badge->font();
            small.setPointSizeF(small.pointSizeF() * 0.8);
            small.setWeight(QFont::DemiBold);
            badge->setFont(small);
            QPalette green = badge->palette();
            green.setColor(QPalette::WindowText, QColor(52, 199, 89));
            badge->setPalette(green);
            titleLine->addWidget(badge);
        }
        titleLine->addStretch(1);
        column->addLayout(titleLine);
        auto* detail = new QLabel(audioVersionDetail(version), row);
        detail->setAccessibleName(QStringLiteral("Angaben"));
        detail->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(detail);
        line->addLayout(column, 1);
        if (!version.isActive) {
            auto* restore = new QPushButton(QStringLiteral("Wiederherstellen"), row);
            restore->setAccessibleName(QStringLiteral("Wiederherstellen"));
            // In a dialog, an auto-default button takes over the default role when it has the
            // focus, and Return would then trigger a restore instead of "Fertig".
            restore->setAutoDefault(false);
            // A running restore disables the buttons of all rows; the status "queued" disables
            // only that version's own.
            restore->setEnabled(!m_restoring && version.status != std::optional<QString>(QStringLiteral("queued")));
            // The id is copied for the lambda because version refers to an element of the local
            // list, which is gone by the time of a click.
            const QUuid id = version.id;
            connect(restore, &QPushButton::clicked, this, [this, id] {
                if (m_onRestore) m_onRestore(id);
            });
            line->addWidget(restore);
        }
        rows->addWidget(row);
    }
    // Exactly one of the two is meant to show, so both conditions rest on the same list.
    m_empty->setVisible(m_versions.isEmpty());
    m_rows->setVisible(!m_versions.isEmpty());
}

}  // namespace ui::audio
