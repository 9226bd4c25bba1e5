#pragma once
// The capsule buttons of the main window's column ("Aufnahmeeinstellungen", "Quellen",
// "Importieren", "Auswählen", "Sortieren"): an optional symbol, the title on one line and, for a
// menu, a down chevron, side by side in the middle of a capsule. It lays them out itself, so the
// chevron never covers the title, and asks for the width all three need; a menu opens at once and
// screen readers open it as the kit's menu button does.

#include "ui/kit/menu_button.h"

namespace ui::kit {

class PillButton : public MenuButton {
    Q_OBJECT
public:
    enum class Scheme { neutral, prominent };
    PillButton(const QString& symbol, const QString& title, QWidget* parent = nullptr, Scheme scheme = Scheme::neutral);

    void setSymbol(const QString& symbol);
    // With a menu the chevron shows.
    void setPillMenu(QMenu* menu);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int contentWidth() const;
    QString m_symbol;
    Scheme m_scheme;
};

}  // namespace ui::kit
