/*
 * Builds the window's middle column as a stack of four pages (recordings, notes, speakers,
 * activities) and keeps it in step with MainWindowState. Clicks, keys and menu choices only call
 * into that state; what is shown comes back through refresh, which first picks the page with
 * showContent and then fills it. Typed search text goes to the state at once and takes effect only
 * after a debounce pause. The list's model exists once the constructor has run, and
 * libraryAttached must give it the store before rows are shown.
 */
#include "ui/window/recordings_column.h"

#include "ui/people/speaker_directory.h"
#include "ui/window/column_widths.h"

#include "ui/kit/compacting_row.h"
#include "ui/kit/eliding.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/pill_button.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/window/activity_centre.h"
#include "ui/window/capture_bar.h"
#include "ui/window/import_job_row.h"
#include "ui/window/recordings_model.h"
#include "ui/window/style.h"
#include "ui/window/texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using records::RecordingPayload;

namespace ui {

namespace {

// One row of the notes overview: title and start, below it up to three lines of the note.
class NoteRow : public QAbstractButton {
public:
    // Keeps its own copy of the recording, since the list that refreshNotes builds the rows from
    // is gone when the row is painted.
    NoteRow(const records::RecordingPayload& r, QWidget* parent) : QAbstractButton(parent), m_recording(r) {
        setAccessibleName(texts::recordingTitle(r));
        setAccessibleDescription(r.notes.value_or(QString()));
        // The title may be shortened in the row; the tooltip holds it whole.
        setToolTip(texts::recordingTitle(r));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The height has to match paintEvent: 8 above and below, the title line, a gap of 4 and three
    // body lines. With a 16 pixel title and 15 pixel body lines that is 8 + 8 + 16 + 4 + 45 = 81.
    // It stays the same for shorter notes, so a change to the painting needs the same change here.
    QSize sizeHint() const override {
        const QFont body = style::scaledFont(font(), 0.95);
        return {300, 8 + 8 + QFontMetrics(font()).height() + 4 + 3 * QFontMetrics(body).height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QPalette pal = palette();
        const QRect r = rect().adjusted(12, 8, -12, -8);
        const QFont title = style::scaledFont(font(), 1.0, QFont::DemiBold);
        const QFont caption = style::scaledFont(font(), 0.85);
        const QFont body = style::scaledFont(font(), 0.95);
        const QString when = texts::shortDateTime(m_recording.startedAt);
        p.setFont(caption);
        p.setPen(kit::secondaryTextColour(pal));
        const int whenW = QFontMetrics(caption).horizontalAdvance(when);
        const int th = QFontMetrics(title).height();
        p.drawText(QRect(r.right() - whenW, r.top(), whenW, th), Qt::AlignRight | Qt::AlignVCenter, when);
        p.setFont(title);
        p.setPen(style::primary(pal));
        // The title gets what the date leaves, less a gap of 8. In a row 300 wide the inner width
        // is 276; with a date of 80 the title is elided at 188.
        const int tw = r.width() - whenW - 8;
        p.drawText(QRect(r.left(), r.top(), tw, th), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(texts::recordingTitle(m_recording), Qt::ElideRight, tw));
        p.setFont(body);
        p.setPen(kit::secondaryTextColour(pal));
        const int line = QFontMetrics(body).height();
        int y = r.top() + th + 4;
        // The wrapping uses the same font and width as the drawing; with others the lines would be
        // cut or end too early.
        for (const QString& shown : notePreviewLines(m_recording.notes.value_or(QString()), body, r.width())) {
            p.drawText(QRect(r.left(), y, r.width(), line), Qt::AlignLeft | Qt::AlignVCenter, shown);
            y += line;
        }
        p.setPen(style::quaternaryFill(pal));
        p.drawLine(r.left(), height() - 1, r.right(), height() - 1);
    }

private:
    records::RecordingPayload m_recording;
};

// Turns Return, Enter and the space bar on the recordings list into a click on the current row.
// The current row counts as focused for screen readers, so the list keeps one only while it has
// the focus: leaving it puts the row aside, coming back takes it up again.
class RowKeys : public QObject {
public:
    // Being a child of the list, the filter is destroyed with it and needs no owner of its own.
    RowKeys(QListView* list, std::function<void(const QModelIndex&)> activate) : QObject(list), m_list(list), m_activate(std::move(activate)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_list && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                // The current index may be invalid here, so the callback has to cope with that.
                // The key is consumed either way and doesn't reach the list.
                m_activate(m_list->currentIndex());
                return true;
            }
        }
        if (watched == m_list && event->type() == QEvent::FocusOut && m_list->selectionModel()) {
            m_setAside = m_list->currentIndex();
            // NoUpdate moves only the current row. A selecting flag would raise selectionChanged,
            // which the column takes as opening a row.
            m_list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        if (watched == m_list && event->type() == QEvent::FocusIn && m_list->selectionModel()) {
            // The persistent index follows its row when rows are inserted or moved and turns
            // invalid when the row is removed or the model is reset; then nothing is taken up
            // again. A row that became current in the meantime wins.
            if (m_setAside.isValid() && !m_list->currentIndex().isValid()) {
                m_list->selectionModel()->setCurrentIndex(m_setAside, QItemSelectionModel::NoUpdate);
            }
            m_setAside = QPersistentModelIndex();
        }
        // Focus events are only watched, so the list still gets them for its own handling.
        return false;
    }

private:
    QListView* m_list;
    std::function<void(const QModelIndex&)> m_activate;
    QPersistentModelIndex m_setAside;
};

// The recordings list. Mouse and keys never select in it (a click opens or ticks a row through
// the column); a selection can only come from a screen reader's action on a row, and the column
// takes that as opening the row.
class RowList : public QListView {
public:
    using QListView::QListView;

protected:
    // QAbstractItemView::setCurrentIndex asks this method too, so refresh can put the keyboard
    // back on a row without selecting, and thereby opening, it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex&, const QEvent*) const override {
        return QItemSelectionModel::NoUpdate;
    }
};

// The key is what the state stores as sort order and also the menu action's object name; the title
// is only shown.
struct SortOption {
    const char* key;
    const char* title;
};
constexpr SortOption kSortOptions[] = {
    {"newest", "Neueste zuerst"}, {"oldest", "Älteste zuerst"}, {"title", "Titel"}, {"duration", "Längste zuerst"}};

// Plain text keeps Qt from reading markup in messages and counts. The factor scales the parent's
// font, so 0.95 gives a slightly larger caption than the default 0.85.
QLabel* captionLabel(QWidget* parent, double factor = 0.85) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(style::scaledFont(parent->font(), factor));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kit::secondaryTextColour(pal));
    l->setPalette(pal);
    return l;
}

}  // namespace

