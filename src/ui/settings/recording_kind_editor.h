#pragma once
// The sheet in which a recording kind is created or edited: a title and the summary instructions,
// which the language model can write from the title, on request and, for a new kind, by itself
// 0.7 s after the title last changed. The sheet stores nothing itself: "Sichern" hands the trimmed
// fields to the save callback and closes only when it succeeded.
//
// One generation runs at a time: a new one cancels the one before. A pause in typing the title
// writes instructions only while the field is empty or still holds the last generated text, so
// hand-written instructions survive a corrected title. Closing the sheet cancels a running
// generation and nothing is written into it afterwards.

#include "platform/async.h"
#include "platform/result.h"
#include "store/recording_kind.h"
#include "ui/kit/sheet.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ui::kit {
class Timer;
}

namespace ui::settings {

class RecordingKindEditor : public kit::Sheet {
    Q_OBJECT
public:
    using Generator =
        std::function<QCoro::Task<platform::Expected<QString>>(QString title, QString model, QString effort, platform::CancellationToken cancel)>;
    using SaveCallback = std::function<platform::Status(const QString& title, const QString& instructions)>;

    static constexpr int kAutomaticDelayMs = 700;

    RecordingKindEditor(std::optional<store::RecordingKind> existing, QString model, QString effort, Generator generate, SaveCallback onSave,
                        QWidget* parent = nullptr);
    ~RecordingKindEditor() override;

    QString instructions() const;
    bool isGenerating() const { return m_busy; }
    std::optional<QString> errorMessage() const { return m_error; }

    // The generate button's action; also what the pause after typing runs.
    void generateInstructions();
    void save();

private:
    QCoro::Task<void> runGeneration(bool automatic);
    void titleEdited();
    void updateControls();
    void cancelGeneration();

    std::optional<store::RecordingKind> m_existing;
    QString m_model;
    QString m_effort;
    Generator m_generate;
    SaveCallback m_onSave;
    std::unique_ptr<kit::Timer> m_pause;
    std::unique_ptr<platform::CancellationSource> m_cancel;
    int m_generation = 0;
    // The latest run has not ended (an earlier, cancelled run ending late changes nothing).
    bool m_busy = false;
    bool m_closed = false;
    std::optional<QString> m_error;
    // What the last generation wrote; a pause may replace only that (or an empty field).
    std::optional<QString> m_lastGenerated;

    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    QPushButton* m_generateButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

}  // namespace ui::settings
