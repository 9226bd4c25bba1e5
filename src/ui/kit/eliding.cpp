/*
 * Shortens texts to the width their widgets have. Buttons and labels get an event filter that
 * keeps the whole text and sets a shortened one on each resize or font change; a combo box is
 * painted by its filter instead, so its entries stay untouched. Each filter is a child of its
 * widget and dies with it, and ownChild finds it again on a second call. For text drawn without a
 * widget, elidedLines wraps and shortens, and linesAround first trims what stands before a match,
 * then hands over to elidedLines.
 */
#include "ui/kit/eliding.h"

#include "ui/kit/layout_marks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>

namespace ui::kit {

namespace {

// Makes the protected initStyleOption nameable from outside. No object of this type is created;
// only the member's address is taken through it.
template <class W>
struct OptionAccess : W {
    using W::initStyleOption;
};

// Keeps the whole text apart from the button's own, which holds the shortened form, so that a
// wider button can show more again.
class ButtonElider : public QObject {
public:
    ButtonElider(QAbstractButton* button, const QString& text) : QObject(button), m_button(button), m_text(text) {}
    void apply() {
        // Room for the text: the button's width less what its symbol and frame take.
        const QSize frame = m_button->sizeHint() - QSize(m_button->fontMetrics().size(Qt::TextShowMnemonic, m_button->text()).width(), 0);
        // The frame is the size hint less the width of the text now shown, so it holds whatever
        // that text is. With a hint of 100, a text of 70 and a width of 80, the frame is 30 and
        // the room 50.
        const int room = std::max(0, m_button->width() - std::max(0, frame.width()));
        QString shown = m_button->fontMetrics().elidedText(m_text, Qt::ElideRight, room);
        // Doubled after shortening, so that "R&D" shows its ampersand instead of making D a
        // shortcut, and a cut cannot split a pair.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Setting a text asks for a new layout, which may resize the button and lead back here; an
        // unchanged text ends that round.
        if (shown != m_button->text()) m_button->setText(shown);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_button && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) apply();
        // False lets the button handle the event itself as well.
        return false;
    }

private:
    QAbstractButton* m_button;
    QString m_text;
};

class LabelElider : public QObject {
public:
    LabelElider(QLabel* label, const QString& text) : QObject(label), m_label(label), m_text(text) {}
    void apply() {
        const QString shown = m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, m_label->contentsRect().width()));
        if (shown != m_label->text()) m_label->setText(shown);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_label && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) apply();
        return false;
    }

private:
    QLabel* m_label;
    QString m_text;
};

class ComboElider : public QObject {
public:
    explicit ComboElider(QComboBox* combo) : QObject(combo), m_combo(combo) {}

protected:
    // Takes over the combo box's painting: the frame and arrow as the style draws them, then the
    // label with a shortened text. Returning true keeps the box's own paintEvent from drawing the
    // whole text over it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_combo || event->type() != QEvent::Paint) return false;
        QStylePainter p(m_combo);
        QStyleOptionComboBox opt;
        // The member is inherited, so its address has the type of a QComboBox member and can be
        // called on the real combo box without a cast.
        void (QComboBox::*init)(QStyleOptionComboBox*) const = &OptionAccess<QComboBox>::initStyleOption;
        (m_combo->*init)(&opt);
        p.drawComplexControl(QStyle::CC_ComboBox, opt);
        // An editable box shows its text in its line edit, a child widget that paints itself.
        if (!m_combo->isEditable()) {
            const QRect field = m_combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, m_combo);
            const int icon = opt.currentIcon.isNull() ? 0 : opt.iconSize.width() + 4;
            // The icon stands in the same field as the text: a field of 100 with an icon 16 wide
            // leaves 100 - 2 - 20 = 78 for the text.
            opt.currentText = m_combo->fontMetrics().elidedText(opt.currentText, Qt::ElideRight, std::max(0, field.width() - 2 - icon));
            p.drawControl(QStyle::CE_ComboBoxLabel, opt);
        }
        return true;
    }

private:
    QComboBox* m_combo;
};

// The one of the kind T among the object's own children (the kit's elider objects carry no
// meta-object of their own, so they are told apart by their C++ type).
template <class T>
T* ownChild(QObject* parent) {
    for (QObject* c : parent->children())
        if (auto* t = dynamic_cast<T*>(c)) return t;
    return nullptr;
}

}  // namespace

void elideButtonText(QAbstractButton* button, const QString& text) {
    if (!button) return;
    // A second call replaces the text. Were the old filter left in place, both would set their own
    // text at each resize.
    delete ownChild<ButtonElider>(button);
    auto* elider = new ButtonElider(button, text);
    button->installEventFilter(elider);
    button->setToolTip(text);
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    button->setSizePolicy(policy);
    button->setMinimumWidth(std::min(button->sizeHint().width(), button->fontMetrics().averageCharWidth() * 8));
    elider->apply();
}

