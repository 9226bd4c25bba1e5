#include "ui/kit/layout_check.h"

#include "ui/kit/layout_marks.h"
#include "ui/kit/views.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ui_testing {

using ui::kit::WrappedText;

namespace {

using ui::kit::kMeasuresItselfProperty;
using ui::kit::kOverlayProperty;

// The widgets' style options are filled by their own protected functions; naming them through a
// class that makes them public gives the base class's member pointer.
template <class W>
struct OptionAccess : W {
    using W::initStyleOption;
};

template <class W, class O>
O styleOptionOf(const W* widget) {
    O option;
    void (W::*init)(O*) const = &OptionAccess<W>::initStyleOption;
    (widget->*init)(&option);
    return option;
}

QString plainTextOf(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text();
    QTextDocument doc;
    if (label->textFormat() == Qt::MarkdownText) doc.setMarkdown(label->text());
    else doc.setHtml(label->text());
    return doc.toPlainText();
}

// The text a widget shows, for naming it when it has no accessible name.
QString shownTextOf(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return plainTextOf(l);
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().isEmpty() ? e->placeholderText() : e->text();
    return {};
}

QString nameOf(const QWidget* w) {
    QString id = w->accessibleName();
    if (id.isEmpty()) id = shownTextOf(w).simplified();
    if (id.size() > 70) id = id.left(69) + QChar(0x2026);
    if (id.isEmpty()) id = w->objectName();
    QString out = QString::fromLatin1(w->metaObject()->className());
    if (!id.isEmpty()) out += QStringLiteral(" \u201E") + id + QStringLiteral("\u201C");
    QStringList where;
    for (const QWidget* p = w->parentWidget(); p && where.size() < 3; p = p->parentWidget()) {
        if (!p->accessibleName().isEmpty() && p->accessibleName() != w->accessibleName()) where.prepend(p->accessibleName());
        if (p->isWindow()) break;
    }
    if (!where.isEmpty()) out += QStringLiteral(" in ") + where.join(QStringLiteral(" \u203A "));
    return out;
}

// A shortened text ends in "…" and is the start of the whole one; the whole text is then the
// widget's tooltip and accessible name.
bool looksElided(const QString& shown, const QWidget* w) {
    if (!shown.endsWith(QChar(0x2026))) return false;
    const QString start = shown.chopped(1).trimmed();
    const QString whole = w->accessibleName();
    return !whole.isEmpty() && whole.size() > start.size() && whole.startsWith(start) && whole.trimmed() != shown.trimmed();
}

struct Measure {
    int needW = 0, haveW = 0;
    int needH = 0, haveH = 0;  // 0: not measured
};

std::optional<Measure> measureLabel(const QLabel* l) {
    if (l->text().isEmpty() || !l->pixmap().isNull() || l->movie()) return std::nullopt;
    QRect cr = l->contentsRect();
    const int m = l->margin();
    cr.adjust(m, m, -m, -m);
    if (l->indent() > 0) cr.setWidth(cr.width() - l->indent());
    Measure out;
    out.haveW = cr.width();
    out.haveH = cr.height();
    const bool rich = l->textFormat() == Qt::RichText || l->textFormat() == Qt::MarkdownText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    if (!rich && !l->wordWrap()) {
        const QSize s = l->fontMetrics().size(0, l->text());
        out.needW = s.width();
        out.needH = s.height();
        return out;
    }
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setDocumentMargin(0);
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(l->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    doc.setDefaultTextOption(option);
    if (!rich) doc.setPlainText(l->text());
    else if (l->textFormat() == Qt::MarkdownText) doc.setMarkdown(l->text());
    else doc.setHtml(l->text());
    if (l->wordWrap()) doc.setTextWidth(std::max(1, cr.width()));
    out.needW = int(std::ceil(doc.idealWidth()));
    // The height the label itself asks for at its width (a word that is too long for its line is
    // the width's problem).
    out.needH = l->wordWrap() ? l->heightForWidth(l->width()) - (l->height() - cr.height()) : int(std::ceil(doc.size().height()));
    return out;
}

std::optional<Measure> measureButton(const QAbstractButton* b) {
    if (b->text().isEmpty()) return std::nullopt;
    const QFontMetrics fm = b->fontMetrics();
    const int textW = fm.size(Qt::TextShowMnemonic, b->text()).width();
    Measure out;
    out.haveW = b->width();
    if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) {
        out.needW = b->sizeHint().width();
        return out;
    }
    if (const auto* pb = qobject_cast<const QPushButton*>(b)) {
        QStyleOptionButton opt = styleOptionOf<QPushButton, QStyleOptionButton>(pb);
        int content = textW;
        if (!opt.icon.isNull()) content += opt.iconSize.width() + 4;
        if (pb->menu()) content += pb->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, pb);
        // Without its text the option leaves out the least width styles give every text button,
        // which is not room the text needs.
        opt.text.clear();
        out.needW = pb->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(content, fm.height()), pb).width();
        return out;
    }
    if (const auto* tb = qobject_cast<const QToolButton*>(b)) {
        QStyleOptionToolButton opt = styleOptionOf<QToolButton, QStyleOptionToolButton>(tb);
        if (opt.toolButtonStyle == Qt::ToolButtonIconOnly) return std::nullopt;
        int content = textW;
        if (opt.toolButtonStyle == Qt::ToolButtonTextBesideIcon && !opt.icon.isNull()) content += opt.iconSize.width() + 4;
        if (opt.toolButtonStyle == Qt::ToolButtonTextUnderIcon) content = std::max(textW, opt.iconSize.width());
        // The arrow of a menu that opens at once: a style sheet draws it where it places it, in the
        // label's room (the plain style puts a small one into the corner).
        if ((opt.features & QStyleOptionToolButton::HasMenu) && tb->style()->inherits("QStyleSheetStyle"))
            content += tb->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, tb);
        out.needW = tb->style()->sizeFromContents(QStyle::CT_ToolButton, &opt, QSize(content, fm.height()), tb).width();
        return out;
    }
    return std::nullopt;
}

