#pragma once
// A row of controls that share its width (equal parts, or by their stretch), as long as each
// part still holds what its control needs; when the row is too narrow for that, the controls go
// one under another, each as wide as the row ("Quellen" and "Importieren" in a narrow column,
// the choices of an alert). Its height follows its width.

#include <QLayout>
#include <QList>

namespace ui::kit {

class SharingRowLayout : public QLayout {
public:
    explicit SharingRowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~SharingRowLayout() override;

    // `stretch` 0 keeps the control at the width it asks for; above 0 it takes that share of
    // what is left.
    void addWidget(QWidget* widget, int stretch = 1);
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Whether the controls stand in one row at this width.
    bool fitsInOneRow(int width) const;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
    QList<int> m_stretch;
    int m_gap;
};

}  // namespace ui::kit
