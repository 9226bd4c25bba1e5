#pragma once
// Small views the screens keep asking for: the empty-state view (symbol, title, text) and a
// labelled form row.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>

class QSplitter;

namespace ui::kit {

// Shown where a list or a section has nothing to show: a large symbol, a title, a text.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    EmptyStateView(const QString& symbol, const QString& title, const QString& text, QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& title, const QString& text);
    QString title() const;
    QString text() const;

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_text;
};

// A row of a form: a label on the leading side, the field after it. The label names the field
// for screen readers (its buddy) unless the field has an accessible name of its own.
class FormRow : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* field, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    QWidget* field() const { return m_field; }

private:
    QLabel* m_label;
    QWidget* m_field;
};

// The colours of error and warning text, one of each across the program.
QColor errorTextColour();
QColor warningTextColour();
// The colour of secondary text on `palette`, the one of every screen: its text colour (the
// `role` it is written in, a label's window text or a view's text) at a lighter strength.
QColor secondaryTextColour(const QPalette& palette, QPalette::ColorRole role = QPalette::WindowText);
// Draws a widget's text (its `role`: a label's window text, a button's button text) in `colour`;
// nothing changes when it already is.
void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole role = QPalette::WindowText);
// A button whose action removes or revokes something: its text in the error colour, as on every
// page of the program.
void markDestructive(QWidget* button);
// Scales a widget's font to `factor` of its point size.
void scaleFont(QWidget* widget, double factor);

// Plain text that wraps at words, named by itself for screen readers; `secondary` draws it at the
// lighter strength of secondary text, `selectable` lets the mouse select it for copying.
QLabel* textLabel(const QString& text, QWidget* parent, bool secondary = false, bool selectable = false);

// Names a splitter and each of its handles for screen readers ("Spaltengrenze" and the like);
// call it once the splitter holds its panes.
void nameSplitter(QSplitter* splitter, const QString& name, const QString& handleName);

// Puts `widgets`, in this order, just before `next` in the order Tab visits the controls of
// `container`: rows built after the rest of their page (one per speech model) are reached where
// they are shown, not after everything made before them. Widgets that take no focus are left out.
void placeInTabOrderBefore(QWidget* container, const QList<QWidget*>& widgets, QWidget* next);

// Plain text that wraps to the width it is given, between words where it can and inside a word
// where it must (a long path or address), so it never makes its column wider. Its height follows
// its width; its accessible name is its text.
class WrappedText : public QWidget {
    Q_OBJECT
public:
    explicit WrappedText(const QString& text = QString(), QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // At most `lines` lines (0: no limit); text beyond them is cut and the last line shown
    // ends in "…".
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    int m_maximumLines = 0;
};

// Shows `value` in a label whose accessible name says what it holds ("Position", "Dauer"): a
// name set on a label replaces its text for a screen reader, so the value goes into the
// description ("Position", "01:25"). With `announce`, a changed value is also announced at once
// (a save status that a person does not look at).
void setLabelValue(QLabel* label, const QString& value, bool announce = false);

}  // namespace ui::kit