// Builds all four pages up front, but the speaker and activity pages are only empty holders;
// showContent puts their views in when they are first needed. Nothing here reads the store, which
// is left to libraryAttached.
RecordingsColumn::RecordingsColumn(MainWindowState& windowState, ActivitySource activities, QWidget* parent)
    : QWidget(parent), m_windowState(windowState), m_activities(std::move(activities)), m_debounce(kit::Clock::shared().makeTimer()) {
    // Single shot, and started anew at each change of the text, so a quick run of letters leads to
    // one search after the last of them.
    m_debounce->setSingleShot(true);
    m_debounce->setCallback([this] { m_windowState.applyDebouncedSearch(); });
    setMinimumWidth(columns::kListMinimum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_recordingsPage = buildRecordingsPage();
    m_stack->addWidget(m_recordingsPage);

    m_notesPage = new QWidget(this);
    auto* nl = new QVBoxLayout(m_notesPage);
    nl->setContentsMargins(0, 16, 0, 0);
    auto* notesTitle = new QLabel(QStringLiteral("Notizen"), m_notesPage);
    notesTitle->setFont(style::scaledFont(font(), 1.5, QFont::DemiBold));
    notesTitle->setContentsMargins(16, 0, 16, 8);
    nl->addWidget(notesTitle);
    auto* notesScroll = new QScrollArea(m_notesPage);
    notesScroll->setFrameShape(QFrame::NoFrame);
    notesScroll->setWidgetResizable(true);
    notesScroll->setAccessibleName(QStringLiteral("Notizen"));
    auto* notesBody = new QWidget;
    m_notesLayout = new QVBoxLayout(notesBody);
    m_notesLayout->setContentsMargins(4, 0, 4, 0);
    m_notesLayout->setSpacing(0);
    // The stretch stays the layout's last item and pushes the notes to the top. refreshNotes
    // relies on it being there.
    m_notesLayout->addStretch(1);
    notesScroll->setWidget(notesBody);
    nl->addWidget(notesScroll, 1);
    m_stack->addWidget(m_notesPage);

    m_speakerHolder = new QWidget(this);
    {
        auto* sl = new QVBoxLayout(m_speakerHolder);
        sl->setContentsMargins(0, 0, 0, 0);
    }
    m_stack->addWidget(m_speakerHolder);

    m_activityHolder = new QWidget(this);
    auto* al = new QVBoxLayout(m_activityHolder);
    al->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_activityHolder);

}

