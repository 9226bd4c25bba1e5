#include "ui/detail/versions_section.h"

#include "ui/detail/processing_details.h"

#include "library/storage_audit.h"
#include "llm/provider.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/summary_view.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::detail {

namespace {

// The versions' texts can be selected for copying.
QLabel* textLabel(const QString& text, QWidget* parent, bool secondary = false) { return kit::textLabel(text, parent, secondary, true); }

QLabel* strong(const QString& text, QWidget* parent) {
    auto* l = textLabel(text, parent);
    QFont f = l->font();
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

QLabel* coloured(QLabel* l, const QColor& colour) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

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

QString capitalisedWords(const QString& text) {
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

}  // namespace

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
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(emptyPage);
    m_stack->addWidget(m_scroll);
    v->addWidget(m_stack);
    refresh();
}

void VersionsSection::refresh() {
    const auto& s = m_state.state();
    switch (versionArea(s.selectedVersionID, s.loadedVersions)) {
    case VersionArea::chooseVersion:
        m_empty->setContent(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Version auswählen"),
                            QStringLiteral("Wähle rechts eine gespeicherte Version aus, um ihre Zusammenfassung und Transkripte anzuzeigen."));
        m_empty->setAccessibleName(QStringLiteral("Version auswählen"));
        m_stack->setCurrentIndex(0);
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
        const VersionPayload& version = *selectedVersion(s.selectedVersionID, s.loadedVersions);
        if (!m_shown || !(*m_shown == version)) showContent(version);
        m_stack->setCurrentIndex(1);
        break;
    }
    }
}

