/*
 * Takes imports from the menu's request to the library. Requests and questions only change the
 * state and emit changed(), on which the presenting side is expected to read it again. Chosen
 * files run through coroutines that handle one file at a time and stop at the first failure, while
 * a link passes through two questions before it is queued. Failures end in the capture desk's
 * error, and successes raise the list revision.
 */
#include "ui/window/import_desk.h"

#include "backup/session/import.h"
#include "import/imported_audio.h"
#include "import/youtube_imports.h"

#include <QPointer>

namespace ui {

ImportDesk::ImportDesk(MainWindowState& windowState, CaptureDesk& capture, QObject* parent)
    : QObject(parent), m_windowState(windowState), m_capture(capture) {}

void ImportDesk::requestFiles(FileKind kind) {
    m_state.choosingFiles = kind;
    Q_EMIT changed();
}

void ImportDesk::requestYouTubeLink() {
    m_state.showingYouTubeImportPrompt = true;
    Q_EMIT changed();
}

// The request is cleared and announced before anything else, also for an empty choice, so that the
// state no longer asks for a panel that has closed.
void ImportDesk::handleImportSelection(FileKind kind, const QStringList& files) {
    m_state.choosingFiles.reset();
    Q_EMIT changed();
    if (files.isEmpty()) return;
    QCoro::Task<void> running = kind == FileKind::audio   ? importAudioFiles(files)
                                : kind == FileKind::video ? importVideoFiles(files)
                                                          : importSessionArchives(files);
    // A QCoro task starts running at once and goes on after its handle is destroyed, so dropping
    // it here does not cancel the import.
    Q_UNUSED(running);
}

QCoro::Task<void> ImportDesk::importAudioFiles(QStringList files) { return importMedia(std::move(files), false); }

QCoro::Task<void> ImportDesk::importVideoFiles(QStringList files) { return importMedia(std::move(files), true); }

QCoro::Task<void> ImportDesk::importMedia(QStringList files, bool video) {
    // The desk can be destroyed while a file is awaited. After each co_await this pointer is
    // checked before any member is touched.
    QPointer<ImportDesk> self(this);
    store::LibraryStore& store = m_windowState.store();
    for (const QString& file : files) {
        std::optional<platform::Expected<records::RecordingPayload>> imported;
        if (video) imported.emplace(co_await importing::registerExtractedAudio(store, file));
        else imported.emplace(co_await importing::registerImportedAudio(store, file));
        if (!self) co_return;
        if (!*imported) {
            // The files before stay imported; the rest of the choice is dropped.
            m_capture.setMediaImportError(imported->error().message);
            co_return;
        }
        // Raised per file, so a failure further on does not hold back the recordings that already
        // came in.
        m_windowState.raiseListRevision();
    }
}

QCoro::Task<void> ImportDesk::importSessionArchives(QStringList files) {
    QPointer<ImportDesk> self(this);
    store::LibraryStore& store = m_windowState.store();
    qsizetype total = 0;
    QList<QUuid> importedIDs;
    // Captures the total by reference, so each call gives the count reached by then.
    const auto countLine = [&total]() -> QString { return QString::number(total) + QStringLiteral(" Aufnahme(n) aus ZIP importiert."); };
    for (const QString& file : files) {
        auto imported = co_await backup::session::importSessionArchive(store, file);
        if (!self) co_return;
        if (!imported) {
            m_capture.setMediaImportError(imported.error().message);
            // With archives of 3 and 2 recordings and a third that fails, the error is set and the
            // line still says "5 Aufnahme(n) aus ZIP importiert."
            if (total > 0) {
                m_windowState.setBulkMessage(countLine());
                m_windowState.raiseListRevision();
                Q_EMIT sessionArchivesImported(countLine(), importedIDs);
            }
            co_return;
        }
        total += imported->recordingIDs.size();
        importedIDs += imported->recordingIDs;
        if (!imported->warnings.isEmpty()) m_windowState.setBulkMessage(imported->warnings.join(QLatin1Char('\n')));
    }
    if (total > 0) {
        m_windowState.setBulkMessage(countLine());
        m_windowState.raiseListRevision();
        Q_EMIT sessionArchivesImported(countLine(), importedIDs);
    }
}

// ---- Video links --------------------------------------------------------------------------------

void ImportDesk::setYouTubeURLDraft(const QString& text) { m_state.youtubeURLDraft = text; }

void ImportDesk::cancelYouTubeLink() {
    m_state.youtubeURLDraft.clear();
    m_state.showingYouTubeImportPrompt = false;
    m_state.showingYouTubeDateChoice = false;
    Q_EMIT changed();
}

// The draft is kept here, since enqueueYouTubeImport() reads it once the date is chosen. A draft
// of spaces alone counts as empty and ends the questions with an error.
void ImportDesk::confirmYouTubeLink() {
    m_state.showingYouTubeImportPrompt = false;
    if (m_state.youtubeURLDraft.trimmed().isEmpty()) {
        Q_EMIT changed();
        m_capture.setMediaImportError(QStringLiteral("Bitte füge zuerst einen YouTube-Link ein."));
        return;
    }
    m_state.showingYouTubeDateChoice = true;
    Q_EMIT changed();
}

void ImportDesk::closeYouTubeDateChoice() {
    // Once a choice or a cancel has cleared the flag, a late close of the question emits nothing.
    if (!m_state.showingYouTubeDateChoice) return;
    m_state.showingYouTubeDateChoice = false;
    Q_EMIT changed();
}

void ImportDesk::enqueueYouTubeImport(records::YouTubeImportDateMode mode) {
    m_state.showingYouTubeDateChoice = false;
    // Kept untrimmed for the refusal below; only the queued link is trimmed.
    const QString typed = m_state.youtubeURLDraft;
    m_state.youtubeURLDraft.clear();
    auto job = importing::YouTubeImports::of(m_windowState.store()).enqueue(typed.trimmed(), mode, std::nullopt, std::nullopt);
    if (!job) {
        // A refused link stays where the person typed it, to be corrected rather than typed again.
        m_state.youtubeURLDraft = typed;
        Q_EMIT changed();
        m_capture.setMediaImportError(job.error().message);
        return;
    }
    Q_EMIT changed();
    m_windowState.raiseListRevision();
}

}  // namespace ui
