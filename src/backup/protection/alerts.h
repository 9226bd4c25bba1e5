#pragma once
// Modal alerts of the start-up and the launch guard go through a presenter, so every path can be
// driven without a screen: the application shows a modal message box, tests record and answer.

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

namespace backup {

struct Alert {
    enum class Style { critical, warning, informational };
    Style style = Style::critical;
    QString title;
    QString informativeText;
    QStringList buttons;  // in the order they are added; the first is the default button
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert modally and returns the index of the button that closed it.
    virtual int present(const Alert& alert) = 0;
    // Shows an alert that only tells something (one button, nothing to decide) and returns at
    // once: it stands while the start goes on, until it is closed. By default it is presented.
    virtual void show(const Alert& alert) { present(alert); }
};

// Remembers every alert and answers with the queued button indexes, then with the last button
// (in these alerts always the one that quits).
class RecordingAlertPresenter : public AlertPresenter {
public:
    explicit RecordingAlertPresenter(std::deque<int> answers = {}) : m_answers(std::move(answers)) {}
    int present(const Alert& alert) override {
        m_alerts.push_back(alert);
        if (!m_answers.empty()) {
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        return static_cast<int>(alert.buttons.size()) - 1;
    }
    const std::vector<Alert>& alerts() const { return m_alerts; }

private:
    std::deque<int> m_answers;
    std::vector<Alert> m_alerts;
};

}  // namespace backup
