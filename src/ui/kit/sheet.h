#pragma once
// A sheet: a window-modal dialog over its parent window, opened with open() so nothing waits in
// a nested event loop (a test drives it like any widget). Return presses the default button,
// Escape cancels, and "closing" in every way is the `finished` signal.
//
// Subclasses put their content into contentLayout() and their buttons with addButton(); the
// caller opens it with present() and listens to accepted()/rejected()/finished().

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QVBoxLayout>

namespace ui::kit {

class Sheet : public QDialog {
    Q_OBJECT
public:
    // `accessibleName` names the sheet for screen readers and tests; the title is shown as the
    // window title and as a heading at the top.
    Sheet(QWidget* parent, const QString& title, QSize minimumSize = {});

    // The sheet's content, between the heading and the button row.
    QVBoxLayout* contentLayout() const { return m_content; }
    // Adds a button to the row at the bottom; its text is shown literally. A button of role
    // AcceptRole or YesRole accepts, RejectRole or NoRole rejects, others only emit clicked.
    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    // The button that Return presses (at most one).
    void setDefaultButton(QPushButton* button);
    QPushButton* defaultButton() const { return m_default; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    // The heading above the content ("" hides it).
    void setHeading(const QString& heading);

    // Opens the sheet window-modally and returns at once.
    void present();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A window's layout gives it the height of its content's one-line sizes: texts that wrap at
    // the sheet's width (a long model name beside its box) need the height for that width.
    void growToHeightForWidth();
    // The focus as the sheet opens: where its code put it, or the first control of the Tab chain,
    // but never a slider, spin box or combo box.
    void chooseOpeningFocus();
    // Moves the open sheet, where need be, so that its whole frame lies on its screen's free area.
    void keepOnFreeArea();

    QVBoxLayout* m_content = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_default = nullptr;
    QLabel* m_heading = nullptr;
};

}  // namespace ui::kit
