#include "markdown/selectable_text.h"

#include "markdown/attachment_object.h"
#include "markdown/code_regions.h"
#include "markdown/decorations.h"
#include "markdown/logging.h"
#include "markdown/mermaid_engine.h"
#include "markdown/text_view.h"
#include "platform/async.h"

#include <QTextBlock>
#include <QTextDocument>

namespace markdown {

namespace {

bool anyMermaid(const Blocks& blocks) {
    for (const auto& b : blocks) {
        switch (b.kind) {
        case MarkdownBlock::Kind::Mermaid: return true;
        case MarkdownBlock::Kind::Aside:
            if (anyMermaid(b.blocks)) return true;
            break;
        case MarkdownBlock::Kind::UnorderedList:
        case MarkdownBlock::Kind::OrderedList:
            for (const auto& item : b.items)
                if (anyMermaid(item.blocks)) return true;
            break;
        default: break;
        }
    }
    return false;
}

// The attachment of the one character a cursor selects, when it is still what it was.
std::optional<MarkdownAttachment> selectedAttachment(const QTextCursor& cursor, MarkdownAttachment::Kind kind) {
    if (cursor.isNull() || cursor.selectionEnd() - cursor.selectionStart() != 1) return std::nullopt;
    QTextCursor probe(cursor.document());
    probe.setPosition(cursor.selectionEnd());
    const QTextCharFormat f = probe.charFormat();
    const auto a = attachment(f);
    if (f.objectType() != AttachmentObjectType || !a || a->kind != kind) return std::nullopt;
    return a;
}

}  // namespace

// The background work of one rebuild; a later rebuild cancels it.
struct MarkdownSelectableText::Work {
    platform::CancellationSource cancel;
    QPointer<QTextDocument> document;
    QPointer<MarkdownTextView> view;
    MarkdownTextTheme theme;
    std::shared_ptr<const MarkdownCodeHighlighting> highlighter;
    std::shared_ptr<const MarkdownAttachmentRendering> renderer;
    MarkdownImagePolicy policy;
    QNetworkAccessManager* network = nullptr;
    std::optional<MermaidConfig> mermaid;
    int running = 0;

    bool stopped() const { return cancel.isCancelled() || !document; }
};

MarkdownSelectableText::MarkdownSelectableText(MarkdownTextView* view) : QObject(view), m_view(view) {}

MarkdownSelectableText::~MarkdownSelectableText() {
    if (m_work) m_work->cancel.cancel();
}

MarkdownSelectableText::AppliedInputs MarkdownSelectableText::currentInputs() const {
    AppliedInputs in{content, theme, std::nullopt, std::nullopt};
    // A change of appearance alone matters only where a picture is drawn for it.
    if (mermaidConfig && anyMermaid(content.blocks)) in.mermaidIsDark = mermaidConfig->isDark;
    if (attachmentRenderer && attachmentRenderer->drawsMathematics() && content.containsMath()) in.rasterizedMathIsDark = appearanceIsDark;
    return in;
}

void MarkdownSelectableText::update() {
    if (!m_view) return;
    AppliedInputs inputs = currentInputs();
    if (m_applied && *m_applied == inputs) return;

    if (m_work) m_work->cancel.cancel();
    m_view->setDecorationPalette(MarkdownDecorationPalette::fromTheme(theme));
    MarkdownAttributedBuilder builder(theme, attachmentRenderer.get());
    m_view->showDocument(builder.build(content));
    m_applied = std::move(inputs);
    ++m_rebuilds;

    auto work = std::make_shared<Work>();
    work->document = m_view->document();
    work->view = m_view;
    work->theme = theme;
    work->highlighter = highlighter;
    work->renderer = attachmentRenderer;
    work->policy = imagePolicy;
    work->network = network ? network : sharedNetworkAccess();
    work->mermaid = mermaidConfig;
    m_work = work;

    QTextDocument* doc = m_view->document();
    bool anyWork = false;
    if (highlighter) {
        auto regions = MarkdownSyntaxHighlighting::codeRegions(doc);
        if (!regions.empty()) {
            anyWork = true;
            highlightRegions(work, std::move(regions));
        }
    }
    auto requests = MarkdownImageAttachments::requests(doc);
    if (!requests.empty()) {
        anyWork = true;
        loadImages(work, std::move(requests));
    }
    if (mermaidConfig) {
        auto diagrams = insertMermaidAttachments(doc, theme.secondaryColor);
        if (!diagrams.empty()) {
            anyWork = true;
            drawDiagrams(work, std::move(diagrams));
        }
    }
    if (!anyWork) Q_EMIT finished();
}

bool MarkdownSelectableText::isBusy() const { return m_work && m_work->running > 0; }

std::function<void()> MarkdownSelectableText::whenDone(std::shared_ptr<Work> work) {
    return [self = QPointer<MarkdownSelectableText>(this), work] {
        if (self && self->m_work == work) Q_EMIT self->finished();
    };
}

std::vector<QTextCursor> MarkdownSelectableText::insertMermaidAttachments(QTextDocument* document, const QColor& textColor) {
    std::vector<QTextCursor> found;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            const auto a = attachment(f);
            if (f.objectType() != AttachmentObjectType || !a || a->kind != MarkdownAttachment::Kind::Mermaid) continue;
            if (static_cast<DiagramState>(f.intProperty(DiagramStateProperty)) != DiagramState::Placeholder) continue;
            for (int i = 0; i < fragment.length(); ++i) {
                QTextCursor c(document);
                c.setPosition(fragment.position() + i);
                c.setPosition(fragment.position() + i + 1, QTextCursor::KeepAnchor);
                found.push_back(c);
            }
        }
    }
    if (found.empty()) return found;
    QTextCharFormat drawing;
    drawing.setProperty(DiagramStateProperty, static_cast<int>(DiagramState::Drawing));
    drawing.setProperty(DiagramTextColorProperty, textColor);
    QTextCursor edit(document);
    edit.beginEditBlock();
    for (auto& c : found) c.mergeCharFormat(drawing);
    edit.endEditBlock();
    return found;
}

