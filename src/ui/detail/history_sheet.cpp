/*
 * Builds the sheet for one stored version, all of it in the constructor; nothing is redrawn later.
 * hasHistoricalSummary decides between two layouts: a centred placeholder, or the log box above
 * the summary viewer. The base class already needs that answer for its title and size, so the test
 * runs on the argument before m_version exists. The placeholder path returns early and leaves the
 * viewer pointer null, and the code after it relies on the snapshot and its detailed summary being
 * present.
 */
#include "ui/detail/history_sheet.h"

#include "platform/text.h"
#include "ui/detail/section_rules.h"
#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/shared/processing_phases.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using records::VersionPayload;

namespace ui::detail {

namespace {

QLabel* sized(QLabel* l, qreal factor, QFont::Weight weight = QFont::Normal) {
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setWeight(weight);
    l->setFont(f);
    return l;
}

// The symbol in its tint: the symbol's own picture, recoloured.
QPixmap tinted(const QString& symbol, const QColor& tint, int size, qreal ratio) {
    // The ratio yields a picture in device pixels: size 16 at ratio 2 asks for 32 by 32, which
    // keeps the symbol sharp on a dense screen.
    QPixmap pm = kit::symbolIcon(symbol).pixmap(QSize(size, size), ratio);
    QPainter p(&pm);
    // SourceIn keeps the alpha already in the picture and replaces its colour, so the fill below
    // colours the symbol's shape and leaves the transparent parts transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), tint);
    return pm;
}

}  // namespace

// The snapshot is tested before its summary is touched. The constructor dereferences both on the
// strength of this result.
bool hasHistoricalSummary(const VersionPayload& version) { return version.snapshot && version.snapshot->summary.detailedSummary.has_value(); }

std::optional<QString> historicalSummaryLanguage(const VersionPayload& version, const std::optional<QString>& fallback) {
    // Presence decides, not content: a stored language that is an empty string still wins over the
    // fallback.
    if (version.snapshot && version.snapshot->summary.summaryOutputLanguage) return version.snapshot->summary.summaryOutputLanguage;
    return fallback;
}

QColor logSeverityTint(const QString& severity, const QPalette& palette) {
    if (severity == QStringLiteral("error")) return QColor(255, 59, 48);
    if (severity == QStringLiteral("warning")) return QColor(255, 149, 0);
    return kit::secondaryTextColour(palette);
}

HistoricalSummarySheet::HistoricalSummarySheet(QWidget* parent, const VersionPayload& version, const std::optional<QString>& fallbackLanguage,
                                               const std::optional<QString>& initialSearchQuery, SummaryActions actions)
    : kit::Sheet(parent, hasHistoricalSummary(version) ? versionNumberLabel(version) : QStringLiteral("Zusammenfassung fehlt"),
                 hasHistoricalSummary(version) ? QSize(650, 650) : QSize()),
      m_version(version) {
    // m_version is a copy of its own, so version() stays valid when the caller's payload is gone.
    QVBoxLayout* v = contentLayout();
    // A dialog cannot leave the way a sheet slides away: "Fertig" closes it.
    QPushButton* done = addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    setDefaultButton(done);
    if (!hasHistoricalSummary(version)) {
        // Only the placeholder: no log, not even when the snapshot has one.
        setHeading(QString());
        auto* empty = new kit::EmptyStateView(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Zusammenfassung fehlt"), QString(), this);
        empty->setAccessibleName(QStringLiteral("Zusammenfassung fehlt"));
        v->addStretch(1);
        v->addWidget(empty);
        v->addStretch(1);
        return;
    }
    const records::VersionSnapshotPayload& snapshot = *version.snapshot;
    v->setSpacing(16);
    // A log that is absent and one that is empty are treated alike: no box, and the viewer gets
    // the whole sheet.
    if (snapshot.processingLog && !snapshot.processingLog->isEmpty()) v->addWidget(makeLog(snapshot));

    // The options are filled completely before the viewer is made, because they are handed over in
    // its constructor.
    SummaryViewOptions options;
    options.fullscreen = true;
    options.language = historicalSummaryLanguage(version, fallbackLanguage);
    options.versionID = version.id;
    options.provenance = snapshot.summary.summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>());
    options.initialSearchQuery = initialSearchQuery;
    m_viewer = new MarkdownSummaryView(options, std::move(actions), this);
    m_viewer->setAccessibleName(QStringLiteral("Zusammenfassung der Version"));
    m_viewer->setMarkdown(*snapshot.summary.detailedSummary);
    // The stretch gives the viewer the height that the log box leaves free.
    v->addWidget(m_viewer, 1);
}

// Requires a snapshot whose processingLog is set, as the constructor checks before calling; the
// list is dereferenced at once. The returned box already has the sheet as its parent.
QWidget* HistoricalSummarySheet::makeLog(const records::VersionSnapshotPayload& snapshot) {
    const QList<records::ProcessingLogEntry>& log = *snapshot.processingLog;
    auto* box = new QGroupBox(processingLogTitle(log.size()), this);
    box->setAccessibleName(processingLogTitle(log.size()));
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(6, 6, 6, 6);
    // The viewer below scrolls itself; a long log scrolls in its own box instead of pushing the
    // summary out of the sheet.
    auto* scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the scroll area, so with the horizontal bar switched off long
    // messages have to fit by wrapping.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent: setWidget further down takes ownership, and is called after the
    // layout is in place, as QScrollArea requires.
    auto* content = new QWidget;
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(4, 4, 4, 4);
    cv->setSpacing(8);
    if (snapshot.processingStartedAt) {
        auto* started = sized(kit::textLabel(QStringLiteral("Gestartet: ") + kit::dateTimeText(*snapshot.processingStartedAt), content, true), 0.88);
        cv->addWidget(started);
    }
    const QPalette pal = palette();
    for (const records::ProcessingLogEntry& entry : log) {
        auto* row = new QWidget(content);
        row->setAccessibleName(QStringLiteral("Ereignis ") + entry.message);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("severity"));
        icon->setAccessibleName(logSeverityIcon(entry.severity));
        // Colour and pixel ratio are taken once, at build time; a later palette or screen change
        // does not redraw these symbols.
        icon->setPixmap(tinted(logSeverityIcon(entry.severity), logSeverityTint(entry.severity, pal), 16, devicePixelRatioF()));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* top = new QHBoxLayout;
        top->addWidget(sized(kit::textLabel(shared::processingPhaseName(entry.phase), row), 0.95, QFont::DemiBold), 1);
        // The stored moment is converted to local time first and then cut to the time of day, so
        // the row shows no date.
        top->addWidget(sized(kit::textLabel(kit::timeText(entry.timestamp.toLocalTime().time()), row, true), 0.88), 0, Qt::AlignTop);
        texts->addLayout(top);
        texts->addWidget(kit::textLabel(entry.message, row));
        if (entry.model) texts->addWidget(sized(kit::textLabel(*entry.model, row, true), 0.88));
        h->addLayout(texts, 1);
        cv->addWidget(row);
    }
    // With few entries the stretch takes the spare height and keeps the rows at the top.
    cv->addStretch(1);
    scroll->setWidget(content);
    scroll->setMaximumHeight(240);
    outer->addWidget(scroll);
    return box;
}

}  // namespace ui::detail
