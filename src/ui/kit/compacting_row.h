#pragma once
// A row of controls on one line that gives way to a narrow column: where not every control fits
// with its whole text, its pill buttons (kit/pill_button.h) turn compact, the symbol alone, one
// after another in the order of their ranks, until the flexible controls have the width they
// like; where not even that is enough, the controls go on to a next line. The flexible controls
// (a stretch above 0) share what the others leave. Its height follows its width, and it changes
// only with the width or with what the row shows, never with a control's text.

#include <QLayout>
#include <QList>

namespace ui::kit {

class CompactingRowLayout : public QLayout {
public:
    explicit CompactingRowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~CompactingRowLayout() override;

    // `stretch` above 0 makes the control flexible: it takes that share of what is left and likes
    // `comfortable` pixels (its size hint's width for 0) before pill buttons turn compact. Pill
    // buttons turn compact in the rising order of `compactRank`; a rank below 0 keeps the whole
    // text.
    void addWidget(QWidget* widget, int stretch = 0, int compactRank = 0, int comfortable = 0);
    void insertWidget(int index, QWidget* widget, int stretch = 0, int compactRank = 0, int comfortable = 0);
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_entries.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;


private:
    struct Entry {
        QLayoutItem* item = nullptr;
        int stretch = 0;
        int rank = 0;
        int comfortable = 0;
    };
    struct Arrangement {
        QList<bool> compact;
        QList<QList<int>> lines;
        QList<QRect> geometry;
        int height = 0;
    };
    Arrangement arrange(const QRect& rect) const;
    QList<Entry> m_entries;
    int m_gap;
};

}  // namespace ui::kit
