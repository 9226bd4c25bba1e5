#include "markdown/text_view.h"

#include "markdown/environment.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <cmath>

namespace markdown {

MarkdownTextView::MarkdownTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    viewport()->setMouseTracking(true);
    // Read-only text shows no caret, though the keyboard can still select.
    setCursorWidth(0);
    setScrolling(false);
}

MarkdownTextView::~MarkdownTextView() = default;

void MarkdownTextView::showDocument(std::unique_ptr<QTextDocument> doc) {
    QTextDocument* d = doc.release();
    d->setParent(this);
    d->setDocumentMargin(0);
    d->setUndoRedoEnabled(false);
    // A preview that is rebuilt while the user reads it stays where it was.
    const int scrolled = verticalScrollBar()->value();
    setDocument(d);  // deletes the previous document, a child of this view
    setCursorWidth(0);
    if (m_scrolling && scrolled > 0) {
        d->setTextWidth(textWidthFor(width()));
        d->documentLayout()->documentSize();
        verticalScrollBar()->setValue(scrolled);
    }
    updateGeometry();
    viewport()->update();
}

void MarkdownTextView::setDecorationPalette(std::optional<MarkdownDecorationPalette> palette) {
    m_palette = std::move(palette);
    viewport()->update();
}

void MarkdownTextView::setScrolling(bool scrolling) {
    m_scrolling = scrolling;
    setVerticalScrollBarPolicy(scrolling ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Preferred, scrolling ? QSizePolicy::Expanding : QSizePolicy::Minimum);
    policy.setHeightForWidth(!scrolling);
    setSizePolicy(policy);
    updateGeometry();
}

bool MarkdownTextView::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

int MarkdownTextView::laidOutHeight() const {
    return static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height() - 1e-9));
}

qreal MarkdownTextView::textWidthFor(int width) const {
    const int bar = m_scrolling && verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    // A host may pad the text inside the view (viewport margins); the text is that much narrower.
    const QMargins padding = viewportMargins();
    return std::max(0, width - 2 * frameWidth() - bar - padding.left() - padding.right());
}

int MarkdownTextView::verticalChrome() const {
    const QMargins padding = viewportMargins();
    return 2 * frameWidth() + padding.top() + padding.bottom();
}

int MarkdownTextView::fittingHeight(int width) {
    resize(width, height());
    document()->setTextWidth(textWidthFor(width));
    return laidOutHeight();
}

bool MarkdownTextView::hasHeightForWidth() const { return !m_scrolling; }

int MarkdownTextView::heightForWidth(int width) const {
    if (width <= 0) return -1;
    QTextDocument* doc = document();
    // The view gets the width it is asked about, so laying the text out for it is no waste.
    const qreal textWidth = textWidthFor(width);
    if (doc->textWidth() != textWidth) doc->setTextWidth(textWidth);
    return laidOutHeight() + verticalChrome();
}

QSize MarkdownTextView::sizeHint() const {
    const QSize base = QTextEdit::sizeHint();
    if (m_scrolling) return base;
    return QSize(base.width(), laidOutHeight() + verticalChrome());
}

QSize MarkdownTextView::minimumSizeHint() const {
    if (m_scrolling) return QTextEdit::minimumSizeHint();
    return QSize(0, 0);
}

void MarkdownTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (!m_scrolling) updateGeometry();
}

DecorationContext MarkdownTextView::decorationContext() const {
    const QTextCursor c = textCursor();
    return {document(), document()->textWidth() > 0 ? document()->textWidth() : static_cast<qreal>(viewport()->width()), c.selectionStart(),
            c.selectionEnd()};
}

bool MarkdownTextView::event(QEvent* event) {
    const bool handled = QTextEdit::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::ParentChange || type == ViewerEnvironment::changedEvent()) environmentChanged();
    return handled;
}

void MarkdownTextView::paintEvent(QPaintEvent* event) {
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRectF exposed = QRectF(event->rect()).translated(-offset);
    if (m_palette) {
        QPainter p(viewport());
        p.translate(offset);
        paintBackgrounds(p, exposed, decorationContext(), *m_palette);
    }
    QTextEdit::paintEvent(event);
    if (m_palette) {
        QPainter p(viewport());
        p.translate(offset);
        paintOverlays(p, exposed, decorationContext(), *m_palette);
    }
}

QMimeData* MarkdownTextView::createMimeDataFromSelection() const {
    QMimeData* data = QTextEdit::createMimeDataFromSelection();
    if (data && data->hasText()) {
        QString text = data->text();
        text.remove(QChar(QChar::ObjectReplacementCharacter));
        // Zero-width spaces are where the builder lets very long words break; they show as
        // nothing and are not the text's.
        text.remove(QChar(0x200B));
        data->setText(text);
    }
    return data;
}

void MarkdownTextView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    m_pressedAt = event->position().toPoint();
    QTextEdit::mousePressEvent(event);
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || m_pressedAnchor.isEmpty()) return;
    const QString anchor = anchorAt(event->position().toPoint());
    // A press that moved is a selection, not a click.
    const bool dragged = (event->position().toPoint() - m_pressedAt).manhattanLength() >= QApplication::startDragDistance();
    if (anchor != m_pressedAnchor || dragged) return;
    m_pressedAnchor.clear();
    const QUrl url(anchor);
    Q_EMIT linkActivated(url);
    if (m_opensLinks && isOpenableLink(url)) QDesktopServices::openUrl(url);
}

}  // namespace markdown
