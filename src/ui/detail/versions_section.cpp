/*
 * Draws the versions of a recording in two panes over one detail state: the content page of the
 * chosen version, and the inspector that lists the versions, shows the storage sizes and starts a
 * new run. Neither pane hands anything to the other: a click in the inspector goes to the state,
 * and both panes read the state again when their refresh() is called. Since refresh() may run
 * often, each pane keeps a copy of what it drew last and leaves its widgets alone while that copy
 * still equals the state. When something did change, the affected rows or the whole page are
 * thrown away and built anew, so no widget in them may be held on to across a refresh.
 */
#include "ui/detail/versions_section.h"

#include "ui/detail/history_sheet.h"
#include "ui/detail/processing_details.h"

#include "library/storage_audit.h"
#include "llm/provider.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/summary_view.h"
#include "ui/kit/formats.h"
#include "markdown/text_view.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/shared/processing_phases.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using records::VersionPayload;

namespace ui::detail {

namespace {

// The versions' texts can be selected for copying.
QLabel* textLabel(const QString& text, QWidget* parent, bool secondary = false) { return kit::textLabel(text, parent, secondary, true); }

// Raises only the weight, starting from the label's own font, so the size stays that of body text.
// styled() must not follow it without a weight: its default would set the label back to Normal.
QLabel* strong(const QString& text, QWidget* parent) {
    auto* l = textLabel(text, parent);
    QFont f = l->font();
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

// Works on a copy of the label's palette, so the other colour roles stay; WindowText is the role a
// QLabel draws its text with. Returns the label, as styled() does, so that the calls can be nested
// inside addWidget().
QLabel* coloured(QLabel* l, const QColor& colour) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

// The content moves into the new row and is owned by it from then on. It takes all the spare
// width, and the icon stays at the top, next to the first line, when the content wraps.
QWidget* iconRow(const QString& symbol, QWidget* content, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
    icon->setAccessibleName(symbol);
    h->addWidget(icon, 0, Qt::AlignTop);
    content->setParent(row);
    h->addWidget(content, 1);
    return row;
}

QString versionDate(const QDateTime& date) { return kit::dateTimeText(date); }
// Scales the font the label has at the moment, so two calls multiply: 0.85 twice gives about 0.72.
// The font must have a size in points, since pointSizeF() is -1 for one set in pixels. The weight
// is set in each call, also when the caller names none.
QLabel* styled(QLabel* l, qreal factor, QFont::Weight weight = QFont::Normal) {
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setWeight(weight);
    l->setFont(f);
    return l;
}

// A plain line is drawn in WindowText, so thinning that colour to 15 % gives a rule that suits
// light and dark palettes alike. The colour is taken once, when the line is made.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette p = line->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.15);
    p.setColor(QPalette::WindowText, c);
    line->setPalette(p);
    return line;
}

// A transcript's segments as one read-only text (selectable, laid out by the text view as it
// comes into sight): for each, its start time and speaker above its words, a rule after every
// segment that does not start where the last one does.
QWidget* segmentList(const QList<records::VersionTranscriptSegmentPayload>& segments, const std::optional<QMap<QString, QString>>& speakerNames,
                     const QColor& accent, QWidget* parent) {
    // The document is filled apart from the view and handed over complete at the end, so the view
    // does not react to each insertion. The view does not scroll by itself because it stands in a
    // page that does.
    auto* view = new markdown::MarkdownTextView(parent);
    view->setAccessibleName(QStringLiteral("Segmente"));
    view->setScrolling(false);
    auto doc = std::make_unique<QTextDocument>();
    // The text is written once and only read afterwards; an undo history would just hold a second
    // record of every insertion.
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    QFont body = view->font();
    doc->setDefaultFont(body);
    // The sizes derive from the view's font: with a body of 10 points, times and speakers get 8.5
    // and the words 10.7.
    QFont caption = body;
    caption.setPointSizeF(body.pointSizeF() * 0.85);
    QTextCharFormat timeFormat;
    timeFormat.setFont(caption);
    // Has to come after setFont(), which writes every property of the caption font, its family
    // included, and would replace the monospace family.
    timeFormat.setFontFamilies({QStringLiteral("monospace")});
    timeFormat.setForeground(kit::secondaryTextColour(view->palette()));
    QTextCharFormat speakerFormat;
    QFont speakerFont = caption;
    speakerFont.setWeight(QFont::DemiBold);
    speakerFormat.setFont(speakerFont);
    speakerFormat.setForeground(accent);
    QTextCharFormat textFormat;
    QFont textFont = body;
    textFont.setPointSizeF(body.pointSizeF() * 1.07);
    textFormat.setFont(textFont);
    QTextBlockFormat headFormat;
    headFormat.setTopMargin(5);
    QTextBlockFormat wordsFormat;
    wordsFormat.setTopMargin(5);
    wordsFormat.setBottomMargin(5);
    // LineDistanceHeight adds to the normal line spacing instead of replacing it: 3 more between
    // the lines of a wrapped segment, whatever the font size.
    wordsFormat.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    QTextBlockFormat ruledFormat = wordsFormat;
    // The rule is a property of the words' block, drawn below it, and not a block of its own. Each
    // segment therefore is exactly two blocks, head and words, and a copied selection holds no
    // extra line for the rule.
    ruledFormat.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    QTextCursor cursor(doc.get());
    // One edit block around all insertions makes the document treat them as a single change
    // instead of one per segment.
    cursor.beginEditBlock();
    // Needs at least one segment; the caller builds this list only for a transcript whose segments
    // are not empty and shows the plain text otherwise.
    const double lastStart = segments.last().startSeconds;
    for (int i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // A new document already holds one empty block. The first segment takes it over; inserting
        // a block for it too would leave a blank line at the top.
        if (i == 0) cursor.setBlockFormat(headFormat);
        else cursor.insertBlock(headFormat);
        cursor.insertText(playbackTimeLabel(segment.startSeconds), timeFormat);
        // A segment without a speaker name gets its time alone, without the gap that sets the two
        // apart.
        if (const auto name = versionSegmentSpeakerName(segment, speakerNames)) {
            cursor.insertText(QStringLiteral("   "), timeFormat);
            cursor.insertText(*name, speakerFormat);
        }
        // The comparison is by start time and not by position: with starts 0, 4.5, 9 and 9, rules
        // follow the first two segments, and neither of the two starting at 9 has one.
        cursor.insertBlock(segment.startSeconds != lastStart ? ruledFormat : wordsFormat);
        cursor.insertText(segment.text, textFormat);
    }
    cursor.endEditBlock();
    view->showDocument(std::move(doc));
    return view;
}

}  // namespace

// The order in which the pages are added counts: refresh() switches by index, 0 for the notice and
// 1 for the scrolled content. The first refresh() comes last because it uses both the notice and
// the scroll area.
VersionsSection::VersionsSection(DetailState& state, SectionActions& actions, QWidget* parent)
    : QWidget(parent), m_state(state), m_actions(actions) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    auto* emptyPage = new QWidget(m_stack);
    auto* ev = new QVBoxLayout(emptyPage);
    m_empty = new kit::EmptyStateView(QString(), QString(), QString(), emptyPage);
    ev->addStretch(1);
    ev->addWidget(m_empty);
    ev->addStretch(2);
    m_scroll = new QScrollArea(m_stack);
    // Lets the page take the width of the viewport, so long texts wrap instead of asking for a
    // horizontal scroll bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(emptyPage);
    m_stack->addWidget(m_scroll);
    v->addWidget(m_stack);
    refresh();
}

