/*
 * Builds the whole row once, in the constructor, from a copy of the job: symbol, then title above
 * message, then the progress display. The presence of a percentage decides between two layouts, a
 * bar under the texts with a number at the right, or a small busy bar in the number's place.
 * Nothing updates the labels afterwards, so a job that has moved on needs a new row.
 */
#include "ui/window/import_job_row.h"

#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/window/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using records::YouTubeImportJob;

namespace ui {

namespace {

// The accessible name is the text as passed in, independent of how the label displays it.
QLabel* textLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour) {
    auto* l = style::plainLabel(text, parent, factor, weight, colour);
    l->setAccessibleName(text);
    return l;
}

}  // namespace

// Only a missing title falls back to the fixed text; a title that is present but empty is shown as
// it is.
QString ImportJobRow::titleText(const YouTubeImportJob& job) { return job.title.value_or(QStringLiteral("YouTube-Import")); }

QString ImportJobRow::percentText(qint64 percent) { return QString::number(percent) + QLatin1Char('%'); }

ImportJobRow::ImportJobRow(const YouTubeImportJob& job, QWidget* parent) : QWidget(parent), m_job(job) {
    const QString title = titleText(job);
    setAccessibleName(title);
    setAccessibleDescription(job.message);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QPalette pal = palette();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 9, 8, 9);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(kit::tintedPixmap(QStringLiteral("arrow.down.circle.fill"), style::accent(pal), 22));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* name = textLabel(title, this, 1.15, QFont::Medium, style::primary(pal));
    name->setMinimumWidth(0);
    // The label's own width hint is ignored, so a long title cannot force the column wider.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    auto* message = textLabel(job.message, this, 0.95, QFont::Normal, kit::secondaryTextColour(pal));
    message->setWordWrap(true);
    texts->addWidget(message);
    if (job.progressPercent) {
        auto* bar = new QProgressBar(this);
        bar->setAccessibleName(QStringLiteral("Fortschritt"));
        bar->setRange(0, 100);
        // The value is clamped first because QProgressBar ignores a value outside its range.
        bar->setValue(int(YouTubeImportJob::clampProgress(*job.progressPercent)));
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        texts->addWidget(bar);
    }
    row->addLayout(texts, 1);
    row->addSpacing(4);

    if (job.progressPercent) {
        auto* percent = textLabel(percentText(*job.progressPercent), this, 0.85, QFont::Normal, kit::secondaryTextColour(pal));
        // Room for "100%", so the row does not shift while the number grows.
        percent->setMinimumWidth(percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(percent, 0, Qt::AlignVCenter);
    } else {
        // The download has not said how far it is.
        auto* busy = new QProgressBar(this);
        busy->setAccessibleName(QStringLiteral("Import läuft"));
        // A range with equal ends of 0 makes Qt draw a busy indicator instead of a share done.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(36, 6);
        row->addWidget(busy, 0, Qt::AlignVCenter);
    }
}

}  // namespace ui