std::optional<Measure> measureCombo(const QComboBox* c) {
    if (c->isEditable() || c->currentText().isEmpty()) return std::nullopt;
    const QStyleOptionComboBox opt = styleOptionOf<QComboBox, QStyleOptionComboBox>(c);
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    int text = c->fontMetrics().horizontalAdvance(opt.currentText) + 2;
    if (!opt.currentIcon.isNull()) text += opt.iconSize.width() + 4;
    Measure out;
    out.haveW = c->width();
    out.needW = text + (c->width() - field.width());
    return out;
}

std::optional<Measure> measureLineEdit(const QLineEdit* e) {
    if (e->echoMode() != QLineEdit::Normal) return std::nullopt;
    // An editable field's own value moves under the cursor as the person types and reads, as in
    // every editor; what it shows for itself (its placeholder, a value that cannot be edited)
    // must fit.
    const QString text = e->text().isEmpty() ? e->placeholderText() : (e->isReadOnly() ? e->text() : QString());
    if (text.isEmpty()) return std::nullopt;
    const QStyleOptionFrame opt = styleOptionOf<QLineEdit, QStyleOptionFrame>(e);
    QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    // Its buttons (clearing, a search symbol) sit inside it, at one side or the other.
    for (const QWidget* side : e->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!side->isVisibleTo(e) || side->isWindow()) continue;
        if (side->geometry().center().x() > r.center().x()) r.setRight(std::min(r.right(), side->x() - 1));
        else r.setLeft(std::max(r.left(), side->geometry().right() + 1));
    }
    Measure out;
    out.haveW = r.width() - 4;  // the line edit's own margin on each side
    out.needW = e->fontMetrics().horizontalAdvance(text);
    // The placeholder is shortened by the field itself; so it may be when the whole of it is the
    // tooltip and the accessible name.
    if (e->text().isEmpty() && e->toolTip() == text && e->accessibleName() == text) out.needW = std::min(out.needW, out.haveW);
    return out;
}

// The widest word of letters alone (a name, a German compound) that a text holds, with its width
// in these metrics; words with other signs (a path, a link, a number) may break anywhere, and a
// soft hyphen marks where a compound may break.
std::pair<QString, int> widestPlainWord(const QString& text, const QFontMetrics& metrics) {
    std::pair<QString, int> widest;
    for (QString word : text.split(QRegularExpression(QStringLiteral("[\\s\\x{00AD}]+")), Qt::SkipEmptyParts)) {
        // Punctuation at either end goes with the word onto its line but is not part of it.
        while (!word.isEmpty() && !word.front().isLetter()) word.remove(0, 1);
        while (!word.isEmpty() && !word.back().isLetter()) word.chop(1);
        if (word.isEmpty() || !std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); })) continue;
        const int w = metrics.horizontalAdvance(word);
        if (w > widest.second) widest = {word, w};
    }
    return widest;
}

