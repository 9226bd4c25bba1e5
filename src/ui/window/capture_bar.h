#pragma once
// The capture bar at the top of the recordings column, drawn from the capture desk: the first row
// offers "Aufnahmeeinstellungen" and "Aufnahme starten", or, while a capture exists, its running
// time with "Markierung", "Pause", "Fortsetzen", "Wiederherstellen" and "Beenden"; the second row
// holds the menu "Quellen" and the menu "Importieren".

#include "ui/window/capture_desk.h"
#include "ui/window/import_desk.h"

#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace ui {

class CaptureBar : public QWidget {
    Q_OBJECT
public:
    CaptureBar(CaptureDesk& capture, ImportDesk& imports, QWidget* parent = nullptr);

    // Draws the bar from the desk's state and the recorder's.
    void refresh();
    // The menu "Importieren": an import's outcome is shown by it.
    QWidget* importButton() const { return m_import; }

    // The resume button's label.
    static constexpr const char* kResumeTitle = "Fortsetzen";

private:
    // Built as it opens, from the stored sources.
    void fillSourcesMenu();

    CaptureDesk& m_capture;
    ImportDesk& m_imports;
    QWidget* m_idleRow = nullptr;
    QWidget* m_runningRow = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_recordIcon = nullptr;
    QLabel* m_elapsed = nullptr;
    QPushButton* m_marker = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_finish = nullptr;
    QToolButton* m_sources = nullptr;
    QWidget* m_import = nullptr;
};

}  // namespace ui
