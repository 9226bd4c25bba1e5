/*
 * Rebuilds its widgets from scratch whenever the held statistics change: the constructor and
 * setStatistics() both end in rebuild(), which empties the one layout and fills it for one of
 * three states (no value yet, no speakers, speakers). No row is updated in place, so no pointer to
 * a row outlives a call. The free functions format a speaker's numbers and topics, and text()
 * makes the labels. The background is painted separately, from the style and the palette alone.
 */
#include "ui/people/speaker_statistics_card.h"

#include "ui/kit/formats.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ui::people {

namespace {

QLabel* text(const QString& t, QWidget* parent, double scale, double alpha = 1.0, bool semibold = false) {
    auto* l = new QLabel(t, parent);
    // Without this QLabel guesses the format, and a name or topic title containing markup would be
    // rendered instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAccessibleName(t);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    if (semibold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    if (alpha < 1.0) {
        QPalette p = l->palette();
        QColor c = p.color(QPalette::WindowText);
        c.setAlphaF(alpha);
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }
    return l;
}

}  // namespace

QString speakerSharePercent(double share) {
    const double percent = share * 100;
    // Checked before rounding because llround has no usable result for NaN or infinity. Nothing is
    // clamped here: a share of 1.2 reads 120%, while its bar stops at full.
    return QString::number(std::isfinite(percent) ? std::llround(percent) : 0) + QLatin1Char('%');
}

QString speakerDetailLine(const speakers::SpeakerTimeMetric& m) {
    // The guard avoids dividing by zero; 90 seconds in 4 turns give a mean of 22.5 seconds.
    const double mean = m.turns >= 1 ? m.seconds / double(m.turns) : 0;
    return speakers::formatSpeakerDuration(m.seconds) + QStringLiteral(" · ") + QString::number(m.turns) + QLatin1Char(' ') +
           kit::countNoun(m.turns, QStringLiteral("Beitrag"), QStringLiteral("Beiträge")) + QStringLiteral(" · Ø ") +
           speakers::formatSpeakerDuration(mean);
}

QString speakerTopicsLine(const QList<speakers::SpeakerTopicMetric>& topics) {
    if (topics.isEmpty()) return {};
    QStringList parts;
    // Takes the topics in the order given, without sorting; mid() copes with fewer than three.
    for (const auto& t : topics.mid(0, 3)) parts << t.title + QStringLiteral(" (") + speakerSharePercent(t.share) + QStringLiteral(")");
    return QStringLiteral("Themen: ") + parts.join(QStringLiteral(" · "));
}

SpeakerStatisticsCard::SpeakerStatisticsCard(Style style, QWidget* parent) : QWidget(parent), m_style(style) {
    setAccessibleName(QStringLiteral("Sprechanteile"));
    m_content = new QVBoxLayout(this);
    const int margin = style == Style::card ? 12 : 0;
    m_content->setContentsMargins(margin, margin, margin, margin);
    m_content->setSpacing(10);
    // No statistics are held yet, so a new card starts with the busy row.
    rebuild();
}

// Passing nullopt brings the busy row back in place of earlier figures.
void SpeakerStatisticsCard::setStatistics(const std::optional<speakers::TranscriptSpeakerStatistics>& statistics) {
    m_statistics = statistics;
    rebuild();
}

void SpeakerStatisticsCard::paintEvent(QPaintEvent* event) {
    if (m_style == Style::card) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        // Read at each paint, so the background follows a palette change without a rebuild.
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(0.18);
        p.fillPath(path, fill);
    }
    QWidget::paintEvent(event);
}

void SpeakerStatisticsCard::rebuild() {
    // takeAt() hands over the layout item but not its widget, which stays a child of the card;
    // both must be disposed of separately.
    while (QLayoutItem* item = m_content->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now; otherwise it could
            // still show among the new ones.
            w->hide();
            w->deleteLater();
        }
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) w->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    const bool card = m_style == Style::card;
    if (card) m_content->addWidget(text(QStringLiteral("Sprechanteile"), this, 1.05, 1.0, true));
    if (!m_statistics) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(row);
        // An empty range turns the bar into a moving busy indicator without a value.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(60);
        busy->setAccessibleName(QStringLiteral("Sprecherstatistik wird berechnet …"));
        h->addWidget(busy);
        h->addWidget(text(QStringLiteral("Sprecherstatistik wird berechnet …"), row, card ? 0.9 : 1.0), 1);
        m_content->addWidget(row);
        return;
    }
    const auto& s = *m_statistics;
    // Returns before the closing lines, so unassigned time, overlaps and the note appear only when
    // at least one speaker is listed.
    if (s.speakers.isEmpty()) {
        m_content->addWidget(
            text(QStringLiteral("Für dieses Transkript sind noch keine benannten Sprecher mit Zeitangaben verfügbar."), this, 0.95, 0.62));
        return;
    }
    for (const auto& m : s.speakers) {
        auto* block = new QWidget(this);
        block->setAccessibleName(QStringLiteral("Sprechanteil ") + m.name);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto* head = new QHBoxLayout;
        // The stretch gives the name all spare width and pushes the percentage to the right edge.
        head->addWidget(text(m.name, block, 0.95, 1.0, true), 1);
        head->addSpacing(8);
        auto* percent = text(speakerSharePercent(m.share), block, 0.95, 0.62);
        percent->setAccessibleName(QStringLiteral("Anteil ") + m.name);
        head->addWidget(percent);
        v->addLayout(head);
        auto* bar = new QProgressBar(block);
        bar->setRange(0, 1000);
        // Thousandths make the bar finer than the text: 0.4237 sets 424 beside "42%". The clamp
        // matters because QProgressBar ignores a value outside its range, and NaN is caught first
        // because clamp would let it through.
        bar->setValue(std::isfinite(m.share) ? int(std::lround(std::clamp(m.share, 0.0, 1.0) * 1000)) : 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        bar->setAccessibleName(QStringLiteral("Anteilsbalken ") + m.name);
        v->addWidget(bar);
        auto* detail = text(speakerDetailLine(m), block, 0.85, 0.62);
        detail->setAccessibleName(QStringLiteral("Sprechzeit ") + m.name);
        v->addWidget(detail);
        // A speaker without an entry yields an empty list, hence an empty line and no label.
        if (const QString topics = speakerTopicsLine(s.topicSeconds.value(m.id)); !topics.isEmpty()) {
            auto* t = text(topics, block, 0.85, 0.62);
            t->setAccessibleName(QStringLiteral("Themen ") + m.name);
            v->addWidget(t);
        }
        m_content->addWidget(block);
    }
    if (s.unassignedSeconds > 0)
        m_content->addWidget(text(QStringLiteral("Nicht zugeordnet: ") + speakers::formatSpeakerDuration(s.unassignedSeconds), this, 0.85, 0.62));
    if (s.overlapSeconds > 0)
        m_content->addWidget(text(QStringLiteral("Erkannte Überschneidungen: ") + speakers::formatSpeakerDuration(s.overlapSeconds) +
                                      QStringLiteral(" · separat ausgewiesen"),
                                  this, 0.85, 0.62));
    m_content->addWidget(text(QStringLiteral("Anteile beziehen sich auf die gesamte zugeordnete Sprechzeit. Themenwerte beruhen nur auf "
                                             "belegten Transkriptstellen."),
                              this, 0.8, 0.45));
    // Takes up spare height so that the blocks stay together at the top.
    m_content->addStretch(1);
}

}  // namespace ui::people
