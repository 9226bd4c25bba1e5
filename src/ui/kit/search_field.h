#pragma once
// The search field of the lists: a magnifying glass, a plain text field with the caller's prompt
// exactly as passed, and a clear button "Suche löschen" while there is text. The text belongs to
// the caller: setText() shows it, `textChanged` reports every change (one per keystroke, one for
// the clear button or Escape). The field itself neither delays nor submits a search. Escape in a
// field with text clears it; in an empty field it goes on to the window (a sheet's cancel).

#include <QFrame>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;

namespace ui::kit {

class SearchField : public QFrame {
    Q_OBJECT
public:
    explicit SearchField(const QString& prompt, QWidget* parent = nullptr);

    QString text() const;
    // Shows the caller's text (reported through `textChanged` when it differs from the shown one).
    void setText(const QString& text);
    QString prompt() const { return m_prompt; }
    // Below this width the field keeps less room around its glass.
    static constexpr int kNarrow = 200;

    // The text field (named by the prompt) and the clear button, for focus and for tests.
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* clearButton() const { return m_clear; }

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintSymbols();

    QString m_prompt;
    QLabel* m_glass = nullptr;
    QLineEdit* m_edit = nullptr;
    QToolButton* m_clear = nullptr;
};

}  // namespace ui::kit
