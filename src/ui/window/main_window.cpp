#include "ui/window/main_window.h"

#include "capture/recording_controller.h"
#include "import/youtube_imports.h"
#include "library/field_edits.h"
#include "pairing/controller.h"
#include "platform/dates.h"
#include "platform/settings.h"
#include "records/activity.h"
#include "processing/activity_feed.h"
#include "processing/notification_router.h"
#include "records/recording_status.h"
#include "server/api_server.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "llm/merge_summary.h"
#include "ui/window/column_widths.h"
#include "ui/kit/notice.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/kit/window_placement.h"
#include "ui/places/pin_list.h"
#include "ui/places/position_source.h"
#include "ui/places/recordings_map.h"
#include "ui/places/map_view.h"
#include "ui/places/tile_source.h"
#include "ui/setup/setup_assistant_sheet.h"
#include "ui/window/capture_bar.h"
#include "ui/window/capture_desk.h"
#include "ui/window/capture_presentations.h"
#include "ui/window/import_desk.h"
#include "ui/window/merge_desk.h"
#include "ui/window/list_editor.h"
#include "ui/window/recordings_column.h"
#include "ui/window/sidebar.h"
#include "ui/window/style.h"
#include "ui/window/texts.h"
#include "ui/window/url_scheme.h"
#include "ui/window/window_size.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using store::LibraryStore;

using records::YouTubeImportJob;

