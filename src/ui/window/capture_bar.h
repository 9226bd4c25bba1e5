#pragma once
// The capture bar at the top of the recordings column, drawn from the capture desk, on one row:
// "Aufnahmeeinstellungen", "Aufnahme starten" and the menu "Quellen", or, while a capture exists,
// its running time with "Markierung", "Pause", "Fortsetzen", "Wiederherstellen" and "Beenden"
// beside the two. In a narrow column the buttons show their symbols alone (their titles are
// their tooltips and names). The menu "Importieren" is the bar's too; the column puts it beside
// the search, with the list's own buttons.

#include "ui/window/capture_desk.h"
#include "ui/window/import_desk.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace ui {

namespace kit {
class PillButton;
}

class CaptureBar : public QWidget {
    Q_OBJECT
public:
    CaptureBar(CaptureDesk& capture, ImportDesk& imports, QWidget* parent = nullptr);
    ~CaptureBar() override;

    // Draws the bar from the desk's state and the recorder's.
    void refresh();

    // The resume button's label.
    static constexpr const char* kResumeTitle = "Fortsetzen";

    // The menu "Importieren", for the column to place.
    QToolButton* importButton() const;

private:
    // Built as it opens, from the stored sources.
    void fillSourcesMenu();
    // The running time alone, where its text changed.
    void showElapsed();

    CaptureDesk& m_capture;
    ImportDesk& m_imports;
    kit::PillButton* m_idleSettings = nullptr;
    kit::PillButton* m_runningSettings = nullptr;
    kit::PillButton* m_start = nullptr;
    QWidget* m_time = nullptr;
    QLabel* m_recordIcon = nullptr;
    QLabel* m_elapsed = nullptr;
    kit::PillButton* m_marker = nullptr;
    kit::PillButton* m_pause = nullptr;
    kit::PillButton* m_restore = nullptr;
    kit::PillButton* m_resume = nullptr;
    kit::PillButton* m_finish = nullptr;
    kit::PillButton* m_sources = nullptr;
    QPointer<kit::PillButton> m_import;
};

}  // namespace ui