// The store goes to the model before the first refresh, because refresh hands the model rows to
// show.
void RecordingsColumn::libraryAttached() {
    m_model->setStore(m_windowState.store());
    // The column's first showing copies the field's text after the same pause.
    m_debounce->start(std::chrono::milliseconds(kDebounceMs));
    refresh(true);
}

// Builds the page from top to bottom in the order of the addWidget calls; setCaptureBar later puts
// its bar above all of it. Which parts are visible is decided in refresh.
QWidget* RecordingsColumn::buildRecordingsPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setSpacing(6);

    m_search = new kit::SearchField(QStringLiteral("Aufnahmen durchsuchen"), page);
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& text) {
        m_windowState.setSearchText(text);
        m_debounce->start(std::chrono::milliseconds(kDebounceMs));
    });

    // The search with the list's buttons on one row; in a narrow column the buttons show their
    // symbols alone, the sort menu first, the import menu last.
    m_toolRow = new kit::CompactingRowLayout(nullptr, 6);
    m_selectToggle = new kit::PillButton(QStringLiteral("checkmark.circle"), QStringLiteral("Auswählen"), page);
    // A click flips the button's check mark by itself; refresh then sets it from the state, so the
    // two can't drift apart for long.
    m_selectToggle->setCheckable(true);
    m_selectToggle->setFont(style::scaledFont(m_selectToggle->font(), 1.0, QFont::DemiBold));
    connect(m_selectToggle, &QToolButton::clicked, this, [this] { m_windowState.toggleSelectionMode(); });
    auto* sortButton = new kit::PillButton(QStringLiteral("arrow.up.arrow.down"), QStringLiteral("Sortieren"), page);
    sortButton->setFont(style::scaledFont(sortButton->font(), 1.0, QFont::DemiBold));
    m_sortButton = sortButton;
    auto* sortMenu = new QMenu(m_sortButton);
    sortMenu->setAccessibleName(QStringLiteral("Sortieren"));
    for (const auto& option : kSortOptions) {
        QAction* a = sortMenu->addAction(QString::fromUtf8(option.title));
        // The object name carries the sort key, which aboutToShow compares with the state.
        a->setObjectName(QString::fromLatin1(option.key));
        a->setCheckable(true);
        const QString key = QString::fromLatin1(option.key);
        connect(a, &QAction::triggered, this, [this, key] { m_windowState.chooseSortOrder(key); });
    }
    // The ticks are set each time the menu opens. Choosing an entry toggles its own tick, and the
    // order may also have changed elsewhere, so earlier ticks can't be relied on.
    connect(sortMenu, &QMenu::aboutToShow, this, [this, sortMenu] {
        for (QAction* a : sortMenu->actions()) a->setChecked(a->objectName() == m_windowState.state().selectedSortOrder);
    });
    sortButton->setPillMenu(sortMenu);
    m_search->setMinimumWidth(kSearchLeast);
    m_search->setMinimumHeight(kit::PillButton::kHeight);
    m_toolRow->addWidget(m_search, 1, -1, kSearchComfortable);
    // The last number is the order of shrinking to a symbol: the sort menu has 0, this button 1
    // and the import menu, added in setCaptureBar, 2.
    m_toolRow->addWidget(m_selectToggle, 0, 1);
    m_toolRow->addWidget(m_sortButton, 0, 0);
    v->addLayout(m_toolRow);

    // The list's title and, beside it, how many it shows.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new kit::ElidingLabel(page);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(style::scaledFont(font(), 1.3, QFont::DemiBold));
    m_count = captionLabel(page);
    // The count keeps its full width, so in a narrow column it is the title that gets shortened.
    m_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    header->addWidget(m_title, 0, Qt::AlignBaseline);
    header->addWidget(m_count, 0, Qt::AlignBaseline);
    header->addStretch(1);
    v->addLayout(header);

    // One row per video-link import in progress, between the toolbar and the selection bar.
    m_importRows = new QWidget(page);
    m_importRows->setAccessibleName(QStringLiteral("Laufende Importe"));
    m_importLayout = new QVBoxLayout(m_importRows);
    m_importLayout->setContentsMargins(0, 0, 0, 0);
    m_importLayout->setSpacing(0);
    m_importRows->hide();
    v->addWidget(m_importRows);

    // The count and its buttons; in a narrow column the buttons go on to the next line.
    m_selectionBar = new QWidget(page);
    auto* sb = new kit::FlowLayout(m_selectionBar, 10);
    m_selectionCount = captionLabel(m_selectionBar, 0.95);
    auto* selectAll = new QPushButton(QStringLiteral("Alle auswählen"), m_selectionBar);
    selectAll->setAccessibleName(selectAll->text());
    connect(selectAll, &QPushButton::clicked, this, [this] { m_windowState.selectAllShown(); });
    auto* done = new QPushButton(QStringLiteral("Fertig"), m_selectionBar);
    done->setAccessibleName(done->text());
    connect(done, &QPushButton::clicked, this, [this] { m_windowState.finishSelection(); });
    m_bulkButton = new kit::MenuButton(m_selectionBar);
    m_bulkButton->setText(QStringLiteral("Aktionen"));
    m_bulkButton->setAccessibleName(QStringLiteral("Aktionen"));
    m_bulkButton->setIcon(kit::textIcon(QStringLiteral("ellipsis.circle"), m_bulkButton->palette()));
    m_bulkButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_bulkButton->setPopupMode(QToolButton::InstantPopup);
    m_bulkButton->setAutoRaise(true);
    m_bulkButton->setToolTip(QStringLiteral("Aktionen auf die ausgewählten Aufnahmen anwenden"));
    auto* bulkMenu = new QMenu(m_bulkButton);
    bulkMenu->setAccessibleName(QStringLiteral("Aktionen"));
    // Filled on opening rather than here, as lists, tags and the number of ticked rows change
    // while the column lives.
    connect(bulkMenu, &QMenu::aboutToShow, this, &RecordingsColumn::fillBulkMenu);
    m_bulkButton->setMenu(bulkMenu);
    // Nothing above the rows changes its height while a person ticks them: the menu keeps its
    // place from the moment selection mode begins, while nothing is ticked as well, and the count
    // keeps room for a count of five digits.
    QSizePolicy keep = m_bulkButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_bulkButton->setSizePolicy(keep);
    m_selectionCount->setMinimumWidth(m_selectionCount->fontMetrics().horizontalAdvance(texts::selectionCountText(88888)));
    sb->addWidget(m_selectionCount);
    sb->addWidget(selectAll);
    sb->addWidget(done);
    sb->addWidget(m_bulkButton);
    v->addWidget(m_selectionBar);

    m_trashFooter = new QWidget(page);
    auto* tf = new QHBoxLayout(m_trashFooter);
    tf->setContentsMargins(0, 0, 0, 0);
    auto* clock = new QLabel(m_trashFooter);
    clock->setPixmap(kit::tintedPixmap(QStringLiteral("clock.badge.exclamationmark"), kit::secondaryTextColour(palette()), 16));
    auto* note = captionLabel(m_trashFooter, 0.95);
    note->setText(QStringLiteral("Endgültiges Löschen nach 30 Tagen"));
    // The icon has no text of its own, so a screen reader gets the note's wording for it.
    clock->setAccessibleName(note->text());
    note->setWordWrap(true);
    auto* empty = new QPushButton(QStringLiteral("Papierkorb leeren"), m_trashFooter);
    empty->setAccessibleName(empty->text());
    QPalette ep = empty->palette();
    ep.setColor(QPalette::ButtonText, style::red());
    empty->setPalette(ep);
    connect(empty, &QPushButton::clicked, this, [this] { m_windowState.requestEmptyTrash(); });
    tf->addWidget(clock);
    tf->addWidget(note, 1);
    tf->addWidget(empty);
    v->addWidget(m_trashFooter);

    m_bulkMessage = captionLabel(page);
    m_bulkMessage->setWordWrap(true);
    v->addWidget(m_bulkMessage);

    m_model = new RecordingsModel(this);
    m_list = new RowList(page);
    m_list->setAccessibleName(QStringLiteral("Aufnahmen"));
    // Has to come before the connection to selectionModel() below: setModel gives the view a new
    // selection model. Setting another model later would leave that connection on the old one.
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RecordingDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    // At most one row is selected at a time, which lets the selection handler look at the first
    // index alone.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(false);
    // A long library is laid out a batch at a time, between turns of the event loop.
    m_list->setLayoutMode(QListView::Batched);
    // With 1000 rows the layout takes five turns, and the window can handle events between them.
    m_list->setBatchSize(200);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    v->setContentsMargins(12, 10, 8, 0);
    // The one way to open or tick a row, shared by the mouse click, the screen reader's selection
    // and the keys. The check is needed because Return can arrive while the list has no current
    // row. Whether the row is opened or ticked is left to the state.
    auto activate = [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        m_windowState.activateRecordingRow(index.data(RecordingsModel::RecordingRole).value<records::RecordingPayload>());
    };
    connect(m_list, &QListView::clicked, this, activate);
    // A row's accessible action selects it: that opens (or ticks) it, and the selection goes again.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, activate](const QItemSelection& selected) {
        // clearSelection below raises this signal again with nothing newly selected; that second
        // call ends here.
        if (selected.isEmpty()) return;
        const QModelIndex index = selected.indexes().constFirst();
        // The selection goes before the row is activated, as activating may refresh the list. Were
        // it left in place, choosing the same row again would change no selection and so do
        // nothing.
        m_list->selectionModel()->clearSelection();
        activate(index);
    });
    // Return or the space bar on the focused row acts like a click on it.
    m_list->installEventFilter(new RowKeys(m_list, activate));
    v->addWidget(m_list, 1);
    return page;
}

