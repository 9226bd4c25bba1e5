#pragma once
// The view of one summary written in Markdown: a header with copy and share, the table of
// contents, and the summary's blocks in one read-only document (the Markdown view's text view)
// with a map from each block id, and each list item, to its range of that document. A right click
// on a paragraph or a list item offers "Aufgabe erstellen", "Termin erstellen", "Kontext anzeigen",
// "Kopieren" and "Teilen" for that passage; headings and the space between blocks offer nothing.
//
// Two layouts: the compact one grows with its text inside its owner's scroll area and has no
// search; the full-screen one scrolls itself and has the search field "Zusammenfassung
// durchsuchen" with the counter and the steps to the previous and next match. Matches mark their
// blocks (faint yellow, the active one stronger with an orange frame), painted under the text of
// the part in view.

#include "llm/summary_markdown.h"
#include "records/summary_sources.h"
#include "ui/detail/search_target.h"
#include "ui/detail/section_rules.h"

#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTextDocument;
class QToolButton;
class QVBoxLayout;

namespace markdown {
class MarkdownTextView;
}
namespace ui::kit {
class SearchField;
}

namespace ui::detail {

class SummaryTextView;
class ContentsList;

// What a passage of the summary is: its rendered text without formatting and the text it came
// from (with its Markdown markers).
struct SummaryPassage {
    QString blockID;
    int item = -1;  // the list item, or -1 for a paragraph
    QString plainText;
    QString rawText;
};

struct SummaryViewOptions {
    bool fullscreen = false;
    bool showsBlocks = true;  // compact layout: false shows only the contents
    std::optional<QString> language;
    std::optional<QUuid> versionID;
    QList<records::SummaryBlockProvenance> provenance;
    std::optional<QString> initialSearchQuery;  // full-screen layout only
    // Full-screen layout: a detailed-summary target names the occurrence that becomes the active
    // match once the initial search is applied (the first match when it names none); other
    // targets are ignored.
    std::optional<TextSearchTarget> initialSearchTarget;
    qreal bodyPointSize = 0;                    // 0: the widget's own font size
};

struct SummaryActions {
    std::function<void(const QString& text, const QString& kind, const std::optional<QUuid>& versionID,
                       const QList<records::SummarySourceReference>& sources)>
        createAction;
    std::function<void(const QString& text, const QList<records::SummarySourceReference>& sources)> showContext;
    std::function<void(const QString& text)> copyText;
    std::function<void(const QString& text)> shareText;
};

class MarkdownSummaryView : public QWidget {
    Q_OBJECT
public:
    MarkdownSummaryView(SummaryViewOptions options, SummaryActions actions, QWidget* parent = nullptr);
    ~MarkdownSummaryView() override;

    // The document is parsed again only when the text differs from the one shown.
    void setMarkdown(const QString& markdown);
    void setProvenance(const QList<records::SummaryBlockProvenance>& provenance) { m_options.provenance = provenance; }
    const QString& markdown() const { return m_markdown; }
    const llm::MarkdownDocument& document() const { return m_document; }

    // The search: typing in the full-screen field sets the text and makes the first match active;
    // the compact layout takes its owner's search text and marks every block that holds it.
    void setSearchText(const QString& text);
    QString searchText() const { return m_searchText; }
    const QList<SummarySearchMatch>& matches() const { return m_matches; }
    int activeMatchIndex() const { return m_activeIndex; }
    std::optional<SummarySearchMatch> activeMatch() const;
    // Makes that match active (an index outside the list is ignored) and scrolls to it.
    void setActiveMatchIndex(int index);
    void nextMatch();
    void previousMatch();
    QString statusText() const;

    // The passage at a point of the text view (none between blocks and on headings).
    std::optional<SummaryPassage> passageAt(const QPoint& viewportPoint) const;
    // The passage that holds a position of the document (the text cursor's, for the Menu key).
    std::optional<SummaryPassage> passageAtPosition(int position) const;
    // The passage of a block (and list item) by id.
    std::optional<SummaryPassage> passage(const QString& blockID, int item = -1) const;
    // The range of a block in the document, for tests and scrolling.
    std::optional<std::pair<int, int>> blockRange(const QString& blockID) const;
    // Runs the menu's entry for a passage as a choice in the context menu would.
    void runPassageAction(const SummaryPassage& passage, const QString& entry);
    // Scrolls to a block: the own scroll bar in the full-screen layout; else `scrollRequested`
    // with the block's top in this widget's coordinates.
    void scrollToBlock(const QString& blockID);

    // The one text view of the blocks.
    markdown::MarkdownTextView* textView() const;
    // The file last written for sharing (in the program's private temporary folder), if any.
    QString sharedFilePath() const { return m_sharedFile; }
    // Writes the whole Markdown to a new private file for sharing; the previous one is removed.
    QString writeShareFile();

Q_SIGNALS:
    void scrollRequested(int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ItemSpan {
        int start = 0, end = 0;
        QString raw;
        bool verbatim = false;  // not one plain paragraph of Markdown: written as it stands
    };
    struct BlockSpan {
        QString id;
        bool isHeading = false;
        int start = 0, end = 0;
        QString raw;
        bool verbatim = false;
        QList<ItemSpan> items;
    };
    void rebuild();
    // Full-screen layout: the room the table of contents takes above the first block.
    int headerRoom() const;
    void setHeaderRoom(QTextDocument* doc);
    void refreshMatches();
    void showMatches();
    void markMatches();
    void showContextMenu(const QPoint& pos, bool fromKeyboard);
    QString plainTextOf(int start, int end, const QString& raw, bool verbatim) const;
    void copyAll();

    SummaryViewOptions m_options;
    SummaryActions m_actions;
    QString m_markdown;
    bool m_hasMarkdown = false;
    llm::MarkdownDocument m_document;
    QList<BlockSpan> m_spans;
    QHash<QString, int> m_spanIndex;  // block id -> its span
    QString m_searchText;
    std::optional<SummarySearchIndex> m_searchIndex;  // made on the first search of a document
    QList<SummarySearchMatch> m_matches;
    int m_activeIndex = 0;
    bool m_initialTargetPending = false;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_contents = nullptr;
    QVBoxLayout* m_contentsLayout = nullptr;
    QLabel* m_contentsTitle = nullptr;
    ContentsList* m_contentsList = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_share = nullptr;
    kit::SearchField* m_search = nullptr;
    QWidget* m_searchBar = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    SummaryTextView* m_text = nullptr;
    std::unique_ptr<QTemporaryDir> m_shareFolder;
    QString m_sharedFile;
};

}  // namespace ui::detail