namespace ui {

MainWindow::MainWindow(store::LibraryStore& store, RuntimeLink& runtime, server::ApiServer* server, pairing::DirectPairingController* pairing, QWidget* parent)
    : MainWindow(parent) {
    attach(store, runtime, server, pairing);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    kit::ensureIconTheme();
    setWindowTitle(QStringLiteral("Quillbergcast"));
    setAccessibleName(QStringLiteral("Quillbergcast"));
    setMinimumSize(window_size::minimumFor(screen() ? screen()->availableGeometry() : QRect()));
    m_windowState = std::make_unique<MainWindowState>();
    m_recorder = std::make_unique<capture::RecordingController>();
    m_captureFlags = {m_recorder->isRecording(), m_recorder->isStarting(), m_recorder->isStopping()};
    connect(m_recorder.get(), &capture::RecordingController::stateChanged, this, &MainWindow::recorderChanged);
    // The browser's return from the relay sign-in goes to every open setup assistant, whichever
    // window showed it.
    connect(this, &MainWindow::relayBrowserAuthorizationReturned, this, [](const QString& state) { setup::relayBrowserReturned(state); });
    m_mergeSummaries = std::make_unique<llm::MergeSummaryWriter>(llm::LlmService::shared());
    m_captureDesk = std::make_unique<CaptureDesk>(*m_windowState, *m_recorder);
    m_importDesk = std::make_unique<ImportDesk>(*m_windowState, *m_captureDesk);
    m_mergeDesk = std::make_unique<MergeDesk>(*m_windowState, m_mergeSummaries.get());

    // The menu: the program offers no command for a second window.
    QMenu* appMenu = menuBar()->addMenu(QStringLiteral("Quillbergcast"));
    m_settingsAction = appMenu->addAction(QStringLiteral("Einstellungen …"));
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setMenuRole(QAction::PreferencesRole);
    connect(m_settingsAction, &QAction::triggered, this, [this] {
        if (m_openSettings) m_openSettings();
    });
    m_updateCheckAction = appMenu->addAction(QStringLiteral("Nach Updates suchen …"));
    m_updateCheckAction->setMenuRole(QAction::ApplicationSpecificRole);
    connect(m_updateCheckAction, &QAction::triggered, this, [this] {
        if (m_checkForUpdates) m_checkForUpdates();
    });
    QAction* quit = appMenu->addAction(QStringLiteral("Beenden"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);
    // Ctrl+F goes to the list's search field from anywhere in the window.
    auto* find = new QAction(QStringLiteral("Suchen"), this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] { m_column->focusSearch(); });

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    m_sidebar = new Sidebar(*m_windowState, m_split);
    m_column = new RecordingsColumn(
        *m_windowState, [this] { return processing::activityItems(*m_store, importing::YouTubeImports::of(*m_store).jobs()); }, m_split);
    auto* captureBar = new CaptureBar(*m_captureDesk, *m_importDesk);
    m_column->setCaptureBar(captureBar);
    // An archive's outcome shows where its import was started, and its recording is chosen.
    connect(m_importDesk.get(), &ImportDesk::sessionArchivesImported, this, [this, captureBar](const QString& outcome, const QList<QUuid>& ids) {
        kit::Notice::showUnder(captureBar->importButton(), QStringLiteral("Importergebnis"), outcome);
        if (!ids.isEmpty()) m_runtime->setSelectedRecordingID(ids.first());
    });
    m_column->setMergeAction([this] { m_mergeDesk->prepareMerge(); });
    m_capturePresentations = new CapturePresentations(this, *m_captureDesk, *m_importDesk, *m_mergeDesk);

    m_detail = new QStackedWidget(m_split);
    // Room for the detail view's section column; beside it the inspector, where the screen has
    // room for both (ui/window/column_widths.h).
    m_detail->setMinimumWidth(columns::kDetailLeast);
    m_placeholder = new QWidget(m_detail);
    {
        auto* v = new QVBoxLayout(m_placeholder);
        v->setSpacing(10);
        v->addStretch(1);
        auto* icon = new QLabel(m_placeholder);
        icon->setPixmap(kit::tintedPixmap(QStringLiteral("waveform"), kit::secondaryTextColour(palette()), 36));
        icon->setAlignment(Qt::AlignCenter);
        icon->setAccessibleName(QStringLiteral("Aufnahme auswählen"));
        auto* title = new QLabel(QStringLiteral("Aufnahme auswählen"), m_placeholder);
        title->setFont(style::scaledFont(font(), 1.3, QFont::Normal));
        title->setAlignment(Qt::AlignCenter);
        title->setAccessibleName(title->text());
        auto* text = new QLabel(QStringLiteral("Wähle eine Aufnahme aus der mittleren Spalte aus."), m_placeholder);
        text->setAccessibleName(text->text());
        QPalette tp = text->palette();
        tp.setColor(QPalette::WindowText, kit::secondaryTextColour(tp));
        text->setPalette(tp);
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        v->addWidget(title);
        v->addWidget(text);
        v->addStretch(1);
    }
    m_detail->addWidget(m_placeholder);


    m_split->addWidget(m_sidebar);
    makeMapColumns();
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 0);
    m_split->setStretchFactor(2, 1);
    fitColumns();
    kit::nameSplitter(m_split, QStringLiteral("Spalten"), QStringLiteral("Spaltengrenze"));
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        m_columnsChosen = true;
        platform::Settings::shared().setData(QString::fromLatin1(keys::windowColumns), m_split->saveState());
    });
    setCentralWidget(m_split);

    // The library changed (this window, the phone or the pipeline saved): draw from the store
    // again once the current event is done, however many saves it made.
    m_libraryRefresh.setSingleShot(true);
    m_libraryRefresh.setInterval(0);
    connect(&m_libraryRefresh, &QTimer::timeout, this, [this] {
        m_sidebar->refreshNow();
        m_column->refresh(true);
        refreshDetail();
    });
    m_loop.setSingleShot(true);
    m_importWatch.setInterval(kImportWatchMs);
    connect(&m_importWatch, &QTimer::timeout, this, &MainWindow::watchImports);
    // Quitting is the last moment the open recording's drafts can reach the store.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_detailView) m_detailView->flushPendingSaves();
        if (isVisible() && !isMinimized()) platform::Settings::shared().setData(QString::fromLatin1(keys::windowGeometry), saveGeometry());
    });
}

void MainWindow::attach(store::LibraryStore& store, RuntimeLink& runtime, server::ApiServer* server, pairing::DirectPairingController* pairing) {
    Q_ASSERT(!m_store);
    m_store = &store;
    m_runtime = &runtime;
    m_server = server;
    m_pairing = pairing;
    m_windowState->attach(store, runtime);
    m_sidebar->attach(server, pairing);
    m_column->libraryAttached();
    connect(m_windowState.get(), &MainWindowState::changed, this, &MainWindow::redraw);
    connect(m_runtime, &RuntimeLink::changed, this, [this] {
        applyArchiveLock();
        redraw();
    });
    connect(m_store, &store::LibraryStore::saved, this, &MainWindow::scheduleLibraryRefresh);
    applyArchiveLock();
    redraw();
    if (isVisible() && !m_tasksRunning) appear();
}

