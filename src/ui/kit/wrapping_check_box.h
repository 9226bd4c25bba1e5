#pragma once
// A check box whose text wraps to the width it is given (a speech model's long name in a narrow
// panel) instead of making its column wider or being cut. Its height follows its width; its
// least width is the box and the longest word.

#include <QCheckBox>
#include <QPushButton>

namespace ui::kit {

class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // The box's width with the gap after it, and where the text starts.
    int textIndent() const;
    QRect textRect(int width) const;
};

}  // namespace ui::kit

namespace ui::kit {

// A push button whose text wraps to the width it is given ("Ausführliche Zusammenfassung
// exportieren …" in a narrow card), with its symbol before the first line. Its height follows its
// width; its least width is the symbol and the longest word.
class WrappingPushButton : public QPushButton {
    Q_OBJECT
public:
    WrappingPushButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textIndent() const;
    QRect textRect(int width) const;
};

}  // namespace ui::kit
