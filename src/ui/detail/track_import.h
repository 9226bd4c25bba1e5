#pragma once
// Adding an audio file as a further track of the shown recording's session ("Tonspur importieren
// …"): the chosen file is copied into the library as a new recording of the same session, which
// takes the recording's settings and lists and is queued for transcription. The outcome goes to
// the detail state's audio message: "Tonspur importiert; Transkription gestartet (ABCDEF12)." with
// the new track's id, or "Tonspur konnte nicht importiert werden: " and the reason.
//
// Several imports may run at once; each ends in its own message. An import still running when
// the view goes completes in the store, and its message is dropped.

#include "ui/detail/detail_state.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QWidget;

namespace ui::detail {

QString trackImportedMessage(const QUuid& trackID);
QString trackImportFailedMessage(const QString& reason);
// The audio files the open panel offers.
QString audioFileFilter();

class TrackImport : public QObject {
    Q_OBJECT
public:
    explicit TrackImport(DetailState& state, QObject* parent = nullptr);

    // What the open panel chose: nothing does nothing; of several files the first is taken.
    void importChosen(const QStringList& files);
    // Opens the panel (`chooseFiles`) over `parent` and imports what it chose.
    void chooseAndImport(QWidget* parent);
    std::function<QStringList(QWidget* parent)> chooseFiles;
    int running() const { return m_running; }

Q_SIGNALS:
    // An import ended (its message is in the state).
    void finished();

private:
    DetailState& m_state;
    int m_running = 0;
};

}  // namespace ui::detail