MainWindow::~MainWindow() {
    // The server keeps only a guarded pointer to the recorder; the runtime keeps the last state
    // mirrored, as nothing clears it when the window goes.
    stopLifeTasks();
    // The open recording's drafts are written while the window is whole: its members (the refresh
    // timer among them) are gone by the time the detail view, a child, would write them, and the
    // store's notice of that save would reach this half-destroyed window.
    if (m_detailView) m_detailView->flushPendingSaves();
    if (m_store) disconnect(m_store, nullptr, this, nullptr);
}

void MainWindow::scheduleLibraryRefresh() {
    if (!m_libraryRefresh.isActive()) m_libraryRefresh.start();
}

void MainWindow::showCentred() {
    // The size the person left the window at last time, else the one it likes on the screen it
    // starts on; where it goes is the window manager's.
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize wanted = window_size::openingGeometry(kit::roomOn(on)).size();
    const QByteArray saved = platform::Settings::shared().data(QString::fromLatin1(keys::windowGeometry)).value_or(QByteArray());
    kit::showFitted(this, wanted, window_size::kPreferredMinimum, saved, on);
}

void MainWindow::bringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::applyArchiveLock() {
    const bool locked = m_runtime->databaseArchiveOperationActive();
    centralWidget()->setEnabled(!locked);
    menuBar()->setEnabled(!locked);
}

void MainWindow::redraw() {
    m_sidebar->rebuild();
    m_column->refresh();
    refreshDetail();
    presentSheets();
}

void MainWindow::makeMapColumns() {
    // The pin list stands in the recordings column's place, the map in the detail column. The
    // middle holds both; only the shown one counts for its width. The two are made when the map
    // is first shown: most starts never show it.
    m_middle = new QWidget(m_split);
    auto* row = new QHBoxLayout(m_middle);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_column->setParent(m_middle);
    row->addWidget(m_column);
    m_split->addWidget(m_middle);
}

void MainWindow::ensureMapColumns() {
    if (m_recordingsMap) return;
    m_pinList = new places::PinListView(m_middle);
    m_pinList->setMinimumWidth(220);
    m_pinList->setMaximumWidth(400);
    m_pinList->hide();
    m_middle->layout()->addWidget(m_pinList);
    m_recordingsMap = new places::RecordingsMapView(places::TileSource::shared(), m_detail);
    m_recordingsMap->map()->followSharedSource();
    m_recordingsMap->setMinimumWidth(420);
    m_recordingsMap->setPositionSource(&places::PositionSource::shared());
    m_detail->addWidget(m_recordingsMap);
    connect(m_pinList, &places::PinListView::pinSelected, m_windowState.get(), &MainWindowState::selectMapPin);
    connect(m_recordingsMap, &places::RecordingsMapView::pinSelected, m_windowState.get(), &MainWindowState::selectMapPin);
    connect(m_recordingsMap, &places::RecordingsMapView::stateEdited, m_windowState.get(), &MainWindowState::setMapState);
    connect(m_recordingsMap, &places::RecordingsMapView::visiblePinsChanged, m_windowState.get(), &MainWindowState::updateVisibleMapPins);
    connect(m_recordingsMap, &places::RecordingsMapView::openRecording, m_windowState.get(), &MainWindowState::openRecordingFromMap);
}

void MainWindow::refreshMap() {
    // The map's own writes come back through the window state while it draws: it has them already.
    if (m_drawingMap) return;
    m_drawingMap = true;
    const auto& st = m_windowState->state();
    const QList<places::MapPin> pins = m_windowState->mapPins();
    m_recordingsMap->setContent(pins, m_windowState->mapState());
    m_pinList->setContent(pins, st.visibleMapPinIDs, st.selectedMapPinID);
    m_drawingMap = false;
}

