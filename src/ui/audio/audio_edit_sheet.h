#pragma once
// The audio edit sheet "Audio bearbeiten": a range marked on the waveform (lines and handles to
// drag, "Von" and "Bis" sliders), a preview of the range on a player of its own, the edit to
// make and "Schnitt anwenden", which hands the selection to the host and closes. The sheet
// changes nothing itself.

#include "platform/audio/file_player.h"
#include "ui/audio/audio_edit_range.h"
#include "ui/kit/sheet.h"

#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

namespace ui::audio {

// The waveform strip with the marked range; drags of its lines and handles move the bounds.
class AudioRangeStrip : public QWidget {
    Q_OBJECT
public:
    AudioRangeStrip(AudioEditRange* range, QList<double> samples, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {560, 86}; }

Q_SIGNALS:
    void rangeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Grip { none, start, end };
    Grip gripAt(double x) const;
    void drag(double x);

    AudioEditRange* m_range;
    QList<double> m_samples;
    Grip m_grip = Grip::none;
};

class AudioEditSheet : public kit::Sheet {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<platform::audio::FilePlayer>()>;
    AudioEditSheet(QWidget* parent, AudioEditRequest request, std::function<void(platform::audio::AudioEditSelection)> onApply,
                   std::function<void()> onCancel = {}, PlayerFactory previewPlayer = {});
    ~AudioEditSheet() override;

    const AudioEditRange& range() const { return m_range; }
    bool isPreviewing() const { return m_previewing; }
    platform::audio::FilePlayer* previewPlayer() const { return m_player.get(); }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void togglePreview();
    void stopPreview();

    AudioEditRequest m_request;
    AudioEditRange m_range;
    std::function<void(platform::audio::AudioEditSelection)> m_onApply;
    std::function<void()> m_onCancel;
    std::unique_ptr<platform::audio::FilePlayer> m_player;
    bool m_previewing = false;

    AudioRangeStrip* m_strip = nullptr;
    QLabel* m_startText = nullptr;
    QLabel* m_endText = nullptr;
    QSlider* m_startSlider = nullptr;
    QSlider* m_endSlider = nullptr;
    QToolButton* m_preview = nullptr;
    QLabel* m_summary = nullptr;
    QComboBox* m_operation = nullptr;
    QLabel* m_description = nullptr;
    QPushButton* m_apply = nullptr;
};

}  // namespace ui::audio
