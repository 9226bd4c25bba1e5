#pragma once
// The read-only text view of rendered Markdown: selectable text and clickable links, no frame, a
// transparent background, and the block decorations drawn around the text. Without scrolling it
// is as high as its text for its width (height for width); with scrolling it fills its place.

#include "markdown/decorations.h"

#include <QTextEdit>
#include <QUrl>
#include <memory>
#include <optional>

namespace markdown {

class MarkdownTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget* parent = nullptr);
    ~MarkdownTextView() override;

    // Shows `document` (the view takes it); the height it needs is asked for again.
    void showDocument(std::unique_ptr<QTextDocument> document);

    // No palette: only the text is drawn.
    void setDecorationPalette(std::optional<MarkdownDecorationPalette> palette);
    const std::optional<MarkdownDecorationPalette>& decorationPalette() const { return m_palette; }

    // Scrolling views (an editor's preview) keep their size and scroll; the others grow.
    void setScrolling(bool scrolling);
    bool isScrolling() const { return m_scrolling; }

    // Links open in the desktop's browser or mail program; only http, https and mailto.
    void setOpensLinks(bool open) { m_opensLinks = open; }

    // The height the text takes at `width`, rounded up to whole pixels; the view takes that width.
    int fittingHeight(int width);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static bool isOpenableLink(const QUrl& url);

Q_SIGNALS:
    void linkActivated(const QUrl& url);

protected:
    // Called when the palette, the parent or the ViewerEnvironment around the view changes.
    virtual void environmentChanged() {}
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Copied text leaves out the characters that stand for pictures.
    QMimeData* createMimeDataFromSelection() const override;

private:
    DecorationContext decorationContext() const;
    int laidOutHeight() const;
    // Frame and padding above and below the text.
    int verticalChrome() const;
    qreal textWidthFor(int width) const;

    std::optional<MarkdownDecorationPalette> m_palette;
    bool m_scrolling = false;
    bool m_opensLinks = true;
    QString m_pressedAnchor;
    QPoint m_pressedAt;
};

}  // namespace markdown
