#pragma once
// Shows a document in a text view and finishes it: builds the text only when the document, the
// theme or a dark flag that matters has changed, then colours code, loads images and draws
// diagrams in the background. A rebuild stops the work still running for the text before it.

#include "markdown/attributed_builder.h"
#include "markdown/code_regions.h"
#include "markdown/highlighting.h"
#include "markdown/image_loader.h"
#include "markdown/mermaid.h"
#include "markdown/model.h"
#include "markdown/text_theme.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace markdown {

class MarkdownTextView;

struct MermaidConfig {
    std::optional<MermaidScript> script;  // none: the program has no usable script
    bool isDark = false;
};

class MarkdownSelectableText : public QObject {
    Q_OBJECT
public:
    // Drives `view` (and lives as long as it).
    explicit MarkdownSelectableText(MarkdownTextView* view);
    ~MarkdownSelectableText() override;

    MarkdownContent content;
    MarkdownTextTheme theme;
    std::shared_ptr<const MarkdownCodeHighlighting> highlighter;
    std::shared_ptr<const MarkdownAttachmentRendering> attachmentRenderer;
    std::optional<MermaidConfig> mermaidConfig;
    bool appearanceIsDark = false;
    MarkdownImagePolicy imagePolicy = MarkdownImagePolicy::standard();  // read at each rebuild
    QNetworkAccessManager* network = nullptr;                           // none: the shared one

    // What decides whether the text is built again.
    struct AppliedInputs {
        MarkdownContent content;
        MarkdownTextTheme theme;
        std::optional<bool> mermaidIsDark;         // only for a document with diagrams
        std::optional<bool> rasterizedMathIsDark;  // only for drawn mathematics in the document
        bool operator==(const AppliedInputs& o) const = default;
    };
    AppliedInputs currentInputs() const;

    // Builds and shows the text when the inputs differ from the last rebuild's.
    void update();
    int rebuildCount() const { return m_rebuilds; }
    // Whether background work for the current text is still running.
    bool isBusy() const;

    // Marks the diagram placeholders of a document as being drawn; returns their cursors.
    static std::vector<QTextCursor> insertMermaidAttachments(QTextDocument* document, const QColor& textColor);

Q_SIGNALS:
    // The background work of the current text has ended (highlighting, images, diagrams).
    void finished();

public:
    struct Work;  // the background work of one rebuild

private:
    QCoro::Task<void> highlightRegions(std::shared_ptr<Work> work, std::vector<MarkdownCodeRegion> regions);
    QCoro::Task<void> loadImages(std::shared_ptr<Work> work, std::vector<MarkdownImageRequest> requests);
    QCoro::Task<void> drawDiagrams(std::shared_ptr<Work> work, std::vector<QTextCursor> diagrams);
    static void replaceWithText(Work& work, QTextCursor placeholder, const QString& message);
    // What the last task of a rebuild runs when it ends: finished(), if that is still the text.
    std::function<void()> whenDone(std::shared_ptr<Work> work);

    QPointer<MarkdownTextView> m_view;
    std::optional<AppliedInputs> m_applied;
    std::shared_ptr<Work> m_work;
    int m_rebuilds = 0;
};

}  // namespace markdown
