/*
 * Runs an audio import from the file panel to the message in the detail state. chooseAndImport()
 * asks the replaceable chooseFiles for paths, and importChosen() starts the import and handles its
 * end in a callback. Success also reloads the detail; failure only leaves a message.
 */
#include "ui/detail/track_import.h"

#include "library/uploads.h"
#include "platform/uuid.h"
#include "ui/kit/guard.h"
#include "ui/kit/file_choosers.h"

#include <QFileDialog>

namespace ui::detail {

QString trackImportedMessage(const QUuid& trackID) {
    // The digits before the first hyphen of the upper-case id.
    return QStringLiteral("Tonspur importiert; Transkription gestartet (") + platform::uuid::toText(trackID).left(8) + QStringLiteral(").");
}

QString trackImportFailedMessage(const QString& reason) { return QStringLiteral("Tonspur konnte nicht importiert werden: ") + reason; }

QString audioFileFilter() {
    return QStringLiteral("Audiodateien (*.m4a *.mp3 *.wav *.aac *.flac *.ogg *.oga *.opus *.aif *.aiff *.caf *.wma *.amr)");
}

TrackImport::TrackImport(DetailState& state, QObject* parent) : QObject(parent), m_state(state) {
    // A cancelled panel yields an empty path, turned here into an empty list, which importChosen()
    // ignores.
    chooseFiles = [](QWidget* parent) {
        const QString file = kit::chooseFileToOpen(parent, QStringLiteral("Tonspur importieren"), QStringLiteral("audioTrack"), audioFileFilter());
        return file.isEmpty() ? QStringList() : QStringList{file};
    };
}

void TrackImport::chooseAndImport(QWidget* parent) {
    if (chooseFiles) importChosen(chooseFiles(parent));
}

void TrackImport::importChosen(const QStringList& files) {
    if (files.isEmpty()) return;  // a cancelled panel shows nothing
    ++m_running;
    // Read once at the start, so switching recordings later cannot redirect this import.
    const QUuid target = m_state.recording().id;
    kit::whenDone(this, library::importAudioTrack(m_state.store(), target, files.first()), [this](platform::Expected<QUuid> result) {
        // Lowered before finished() is emitted, so with two imports running, a listener to the
        // first end reads running() as 1.
        --m_running;
        if (result) {
            m_state.audio().setAudioImportMessage(trackImportedMessage(*result));
            m_state.raiseDetailRevision();
            m_state.reloadDetail();
        } else {
            m_state.audio().setAudioImportMessage(trackImportFailedMessage(result.errorMessage()));
        }
        Q_EMIT finished();
    });
}

}  // namespace ui::detail