class Walker {
public:
    explicit Walker(QWidget* root) : m_root(root) {}

    void visit(QWidget* w) {
        checkText(w);
        checkSideways(w);
        QList<QWidget*> shown;
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (!c || c->isWindow() || !c->isVisibleTo(w)) continue;
            shown << c;
        }
        for (QWidget* c : shown) checkInside(w, c);
        checkOverlaps(w, shown);
        for (QWidget* c : shown) visit(c);
    }

    QList<LayoutProblem> problems;

private:
    void add(LayoutProblem::Kind kind, const QWidget* w, int needed, int available, const QString& other = {}) {
        LayoutProblem p;
        p.kind = kind;
        p.name = nameOf(w);
        p.other = other;
        p.needed = needed;
        p.available = available;
        problems << p;
    }

    void checkText(const QWidget* w) {
        std::optional<Measure> m;
        QString shown;
        if (w->property(kMeasuresItselfProperty).toBool()) {
            // Kit widgets that lay out and draw their text themselves say what they need.
            Measure own;
            own.haveW = w->width();
            own.needW = w->minimumSizeHint().width();
            if (w->hasHeightForWidth()) {
                own.haveH = w->height();
                own.needH = w->heightForWidth(w->width());
            }
            m = own;
        } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
            m = measureLabel(l);
            shown = plainTextOf(l);
        } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            m = measureButton(b);
            shown = b->text();
        } else if (const auto* c = qobject_cast<const QComboBox*>(w)) {
            m = measureCombo(c);
            shown = c->currentText();
        } else if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
            m = measureLineEdit(e);
        }
        if (const auto* wrapped = qobject_cast<const WrappedText*>(w)) {
            checkWrapped(wrapped);
            return;
        }
        if (!m) return;
        if (m->needW > m->haveW) add(LayoutProblem::Kind::textCut, w, m->needW, m->haveW);
        // A line's height is rounded differently by the text engine and the layouts: one pixel is
        // not a cut.
        else if (m->needH > 0 && m->needH > m->haveH + 1) add(LayoutProblem::Kind::textCutBelow, w, m->needH, m->haveH);
        // The tooltip holds the whole text, alone or with a help text on the lines after it.
        const bool wholeTip = w->toolTip() == w->accessibleName() || w->toolTip().startsWith(w->accessibleName() + QLatin1Char('\n'));
        if (!shown.isEmpty() && looksElided(shown, w) && !wholeTip)
            add(LayoutProblem::Kind::elidedWithoutTip, w, int(w->accessibleName().size()), int(shown.size()));
    }

    void checkWrapped(const WrappedText* w) {
        if (w->text().isEmpty() || w->width() <= 0) return;
        const auto [word, width] = widestPlainWord(w->text(), w->fontMetrics());
        if (width > w->width()) {
            add(LayoutProblem::Kind::wordBroken, w, width, w->width(), word);
            return;
        }
        // Cut to its lines on purpose ("…") is its own choice; otherwise it needs its height.
        if (w->maximumLines() <= 0 && w->heightForWidth(w->width()) > w->height() + 1)
            add(LayoutProblem::Kind::textCutBelow, w, w->heightForWidth(w->width()), w->height());
    }

    void checkSideways(const QWidget* w) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
        if (!area) return;
        const QScrollBar* bar = area->horizontalScrollBar();
        if (!bar || !bar->isVisibleTo(m_root) || bar->maximum() <= bar->minimum()) return;
        add(LayoutProblem::Kind::sidewaysScroll, w, bar->maximum() - bar->minimum() + bar->pageStep(), bar->pageStep());
    }

    void checkInside(const QWidget* parent, const QWidget* child) {
        const QRect r = child->geometry();
        if (r.isEmpty()) return;
        const QRect area = parent->rect();
        // The content of a scroll area moves under its viewport: up and down it may be as long as
        // it likes, sideways only while the horizontal scroll bar shows (which is reported apart).
        const auto* scroll = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
        if (scroll && scroll->viewport() == parent) {
            if (scroll->horizontalScrollBar()->isVisibleTo(m_root)) return;
            if (r.left() < 0 || r.right() > area.right()) {
                add(LayoutProblem::Kind::sticksOut, child, std::max(r.right() + 1, area.width()) - std::min(r.left(), 0), area.width(), nameOf(scroll));
                // What makes the content so wide: the deepest widget that reaches beyond.
                if (const QWidget* widest = widestBeyond(child, parent, area.width()))
                    problems.last().other += QStringLiteral(" (widest: ") + nameOf(widest) + QStringLiteral(", %1 px)").arg(std::max(widest->minimumWidth(), widest->minimumSizeHint().width()));
            }
            return;
        }
        if (r.left() < 0 || r.right() > area.right()) {
            add(LayoutProblem::Kind::sticksOut, child, std::max(r.right() + 1, area.width()) - std::min(r.left(), 0), area.width(), nameOf(parent));
        } else if (r.top() < 0 || r.bottom() > area.bottom()) {
            add(LayoutProblem::Kind::sticksOut, child, std::max(r.bottom() + 1, area.height()) - std::min(r.top(), 0), area.height(), nameOf(parent));
            problems.last().other += QStringLiteral(" (height)");
        }
    }

    // What makes a content wider than its scroll area: going down from it, the child that asks
    // for the most width, as far as one asks for more than the room there is.
    static const QWidget* widestBeyond(const QWidget* w, const QWidget* viewport, int width) {
        const QWidget* found = nullptr;
        for (const QWidget* at = w; at;) {
            const QWidget* widest = nullptr;
            int most = 0;
            for (const QObject* o : at->children()) {
                const auto* c = qobject_cast<const QWidget*>(o);
                if (!c || c->isWindow() || !c->isVisibleTo(at)) continue;
                const int least = std::max(c->minimumWidth(), c->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored ? 0 : c->minimumSizeHint().width());
                if (least > most) {
                    most = least;
                    widest = c;
                }
            }
            if (!widest || widest->mapTo(viewport, QPoint(most, 0)).x() <= width) break;
            found = widest;
            at = widest;
        }
        return found;
    }

    static bool takesPart(const QWidget* w) {
        if (w->property(kOverlayProperty).toBool()) return false;
        // A splitter's handle is wider than its line, over its neighbours, to be easier to grab.
        return !qobject_cast<const QSizeGrip*>(w) && !qobject_cast<const QRubberBand*>(w) && !qobject_cast<const QFocusFrame*>(w) &&
               !qobject_cast<const QSplitterHandle*>(w);
    }

    void checkOverlaps(const QWidget* parent, const QList<QWidget*>& shown) {
        if (qobject_cast<const QStackedWidget*>(parent)) return;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (!takesPart(shown[i]) || shown[i]->geometry().isEmpty()) continue;
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                if (!takesPart(shown[j])) continue;
                const QRect common = shown[i]->geometry() & shown[j]->geometry();
                if (common.width() > 0 && common.height() > 0)
                    add(LayoutProblem::Kind::overlap, shown[j], common.width(), shown[j]->width(), nameOf(shown[i]));
            }
        }
    }

    QWidget* m_root;
};

}  // namespace

