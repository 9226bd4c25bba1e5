#pragma once
// The import menu's state and rules, apart from any widget: which file panel is asked for, the
// import of the chosen audio files, videos and session archives one after the other, and the two
// questions of a video link (the link, then the recording date) that end in a queued download.
// Every failure goes to the "Medienimport" alert of the capture desk; an archive's outcome line
// goes to the window's bulk message.
//
// Bound to the main thread; the imports are started by the panels' completion and not awaited.

#include "records/youtube_import.h"
#include "ui/window/capture_desk.h"
#include "ui/window/main_window_state.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <optional>

namespace ui {

class ImportDesk : public QObject {
    Q_OBJECT
public:
    enum class FileKind { audio, video, sessionArchive };

    struct State {
        std::optional<FileKind> choosingFiles;  // the file panel asked for
        bool showingYouTubeImportPrompt = false;
        bool showingYouTubeDateChoice = false;
        QString youtubeURLDraft;
    };

    ImportDesk(MainWindowState& windowState, CaptureDesk& capture, QObject* parent = nullptr);

    const State& state() const { return m_state; }

    // ---- The menu ---------------------------------------------------------------------------------
    void requestFiles(FileKind kind);
    void requestYouTubeLink();

    // The panel closed: nothing chosen (empty) changes nothing; chosen files are imported.
    void handleImportSelection(FileKind kind, const QStringList& files);

    QCoro::Task<void> importAudioFiles(QStringList files);
    QCoro::Task<void> importVideoFiles(QStringList files);
    QCoro::Task<void> importSessionArchives(QStringList files);

    // ---- Video links ------------------------------------------------------------------------------
    void setYouTubeURLDraft(const QString& text);
    void cancelYouTubeLink();      // "Abbrechen" of either question
    void confirmYouTubeLink();     // "Weiter"
    void closeYouTubeDateChoice(); // the date question went without a choice
    void enqueueYouTubeImport(records::YouTubeImportDateMode mode);

Q_SIGNALS:
    void changed();
    // Archives brought recordings (also when a later one of the choice failed): the outcome line
    // and the recordings, in the order they were imported, for the window to show and select.
    void sessionArchivesImported(const QString& outcome, const QList<QUuid>& recordingIDs);

private:
    QCoro::Task<void> importMedia(QStringList files, bool video);

    MainWindowState& m_windowState;
    CaptureDesk& m_capture;
    State m_state;
};

}  // namespace ui
