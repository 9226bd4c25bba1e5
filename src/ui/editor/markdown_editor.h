#pragma once
// The complete Markdown editing component: a mode switch (edit, preview, split), an optional
// formatting toolbar, and below them the source view, the rendered preview, or both side by
// side. It edits a text owned by its caller: setText loads it, textEdited hands back each edit.

#include "ui/editor/core/input_rules.h"
#include "ui/editor/theme.h"
#include "ui/editor/toolbar.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QSplitter;
class QTimer;

namespace ui::editor {

class MarkdownEditorController;
class MarkdownSourceTextView;
class PreviewPane;

enum class MarkdownEditorMode { Edit, Preview, Split };

namespace editor_mode {
QList<MarkdownEditorMode> allModes();
QString rawValue(MarkdownEditorMode mode);  // "edit", "preview", "split"
std::optional<MarkdownEditorMode> fromRawValue(const QString& raw);
QString title(MarkdownEditorMode mode);  // "Edit", "Preview", "Split"
}  // namespace editor_mode

class MarkdownEditor : public QWidget {
    Q_OBJECT

public:
    struct Options {
        MarkdownEditorMode mode = MarkdownEditorMode::Edit;
        bool livePreview = true;
        InputRules inputRules = defaultInputRules();
        QList<MarkdownEditorToolbarItem> toolbarItems = MarkdownEditorToolbarItem::defaultItems();
        // The caller's controller; without one the editor uses its own.
        MarkdownEditorController* controller = nullptr;
        MarkdownEditorTheme theme = MarkdownEditorTheme::defaultTheme();
    };

    explicit MarkdownEditor(QWidget* parent = nullptr);
    explicit MarkdownEditor(Options options, QWidget* parent = nullptr);
    ~MarkdownEditor() override;

    QString text() const { return m_text; }
    void setText(const QString& text);

    MarkdownEditorMode mode() const { return m_mode; }
    // Switches the content; the mode switch shows it. Emits modeChanged only when the user
    // chooses a mode.
    void setMode(MarkdownEditorMode mode);

    const MarkdownEditorTheme& theme() const { return m_theme; }

    MarkdownEditorController* controller() const;
    // The source view of the edit and split modes; none in the preview mode.
    MarkdownSourceTextView* sourceView() const;
    MarkdownFormattingToolbar* toolbar() const { return m_toolbar; }

Q_SIGNALS:
    void textEdited(const QString& text);
    void modeChanged(ui::editor::MarkdownEditorMode mode);

private:
    void showMode();
    void makeSourceView();
    bool showsPreview() const { return m_mode != MarkdownEditorMode::Edit; }
    // Parses the text for the preview now (a change of the caller's text, the preview shown);
    // typed text waits until the typing pauses.
    void refreshPreview();
    void applyBackground();

    Options m_options;
    MarkdownEditorTheme m_theme;
    QString m_text;
    MarkdownEditorMode m_mode;
    MarkdownEditorController* m_ownedController = nullptr;
    QPointer<MarkdownEditorController> m_injectedController;
    QButtonGroup* m_modeButtons = nullptr;
    MarkdownFormattingToolbar* m_toolbar = nullptr;
    QSplitter* m_content = nullptr;
    QPointer<MarkdownSourceTextView> m_source;
    PreviewPane* m_preview = nullptr;
    QTimer* m_previewTimer = nullptr;
    QString m_previewedText;  // the text the preview shows
};

}  // namespace ui::editor
