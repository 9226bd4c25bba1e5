#pragma once
// The speakers of the shown track in the transcript's options: one row per detected speaker with
// its colour, its name as a pop-up field that asks for a name, its id, and the buttons that play
// its segments one after another (and step through them while they play). The panel holds no
// state: it draws its inputs and reports every click through its callbacks; the host plays the
// sequence and presents the assignment sheet.
//
// Main thread.

#include "records/transcript.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ui::detail {

struct SpeakerInspectorInputs {
    QStringList speakerIDs;
    QMap<QString, QString> speakerNames;
    QMap<QString, QList<records::TranscriptSegmentPayload>> clipsBySpeaker;
    bool isAudioPermanentlyDeleted = false;
    std::optional<QString> activeSampleSpeakerID;
    std::optional<int> sequenceIndex;
    int sequenceCount = 0;
    bool operator==(const SpeakerInspectorInputs&) const = default;
};

struct SpeakerInspectorActions {
    std::function<void()> playPrevious, playNext;
    std::function<void(const QString& speakerID)> togglePlayback, assignSpeaker;
};

// The row's state as drawn (kept apart so the rules read as a table).
struct SpeakerRowState {
    bool active = false;
    QString name;  // or "Sprecher zuweisen"
    bool playEnabled = false;
    bool previousEnabled = false, nextEnabled = false;  // active row only
    QString position;                                     // "· 3/12", active row only
};
SpeakerRowState speakerRowState(const SpeakerInspectorInputs& inputs, const QString& speakerID);

// The clips a speaker's sample plays: its segments without a manual name, with text, a finite
// start >= 0 and an end after it, by start (equal starts keep their order).
QList<records::TranscriptSegmentPayload> speakerSampleClips(const QList<records::TranscriptSegmentPayload>& segments, const QString& speakerID);

class SpeakerInspector : public QWidget {
    Q_OBJECT
public:
    explicit SpeakerInspector(QWidget* parent = nullptr);
    void setActions(SpeakerInspectorActions actions) { m_actions = std::move(actions); }
    void setInputs(const SpeakerInspectorInputs& inputs);
    const SpeakerInspectorInputs& inputs() const { return m_inputs; }

private:
    void rebuild();
    QWidget* makeRow(const QString& speakerID, QWidget* parent);

    SpeakerInspectorInputs m_inputs;
    SpeakerInspectorActions m_actions;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_rowsBox = nullptr;
    bool m_built = false;
};

}  // namespace ui::detail