// Chooses between the notice, with one of two texts, and the content page. Only the content case
// touches the page; the two notices leave the old one in the scroll area, out of sight, until
// showContent() replaces it.
void VersionsSection::refresh() {
    const auto& s = m_state.state();
    switch (versionArea(s.selectedVersionID, s.loadedVersions)) {
    case VersionArea::chooseVersion:
        m_empty->setContent(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Version auswählen"),
                            QStringLiteral("Wähle rechts eine gespeicherte Version aus, um ihre Zusammenfassung und Transkripte anzuzeigen."));
        m_empty->setAccessibleName(QStringLiteral("Version auswählen"));
        m_stack->setCurrentIndex(0);
        // Forgetting the version makes the next content case build its page again, even if it is
        // the same version that was shown before the notice.
        m_shown.reset();
        break;
    case VersionArea::missingData:
        m_empty->setContent(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Versionsdaten fehlen"),
                            QStringLiteral("Für diese Version ist kein gespeicherter Inhalt verfügbar."));
        m_empty->setAccessibleName(QStringLiteral("Versionsdaten fehlen"));
        m_stack->setCurrentIndex(0);
        m_shown.reset();
        break;
    case VersionArea::content: {
        // Dereferenced without a check: the content case stands for a selected version that is
        // loaded and has its snapshot, which showContent() relies on as well. The reference points
        // into the state's list, so it holds only while that list is unchanged.
        const records::VersionPayload& version = *selectedVersion(s.selectedVersionID, s.loadedVersions);
        // Compared by value, not by id. A reload that brings an equal version keeps the page with
        // its scroll position and opened groups, while a changed title or snapshot under the same
        // id builds it anew.
        if (!m_shown || !(*m_shown == version)) showContent(version);
        m_stack->setCurrentIndex(1);
        break;
    }
    }
}