QSize ElidingLabel::sizeHint() const {
    const QSize shown = QLabel::sizeHint();
    // While the whole text is shown, or none was given, the plain hint is right. Otherwise the
    // hidden part is added: a hint of 124 for a shown text of 120, with a whole text of 200,
    // becomes 204.
    if (m_whole.isEmpty() || m_whole == text()) return shown;
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() + std::max(0, metrics.horizontalAdvance(m_whole) - metrics.horizontalAdvance(text())), shown.height()};
}

QSize elideLabelText(QLabel* label, const QString& text) {
    if (!label) return {};
    delete ownChild<LabelElider>(label);
    auto* elider = new LabelElider(label, text);
    label->installEventFilter(elider);
    label->setWordWrap(false);
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(text);
    label->setAccessibleName(text);
    if (auto* eliding = dynamic_cast<ElidingLabel*>(label)) eliding->m_whole = text;
    // The whole text is set first so that the size hint below measures it; apply() shortens it
    // only after that.
    label->setText(text);
    const QSize whole = label->sizeHint();
    // A short text keeps its own width as the minimum: with letters 7 wide on average the limit is
    // 56, so a label that asks for 30 gets 30.
    label->setMinimumWidth(std::min(whole.width(), label->fontMetrics().averageCharWidth() * 8));
    label->setSizePolicy(QSizePolicy::Preferred, label->sizePolicy().verticalPolicy());
    elider->apply();
    return whole;
}

void elideWhenNarrow(QComboBox* combo) {
    // A repeated call changes nothing, so the filter and the tooltip connection are not doubled.
    if (!combo || ownChild<ComboElider>(combo)) return;
    combo->installEventFilter(new ComboElider(combo));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    combo->setToolTip(combo->currentText());
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [combo](const QString& text) { combo->setToolTip(text); });
    markAsMeasuringItself(combo);
}

QStringList elidedLines(const QString& text, const QFont& font, int width, int lines) {
    width = std::max(1, width);
    // QTextLayout breaks a line at a line separator but not at '\n'. One character replaces one,
    // so positions stay the same.
    const QString flat = QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (layout.lineCount() < std::max(1, lines)) {
        QTextLine line = layout.createLine();
        // No valid line comes back once all the text is laid out, which may be before the limit.
        if (!line.isValid()) break;
        line.setLineWidth(width);
    }
    layout.endLayout();
    QStringList out;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        out << flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    if (out.isEmpty()) return out;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    // Everything from the start of the last line is compared with that line alone; they differ
    // only when text is left over.
    if (const QString rest = flat.mid(last.textStart()).replace(QChar::LineSeparator, QLatin1Char(' ')).trimmed(); rest != out.last()) {
        // What does not fit goes into the last line, shortened there.
        QString shortened = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        // A rest whose hard break became a space may fit and come back without "…". "a\nb" in one
        // line gives "a b" first, and the mark is added here to show that the lines ran out.
        if (!shortened.endsWith(QChar(0x2026))) shortened = QFontMetrics(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
        out.last() = shortened;
    }
    return out;
}

QStringList linesAround(const QString& text, qsizetype start, const QFont& font, int width, int lines,
                        bool cutBefore, bool cutAfter) {
    width = std::max(1, width);
    start = std::clamp<qsizetype>(start, 0, text.size());
    const QFontMetrics metrics(font);
    const QString ellipsis(QChar(0x2026));
    // Two fifths of the first line: a width of 200 leaves 80 for what stands before the piece.
    const int room = width * 2 / 5;
    QString before = text.left(start);
    bool cut = cutBefore;
    if (metrics.horizontalAdvance((cut ? ellipsis : QString()) + before) > room) {
        // The end of what stands before the piece, as much as fits beside the "…".
        QString tail = metrics.elidedText(before, Qt::ElideLeft, room);
        if (tail.startsWith(ellipsis)) tail.remove(0, 1);
        if (tail.size() > before.size()) tail = before.right(std::min<qsizetype>(before.size(), tail.size()));
        // A word cut at the front starts after its end instead, unless the piece is in that word.
        const qsizetype from = before.size() - tail.size();
        // In "the quick brown " a tail of "ick brown " begins at 6, after the 'u', so it is cut to
        // "brown ". A tail without a blank belongs to the piece's own word and stays.
        if (from > 0 && !before.at(from - 1).isSpace()) {
            const qsizetype blank = tail.indexOf(QLatin1Char(' '));
            if (blank >= 0) tail.remove(0, blank + 1);
        }
        before = tail;
        cut = true;
    }
    // A mark from cutAfter counts as text, so elidedLines makes room for it like any other
    // character.
    const QString shown = (cut ? ellipsis : QString()) + before + text.mid(start) + (cutAfter ? ellipsis : QString());
    return elidedLines(shown, font, width, lines);
}

}  // namespace ui::kit
