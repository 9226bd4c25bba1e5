#pragma once
// How a stored version was made, as the box "Verarbeitungsdetails" of the version content shows
// it: the transcription runs (or the models of its transcripts), the summary's provider, model,
// reasoning and times, the speakers its transcripts name, its audio tracks, and when the
// processing ran and how long it took.
//
// The lines are computed apart from any widget (processingDetailLines), so the rules are tested
// as data; ProcessingDetailsBox draws them.

#include "records/transcription_models.h"
#include "records/versions.h"

#include <QGroupBox>
#include <QMap>
#include <QStringList>
#include <functional>

namespace ui::detail {

// One line of the box.
struct ProcessingDetailLine {
    enum class Kind {
        labelled,  // label on the leading side, value on the trailing side
        entry,     // a run or a track: a title over a caption line of `details`
        note,      // a secondary text
        divider,
    };
    Kind kind = Kind::labelled;
    QString label;  // labelled: the label; entry: the title; note: the text
    QString value;
    QStringList details;     // entry: the caption's texts, 8 points apart
    bool isPrimary = false;  // entry: the run of the main model ("Hauptmodell")
    bool isRunID = false;    // labelled: monospaced, selectable
    bool operator==(const ProcessingDetailLine&) const = default;
};

// The distinct speaker names of the snapshot's transcripts, in plain text order: each segment's
// speaker, else its manual name; a segment with neither names nobody.
QStringList snapshotSpeakerNames(const records::VersionSnapshotPayload& snapshot);
// A speaker row's label: the name the snapshot assigns to the speaker, else the speaker itself.
QString speakerRowLabel(const QString& speaker, const std::optional<QMap<QString, QString>>& assigned);
// "iPhone", "Apple Watch", "Mac", "Importiert", else the source capitalised.
QString trackSourceLabel(const QString& source);
// "%02d:%02d" of whole seconds cut toward zero, minutes unbounded; negative or not finite: 00:00.
QString trackLengthText(double seconds);
// "1 Audioversion", else "N Audioversionen".
QString audioVersionCountText(qint64 count);
// The part of a summary model after its first "::", else the whole text.
QString summaryModelName(const QString& model);
// The name of a speech model in the catalogue, else its id.
QString transcriptionModelName(const QList<records::TranscriptionModelOption>& catalogue, const QString& modelID);

QList<ProcessingDetailLine> processingDetailLines(const records::VersionSnapshotPayload& snapshot,
                                                  const std::function<QString(const QString&)>& modelDisplayName);

class ProcessingDetailsBox : public QGroupBox {
    Q_OBJECT
public:
    ProcessingDetailsBox(const records::VersionSnapshotPayload& snapshot, const std::function<QString(const QString&)>& modelDisplayName,
                         QWidget* parent = nullptr);
    const QList<ProcessingDetailLine>& lines() const { return m_lines; }

private:
    QList<ProcessingDetailLine> m_lines;
};

}  // namespace ui::detail
