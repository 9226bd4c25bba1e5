/*
 * Builds the section's widgets once in the constructor and afterwards only fills, shows or hides
 * them in refresh(), which reads everything from the shared DetailState. Typing in the search
 * field writes the text into that state, and the next refresh() carries it to the short summary's
 * mark, the detailed view and the no-hits label. The full-screen sheet follows a flag in the same
 * state: refresh() opens or closes it, and closing the sheet clears the flag. The compact view and
 * the sheet's view get their handlers from summaryActionsFor().
 */
#include "ui/detail/summary_section.h"

#include "markdown/text_view.h"
#include "platform/text.h"
#include "ui/detail/section_rules.h"
#include "ui/kit/search_field.h"
#include "ui/kit/share_menu.h"
#include "ui/kit/sheet.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ui::detail {

// The create and context handlers keep a reference to actions, so the SectionActions object must
// outlive every view that holds the returned handlers.
SummaryActions summaryActionsFor(SectionActions& actions, QWidget* owner) {
    SummaryActions a;
    a.createAction = [&actions](const QString& text, const QString& kind, const std::optional<QUuid>& versionID,
                                const QList<records::SummarySourceReference>& sources) { actions.generateSummaryAction(text, kind, versionID, sources); };
    a.showContext = [&actions](const QString& text, const QList<records::SummarySourceReference>& sources) { actions.showSummaryContext(text, sources); };
    a.copyText = [](const QString& text) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(text);
    };
    // The handlers can outlive the owner; the QPointer then turns null and sharing does nothing.
    QPointer<QWidget> guard(owner);
    a.shareText = [guard](const QString& text) {
        if (text.trimmed().isEmpty() || !guard) return;
        // popup() returns at once, so the menu lives on the heap, deletes itself when closed and
        // holds its own copy of the text.
        auto* menu = new kit::ShareMenu([text] { return text; }, QStringLiteral("Abschnitt.txt"), guard);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(QCursor::pos());
    };
    return a;
}

SummarySection::SummarySection(DetailState& state, SectionActions& actions, QWidget* parent)
    : QScrollArea(parent), m_state(state), m_actions(actions) {
    setAccessibleName(QStringLiteral("Zusammenfassung"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(18);

    m_search = new kit::SearchField(QStringLiteral("In Zusammenfassung suchen"), content);
    // This only stores the text. The marks and the hit label change when refresh() runs.
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_state.setSummarySearchText(t); });
    v->addWidget(m_search);
    // Said when neither summary text holds the search text.
    m_noHits = kit::textLabel(QStringLiteral("Keine Treffer"), content, true);
    m_noHits->setAccessibleName(QStringLiteral("Keine Treffer"));
    m_noHits->hide();
    v->addWidget(m_noHits);

    m_stale = new QLabel(content);
    m_stale->setWordWrap(true);
    m_stale->setTextFormat(Qt::RichText);
    const QString staleText = QStringLiteral("Die Zusammenfassung ist möglicherweise veraltet, weil sich die Audiospuren geändert haben. "
                                             "Erstelle sie neu, um die verbleibenden Spuren einzubeziehen.");
    m_stale->setText(QStringLiteral("<span style=\"color:#ff9500\">⚠ %1</span>").arg(staleText.toHtmlEscaped()));
    // Screen readers get the bare sentence, without the markup and the warning sign.
    m_stale->setAccessibleName(staleText);
    m_stale->setContentsMargins(0, 6, 0, 6);
    v->addWidget(m_stale);

    m_shortBox = new QGroupBox(QStringLiteral("Kurzfassung"), content);
    m_shortBox->setAccessibleName(QStringLiteral("Kurzfassung"));
    auto* bv = new QVBoxLayout(m_shortBox);
    m_shortText = new QLabel(m_shortBox);
    m_shortText->setAccessibleName(QStringLiteral("Kurzfassungstext"));
    m_shortText->setWordWrap(true);
    m_shortText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    {
        QFont f = m_shortText->font();
        // QFontInfo gives a point size even where the font was set in pixels, for which QFont
        // reports -1. A 10 point font gives 11.5 here, and the detailed summary below uses the
        // same size.
        f.setPointSizeF(QFontInfo(font()).pointSizeF() * 1.15);
        m_shortText->setFont(f);
    }
    bv->addWidget(m_shortText);
    v->addWidget(m_shortBox);

    SummaryViewOptions options;
    options.bodyPointSize = QFontInfo(font()).pointSizeF() * 1.15;
    m_view = new MarkdownSummaryView(options, summaryActionsFor(actions, this), content);
    // The compact view does not scroll itself; it reports a y within its own area. Adding its top
    // inside the content gives the scroll position: a view at 300 reporting 120 scrolls to 420.
    connect(m_view, &MarkdownSummaryView::scrollRequested, this, [this](int y) {
        verticalScrollBar()->setValue(m_view->geometry().top() + y);
    });
    v->addWidget(m_view);

    m_empty = new kit::EmptyStateView(QStringLiteral("doc.text"), QStringLiteral("Noch keine Zusammenfassung"),
                                      QStringLiteral("Nach der Verarbeitung erscheint sie hier."), content);
    m_empty->setAccessibleName(QStringLiteral("Noch keine Zusammenfassung"));
    v->addWidget(m_empty);
    v->addStretch(1);
    setWidget(content);
    // Comes last, because refresh() uses the widgets made above without null checks.
    refresh();
}

kit::Sheet* SummarySection::fullscreenSheet() const { return m_fullscreen.data(); }