void MainWindow::refreshDetail() {
    // A row click since the last drawing: the open recording takes up its search hit.
    const bool handedOver = m_windowState->state().searchHandOver != m_searchHandOver;
    m_searchHandOver = m_windowState->state().searchHandOver;
    const bool map = m_windowState->state().showingMap;
    if (map) ensureMapColumns();
    m_column->setVisible(!map);
    if (m_pinList) m_pinList->setVisible(map);
    if (map) {
        // The selected recording waits until the map is left.
        refreshMap();
        m_detail->setCurrentWidget(m_recordingsMap);
        return;
    }
    const auto recording = m_windowState->selectedRecording();
    if (!recording) {
        replaceDetailView(nullptr);
        m_detail->setCurrentWidget(m_placeholder);
        return;
    }
    const auto& st = m_windowState->state();
    detail::DetailInputs inputs{*recording, st.selectedSearchQuery, st.selectedSearchArea, st.selectedDetailInitialTab};
    // One view per recording: the same recording gets the new entry, another one a new view.
    if (m_detailView && m_detailView->recordingID() == recording->id) {
        m_detailView->setInputs(inputs);
        if (handedOver) m_detailView->state().takeUpSearchHit();
    } else {
        auto* view = new detail::RecordingDetailView(*m_store, inputs, m_detail);
        view->setRuntime(m_runtime);
        // "Neue Liste …" of the lists card: the window's list sheet makes the list, and the
        // recording goes into it.
        if (view->sections()) {
            const QUuid id = recording->id;
            connect(view->sections(), &detail::DetailSections::newListRequested, this, [this, id] { newListFor(id); });
        }
        replaceDetailView(view);
    }
    m_detail->setCurrentWidget(m_detailView);
}

void MainWindow::newListFor(const QUuid& recordingID) {
    if (m_listEditor) return;
    auto* sheet = new ListEditorSheet(*m_store, std::nullopt, QStringLiteral("manual"), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_listEditor = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, recordingID] {
        const auto saved = sheet->savedList();
        if (sheet->didSave() && saved && saved->kind == QLatin1String("manual")) {
            library::addToManualLists(*m_store, recordingID, {saved->id});
            // The view that asked reloads, so its lists menu shows the new membership ticked.
            if (m_detailView && m_detailView->recordingID() == recordingID) m_detailView->state().raiseDetailRevision();
        }
        m_windowState->finishListEditor(sheet->didSave());
    });
    sheet->present();
}

void MainWindow::replaceDetailView(detail::RecordingDetailView* view) {
    if (m_detailView == view) return;
    if (m_detailView) {
        // Its drafts are written before it goes.
        m_detailView->flushPendingSaves();
        m_detail->removeWidget(m_detailView);
        m_detailView->hide();
        m_detailView->deleteLater();
    }
    m_detailView = view;
    if (view) m_detail->addWidget(view);
    orderFocusChain();
}

void MainWindow::orderFocusChain() {
    // As a person reads the window: the sidebar, the recordings column (its capture bar, the
    // search, the list), then the open recording.
    kit::orderFocusChain({m_sidebar, m_column, m_detail});
}