// Runs each time the menu is about to open and builds it from scratch, so lists, tags and the
// merge entry match the state at that moment. The actions act on the ticked recordings, which the
// state knows; only the kind of action, list id or tag is passed on.
void RecordingsColumn::fillBulkMenu() {
    QMenu* menu = m_bulkButton->menu();
    menu->clear();
    QAction* archive = menu->addAction(kit::textIcon(QStringLiteral("archivebox"), menu->palette()), QStringLiteral("Archivieren"));
    connect(archive, &QAction::triggered, this, [this] { m_windowState.bulkLifecycleAction(QStringLiteral("archive")); });
    QAction* trash = menu->addAction(kit::textIcon(QStringLiteral("trash"), menu->palette()), QStringLiteral("In Papierkorb verschieben"));
    connect(trash, &QAction::triggered, this, [this] { m_windowState.bulkLifecycleAction(QStringLiteral("trash")); });
    menu->addSeparator();
    QMenu* lists = menu->addMenu(QStringLiteral("In Liste verschieben"));
    const auto manual = m_windowState.manualLists();
    if (manual.isEmpty()) {
        // A disabled entry says why the submenu offers nothing, instead of opening it empty.
        lists->addAction(QStringLiteral("Keine eigenen Listen vorhanden"))->setEnabled(false);
    } else {
        for (const auto& l : manual) {
            QAction* a = lists->addAction(kit::literalControlText(l.name));
            // Copied for the handler, because the list being looped over is gone by the time the
            // action is triggered.
            const QUuid id = l.id;
            connect(a, &QAction::triggered, this, [this, id] { m_windowState.bulkMoveToList(id); });
        }
    }
    QMenu* tags = menu->addMenu(QStringLiteral("Tag hinzufügen"));
    const auto all = m_windowState.allTags();
    if (all.isEmpty()) {
        tags->addAction(QStringLiteral("Keine Tags vorhanden"))->setEnabled(false);
    } else {
        for (const auto& t : all) {
            QAction* a = tags->addAction(kit::literalControlText(t));
            // The tag is captured by value, although t is a reference into a local list.
            connect(a, &QAction::triggered, this, [this, t] { m_windowState.bulkAddTag(t); });
        }
    }
    menu->addSeparator();
    QAction* merge = menu->addAction(kit::textIcon(QStringLiteral("arrow.triangle.merge"), menu->palette()), QStringLiteral("Zusammenführen"));
    // The same lower limit of two as in MergeDesk::prepareMerge: with one ticked row, or with no
    // merge callback set, the entry is greyed out.
    merge->setEnabled(m_merge && m_windowState.state().selectedRecordingIDs.size() >= 2);
    connect(merge, &QAction::triggered, this, [this] {
        if (m_merge) m_merge();
    });
}