QString LayoutProblem::describe() const {
    const QString widths = QStringLiteral(": needs %1 px, has %2 px").arg(needed).arg(available);
    switch (kind) {
    case Kind::textCut: return QStringLiteral("text cut: ") + name + widths;
    case Kind::textCutBelow: return QStringLiteral("wrapped text cut below: ") + name + QStringLiteral(": needs %1 px high, has %2 px").arg(needed).arg(available);
    case Kind::elidedWithoutTip: return QStringLiteral("shortened without the whole text as tooltip and accessible name: ") + name;
    case Kind::sticksOut: return QStringLiteral("sticks out of ") + other + QStringLiteral(": ") + name + widths;
    case Kind::sidewaysScroll: return QStringLiteral("scrolls sideways: ") + name + QStringLiteral(": content %1 px in %2 px").arg(needed).arg(available);
    case Kind::wordBroken: return QStringLiteral("breaks the word \u201E") + other + QStringLiteral("\u201C: ") + name + widths;
    case Kind::overlap: return QStringLiteral("overlaps ") + other + QStringLiteral(": ") + name + QStringLiteral(" by %1 of its %2 px").arg(needed).arg(available);
    }
    return name;
}

QList<LayoutProblem> layoutProblems(QWidget* root) {
    if (!root) return {};
    Walker walker(root);
    walker.visit(root);
    return walker.problems;
}

QStringList layoutProblemTexts(QWidget* root) {
    QStringList out;
    for (const LayoutProblem& p : layoutProblems(root)) out << p.describe();
    return out;
}

}  // namespace ui_testing
