#pragma once
// The section "Versionen": the main area shows the selected version's content (its summary, the
// processing details, the transcripts, the tasks and the processing log), "Version auswählen"
// without a selection and "Versionsdaten fehlen" for a selection without stored content. The
// inspector's version card shows the storage the recording takes ("Datengrößen"), "Neue Version
// erstellen" and the searchable list "Versionen · N" whose rows select a version; rows other than
// the current one have a menu to restore or delete it.

#include "records/requests.h"
#include "ui/detail/section_actions.h"

#include <QScrollArea>
#include <QWidget>
#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ui::kit {
class EmptyStateView;
class SearchField;
}  // namespace ui::kit

namespace ui::detail {

class VersionsSection : public QWidget {
    Q_OBJECT
public:
    VersionsSection(DetailState& state, SectionActions& actions, QWidget* parent = nullptr);
    void refresh();
    // The name a speech model is shown with in the processing details (the id without one).
    void setModelDisplayName(std::function<QString(const QString&)> name) { m_modelDisplayName = std::move(name); }
    // The title of a transcript by its model id, as the transcript's own picker names it.
    void setTranscriptDisplayName(std::function<QString(const QString&)> name) { m_transcriptDisplayName = std::move(name); }

Q_SIGNALS:
    // "Im eigenen Fenster lesen …": the version's summary in a sheet of its own.
    void historicalSummaryRequested(const records::VersionPayload& version);

private:
    void showContent(const records::VersionPayload& version);

    DetailState& m_state;
    SectionActions& m_actions;
    QStackedWidget* m_stack = nullptr;
    kit::EmptyStateView* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::optional<records::VersionPayload> m_shown;
    std::function<QString(const QString&)> m_modelDisplayName;
    std::function<QString(const QString&)> m_transcriptDisplayName;
};

class VersionInspector : public QWidget {
    Q_OBJECT
public:
    VersionInspector(DetailState& state, QWidget* parent = nullptr);
    void refresh();

private:
    void redrawStorage();

    DetailState& m_state;
    QVBoxLayout* m_storageRows = nullptr;
    QPushButton* m_create = nullptr;
    QWidget* m_creating = nullptr;  // the progress shown in the button while a run starts
    QWidget* m_createSymbol = nullptr;
    QLabel* m_message = nullptr;
    QGroupBox* m_listBox = nullptr;
    kit::SearchField* m_search = nullptr;
    QVBoxLayout* m_rows = nullptr;
    // What the storage rows show: whether they load, and the figures.
    bool m_storageDrawn = false;
    bool m_shownLoading = false;
    std::optional<std::array<qint64, 5>> m_shownSizes;
    QList<records::VersionPayload> m_shownVersions;
    std::optional<QUuid> m_shownSelection;
    QString m_shownSearch;
};

}  // namespace ui::detail