void VersionsSection::showContent(const VersionPayload& version) {
    m_shown = version;
    const VersionSnapshotPayload& snapshot = *version.snapshot;
    auto* page = new QWidget;
    page->setAccessibleName(QStringLiteral("Versionsinhalt"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(16);

    // Header
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* title = strong(version.title.value_or(versionNumberLabel(version)), page);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    title->setFont(tf);
    titles->addWidget(title);
    titles->addWidget(textLabel(versionTypeLabel(version.versionType) + QStringLiteral(" · ") + versionDate(version.createdAt), page, true));
    header->addLayout(titles, 1);
    if (version.isCurrent) header->addWidget(coloured(strong(QStringLiteral("Aktuell"), page), QColor(52, 199, 89)), 0, Qt::AlignTop);
    v->addLayout(header);

    // Summary
    const VersionSummaryPayload& summary = snapshot.summary;
    auto* summaryBox = new QGroupBox(QStringLiteral("Zusammenfassung"), page);
    auto* sv = new QVBoxLayout(summaryBox);
    if (!summary.shortSummary && !summary.detailedSummary) {
        sv->addWidget(textLabel(QStringLiteral("Für diese Version ist keine Zusammenfassung gespeichert."), summaryBox, true));
    } else {
        if (summary.shortSummary && !summary.shortSummary->isEmpty()) sv->addWidget(textLabel(*summary.shortSummary, summaryBox));
        if (summary.detailedSummary && !summary.detailedSummary->isEmpty()) {
            auto* open = new QPushButton(kit::symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")),
                                         QStringLiteral("Im eigenen Fenster lesen …"), summaryBox);
            open->setAccessibleName(QStringLiteral("Im eigenen Fenster lesen …"));
            open->setFlat(true);
            connect(open, &QPushButton::clicked, this, [this, version] { emit historicalSummaryRequested(version); });
            sv->addWidget(open, 0, Qt::AlignRight);
            SummaryViewOptions options;
            options.versionID = version.id;
            options.language = summary.summaryOutputLanguage ? summary.summaryOutputLanguage
                                                             : (m_state.state().loadedDetail ? m_state.state().loadedDetail->summary_output_language
                                                                                             : std::nullopt);
            options.provenance = summary.summaryBlockSources.value_or(QList<SummaryBlockProvenance>());
            auto* view = new MarkdownSummaryView(options, summaryActionsFor(m_actions, this), summaryBox);
            view->setMarkdown(*summary.detailedSummary);
            sv->addWidget(view);
        }
    }
    v->addWidget(summaryBox);

    // Processing details
    v->addWidget(new ProcessingDetailsBox(snapshot, m_modelDisplayName, page));

    // Transcripts, by model in code-point order
    QStringList models = snapshot.transcripts.keys();
    std::sort(models.begin(), models.end());
    for (const QString& model : models) {
        const VersionTranscriptPayload& transcript = snapshot.transcripts.value(model);
        auto* box = new QGroupBox(QStringLiteral("Transkript · ") + model, page);
        auto* tv = new QVBoxLayout(box);
        if (transcript.segments && !transcript.segments->isEmpty()) {
            for (const auto& segment : *transcript.segments)
                tv->addWidget(textLabel(playbackTimeLabel(segment.startSeconds) + QStringLiteral("  ") + segment.text, box));
        } else {
            tv->addWidget(textLabel(transcript.plainText.value_or(QString()), box));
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
            if (!item.notes.isEmpty()) tv->addWidget(textLabel(item.notes, box, true));
        }
        v->addWidget(box);
    }

    // Processing log, in stored order
    if (snapshot.processingLog && !snapshot.processingLog->isEmpty()) {
        auto* box = new QGroupBox(QStringLiteral("Verarbeitungsprotokoll"), page);
        auto* lv = new QVBoxLayout(box);
        lv->setSpacing(8);
        for (const auto& entry : *snapshot.processingLog) {
            auto* text = new QWidget(box);
            auto* cv = new QVBoxLayout(text);
            cv->setContentsMargins(0, 0, 0, 0);
            cv->setSpacing(3);
            cv->addWidget(strong(capitalisedWords(entry.phase) + QStringLiteral("  ·  ") + versionDate(entry.timestamp), text));
            cv->addWidget(textLabel(entry.message, text));
            if (entry.model) cv->addWidget(textLabel(*entry.model, text, true));
            lv->addWidget(iconRow(logSeverityIcon(entry.severity), text, box));
        }
        v->addWidget(box);
    }
    v->addStretch(1);
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    if (old) old->deleteLater();
}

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
    m_create = new QPushButton(kit::symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")), QStringLiteral("Neue Version erstellen"), create);
    m_create->setAccessibleName(QStringLiteral("Neue Version erstellen"));
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, [this] { m_state.reprocess(m_state.recording().id); });
    cv->addWidget(m_create);
    cv->addWidget(textLabel(QStringLiteral("Transkribiert und fasst die Aufnahme mit den aktuellen Einstellungen neu zusammen. "
                                           "Die bisherigen Versionen bleiben erhalten."),
                            create, true));
    m_message = textLabel(QString(), create, true);
    m_message->setAccessibleName(QStringLiteral("Versionsmeldung"));
    cv->addWidget(m_message);
    v->addWidget(create);

    m_listBox = new QGroupBox(this);
    auto* lv = new QVBoxLayout(m_listBox);
    lv->setSpacing(8);
    m_search = new kit::SearchField(QStringLiteral("Versionen durchsuchen"), m_listBox);
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_state.setVersionsSearchText(t); });
    lv->addWidget(m_search);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    lv->addLayout(m_rows);
    v->addWidget(m_listBox);
    v->addStretch(1);
}