// Builds the complete page without a parent and swaps it in at the end. The version must have a
// snapshot. Sections with nothing stored are left out, except for the summary and the processing
// details, whose boxes are added in every case.
void VersionsSection::showContent(const records::VersionPayload& version) {
    m_shown = version;
    const records::VersionSnapshotPayload& snapshot = *version.snapshot;
    auto* page = new QWidget;
    page->setAccessibleName(QStringLiteral("Versionsinhalt"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(18);
    // Taken from the palette while the page is built and passed on to the segment lists, where it
    // colours the speaker names.
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor green(52, 199, 89);

    // Header: the title and what the version is, and whether it holds the current state.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    // A version without a title of its own is headed by its number label.
    titles->addWidget(styled(textLabel(version.title.value_or(versionNumberLabel(version)), page), 1.35, QFont::DemiBold));
    titles->addWidget(styled(textLabel(versionTypeLabel(version.versionType) + QStringLiteral(" · ") + versionDate(version.createdAt), page, true), 0.92));
    header->addLayout(titles, 1);
    if (version.isCurrent) {
        auto* badge = new QWidget(page);
        badge->setAccessibleName(QStringLiteral("Aktuell"));
        auto* bh = new QHBoxLayout(badge);
        bh->setContentsMargins(0, 0, 0, 0);
        bh->setSpacing(4);
        auto* icon = new QLabel(badge);
        icon->setPixmap(kit::tintedPixmap(QStringLiteral("checkmark.circle.fill"), green, 14));
        icon->setAccessibleName(QStringLiteral("checkmark.circle.fill"));
        bh->addWidget(icon);
        bh->addWidget(coloured(styled(textLabel(QStringLiteral("Aktuell"), badge), 0.92, QFont::Medium), green));
        header->addWidget(badge, 0, Qt::AlignTop);
    }
    v->addLayout(header);

    // Summary
    const records::VersionSummaryPayload& summary = snapshot.summary;
    auto* summaryBox = new QGroupBox(QStringLiteral("Zusammenfassung"), page);
    auto* sv = new QVBoxLayout(summaryBox);
    sv->setSpacing(14);
    if (!summary.shortSummary && !summary.detailedSummary) {
        sv->addWidget(textLabel(QStringLiteral("Für diese Version ist keine Zusammenfassung gespeichert."), summaryBox, true));
    } else {
        if (summary.shortSummary && !summary.shortSummary->isEmpty()) sv->addWidget(styled(textLabel(*summary.shortSummary, summaryBox), 1.15));
        if (summary.detailedSummary && !summary.detailedSummary->isEmpty()) {
            auto* open = new QPushButton(kit::symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")),
                                         QStringLiteral("Im eigenen Fenster lesen …"), summaryBox);
            open->setAccessibleName(QStringLiteral("Im eigenen Fenster lesen …"));
            open->setFlat(true);
            // Captures a copy of the version, not the reference: the state's list may have been
            // replaced by the time the button is clicked, and the reader window needs the version
            // this page shows.
            connect(open, &QPushButton::clicked, this, [this, version] { Q_EMIT historicalSummaryRequested(version); });
            sv->addWidget(open, 0, Qt::AlignRight);
            SummaryViewOptions options;
            options.versionID = version.id;
            // The language stored with the version wins, since the recording's may have changed
            // after it was saved. The loaded detail is asked only if the version has none, and
            // with no detail loaded the language stays unset.
            options.language = summary.summaryOutputLanguage ? summary.summaryOutputLanguage
                                                             : (m_state.state().loadedDetail ? m_state.state().loadedDetail->summary_output_language
                                                                                             : std::nullopt);
            // A version saved without block sources gets an empty list, so the view is built in
            // the same way for both.
            options.provenance = summary.summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>());
            auto* view = new MarkdownSummaryView(options, summaryActionsFor(m_actions, this), summaryBox);
            view->setMarkdown(*summary.detailedSummary);
            sv->addWidget(view);
        }
    }
    v->addWidget(summaryBox);

    // Processing details
    v->addWidget(new ProcessingDetailsBox(snapshot, m_modelDisplayName, page));

    // The summaries of other recordings this version's summary took into account.
    if (snapshot.summaryContextReferences && !snapshot.summaryContextReferences->isEmpty()) {
        const auto& references = *snapshot.summaryContextReferences;
        auto* box = new QGroupBox(QStringLiteral("Verwendete Zusammenfassungen als Kontext"), page);
        auto* bv = new QVBoxLayout(box);
        bv->setSpacing(12);
        for (const records::SummaryContextReferenceSnapshot& reference : references) {
            auto* column = new QVBoxLayout;
            column->setSpacing(5);
            auto* top = new QHBoxLayout;
            top->addWidget(styled(textLabel(reference.title, box), 1.0, QFont::DemiBold), 1);
            top->addWidget(styled(textLabel(versionDate(reference.startedAt), box, true), 0.85), 0, Qt::AlignTop);
            column->addLayout(top);
            if (reference.versionID) {
                auto* source = styled(textLabel(QStringLiteral("Quellversion: ") + reference.versionID->toString(QUuid::WithoutBraces).toUpper(), box, true), 0.85);
                // Starts from the font styled() has just set, so that only the family changes and
                // the smaller size stays. The monospace family keeps the digits of the identifier
                // evenly spaced.
                QFont f = source->font();
                f.setFamilies({QStringLiteral("monospace")});
                source->setFont(f);
                column->addWidget(source);
            }
            if (reference.shortSummary && !reference.shortSummary->isEmpty())
                column->addWidget(styled(textLabel(QStringLiteral("Kurzfassung: ") + *reference.shortSummary, box), 0.95));
            if (reference.detailedSummary && !reference.detailedSummary->isEmpty()) {
                auto* detailed = new kit::DisclosureGroup(QStringLiteral("Verwendete ausführliche Zusammenfassung"), box);
                // Closed at first, so that several references with long summaries can still be
                // looked over at a glance.
                detailed->setExpanded(false);
                detailed->contentLayout()->addWidget(styled(textLabel(*reference.detailedSummary, static_cast<QWidget*>(detailed)), 0.95));
                column->addWidget(detailed);
            }
            bv->addLayout(column);
            if (reference.recordingID != references.last().recordingID) bv->addWidget(divider(box));
        }
        v->addWidget(box);
    }

    // Transcripts, by model in code-point order, in one box.
    if (!snapshot.transcripts.isEmpty()) {
        auto* box = new QGroupBox(QStringLiteral("Transkripte"), page);
        box->setAccessibleName(QStringLiteral("Transkripte"));
        auto* bv = new QVBoxLayout(box);
        bv->setSpacing(14);
        // The keys, not the map, give the order of the transcripts; the loop looks each one up
        // again.
        const QStringList keys = versionTranscriptKeys(snapshot.transcripts);
        for (const QString& key : keys) {
            // value() returns a temporary; binding it to a const reference keeps it alive to the
            // end of this pass, which is as long as it is used.
            const records::VersionTranscriptPayload& transcript = snapshot.transcripts.value(key);
            // The name function is optional. Without one the general display name for the model
            // key is taken.
            const QString title = m_transcriptDisplayName ? m_transcriptDisplayName(key) : transcriptionModelDisplayName(key, {});
            auto* column = new QVBoxLayout;
            column->setSpacing(8);
            column->addWidget(styled(textLabel(title, box), 1.0, QFont::DemiBold));
            // Segments take precedence over the plain text. The plain text serves a transcript
            // whose segments are absent or empty, and the notice appears only if there is no plain
            // text either.
            if (transcript.segments && !transcript.segments->isEmpty())
                column->addWidget(segmentList(*transcript.segments, snapshot.speakerNames, accent, box));
            else
                column->addWidget(textLabel(transcript.plainText.value_or(QStringLiteral("Kein Transkript gespeichert.")), box));
            bv->addLayout(column);
            if (key != keys.last()) bv->addWidget(divider(box));
        }
        v->addWidget(box);
    }

    // Tasks
    if (snapshot.actionItems && !snapshot.actionItems->isEmpty()) {
        auto* box = new QGroupBox(QStringLiteral("Aufgaben und Termine"), page);
        auto* tv = new QVBoxLayout(box);
        tv->setSpacing(8);
        for (const auto& item : *snapshot.actionItems) {
            tv->addWidget(iconRow(isEvent(item) ? QStringLiteral("calendar") : QStringLiteral("checklist"), textLabel(item.title, box), box));
            // The notes go into the box's own column and not into the icon row, so they start at
            // the left edge, below the icon.
            if (!item.notes.isEmpty()) tv->addWidget(styled(textLabel(item.notes, box, true), 0.95));
        }
        v->addWidget(box);
    }

    // Processing log, in stored order, each entry with its severity's symbol in its colour.
    if (snapshot.processingLog && !snapshot.processingLog->isEmpty()) {
        auto* box = new QGroupBox(QStringLiteral("Verarbeitungsprotokoll"), page);
        auto* lv = new QVBoxLayout(box);
        lv->setSpacing(8);
        for (const auto& entry : *snapshot.processingLog) {
            auto* row = new QWidget(box);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(8);
            auto* icon = new QLabel(row);
            const QString symbol = logSeverityIcon(entry.severity);
            // The tint is worked out from this widget's palette when the page is built; the
            // symbol's name doubles as the accessible name, so the severity is not told by colour
            // alone.
            icon->setPixmap(kit::tintedPixmap(symbol, logSeverityTint(entry.severity, palette()), 16));
            icon->setAccessibleName(symbol);
            h->addWidget(icon, 0, Qt::AlignTop);
            auto* cv = new QVBoxLayout;
            cv->setSpacing(3);
            auto* top = new QHBoxLayout;
            top->addWidget(styled(textLabel(shared::processingPhaseName(entry.phase), row), 0.92, QFont::Medium), 1);
            top->addWidget(styled(textLabel(versionDate(entry.timestamp), row, true), 0.85));
            cv->addLayout(top);
            cv->addWidget(styled(textLabel(entry.message, row), 0.95));
            if (entry.model) cv->addWidget(styled(textLabel(*entry.model, row, true), 0.85));
            h->addLayout(cv, 1);
            lv->addWidget(row);
        }
        v->addWidget(box);
    }
    // Takes up the height left over in a tall window, which would otherwise be spread over the
    // boxes.
    v->addStretch(1);
    // The old page is taken out first because setWidget() deletes the widget it replaces on the
    // spot. deleteLater() lets a signal handler of that page, such as a click that led to this
    // refresh, return before its sender is gone.
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    if (old) old->deleteLater();
}

// Builds the fixed parts only. The sizes, the version rows and the message stay empty until the
// first refresh(), which the constructor does not call.
VersionInspector::VersionInspector(DetailState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    auto* storage = new QGroupBox(QStringLiteral("Datengrößen"), this);
    storage->setAccessibleName(QStringLiteral("Datengrößen"));
    m_storageRows = new QVBoxLayout(storage);
    m_storageRows->setSpacing(8);
    v->addWidget(storage);

    auto* create = new QGroupBox(this);
    auto* cv = new QVBoxLayout(create);
    cv->setSpacing(7);
    // The button's label spans its width: the progress while a run starts, the symbol and text.
    m_create = new QPushButton(create);
    m_create->setAccessibleName(QStringLiteral("Neue Version erstellen"));
    m_create->setDefault(true);
    auto* label = new QHBoxLayout(m_create);
    label->setContentsMargins(10, 5, 10, 5);
    label->setSpacing(8);
    auto* busy = new QProgressBar(m_create);
    // A range from 0 to 0 makes the bar a busy indicator without a value, as the length of the
    // start is not known.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    // As wide as the symbol it stands in for, 16 pixels, so swapping the two does not shift the
    // text beside them.
    busy->setFixedSize(16, 6);
    busy->hide();
    busy->setAccessibleName(QStringLiteral("Wird gestartet"));
    m_creating = busy;
    label->addWidget(busy, 0, Qt::AlignVCenter);
    auto* symbol = new QLabel(m_create);
    m_createSymbol = symbol;
    symbol->setPixmap(kit::tintedPixmap(QStringLiteral("arrow.triangle.2.circlepath"), m_create->palette().color(QPalette::ButtonText), 16));
    label->addWidget(symbol);
    auto* text = new QLabel(QStringLiteral("Neue Version erstellen"), m_create);
    label->addWidget(text);
    label->addStretch(1);
    // Lets the mouse pass through to the button, so a press or hover over the text or symbol
    // counts as one on the button itself.
    for (QWidget* w : {static_cast<QWidget*>(busy), static_cast<QWidget*>(symbol), static_cast<QWidget*>(text)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button computes its size from its own text and icon, both empty here, and not from a
    // layout placed in it. Without these minimums it could be smaller than its label.
    m_create->setMinimumHeight(label->sizeHint().height());
    m_create->setMinimumWidth(label->sizeHint().width());
    // The recording is looked up at the click and not captured, so the run is started for the one
    // the state holds at that moment.
    connect(m_create, &QPushButton::clicked, this, [this] { m_state.captureSettings().reprocess(m_state.recording().id); });
    cv->addWidget(m_create);
    cv->addWidget(textLabel(QStringLiteral("Startet eine erneute Transkription und Zusammenfassung mit den aktuellen Einstellungen. "
                                           "Die gespeicherten Versionen bleiben erhalten."),
                            create, true));
    m_message = textLabel(QString(), create, true);
    m_message->setAccessibleName(QStringLiteral("Versionsmeldung"));
    cv->addWidget(m_message);
    v->addWidget(create);

    m_listBox = new QGroupBox(this);
    auto* lv = new QVBoxLayout(m_listBox);
    lv->setSpacing(8);
    m_search = new kit::SearchField(QStringLiteral("Versionen durchsuchen"), m_listBox);
    // The field only reports its text to the state. The rows are filtered in refresh(), from the
    // state's text, so a search set elsewhere takes the same path as a typed one.
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_state.setVersionsSearchText(t); });
    lv->addWidget(m_search);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    lv->addLayout(m_rows);
    v->addWidget(m_listBox);
    v->addStretch(1);
}

// Redraws the sizes in one of three forms: progress, a notice that there are none, or the table.
// The old rows are removed before the form is chosen, so an early return leaves just its own row
// in the box.
void VersionInspector::redrawStorage() {
    const auto& s = m_state.state();
    std::optional<std::array<qint64, 5>> sizes;
    // Copies the five figures into an array so that they can be compared in one go; their order
    // matters only in that it is the same each time. A further figure in the table has to be added
    // here too, or a change in it alone would not redraw the rows.
    if (const auto& b = s.versionStorageBreakdown) sizes = std::array<qint64, 5>{b->totalBytes, b->audioBytes, b->markerBytes, b->textBytes, b->documentBytes};
    // The flag covers the first call, when the state may equal the initial values of the
    // remembered ones although nothing has been drawn yet.
    if (m_storageDrawn && m_shownLoading == s.isLoadingVersionStorage && m_shownSizes == sizes) return;
    m_storageDrawn = true;
    m_shownLoading = s.isLoadingVersionStorage;
    m_shownSizes = sizes;
    // The widgets can be deleted at once because these rows hold only labels, bars and lines; no
    // click in them can lead here. takeAt() hands over the layout item as well, which has to be
    // deleted separately.
    while (QLayoutItem* item = m_storageRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // This layout was set on the group box directly, so its parent is the box. The cast would be
    // wrong for a layout nested in another one, whose parent is that layout.
    auto* box = static_cast<QWidget*>(m_storageRows->parent());
    // While the sizes are read the progress shows, also over figures of an earlier read.
    if (s.isLoadingVersionStorage) {
        auto* row = new QWidget(box);
        row->setAccessibleName(QStringLiteral("Größen werden ermittelt …"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* busy = new QProgressBar(row);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(28, 6);
        h->addWidget(busy, 0, Qt::AlignVCenter);
        h->addWidget(textLabel(QStringLiteral("Größen werden ermittelt …"), row, true), 1);
        m_storageRows->addWidget(row);
        return;
    }
    if (!s.versionStorageBreakdown) {
        m_storageRows->addWidget(textLabel(QStringLiteral("Datengrößen sind nicht verfügbar."), box, true));
        return;
    }
    const records::RecordingStorageBreakdown& storage = *s.versionStorageBreakdown;
    // Adds one line to the table. An empty symbol leaves out the icon column, as for the total.
    // The accessible name of the figure repeats the row's name, since read alone the size would
    // not tell what it measures.
    const auto row = [&](const QString& symbol, const QString& name, qint64 bytes, bool bold) {
        auto* w = new QWidget(box);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(7);
        if (!symbol.isEmpty()) {
            auto* icon = new QLabel(w);
            icon->setPixmap(kit::tintedPixmap(symbol, kit::secondaryTextColour(icon->palette()), 14));
            icon->setFixedWidth(16);
            icon->setAlignment(Qt::AlignCenter);
            h->addWidget(icon);
        }
        h->addWidget(bold ? strong(name, w) : styled(textLabel(name, w), 0.85));
        h->addStretch(1);
        auto* value = bold ? strong(dataSizeText(bytes), w) : styled(textLabel(dataSizeText(bytes), w, true), 0.85);
        value->setAccessibleName(name + QStringLiteral(": ") + dataSizeText(bytes));
        h->addWidget(value);
        m_storageRows->addWidget(w);
    };
    row(QString(), QStringLiteral("Gesamt"), storage.totalBytes, true);
    m_storageRows->addWidget(divider(box));
    row(QStringLiteral("waveform"), QStringLiteral("Audiospuren"), storage.audioBytes, false);
    row(QStringLiteral("doc.text"), QStringLiteral("Texte"), storage.textBytes, false);
    row(QStringLiteral("paperclip"), QStringLiteral("Kontextdokumente"), storage.documentBytes, false);
    row(QStringLiteral("bookmark"), QStringLiteral("Markierungen"), storage.markerBytes, false);
}

// Runs in two parts. The sizes, the button, the message, the title and the search field are
// brought up to date on every call, as they depend on state that the check further down does not
// compare; the version rows are rebuilt only after that check.
void VersionInspector::refresh() {
    const auto& s = m_state.state();
    redrawStorage();
    m_create->setEnabled(canCreateVersion(s.loadedDetail, m_state.recording().status, s.isRetranscribing, s.transcriptionSelections));
    // The progress takes the symbol's place while a run starts, so the button keeps its width.
    m_creating->setVisible(s.isRetranscribing);
    m_createSymbol->setVisible(!s.isRetranscribing);
    m_message->setText(s.transcriptionMessage.value_or(QString()));
    m_message->setVisible(s.transcriptionMessage.has_value());
    // Counts all loaded versions, not the ones found: with 12 loaded and 3 matching the search,
    // the title still says 12.
    m_listBox->setTitle(QStringLiteral("Versionen · %1").arg(s.loadedVersions.size()));
    // Written only if the texts differ, so typing that comes back through the state does not set
    // the field again. The blocker keeps textChanged from sending the same text to the state a
    // second time.
    if (m_search->text() != s.versionsSearchText) {
        const QSignalBlocker block(m_search);
        m_search->setText(s.versionsSearchText);
    }
    // The rows depend on these three values and nothing else in the state. Anything further a row
    // is to show has to be compared here as well, or it would go stale.
    if (m_shownVersions == s.loadedVersions && m_shownSelection == s.selectedVersionID && m_shownSearch == s.versionsSearchText) return;
    m_shownVersions = s.loadedVersions;
    m_shownSelection = s.selectedVersionID;
    m_shownSearch = s.versionsSearchText;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // Deleted later, unlike the storage rows: selecting a version is a click on a button in
        // one of these rows, and a refresh it causes may run while that button is still sending
        // its signal.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Counts the rows that pass the search, so that an empty list can be told apart below: no
    // versions at all, or none that match.
    int shown = 0;
    for (const records::VersionPayload& version : s.loadedVersions) {
        if (!versionMatches(version, s.versionsSearchText)) continue;
        ++shown;
        auto* row = new QFrame(m_listBox);
        row->setAccessibleName(versionNumberLabel(version));
        // With no version selected the comparison is false for every row, and none is tinted.
        const bool selected = s.selectedVersionID == version.id;
        if (selected) {
            QColor accent = palette().color(QPalette::Highlight);
            accent.setAlphaF(0.12);
            row->setStyleSheet(QStringLiteral("QFrame { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                                   .arg(accent.red()).arg(accent.green()).arg(accent.blue()).arg(accent.alphaF()));
        }
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(7, 7, 7, 7);
        h->setSpacing(6);
        auto* pick = new QPushButton(row);
        pick->setFlat(true);
        pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        pick->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px; background: transparent; }"));
        QString text = versionNumberLabel(version) + (version.isCurrent ? QStringLiteral("  · Aktuell") : QString()) + QLatin1Char('\n') +
                       version.title.value_or(versionTypeLabel(version.versionType)) + QLatin1Char('\n') + versionDate(version.createdAt);
        pick->setText(kit::literalControlText(text));
        pick->setAccessibleName(versionNumberLabel(version) + QStringLiteral(" auswählen"));
        // The button keeps the id by value, because the loop's reference into the state's list
        // does not outlast this call.
        const QUuid id = version.id;
        connect(pick, &QPushButton::clicked, this, [this, id] { m_state.versions().selectVersion(id); });
        h->addWidget(pick, 1);
        // The current version has no menu: restoring it would change nothing, and deletion is
        // offered only for the others.
        if (!version.isCurrent) {
            auto* menuButton = new kit::MenuButton(row);
            menuButton->setAutoRaise(true);
            menuButton->setIcon(kit::symbolIcon(QStringLiteral("ellipsis")));
            menuButton->setFixedSize(24, 28);
            const QString name = QStringLiteral("Aktionen für Version %1").arg(version.versionNumber);
            menuButton->setToolTip(name);
            menuButton->setAccessibleName(name);
            // setMenu() does not take ownership; as a child of the button the menu is deleted
            // together with its row.
            auto* menu = new QMenu(menuButton);
            QAction* restore = menu->addAction(kit::symbolIcon(QStringLiteral("arrow.uturn.backward")),
                                               kit::literalControlText(QStringLiteral("Als aktuelle Version wiederherstellen")));
            menu->addSeparator();
            QAction* remove = menu->addAction(kit::symbolIcon(QStringLiteral("trash")), kit::literalControlText(QStringLiteral("Version löschen")));
            // Both actions carry their own copy of the version, so a choice made in an open menu
            // still means the version of that row even if the list has been reloaded meanwhile.
            connect(restore, &QAction::triggered, this, [this, version] { m_state.versions().requestVersionRestore(version); });
            connect(remove, &QAction::triggered, this, [this, version] { m_state.versions().requestVersionDeletion(version); });
            menuButton->setMenu(menu);
            h->addWidget(menuButton);
        }
        m_rows->addWidget(row);
    }
    if (shown == 0)
        m_rows->addWidget(textLabel(s.loadedVersions.isEmpty() ? QStringLiteral("Noch keine Versionen vorhanden.") : QStringLiteral("Keine passenden Versionen."),
                                    m_listBox, true));
}

}  // namespace ui::detail