namespace {

// Counts the running tasks of a rebuild; the last one to end says so.
class Running {
public:
    Running(std::shared_ptr<MarkdownSelectableText::Work> work, std::function<void()> done) : m_work(std::move(work)), m_done(std::move(done)) {
        ++m_work->running;
    }
    ~Running() {
        if (--m_work->running == 0) m_done();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    std::shared_ptr<MarkdownSelectableText::Work> m_work;
    std::function<void()> m_done;
};

}  // namespace

QCoro::Task<void> MarkdownSelectableText::highlightRegions(std::shared_ptr<Work> work, std::vector<MarkdownCodeRegion> regions) {
    QPointer<MarkdownSelectableText> self = this;
    Running running(work, whenDone(work));
    // Cursors follow their regions through edits elsewhere in the document.
    std::vector<QTextCursor> cursors;
    for (const auto& r : regions) {
        QTextCursor c(work->document);
        c.setPosition(r.position);
        c.setPosition(r.position + r.length, QTextCursor::KeepAnchor);
        cursors.push_back(c);
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        if (work->stopped()) co_return;
        std::optional<AttributedText> highlighted;
        try {
            QCoro::Task<std::optional<AttributedText>> asked = work->highlighter->highlight(regions[i].code, regions[i].language);
            highlighted = co_await asked;
        } catch (...) {
            qCCritical(lcMarkdownSyntaxHighlight).noquote()
                << QStringLiteral("Could not highlight a code block [language=%1]: %2")
                       .arg(regions[i].language.value_or(QStringLiteral("(none)")), describeError(std::current_exception()));
            continue;
        }
        if (!highlighted) continue;
        if (work->stopped()) co_return;
        const QTextCursor& c = cursors[i];
        QTextCursor edit(work->document);
        edit.beginEditBlock();
        MarkdownSyntaxHighlighting::apply(*highlighted, work->document, c.selectionStart(), c.selectionEnd() - c.selectionStart());
        edit.endEditBlock();
    }
}

QCoro::Task<void> MarkdownSelectableText::loadImages(std::shared_ptr<Work> work, std::vector<MarkdownImageRequest> requests) {
    QPointer<MarkdownSelectableText> self = this;
    Running running(work, whenDone(work));
    for (auto& request : requests) {
        if (work->stopped()) co_return;
        QCoro::Task<MarkdownImageResult> loading =
            MarkdownImageLoader::load(request.source, work->policy, work->network, work->cancel.token());
        const MarkdownImageResult result = co_await loading;
        if (const auto* failure = std::get_if<MarkdownImageLoadFailure>(&result)) {
            if (!work->stopped()) failure->log(request.source);
            continue;
        }
        if (work->stopped()) co_return;
        if (!selectedAttachment(request.placeholder, MarkdownAttachment::Kind::Image)) continue;
        const QImage& image = std::get<QImage>(result);
        QTextCharFormat picture;
        picture.setProperty(AttachmentImageProperty, image);
        picture.setProperty(AttachmentSizeProperty, QSizeF(image.size()) / image.devicePixelRatio());
        request.placeholder.mergeCharFormat(picture);
        if (work->view) work->view->updateGeometry();
    }
}

QCoro::Task<void> MarkdownSelectableText::drawDiagrams(std::shared_ptr<Work> work, std::vector<QTextCursor> diagrams) {
    QPointer<MarkdownSelectableText> self = this;
    Running running(work, whenDone(work));
    for (auto& placeholder : diagrams) {
        if (work->stopped() || !self) co_return;
        const auto diagram = selectedAttachment(placeholder, MarkdownAttachment::Kind::Mermaid);
        if (!diagram) continue;
        if (!work->mermaid->script) {
            replaceWithText(*work, placeholder, MermaidFailure{MermaidFailure::Kind::ScriptMissing, {}}.text());
            continue;
        }
        QCoro::Task<MermaidResult> drawing = MermaidRenderer::instance().render(diagram->source, work->mermaid->isDark, *work->mermaid->script);
        const MermaidResult result = co_await drawing;
        if (work->stopped() || !self) co_return;
        if (!selectedAttachment(placeholder, MarkdownAttachment::Kind::Mermaid)) continue;
        if (const auto* failure = std::get_if<MermaidFailure>(&result)) {
            qCCritical(lcMarkdownMermaid).noquote() << QStringLiteral("A diagram was not drawn: %1").arg(failure->text());
            replaceWithText(*work, placeholder, failure->text());
            continue;
        }
        const auto& picture = std::get<MermaidPicture>(result);
        QTextCharFormat drawn;
        drawn.setProperty(AttachmentImageProperty, picture.image);
        drawn.setProperty(AttachmentSizeProperty, picture.size);
        drawn.setProperty(DiagramStateProperty, static_cast<int>(DiagramState::Drawn));
        placeholder.mergeCharFormat(drawn);
        if (work->view) work->view->updateGeometry();
    }
}

void MarkdownSelectableText::replaceWithText(Work& work, QTextCursor placeholder, const QString& message) {
    // The diagram's text as a code block that can be selected, and a line saying why.
    const auto diagram = selectedAttachment(placeholder, MarkdownAttachment::Kind::Mermaid);
    if (!diagram) return;
    const QTextBlock block = work.document->findBlock(placeholder.selectionStart());
    const QTextBlockFormat original = block.blockFormat();
    const int depth = original.intProperty(BlockDepthProperty);
    const auto quote = blockDecoration(original);
    const QVariant bar = original.property(DecorationBarProperty);

    QTextCursor edit(work.document);
    edit.beginEditBlock();
    placeholder.removeSelectedText();
    MarkdownAttributedBuilder builder(work.theme);
    DocumentWriter out(placeholder);
    const int first = out.nextBlockNumber();
    builder.renderBlock(MarkdownBlock::makeCodeBlock(QStringLiteral("mermaid"), diagram->source), depth, out);
    QTextCharFormat note = builder.runAttributes(work.theme.baseFont, work.theme.secondaryColor, {});
    out.beginBlock(builder.blockStyle(depth), note);
    out.insert(message, note);
    out.endBlock();
    // What stood inside a quote stays inside it.
    if (quote && quote->kind == MarkdownBlockDecoration::Kind::BlockQuote) {
        QTextCursor c(work.document);
        for (QTextBlock b = work.document->findBlockByNumber(first); b.isValid() && b.blockNumber() <= out.lastEndedBlockNumber(); b = b.next()) {
            QTextBlockFormat f = b.blockFormat();
            setBlockDecoration(f, *quote);
            if (bar.isValid()) f.setProperty(DecorationBarProperty, bar);
            c.setPosition(b.position());
            c.setBlockFormat(f);
        }
    }
    edit.endEditBlock();
    if (work.view) work.view->updateGeometry();
}

}  // namespace markdown
