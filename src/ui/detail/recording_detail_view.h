#pragma once
// The detail view of one recording: the header (title, date, save status, actions), the section
// bar over the section content, and the inspector beside it in a splitter whose position is kept
// in the settings. It draws a DetailState and hands every edit to it; values set from the state
// never run the edit handlers.
//
// One view lives per recording id: a new list entry for the same recording goes through
// setInputs(), and the drafts are written when the view is destroyed (and at quit, by its owner).

#include "ui/detail/detail_state.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QAction;

namespace ui::editor {
class MarkdownEditorController;
class MarkdownSourceTextView;
}  // namespace ui::editor
namespace ui {
class RuntimeLink;
}
namespace ui::kit {
class AlertPresenter;
class Sheet;
}  // namespace ui::kit
namespace ui::shared {
class CaptureSettingsSheet;
}  // namespace ui::shared
namespace ui::audio {
class AudioCard;
}

namespace ui::detail {

class DetailSections;
class ModelChoices;
class PlaceCard;
class TrackImport;
class SectionTabBar;
class TranscriptInspector;
class TranscriptView;

// The split of the view: the section column at least this wide, the inspector between its
// minimum and maximum, at its ideal width when there is room.
inline constexpr int kSectionColumnMinimum = 440;
inline constexpr int kInspectorMinimum = 250;
inline constexpr int kInspectorIdeal = 310;
inline constexpr int kInspectorMaximum = 420;

class RecordingDetailView : public QWidget {
    Q_OBJECT
public:
    RecordingDetailView(store::LibraryStore& store, DetailInputs inputs, QWidget* parent = nullptr);
    ~RecordingDetailView() override;

    DetailState& state() { return *m_state; }
    QUuid recordingID() const { return m_state->recording().id; }
    void setInputs(const DetailInputs& inputs) { m_state->setInputs(inputs); }
    void flushPendingSaves() { m_state->flushPendingSaves(); }
    // Where the capture settings sheet finds the speech models and the language models; without
    // one the sheet offers no model toggles and only the default summary model.
    void setRuntime(RuntimeLink* runtime);

    SectionTabBar* tabBar() const { return m_tabBar; }
    QSplitter* splitter() const { return m_split; }
    QWidget* inspector() const { return m_inspector; }
    editor::MarkdownSourceTextView* notesEditor() const { return m_notes; }
    // The summary, versions, tasks and chat sections with their sheets.
    DetailSections* sections() const { return m_results; }
    // The pages below are made when their section is first shown: null until then.
    TranscriptView* transcript() const { return m_transcript; }
    TranscriptInspector* transcriptInspector() const { return m_transcriptInspector; }
    // The chat's and the summary's model choices.
    ModelChoices& modelChoices() const { return *m_modelChoices; }
    // "Tonspur importieren …" of the actions menu.
    TrackImport& trackImport() const { return *m_trackImport; }

    // Picks the files of the archive actions; a test puts its own in place of the dialogs.
    using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& proposedName)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The inspector shows while it is switched on and the view has room for it beside the
    // section column; on a screen too small for both it steps aside until there is room again.
    void placeInspector();
    void fitInspectorPickers();
    QWidget* makeHeader();
    QWidget* makeColumn();
    QWidget* makeInspector();
    // A section's page and its inspector page, each made on its first showing.
    QWidget* sectionPage(const QString& tab);
    QWidget* notesPage();
    QWidget* transcriptPage();
    QWidget* inspectorPage(const QString& tab);
    void redraw();
    void redrawInspector();
    void redrawTranscript();
    // A followed source: the player at its start, the transcript at the segment there.
    void followTranscriptSource(double seconds);
    void redrawAudio();
    void presentSurfaces();
    void openDateEditor();
    void exportArchive();
    void importArchive();
    void openCaptureSettingsSheet();

    std::unique_ptr<DetailState> m_state;
    QLabel* m_navigationTitle = nullptr;
    QLineEdit* m_title = nullptr;
    QToolButton* m_date = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_actions = nullptr;
    QAction* m_captureSettingsAction = nullptr;
    QSplitter* m_split = nullptr;
    SectionTabBar* m_tabBar = nullptr;
    QToolButton* m_inspectorToggle = nullptr;
    QWidget* m_audioCard = nullptr;
    audio::AudioCard* m_audio = nullptr;
    QHash<QUuid, QString> m_replacedAudio;  // a track's file after an edit or restore
    QStackedWidget* m_sections = nullptr;
    QWidget* m_loading = nullptr;
    DetailSections* m_results = nullptr;
    QWidget* m_notesPage = nullptr;
    QWidget* m_transcriptPage = nullptr;
    TranscriptView* m_transcript = nullptr;
    TranscriptInspector* m_transcriptInspector = nullptr;
    editor::MarkdownSourceTextView* m_notes = nullptr;
    editor::MarkdownEditorController* m_notesController = nullptr;
    QWidget* m_inspector = nullptr;
    QStackedWidget* m_inspectorPages = nullptr;
    QHash<QString, QWidget*> m_inspectorPageOf;  // by section ("" while loading)
    QLabel* m_noteCharacters = nullptr;
    QLabel* m_noteWords = nullptr;
    QLabel* m_noteReading = nullptr;
    PlaceCard* m_placeCard = nullptr;
    std::unique_ptr<kit::AlertPresenter> m_archiveAlert, m_promptAlert, m_versionAlert, m_audioAlert, m_trackAlert,
        m_trackErrorAlert;
    QPointer<kit::Sheet> m_dateSheet;
    QPointer<shared::CaptureSettingsSheet> m_captureSheet;
    QPointer<RuntimeLink> m_runtime;
    ModelChoices* m_modelChoices = nullptr;
    TrackImport* m_trackImport = nullptr;
    std::unique_ptr<kit::AlertPresenter> m_importAlert;
    QString m_shownTab;
    FileChooser m_chooseFile;
};

}  // namespace ui::detail
