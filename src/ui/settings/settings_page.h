#pragma once
// A page of the settings window. Each page is a column of sections, a plain header above a framed
// body, and draws itself anew from the window's state each time it is shown and after each change
// of the state. Input fields stay alive across redraws (only rows, lists and enabled states are
// rebuilt), so typing keeps its focus and cursor.

#include "ui/settings/settings_state.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ui::settings {

// A page: sections in a column, 18 px in from every side.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsState& state, QWidget* parent = nullptr);
    // Reads the store and the state again (the page is shown, or the library changed).
    virtual void refresh() {}
    // The window's state changed while the page is shown; a page whose rows are costly redraws
    // only what the change touches.
    virtual void stateChanged() { refresh(); }
    // The section headers, in order.
    QStringList sectionHeaders() const;

protected:
    // A new section under `header`; its body's layout.
    QVBoxLayout* addSection(const QString& header);
    // A note row: footnote size, secondary colour.
    static QLabel* note(const QString& text, QWidget* parent);
    static QLabel* redLine(const QString& accessibleName, QWidget* parent);
    // Deletes every item of `layout` and its widgets.
    static void clearLayout(QVBoxLayout* layout);
    SettingsState& m_state;

private:
    QVBoxLayout* m_column = nullptr;
    QStringList m_headers;
};

}  // namespace ui::settings
