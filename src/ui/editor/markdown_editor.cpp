#include "ui/editor/markdown_editor.h"

#include "ui/editor/controller.h"
#include "ui/editor/preview_pane.h"
#include "ui/editor/source_text_view.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::editor {

namespace editor_mode {

QList<MarkdownEditorMode> allModes() { return {MarkdownEditorMode::Edit, MarkdownEditorMode::Preview, MarkdownEditorMode::Split}; }

QString rawValue(MarkdownEditorMode mode) {
    switch (mode) {
    case MarkdownEditorMode::Edit: return QStringLiteral("edit");
    case MarkdownEditorMode::Preview: return QStringLiteral("preview");
    case MarkdownEditorMode::Split: return QStringLiteral("split");
    }
    return {};
}

std::optional<MarkdownEditorMode> fromRawValue(const QString& raw) {
    for (MarkdownEditorMode mode : allModes())
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString title(MarkdownEditorMode mode) {
    switch (mode) {
    case MarkdownEditorMode::Edit: return QStringLiteral("Edit");
    case MarkdownEditorMode::Preview: return QStringLiteral("Preview");
    case MarkdownEditorMode::Split: return QStringLiteral("Split");
    }
    return {};
}

}  // namespace editor_mode

namespace {

// The preview is parsed again this long after the last change.
constexpr int previewDelayMs = 100;
constexpr int modeSwitchMaxWidth = 420;

// The line between source and preview in the split mode, in the colour of the divider below
// the header.
class DividerHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Mid));
    }
};

class ContentSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new DividerHandle(orientation(), this); }
};

}  // namespace

MarkdownEditor::MarkdownEditor(QWidget* parent) : MarkdownEditor(Options(), parent) {}

MarkdownEditor::MarkdownEditor(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_theme(m_options.theme), m_mode(m_options.mode) {
    setAccessibleName(QStringLiteral("Markdown editor"));
    m_injectedController = m_options.controller;
    if (!m_injectedController) m_ownedController = new MarkdownEditorController(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(8, 6, 8, 0);
    auto* switchBox = new QWidget;
    switchBox->setAccessibleName(QStringLiteral("Mode"));
    switchBox->setMaximumWidth(modeSwitchMaxWidth);
    auto* switchLayout = new QHBoxLayout(switchBox);
    switchLayout->setContentsMargins(0, 0, 0, 0);
    switchLayout->setSpacing(0);
    m_modeButtons = new QButtonGroup(this);
    m_modeButtons->setExclusive(true);
    for (MarkdownEditorMode mode : editor_mode::allModes()) {
        auto* button = new QToolButton;
        button->setText(editor_mode::title(mode));
        button->setAccessibleName(editor_mode::title(mode));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_modeButtons->addButton(button, int(mode));
        switchLayout->addWidget(button);
    }
    connect(m_modeButtons, &QButtonGroup::idClicked, this, [this](int id) {
        const auto mode = MarkdownEditorMode(id);
        if (mode == m_mode) return;
        setMode(mode);
        Q_EMIT modeChanged(mode);
    });
    switchRow->addStretch(1);
    switchRow->addWidget(switchBox, 100);
    switchRow->addStretch(1);
    outer->addLayout(switchRow);

    if (!m_options.toolbarItems.isEmpty()) {
        m_toolbar = new MarkdownFormattingToolbar(controller(), m_options.toolbarItems, this);
        m_toolbar->setShortcutScope(this);
        outer->addWidget(m_toolbar);
    }

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    m_content = new ContentSplitter(Qt::Horizontal);
    m_content->setChildrenCollapsible(false);
    m_content->setHandleWidth(1);
    outer->addWidget(m_content, 1);

    m_preview = new PreviewPane;
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(previewDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, [this] { refreshPreview(); });

    applyBackground();
    showMode();
}

MarkdownEditor::~MarkdownEditor() {
    // The preview is parented only while shown.
    if (!m_preview->parent()) delete m_preview;
}

MarkdownEditorController* MarkdownEditor::controller() const {
    return m_injectedController ? m_injectedController.data() : m_ownedController;
}

MarkdownSourceTextView* MarkdownEditor::sourceView() const { return m_source; }

void MarkdownEditor::setText(const QString& text) {
    const QString normalized = MarkdownSourceTextView::normalized(text);
    if (normalized == m_text) return;
    m_text = normalized;
    if (m_source) m_source->setText(m_text);
    if (showsPreview()) refreshPreview();
}

void MarkdownEditor::setMode(MarkdownEditorMode mode) {
    if (mode == m_mode && m_modeButtons->checkedId() == int(mode)) return;
    m_mode = mode;
    showMode();
}

void MarkdownEditor::applyBackground() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, m_theme.backgroundColor);
    colours.setColor(QPalette::WindowText, m_theme.textColor);
    setPalette(colours);
    setAutoFillBackground(true);
    // The preview writes in the theme's text colour, and its secondary text (list bullets) in
    // that colour half transparent as Qt derives placeholder text, so that it stays readable on
    // the theme's background; its other colours follow the palette.
    QPalette previewColours = m_preview->palette();
    previewColours.setColor(QPalette::Text, m_theme.textColor);
    QColor secondary = m_theme.textColor;
    secondary.setAlpha(128);
    previewColours.setColor(QPalette::PlaceholderText, secondary);
    m_preview->setPalette(previewColours);
    // The toolbar's flat buttons sit on the background; the mode switch keeps its button look.
    if (m_toolbar) {
        QPalette bar = m_toolbar->palette();
        bar.setColor(QPalette::ButtonText, m_theme.textColor);
        m_toolbar->setPalette(bar);
    }
}

void MarkdownEditor::makeSourceView() {
    m_source = new MarkdownSourceTextView(m_theme, InputRuleProcessor(m_options.inputRules), true, m_options.livePreview);
    m_source->setText(m_text);
    connect(m_source, &MarkdownSourceTextView::textEdited, this, [this](const QString& text) {
        m_text = text;
        if (showsPreview()) m_previewTimer->start();
        Q_EMIT textEdited(text);
    });
    if (MarkdownEditorController* c = controller()) c->attach(m_source);
}

void MarkdownEditor::showMode() {
    m_modeButtons->button(int(m_mode))->setChecked(true);
    const bool wantsSource = m_mode != MarkdownEditorMode::Preview;
    const bool wantsPreview = showsPreview();
    if (wantsSource && !m_source) makeSourceView();
    if (!wantsSource && m_source) {
        // Leaving the editing modes removes the source view; the controller then has none.
        if (m_source->hasFocus()) setFocus();
        delete m_source;
    }
    if (m_source) m_content->insertWidget(0, m_source);
    if (wantsPreview) {
        m_content->addWidget(m_preview);
        m_preview->show();
        if (m_previewedText != m_text) refreshPreview();
    } else if (m_preview->parent()) {
        m_preview->hide();
        m_preview->setParent(nullptr);
        m_previewTimer->stop();
    }
    if (m_mode == MarkdownEditorMode::Split) m_content->setSizes({1, 1});
    if (m_toolbar) m_toolbar->setVisible(m_mode != MarkdownEditorMode::Preview);
}

void MarkdownEditor::refreshPreview() {
    m_previewTimer->stop();
    m_preview->showMarkdown(m_text);
    m_previewedText = m_text;
}

}  // namespace ui::editor
