#pragma once
// The middle column: the recordings list with its search field, header, selection toggle and
// sort menu, the video-link imports in progress, selection bar, trash footer and bulk message; in its place the notes overview or the
// activity centre when the sidebar chose one.

#include "ui/kit/clock.h"
#include "ui/kit/search_field.h"
#include "ui/window/main_window_state.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ui {

// The lines a note row shows of a note at this width in this font: at most three; a longer note
// ends its third line in "…".
QStringList notePreviewLines(const QString& notes, const QFont& font, int width);

class ActivityCentre;
class CaptureBar;
class RecordingsModel;

namespace kit {
class CompactingRowLayout;
class PillButton;
}

class RecordingsColumn : public QWidget {
    Q_OBJECT
public:
    using ActivitySource = std::function<QList<records::ActivityItem>()>;
    // Made before the window state has its library (see libraryAttached).
    RecordingsColumn(MainWindowState& windowState, ActivitySource activities, QWidget* parent = nullptr);

    // Draws the column from the window's state; `libraryChanged` when the store's content moved.
    void refresh(bool libraryChanged = false);
    // The window state's library came (the column is made before it): the rows are shown from here on.
    void libraryAttached();
    // The search debounce in milliseconds (250).
    static constexpr int kDebounceMs = 250;

    // The capture bar, placed above the search field; its import menu goes beside the search.
    void setCaptureBar(CaptureBar* bar);
    // The search field's least width, and the width it likes before the buttons beside it show
    // their symbols alone.
    static constexpr int kSearchLeast = 90;
    static constexpr int kSearchComfortable = 200;
    // What "Zusammenführen" of the bulk menu runs; without one the entry stays disabled.
    void setMergeAction(std::function<void()> merge) { m_merge = std::move(merge); }

    QListView* listView() const { return m_list; }
    RecordingsModel* model() const { return m_model; }
    // Ctrl+F: the search field takes the focus with its text selected, so typing replaces it.
    void focusSearch();

private:
    QWidget* buildRecordingsPage();
    void refreshNotes();
    void fillBulkMenu();
    void showImportJobs(const QList<records::YouTubeImportJob>& jobs);
    void showContent();

    MainWindowState& m_windowState;
    ActivitySource m_activities;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_recordingsPage = nullptr;
    QWidget* m_notesPage = nullptr;
    QVBoxLayout* m_notesLayout = nullptr;
    QPointer<ActivityCentre> m_activityCentre;
    QPointer<QWidget> m_speakerDirectory;
    QWidget* m_speakerHolder = nullptr;
    QWidget* m_activityHolder = nullptr;

    kit::SearchField* m_search = nullptr;
    // The search is copied into the list this long after the last change (the kit's clock).
    std::unique_ptr<kit::Timer> m_debounce;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    kit::CompactingRowLayout* m_toolRow = nullptr;
    kit::PillButton* m_selectToggle = nullptr;
    QToolButton* m_sortButton = nullptr;
    QWidget* m_selectionBar = nullptr;
    QLabel* m_selectionCount = nullptr;
    QToolButton* m_bulkButton = nullptr;
    QWidget* m_trashFooter = nullptr;
    QWidget* m_importRows = nullptr;
    QVBoxLayout* m_importLayout = nullptr;
    std::optional<QList<records::YouTubeImportJob>> m_shownImportJobs;
    QLabel* m_bulkMessage = nullptr;
    QListView* m_list = nullptr;
    RecordingsModel* m_model = nullptr;
    QString m_notesSignature;
    std::function<void()> m_merge;
};

}  // namespace ui