void MainWindow::presentSheets() {
    const auto& st = m_windowState->state();
    if ((st.showingNewList || st.editingList) && !m_listEditor) {
        auto* sheet = new ListEditorSheet(*m_store, st.editingList, QStringLiteral("manual"), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_listEditor = sheet;
        connect(sheet, &QDialog::finished, this, [this, sheet] { m_windowState->finishListEditor(sheet->didSave()); });
        sheet->present();
    }
    if (st.showingSetupAssistant && !m_setupAssistant) {
        // However it closes, it is not offered again, and an offer no phone took ends with it.
        auto* assistant = setup::presentSetupAssistant(
            this, *m_runtime, [this] { m_windowState->dismissSetupAssistant(); },
            [this] {
                m_windowState->dismissSetupAssistant();
                if (!m_runtime->pairing().paired) {
                    m_runtime->cancelPairingOffer();
                    m_runtime->stopHeartbeatMonitoring();
                }
            });
        m_setupAssistant = assistant;
    }
    if (st.showingEmptyTrashConfirmation) {
        m_trashAlert.present(kit::destructiveConfirmation(
            QStringLiteral("Papierkorb leeren?"),
            QStringLiteral("Alle Aufnahmen im Papierkorb sowie ihre lokalen Audios, Marker und Kontextdokumente werden "
                           "dauerhaft entfernt. Diese Aktion kann nicht rückgängig gemacht werden."),
            QStringLiteral("Endgültig löschen"), [this] { m_windowState->confirmEmptyTrash(); }, [this] { m_windowState->cancelEmptyTrash(); }));
    }
    if (st.listToDelete) {
        const records::RecordingListPayload list = *st.listToDelete;
        m_listAlert.present(kit::destructiveConfirmation(
            QStringLiteral("Liste löschen?"), QStringLiteral("Die Aufnahmen bleiben erhalten; sie werden nur aus dieser Liste entfernt."),
            QStringLiteral("‚") + list.name + QStringLiteral("‘ löschen"), [this, list] { m_windowState->confirmListDeletion(list); },
            [this] { m_windowState->cancelListDeletion(); }));
    }
}

void MainWindow::handleOpenUrl(const QString& link) {
    const UrlAction action = parseAppUrl(link);
    switch (action.kind) {
    case UrlAction::Kind::selectRecording: m_runtime->setSelectedRecordingID(action.recordingID); break;
    case UrlAction::Kind::relayState: Q_EMIT relayBrowserAuthorizationReturned(action.state); break;
    case UrlAction::Kind::ignore: break;
    }
}

// ---- Life-cycle tasks --------------------------------------------------------------------------

QString MainWindow::signatureStatus(const QString& signature) {
    const QStringList pieces = signature.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

int MainWindow::activityLoopIntervalMs(const QStringList& signatures) {
    for (const auto& s : signatures) {
        if (records::RecordingStatus::isPending(signatureStatus(s))) return 3000;
    }
    return 30000;
}

int MainWindow::countActivities() const {
    const QList<records::YouTubeImportJob> jobs = importing::YouTubeImports::of(*m_store).jobs();
    const QDateTime now = platform::dates::now();
    QList<records::ActivityItem> items;
    if (m_windowState->overview().anyRecordingActivity(now) == false) {
        // No recording has anything for the feed: the phone's items and the imports are all of it.
        items = records::activity::recentItems(m_store->pairedPhoneItems(), now);
        for (const records::YouTubeImportJob& job : jobs) {
            if (auto item = records::activity::importJobItem(job, now)) items.append(*item);
        }
    } else {
        items = processing::activityItems(*m_store, jobs, now);
    }
    int n = 0;
    for (const auto& item : std::as_const(items)) {
        if (texts::isPendingActivityState(item.state)) ++n;
    }
    return n;
}

QStringList MainWindow::recordingStatuses() const {
    if (auto lines = m_windowState->overview().statusLines()) return *lines;
    return processing::activityRecordings(*m_store);
}

void MainWindow::fitColumns() {
    const int handles = m_split->handleWidth() * (m_split->count() - 1);
    const columns::Widths w = columns::widthsFor(std::max(width(), minimumWidth()) - handles);
    m_split->setSizes({w.sidebar, w.list, w.detail});
}

void MainWindow::showEvent(QShowEvent* event) {
    orderFocusChain();
    // The first appearance sets the columns for the window's size; later the person's dragging
    // and the splitter's own resizing (which gives and takes at the detail column) hold.
    if (!m_columnsFitted) {
        m_columnsFitted = true;
        // The widths the person gave the columns, from the last start on; else the fitting ones.
        const auto saved = platform::Settings::shared().data(QString::fromLatin1(keys::windowColumns));
        m_columnsChosen = saved && m_split->restoreState(*saved);
        if (!m_columnsChosen) fitColumns();
    }
    QMainWindow::showEvent(event);
    // Coming back from the task bar is not a new appearance: the tasks still run. A window shown
    // before it has its library appears when it gets it.
    if (m_tasksRunning || !m_store) return;
    appear();
}

void MainWindow::appear() {
    // A click on the desktop notice of a processed recording selects it; this window's callback
    // replaces one set before. The link may go before the router does, hence the guard.
    processing::ProcessingNotificationRouter& notices = processing::ProcessingNotificationRouter::shared();
    QPointer<RuntimeLink> link(m_runtime);
    QPointer<MainWindow> window(this);
    notices.setOnOpenRecording([link, window](const QUuid& id) {
        if (link) link->setSelectedRecordingID(id);
        if (window) window->bringToFront();
    });
    // The notice that stands for a burst of them shows the activity centre.
    notices.setOnShowActivity([window] {
        if (!window) return;
        window->m_windowState->chooseView(MainWindowState::View::activities);
        window->bringToFront();
    });
    // The desktop asks no permission for notices; this only makes sure their clicks arrive.
    notices.requestAuthorizationIfNeeded();

    // The phone's capture commands drive this window's recorder (the window shown last wins).
    if (m_server) m_server->setRemoteCaptureController(m_recorder.get());
    syncCaptureActivity();
    m_windowState->loadCaptureApplication();
    startLifeTasks();
}

void MainWindow::syncCaptureActivity() {
    m_runtime->setLocalRecordingActive(m_recorder->isRecording() || m_recorder->isStarting() || m_recorder->isStopping());
}

void MainWindow::recorderChanged() {
    // The runtime follows the three flags that make a capture active, each time one changes.
    const CaptureFlags now{m_recorder->isRecording(), m_recorder->isStarting(), m_recorder->isStopping()};
    if (now == m_captureFlags) return;
    m_captureFlags = now;
    syncCaptureActivity();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window that grows after it is shown (the window manager maximises it, or the person does)
    // gives the list its width again, and the detail column the rest.
    if (m_columnsFitted && !m_columnsChosen) fitColumns();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (!isMinimized()) platform::Settings::shared().setData(QString::fromLatin1(keys::windowGeometry), saveGeometry());
    if (!isMinimized()) stopLifeTasks();
}

void MainWindow::startLifeTasks() {
    stopLifeTasks();
    m_tasksRunning = true;
    // The video-link watcher: the imports as they stand now, then a look every second.
    m_importJobs = importing::YouTubeImports::of(*m_store).activeJobs();
    m_importWatch.start();
    m_waitingForRestore = true;
    waitForPairingRestore();
}

void MainWindow::stopLifeTasks() {
    m_importWatch.stop();
    m_loop.stop();
    disconnect(&m_loop, nullptr, this, nullptr);
    m_waitingForRestore = false;
    m_tasksRunning = false;
}

void MainWindow::waitForPairingRestore() {
    if (!m_pairing || m_pairing->pairingRestoreCompleted()) {
        m_waitingForRestore = false;
        startupStep();
        return;
    }
    disconnect(&m_loop, nullptr, this, nullptr);
    connect(&m_loop, &QTimer::timeout, this, &MainWindow::waitForPairingRestore);
    m_loop.start(100);
}

void MainWindow::startupStep() {
    m_windowState->decideSetupAssistant(m_pairing && m_pairing->isPaired());
    m_signatures = recordingStatuses();
    m_windowState->applyStartList();
    m_windowState->setActivityCount(countActivities());
    disconnect(&m_loop, nullptr, this, nullptr);
    connect(&m_loop, &QTimer::timeout, this, &MainWindow::activityStep);
    m_loop.start(activityLoopIntervalMs(m_signatures));
}

void MainWindow::watchImports() {
    // Any change of a job (a new one, a step, a percentage, one that ended) redraws the column.
    QList<records::YouTubeImportJob> fresh = importing::YouTubeImports::of(*m_store).activeJobs();
    if (fresh == m_importJobs) return;
    m_importJobs = std::move(fresh);
    m_windowState->raiseListRevision();
}

void MainWindow::activityStep() {
    const QStringList fresh = recordingStatuses();
    if (fresh != m_signatures) {
        m_signatures = fresh;
        m_windowState->raiseListRevision();
    }
    m_windowState->setActivityCount(countActivities());
    m_loop.start(activityLoopIntervalMs(m_signatures));
}

}  // namespace ui
