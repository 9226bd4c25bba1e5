#pragma once
// The sheet that shows the detailed summary of one stored version, "Version N": the version's
// processing log ("Verarbeitungsprotokoll · N Ereignisse", with the start of the run and a row
// per event) above the summary viewer in its full-screen layout, whose passage actions reach the
// detail view as those of the current summary do (a task asked for here names this version).
// A version without a detailed summary shows only "Zusammenfassung fehlt".
//
// The sheet keeps no state of its own; it is made for one version and closed with "Fertig" or
// Escape.

#include "records/versions.h"
#include "ui/detail/summary_view.h"
#include "ui/kit/sheet.h"

#include <QColor>
#include <QPalette>
#include <optional>

namespace ui::detail {

// A version has a summary to show when its snapshot holds a detailed summary (an empty one too).
bool hasHistoricalSummary(const records::VersionPayload& version);
// The viewer's language: the snapshot summary's, else the fallback.
std::optional<QString> historicalSummaryLanguage(const records::VersionPayload& version, const std::optional<QString>& fallback);
// The tint of a log entry's symbol by its severity (exact case): red, orange, or the secondary
// colour of the palette for progress and everything else.
QColor logSeverityTint(const QString& severity, const QPalette& palette);

class HistoricalSummarySheet : public kit::Sheet {
    Q_OBJECT
public:
    HistoricalSummarySheet(QWidget* parent, const records::VersionPayload& version, const std::optional<QString>& fallbackLanguage,
                           const std::optional<QString>& initialSearchQuery, SummaryActions actions);
    const records::VersionPayload& version() const { return m_version; }
    // The viewer, absent when the version has no detailed summary.
    MarkdownSummaryView* viewer() const { return m_viewer; }

private:
    QWidget* makeLog(const records::VersionSnapshotPayload& snapshot);

    records::VersionPayload m_version;
    MarkdownSummaryView* m_viewer = nullptr;
};

}  // namespace ui::detail