// Takes the bar into the recordings page, so it is hidden along with that page when notes,
// speakers or activities are shown. A null bar is ignored.
void RecordingsColumn::setCaptureBar(CaptureBar* bar) {
    auto* v = qobject_cast<QVBoxLayout*>(m_recordingsPage->layout());
    if (!v || !bar) return;
    bar->setParent(m_recordingsPage);
    v->insertWidget(0, bar);
    // Its import menu stands beside the search: it adds to the list.
    if (QToolButton* import = bar->importButton()) m_toolRow->insertWidget(1, import, 0, 2);
}

// Replaces all rows when the jobs differ from those shown last. The remembered list is an optional
// so that the first call gets through even with no jobs; a plain empty list would compare equal to
// that.
void RecordingsColumn::showImportJobs(const QList<records::YouTubeImportJob>& jobs) {
    // Rebuilt only when a job changed (the watcher raises the revision about once a second while
    // a download reports progress).
    if (m_shownImportJobs && *m_shownImportJobs == jobs) return;
    m_shownImportJobs = jobs;
    // takeAt passes the layout item to the caller, so it is deleted here; deleting the item
    // doesn't delete the widget in it.
    while (QLayoutItem* item = m_importLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater acts only once control is back in the event loop. Hiding the row first
            // keeps it from showing beside its replacement until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& job : jobs) m_importLayout->addWidget(new ImportJobRow(job, m_importRows));
    m_importRows->setVisible(!jobs.isEmpty());
}

// Rebuilds the notes page only if its content differs from the last time, judged by a signature of
// ids, notes and titles. This keeps the rows, and the focus on one of them, through refreshes that
// change nothing here.
void RecordingsColumn::refreshNotes() {
    const auto notes = m_windowState.notesOverview();
    QString signature;
    for (const auto& r : notes) signature += r.id.toString() + r.notes.value_or(QString()) + r.title.value_or(QString());
    if (signature == m_notesSignature && !m_notesSignature.isNull()) return;
    // A null signature means "rebuild at any rate", an empty one "built, with no notes". Qt
    // compares the two as equal, so an empty result is stored as a non-null string and the check
    // above asks for isNull as well.
    m_notesSignature = signature.isNull() ? QStringLiteral("") : signature;
    // Stops at one item, the stretch at the end. With three notes the layout holds four items and
    // three are taken out.
    while (m_notesLayout->count() > 1) {
        QLayoutItem* item = m_notesLayout->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    int at = 0;
    for (const auto& r : notes) {
        auto* row = new NoteRow(r, m_notesLayout->parentWidget());
        const QUuid id = r.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { m_windowState.openNote(id); });
        // Counting up from 0 keeps the overview's order and leaves the stretch behind the last
        // row.
        m_notesLayout->insertWidget(at++, row);
    }
}

void RecordingsColumn::focusSearch() {
    // The field is not visible while another page of the stack is shown; the focus then stays
    // where it is.
    if (!m_search || !m_search->isVisible()) return;
    m_search->lineEdit()->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, the next typed letter replaces it.
    m_search->lineEdit()->selectAll();
}

// Picks the stack's page for the active view and creates or removes the views that live only while
// needed. It runs on each refresh, so staying on a view must not build it again; the pointer
// checks see to that.
void RecordingsColumn::showContent() {
    const auto view = m_windowState.activeView();
    if (view == MainWindowState::View::activities) {
        if (!m_activityCentre) {
            // A new centre each time it is shown: it starts empty and polls from then on.
            m_activityCentre = new ActivityCentre(m_activities, m_activityHolder);
            connect(m_activityCentre, &ActivityCentre::recordingChosen, this, [this](const QUuid& id) { m_windowState.openRecordingFromActivity(id); });
            m_activityHolder->layout()->addWidget(m_activityCentre);
        }
        m_stack->setCurrentWidget(m_activityHolder);
        return;
    }
    if (m_activityCentre) {
        m_activityCentre->hide();
        // Not deleted at once, since the centre's own recordingChosen signal may be what led here
        // and its code would still be running.
        m_activityCentre->deleteLater();
        // Cleared right away, so the next showing builds a new centre even if the old one still
        // waits for its deletion.
        m_activityCentre = nullptr;
    }
    if (view == MainWindowState::View::speakers) {
        if (!m_speakerDirectory) {
            // A new directory each time it is shown: it starts empty and loads once.
            auto* directory = new people::SpeakerDirectoryView(m_windowState.store(), true,
                                                               [this](const QUuid& id) { m_windowState.openRecordingFromSpeakerDirectory(id); },
                                                               m_speakerHolder);
            m_speakerHolder->layout()->addWidget(directory);
            m_speakerDirectory = directory;
        }
        m_stack->setCurrentWidget(m_speakerHolder);
        return;
    }
    if (m_speakerDirectory) {
        m_speakerDirectory->hide();
        m_speakerDirectory->deleteLater();
        m_speakerDirectory = nullptr;
    }
    if (view == MainWindowState::View::notes) {
        refreshNotes();
        m_stack->setCurrentWidget(m_notesPage);
        return;
    }
    if (m_stack->currentWidget() != m_recordingsPage) {
        m_stack->setCurrentWidget(m_recordingsPage);
        // Back in the column, the search is copied once more after the pause.
        m_debounce->start(std::chrono::milliseconds(kDebounceMs));
    }
}

// Brings the column in line with the state. libraryChanged says that stored data may differ and
// not just the view's state: it forces the notes to be rebuilt and is passed on to the model with
// the overview rows.
void RecordingsColumn::refresh(bool libraryChanged) {
    showContent();
    // A null signature makes the refreshNotes call below rebuild even if ids, notes and titles are
    // the same; a row also shows its start time, which the signature leaves out.
    if (libraryChanged) m_notesSignature = QString();
    if (m_stack->currentWidget() == m_notesPage) refreshNotes();
    // The list is left as it is while another page is shown. It catches up on return, because
    // showContent has by then switched the page and this line lets the refresh through.
    if (m_stack->currentWidget() != m_recordingsPage) return;

    const auto& st = m_windowState.state();
    // Written only when it differs, so a refresh while someone is typing leaves the field and its
    // cursor alone.
    if (m_search->text() != st.searchText) m_search->setText(st.searchText);
    // Compared with the accessible name, as the text of an eliding label may be the shortened
    // title.
    if (const QString title = m_windowState.columnTitle(); title != m_title->accessibleName()) kit::elideLabelText(m_title, title);
    // With no search and no tag the rows come from the list's overview, each row's entry built
    // when it is drawn; otherwise (or where the overview cannot answer) from the store's entries.
    std::optional<QList<store::ListOverview::Row>> rows;
    if (st.debouncedSearchText.isEmpty() && !st.selectedTag) rows = m_windowState.listedRows();
    // Right after the start the search index may still be being built (seconds on a large
    // library): the search would hold the window until then, so the list waits empty, says why,
    // and is filled when the index is there.
    const bool waiting = !rows && m_windowState.searchWaitsForIndex();
    QList<records::RecordingPayload> listed;
    // At most one source is used: overview rows, or recordings from the store, or neither while
    // the index is being built. In the last case the model gets an empty list.
    if (!rows && !waiting) listed = m_windowState.listedRecordings();
    const auto importJobs = m_windowState.visibleImportJobs();
    showImportJobs(importJobs);
    // Running imports count as entries too: 12 overview rows and one import are given as 13.
    m_count->setText(waiting ? texts::searchPreparingText() : texts::recordingsCountText((rows ? rows->size() : listed.size()) + importJobs.size()));
    m_count->setAccessibleName(m_count->text());
    m_list->setObjectName(QStringLiteral("recordings-list-") + QString::number(st.listRevision));

    const QString toggle = st.selectionMode ? QStringLiteral("Auswahl aktiv") : QStringLiteral("Auswählen");
    m_selectToggle->setTitle(toggle);
    m_selectToggle->setChecked(st.selectionMode);
    m_selectionBar->setVisible(st.selectionMode);
    m_selectionCount->setText(texts::selectionCountText(st.selectedRecordingIDs.size()));
    // Hidden without ticks but still taking up its place, because its size policy retains the
    // size.
    m_bulkButton->setVisible(!st.selectedRecordingIDs.isEmpty());
    m_trashFooter->setVisible(m_windowState.isTrashSelected());
    // The message needs both selection mode and a text; leaving selection mode hides it even if
    // the state still holds one.
    m_bulkMessage->setVisible(st.selectionMode && st.bulkMessage.has_value());
    m_bulkMessage->setText(st.bulkMessage.value_or(QString()));
    m_bulkMessage->setAccessibleName(m_bulkMessage->text());

    // Taken before the model gets new rows, as a copy of the recording and not as an index, which
    // a reset would make invalid. Without a current row, for instance while the list lacks the
    // focus, this is an invalid QVariant and nothing is restored.
    const QVariant currentRow = m_list->currentIndex().data(RecordingsModel::RecordingRole);
    if (rows) m_model->setRows(*rows, &m_windowState.overview(), libraryChanged);
    else m_model->setRecordings(MainWindowState::withTag(listed, st.selectedTag), st.debouncedSearchText);
    // Acts only if there was a current row and the new rows took it away. The recording is looked
    // up by its id, since its position may have changed; if it is no longer listed, no row becomes
    // current.
    if (currentRow.isValid() && !m_list->currentIndex().isValid()) {
        // New rows: the keyboard stays on the recording it was on, where it is still shown.
        if (const int row = m_model->rowOf(currentRow.value<records::RecordingPayload>().id); row >= 0) m_list->setCurrentIndex(m_model->index(row));
    }
    // Set after the rows, so the marks for the open and the ticked recordings meet the list they
    // belong to.
    m_model->setMarks(m_windowState.runtime().selectedRecordingID(), st.selectedRecordingIDs, st.selectionMode);
}

// Wraps the note into at most three lines of the given width and gives them back as plain strings
// for NoteRow to draw one by one. If text is left over, the third line is built again from its
// start to the end of the note and elided.
QStringList notePreviewLines(const QString& notes, const QFont& font, int width) {
    constexpr int kLines = 3;
    // QTextLayout breaks lines at the line separator, not at a newline. One character replaces
    // one, so positions in text and in the layout agree.
    const QString text = QString(notes).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    // A single word wider than the row, such as a long link, is broken inside instead of running
    // out of it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (layout.lineCount() < kLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width decides how much text the line takes and has to be set before the next
        // createLine. In a very narrow column it stays at least 1.
        line.setLineWidth(std::max(1, width));
    }
    layout.endLayout();
    QStringList out;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The separator that ended the line is dropped, as are spaces at the wrap; the drawn line
        // should hold only its text.
        out << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    // lineAt below needs at least one line.
    if (out.isEmpty()) return out;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    // True when the last line ends before the note does. If it starts at 60 and has 25 characters
    // in a note of 100, then 85 < 100 and everything from 60 on becomes the rest.
    if (last.textStart() + last.textLength() < text.size()) {
        // The rest of the note goes into the last line, shortened with "…".
        const QString rest = text.mid(last.textStart()).replace(QChar::LineSeparator, QLatin1Char(' ')).trimmed();
        // The "…" is added before eliding, so it is there even if the rest fits. The four lines a,
        // b, c and d in a wide row come out as "a", "b" and "c d…".
        out.last() = QFontMetrics(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, std::max(1, width));
    }
    return out;
}

}  // namespace ui
