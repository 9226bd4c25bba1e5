#pragma once
// One block of code, monospaced and selectable, coloured by the environment's highlighter once
// it has answered. Only the run for the current code and language ever shows its outcome.

#include "markdown/highlighting.h"
#include "markdown/text_view.h"

#include <optional>

namespace markdown {

class HighlightedCodeView : public MarkdownTextView {
    Q_OBJECT
public:
    explicit HighlightedCodeView(QWidget* parent = nullptr);

    // A new code or language starts a new highlighting run; the same ones change nothing.
    void setCode(const QString& code, std::optional<QString> language = std::nullopt);
    const QString& code() const { return m_code; }
    const HighlightState& state() const { return m_state; }

Q_SIGNALS:
    void stateChanged();

protected:
    void environmentChanged() override;

private:
    QCoro::Task<void> run(int generation);
    void display();

    QString m_code;
    std::optional<QString> m_language;
    HighlightState m_state = HighlightState::idle();
    int m_generation = 0;
    bool m_started = false;
};

}  // namespace markdown