// Can be run again at any time: the parts that are costly or would disturb typing are compared
// with what is shown first.
void SummarySection::refresh() {
    const auto& s = m_state.state();
    if (m_search->text() != s.summarySearchText) {
        // Without the blocker, setting the field would write the text back into the state it just
        // came from.
        const QSignalBlocker block(m_search);
        m_search->setText(s.summarySearchText);
    }
    m_stale->setVisible(summaryIsStale(s.loadedDetail, m_state.recording()));
    const auto& detail = s.loadedDetail;
    const bool hasShort = detail && isPresent(detail->summary);
    const bool hasDetailed = detail && isPresent(detail->detailed_summary);
    m_shortBox->setVisible(hasShort);
    // m_shownQuery starts without a value, so the first short summary is drawn even when the
    // search text is empty.
    if (hasShort && (m_shownShort != *detail->summary || m_shownQuery != s.summarySearchText)) {
        m_shownShort = *detail->summary;
        m_shownQuery = s.summarySearchText;
        m_mark = shortSummaryMark(m_shownShort, s.summarySearchText);
        if (!m_mark) {
            // Plain text format, so that characters such as "<" in the summary appear as written.
            m_shortText->setTextFormat(Qt::PlainText);
            m_shortText->setText(m_shownShort);
        } else {
            // The first match on yellow; the text around it exactly as stored.
            const auto escaped = [](const QString& t) { return t.toHtmlEscaped(); };
            m_shortText->setTextFormat(Qt::RichText);
            // The mark's offsets count in the unescaped text, so the text is cut first and each
            // piece escaped afterwards. In "A & B" the B is at 4, but in "A &amp; B" it is at 8.
            // One arg() call fills the three places; chained calls would also replace a "%2" that
            // stands in the summary. pre-wrap keeps line breaks and runs of spaces.
            m_shortText->setText(QStringLiteral("<div style=\"white-space: pre-wrap\">%1<span style=\"background-color: rgba(255,204,0,0.35)\">%2</span>%3</div>")
                                     .arg(escaped(m_shownShort.left(m_mark->start)), escaped(m_shownShort.mid(m_mark->start, m_mark->length)),
                                          escaped(m_shownShort.mid(m_mark->end()))));
        }
    }
    m_view->setVisible(hasDetailed);
    if (hasDetailed) {
        m_view->setProvenance(detail->summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>()));
        // An unchanged text returns early in the view, so a refresh for another reason does not
        // rebuild the document. The search text follows, so that matches() below is current.
        m_view->setMarkdown(*detail->detailed_summary);
        m_view->setSearchText(s.summarySearchText);
    }
    // While no detail is loaded, this note stays hidden as well as both summaries.
    m_empty->setVisible(detail && !hasShort && !hasDetailed);
    // A failed recording's summary will not come by waiting: the section says why and what to do.
    if (const auto failure = processingFailureNote(detail)) {
        m_empty->setContent(QStringLiteral("exclamationmark.triangle"), failure->title, failure->text);
    } else {
        m_empty->setContent(QStringLiteral("doc.text"), QStringLiteral("Noch keine Zusammenfassung"),
                            QStringLiteral("Nach der Verarbeitung erscheint sie hier."));
    }
    // Every block of both texts is searched: the short summary's mark, the detailed summary's
    // marked blocks, and "Keine Treffer" when neither holds the text.
    const bool searching = !platform::text::trimmed(s.summarySearchText).isEmpty();
    const bool shortHit = hasShort && shortSummaryMark(*detail->summary, s.summarySearchText).has_value();
    // A hidden view keeps its former document and matches, so hasDetailed has to be asked first.
    const bool detailedHit = hasDetailed && !m_view->matches().isEmpty();
    m_noHits->setVisible(detail && searching && (hasShort || hasDetailed) && !shortHit && !detailedHit);

    // Flag and sheet are brought into line here. A closed sheet deletes itself, which empties
    // m_fullscreen and lets the flag open a new one later.
    if (s.isShowingSummaryFullscreen && !m_fullscreen) presentFullscreen();
    else if (!s.isShowingSummaryFullscreen && m_fullscreen) m_fullscreen->close();
}

// The sheet takes text, sources and search text as they are when it opens; refresh() does not
// update it while it is open.
void SummarySection::presentFullscreen() {
    auto* sheet = new kit::Sheet(this, QStringLiteral("Ausführliche Zusammenfassung"), QSize(720, 680));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const auto& detail = m_state.state().loadedDetail;
    MarkdownSummaryView* view = nullptr;
    // Shown only with a detailed summary; an empty text still counts here.
    if (detail && detail->detailed_summary) {
        SummaryViewOptions options;
        options.fullscreen = true;
        options.language = detail->summary_output_language;
        options.provenance = detail->summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>());
        // The sheet opens for a search hit in the detailed summary: it starts from the section's
        // search, which holds that hit's query.
        const QString& query = m_state.state().summarySearchText;
        if (!query.isEmpty()) options.initialSearchQuery = query;
        // The sheet is the owner here, so a share menu belongs to the sheet and not to the section
        // behind it.
        view = new MarkdownSummaryView(options, summaryActionsFor(m_actions, sheet), sheet);
        view->setMarkdown(*detail->detailed_summary);
        sheet->contentLayout()->addWidget(view, 1);
    }
    QPushButton* done = sheet->addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    sheet->setDefaultButton(done);
    // finished comes for "Fertig" as well as for a cancelled or closed sheet. If the flag stayed
    // set, the next refresh() would open the sheet again.
    connect(sheet, &QDialog::finished, this, [this] { m_state.setShowingSummaryFullscreen(false); });
    // Stored before the sheet is presented, so that a refresh() in between finds it and does not
    // open a second one.
    m_fullscreen = sheet;
    sheet->present();
    // Laid out at the sheet's size now: the first match comes into view.
    if (view) view->setActiveMatchIndex(0);
}

}  // namespace ui::detail
