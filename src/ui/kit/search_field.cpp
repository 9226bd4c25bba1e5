#include "ui/kit/search_field.h"

#include "ui/kit/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace ui::kit {

namespace {

QColor withAlpha(QColor colour, float alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

}  // namespace

SearchField::SearchField(const QString& prompt, QWidget* parent) : QFrame(parent), m_prompt(prompt) {
    setObjectName(QStringLiteral("searchField"));
    setMinimumHeight(42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);

    m_glass = new QLabel(this);
    m_glass->setFixedSize(16, 16);
    m_glass->setAccessibleName(QStringLiteral("Suchen"));
    row->addWidget(m_glass, 0, Qt::AlignVCenter);

    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(prompt);
    m_edit->setAccessibleName(prompt);
    // A narrow field shortens its prompt; the whole of it stays at hand.
    m_edit->setToolTip(prompt);
    // Transparent on the field's own rounded background.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    row->addWidget(m_edit, 1, Qt::AlignVCenter);

    m_clear = new QToolButton(this);
    m_clear->setAutoRaise(true);
    m_clear->setAccessibleName(QStringLiteral("Suche löschen"));
    m_clear->setToolTip(QStringLiteral("Suche löschen"));
    m_clear->setIconSize(QSize(16, 16));
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->hide();
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT textChanged(text);
    });
    // One change to "", exactly as if the person had deleted every character at once.
    connect(m_clear, &QToolButton::clicked, m_edit, &QLineEdit::clear);
    m_edit->installEventFilter(this);
    // No focus proxy: a frame that proxies its focus reports the focus as well as its text field,
    // and a screen reader then sees two focused objects.
    paintSymbols();
}

bool SearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_edit->text().isEmpty()) {
            // Taken before any Escape shortcut of the window, so the text goes first.
            event->accept();
            if (event->type() == QEvent::KeyPress) m_edit->clear();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

QString SearchField::text() const { return m_edit->text(); }

void SearchField::setText(const QString& text) {
    if (m_edit->text() != text) m_edit->setText(text);
}

void SearchField::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // A narrow field keeps less room around its glass, and more for the text.
    const bool narrow = width() < kNarrow;
    if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
        row->setContentsMargins(narrow ? 8 : 12, 0, narrow ? 8 : 12, 0);
        row->setSpacing(narrow ? 5 : 10);
    }
}

void SearchField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintSymbols();
}

void SearchField::paintSymbols() {
    const QPalette pal = palette();
    const QColor text = pal.color(QPalette::Active, QPalette::WindowText);
    m_glass->setPixmap(tintedPixmap(QStringLiteral("magnifyingglass"), withAlpha(text, 0.58f), 16));
    QIcon clearIcon;
    clearIcon.addPixmap(tintedPixmap(QStringLiteral("xmark.circle.fill"), withAlpha(text, 0.3f), 16));
    m_clear->setIcon(clearIcon);
    // The rounded field with a thin border in the text colour at a tenth of its strength.
    const QColor border = withAlpha(text, 0.1f);
    const QString sheet = QStringLiteral("QFrame#searchField { background: palette(base); border: 1px solid rgba(%1, %2, %3, %4); border-radius: 12px; }")
                      .arg(border.red())
                      .arg(border.green())
                      .arg(border.blue())
                      .arg(border.alpha());
    // A new style sheet changes the palette in turn: set it only when it differs.
    if (styleSheet() != sheet) setStyleSheet(sheet);
}

}  // namespace ui::kit
