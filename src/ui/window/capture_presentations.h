#pragma once
// The sheets, questions and alerts of capturing, importing and merging, shown over the main
// window while the desks' state asks for them: "Aufnahmeeinstellungen", the application picker,
// the file panels, "YouTube-Import" and "Welches Aufnahmedatum?", "Aufnahmen zusammenführen",
// and the alerts "Medienimport", "App-Audio nicht verfügbar" and "Aufnahme".
//
// The file panels sit behind a chooser, so that tests open none.

#include "ui/kit/alert.h"
#include "ui/window/capture_desk.h"
#include "ui/window/import_desk.h"
#include "ui/window/merge_desk.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace ui {

namespace kit {
class Sheet;
}  // namespace kit
namespace shared {
class AudioApplicationPicker;
}  // namespace shared

// Asks the person for files of one kind; empty when nothing was chosen.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual QStringList chooseFiles(QWidget* parent, ImportDesk::FileKind kind) = 0;
};

// The desktop's file dialog, several files at once, filtered by kind.
class DialogFileChooser : public FileChooser {
public:
    QStringList chooseFiles(QWidget* parent, ImportDesk::FileKind kind) override;
};

class CapturePresentations : public QObject {
    Q_OBJECT
public:
    CapturePresentations(QWidget* window, CaptureDesk& capture, ImportDesk& imports, MergeDesk& merge);
    ~CapturePresentations() override;

    void setFileChooser(std::unique_ptr<FileChooser> chooser) { m_chooser = std::move(chooser); }

    // Shows what the state asks for and is not shown yet; closes a picker it no longer asks for.
    void present();

private:
    void presentCaptureSettings();
    void presentPicker();
    void presentLinkPrompt();
    void chooseFiles();

    QPointer<QWidget> m_window;
    CaptureDesk& m_capture;
    ImportDesk& m_imports;
    MergeDesk& m_merge;
    std::unique_ptr<FileChooser> m_chooser;
    bool m_choosing = false;
    QPointer<kit::Sheet> m_settingsSheet;
    QPointer<kit::Sheet> m_pickerSheet;
    QPointer<shared::AudioApplicationPicker> m_picker;
    QPointer<kit::Sheet> m_linkSheet;
    kit::AlertPresenter m_mediaAlert;
    kit::AlertPresenter m_applicationAlert;
    kit::AlertPresenter m_recorderAlert;
    kit::AlertPresenter m_dateAlert;
    kit::AlertPresenter m_mergeAlert;
};

}  // namespace ui
