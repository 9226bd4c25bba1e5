#pragma once
// The capsule buttons of the main window's column ("Aufnahmeeinstellungen", "Aufnahme starten",
// "Quellen", "Importieren", "Auswählen", "Sortieren"): an optional symbol, the title on one line
// and, for a menu, a down chevron, side by side in the middle of a capsule. It lays them out
// itself, so the chevron never covers the title; a menu opens at once and screen readers open it
// as the kit's menu button does, and press a capsule without a menu as a click does.
//
// Where its whole title does not fit, a row (kit/compacting_row.h) makes it compact: the symbol
// (and the chevron) alone, the title its tooltip, its accessible name the title still. Narrower
// than its whole title without being compact, it ends the title in "…" rather than cutting it.

#include "ui/kit/menu_button.h"

namespace ui::kit {

class PillButton : public MenuButton {
    Q_OBJECT
public:
    enum class Scheme { neutral, prominent };
    // The capsules' height in the column.
    static constexpr int kHeight = 34;

    PillButton(const QString& symbol, const QString& title, QWidget* parent = nullptr, Scheme scheme = Scheme::neutral);

    // The symbol only the compact form shows (the start button has none beside its title).
    void setCompactSymbol(const QString& symbol);
    // The title, its tooltip where it is not shown whole, and its accessible name.
    void setTitle(const QString& title);
    // The help text of its tooltip, after the title where that is not shown whole.
    void setHelp(const QString& help);
    // With a menu the chevron shows.
    void setPillMenu(QMenu* menu);

    // The symbol alone; the title is the tooltip.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // The widths of the two forms.
    int wholeWidth() const;
    int compactWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentWidth(bool compact) const;
    QString shownSymbol(bool compact) const;
    void updateToolTip();
    QString m_symbol;
    QString m_compactSymbol;
    QString m_help;
    Scheme m_scheme;
    bool m_compact = false;
};

}  // namespace ui::kit