void VersionInspector::reloadStorage() {
    m_storage = library::storageBreakdown(m_state.store(), m_state.recording().id);
    m_storageLoaded = true;
    while (QLayoutItem* item = m_storageRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* box = static_cast<QWidget*>(m_storageRows->parent());
    if (!m_storage) {
        m_storageRows->addWidget(textLabel(QStringLiteral("Datengrößen sind nicht verfügbar."), box, true));
        return;
    }
    const auto row = [&](const QString& symbol, const QString& name, qint64 bytes, bool bold) {
        auto* w = new QWidget(box);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(7);
        if (!symbol.isEmpty()) {
            auto* icon = new QLabel(w);
            icon->setPixmap(kit::symbolIcon(symbol).pixmap(14, 14));
            icon->setFixedWidth(16);
            h->addWidget(icon);
        }
        h->addWidget(bold ? strong(name, w) : textLabel(name, w));
        h->addStretch(1);
        auto* value = bold ? strong(dataSizeText(bytes), w) : textLabel(dataSizeText(bytes), w, true);
        value->setAccessibleName(name + QStringLiteral(": ") + dataSizeText(bytes));
        h->addWidget(value);
        m_storageRows->addWidget(w);
    };
    row(QString(), QStringLiteral("Gesamt"), m_storage->totalBytes, true);
    row(QStringLiteral("waveform"), QStringLiteral("Audiospuren"), m_storage->audioBytes, false);
    row(QStringLiteral("doc.text"), QStringLiteral("Texte"), m_storage->textBytes, false);
    row(QStringLiteral("paperclip"), QStringLiteral("Kontextdokumente"), m_storage->documentBytes, false);
    row(QStringLiteral("bookmark"), QStringLiteral("Markierungen"), m_storage->markerBytes, false);
}

void VersionInspector::refresh() {
    const auto& s = m_state.state();
    if (!m_storageLoaded) reloadStorage();
    m_create->setEnabled(canCreateVersion(s.loadedDetail, m_state.recording().status, s.isRetranscribing, s.transcriptionSelections));
    m_create->setText(s.isRetranscribing ? QStringLiteral("Wird gestartet …") : QStringLiteral("Neue Version erstellen"));
    m_message->setText(s.transcriptionMessage.value_or(QString()));
    m_message->setVisible(s.transcriptionMessage.has_value());
    m_listBox->setTitle(QStringLiteral("Versionen · %1").arg(s.loadedVersions.size()));
    if (m_search->text() != s.versionsSearchText) {
        const QSignalBlocker block(m_search);
        m_search->setText(s.versionsSearchText);
    }
    if (m_shownVersions == s.loadedVersions && m_shownSelection == s.selectedVersionID && m_shownSearch == s.versionsSearchText) return;
    m_shownVersions = s.loadedVersions;
    m_shownSelection = s.selectedVersionID;
    m_shownSearch = s.versionsSearchText;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    int shown = 0;
    for (const VersionPayload& version : s.loadedVersions) {
        if (!versionMatches(version, s.versionsSearchText)) continue;
        ++shown;
        auto* row = new QFrame(m_listBox);
        row->setAccessibleName(versionNumberLabel(version));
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
        const QUuid id = version.id;
        connect(pick, &QPushButton::clicked, this, [this, id] { m_state.selectVersion(id); });
        h->addWidget(pick, 1);
        if (!version.isCurrent) {
            auto* menuButton = new QToolButton(row);
            menuButton->setAutoRaise(true);
            menuButton->setIcon(kit::symbolIcon(QStringLiteral("ellipsis")));
            menuButton->setFixedSize(24, 28);
            menuButton->setPopupMode(QToolButton::InstantPopup);
            const QString name = QStringLiteral("Aktionen für Version %1").arg(version.versionNumber);
            menuButton->setToolTip(name);
            menuButton->setAccessibleName(name);
            auto* menu = new QMenu(menuButton);
            QAction* restore = menu->addAction(kit::symbolIcon(QStringLiteral("arrow.uturn.backward")),
                                               kit::literalControlText(QStringLiteral("Als aktuelle Version wiederherstellen")));
            menu->addSeparator();
            QAction* remove = menu->addAction(kit::symbolIcon(QStringLiteral("trash")), kit::literalControlText(QStringLiteral("Version löschen")));
            connect(restore, &QAction::triggered, this, [this, version] { m_state.requestVersionRestore(version); });
            connect(remove, &QAction::triggered, this, [this, version] { m_state.requestVersionDeletion(version); });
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
