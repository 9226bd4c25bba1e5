#pragma once
// The "Waveforms" section of the settings window's recordings page: the switch of the background
// waveform preparation, its note, and while it is on the file being prepared, the files done of
// the pass and the files that failed. It holds no state: it redraws from the runtime link at
// every change of its waveform group, and the switch goes to the link.

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;

namespace ui {
class RuntimeLink;
}

namespace ui::audio {

class WaveformPreparationSection : public QWidget {
    Q_OBJECT
public:
    explicit WaveformPreparationSection(RuntimeLink& link, QWidget* parent = nullptr);

private:
    void refresh();

    RuntimeLink& m_link;
    QCheckBox* m_switch = nullptr;
    QLabel* m_current = nullptr;
    QProgressBar* m_currentProgress = nullptr;
    QLabel* m_noFiles = nullptr;
    QLabel* m_passLabel = nullptr;
    QProgressBar* m_pass = nullptr;
    QLabel* m_failed = nullptr;
};

}  // namespace ui::audio
