/*
 * Builds the setup dialog's widgets once, in the constructor, and from then on draws them anew
 * from the assistant's state. A click or an edit calls a method of the assistant or the runtime;
 * the assistant's changed signal then leads to refresh, which reads the state again and sets
 * texts, visibility and selections. The widgets therefore hold no decision of their own, and the
 * handlers listen to signals that a redraw does not send. The four pages must be built before the
 * first refresh, since it touches widgets from each of them.
 */
#include "ui/setup/setup_assistant_sheet.h"

#include "transcription/catalogue.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/symbols.h"
#include "ui/shared/provider_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::setup {

namespace {

// Makes a wrapping label whose size is a multiple of the inherited point size: 1.2 on a 10 point
// font gives 12 points. The text is set as plain text, so model names and error messages are not
// read as markup. The accessible name is a copy of the first text, so code that changes a label's
// text later has to set the accessible name along with it, as refreshPairing does.
QLabel* text(const QString& t, QWidget* parent, double scale = 1.0, QFont::Weight weight = QFont::Normal, bool secondary = false) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAccessibleName(t);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setWeight(weight);
    l->setFont(f);
    if (secondary) {
        // The secondary look borrows the palette's placeholder colour instead of a fixed grey, so
        // it fits light and dark themes alike.
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        l->setPalette(p);
    }
    return l;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A heading row for a step: the symbol is drawn in the text colour the row has at this moment,
// followed by the title. The row is returned without being in a layout; the caller places it.
QWidget* titled(const QString& symbol, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::tintedPixmap(symbol, row->palette().color(QPalette::WindowText), 18));
    h->addWidget(icon);
    // The title takes the row's width, so it wraps only where the row ends.
    h->addWidget(text(title, row, 1.2, QFont::DemiBold), 1);
    return row;
}

// Red and orange are fixed colours, while secondary follows the palette handed in. The switch has
// no default, so a tone without its own case ends at the palette colour below.
QColor toneColour(SetupAssistant::StatusLine::Tone tone, const QPalette& palette) {
    switch (tone) {
    case SetupAssistant::StatusLine::Tone::red: return QColor(0xd7, 0x2d, 0x2d);
    case SetupAssistant::StatusLine::Tone::orange: return QColor(0xe0, 0x7b, 0x00);
    case SetupAssistant::StatusLine::Tone::secondary: break;
    }
    return palette.color(QPalette::PlaceholderText);
}

}  // namespace

// Builds header, step picker, pages and buttons from top to bottom, connects them, draws once and
// then starts the two loads. The assistant is a member of the sheet and so lives exactly as long
// as it does.
SetupAssistantSheet::SetupAssistantSheet(QWidget* parent, RuntimeLink& runtime, std::function<void()> onFinish)
    : kit::Sheet(parent, QStringLiteral("Einrichtung")), m_assistant(runtime, std::move(onFinish)) {
    // A fixed size keeps the window still while pages change and parts of them appear or vanish;
    // the space left over goes to the page area, which has the stretch.
    setFixedSize(760, 590);
    setHeading(QString());
    QVBoxLayout* v = contentLayout();
    v->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(kit::tintedPixmap(QStringLiteral("macbook.and.iphone"), palette().color(QPalette::Highlight), 40));
    symbol->setFixedWidth(54);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(text(QStringLiteral("Quillbergcast auf diesem Computer einrichten"), this, 1.5, QFont::DemiBold));
    titles->addWidget(text(QStringLiteral("Verbinde dein iPhone und richte die Verarbeitung auf diesem Computer ein."), this, 1.0, QFont::Normal, true));
    header->addWidget(symbol);
    header->addLayout(titles, 1);
    v->addLayout(header);
    v->addWidget(divider(this));

    std::vector<kit::SegmentedPicker::Choice> choices;
    // The raw value serves as the segment's id and comes back in activated. The titles are decoded
    // as UTF-8 because they may hold umlauts; the ids and symbol names are read as Latin-1.
    for (const auto& s : steps()) choices.push_back({QString::fromLatin1(s.rawValue), QString::fromUtf8(s.title), QString::fromLatin1(s.symbol)});
    m_steps = new kit::SegmentedPicker(QStringLiteral("Einrichtungsschritt"), choices, this);
    connect(m_steps, &kit::SegmentedPicker::activated, this, [this](const QString& raw) {
        // An id that belongs to no step is ignored, so the current step stays.
        if (const auto step = stepFromRawValue(raw)) m_assistant.chooseStep(*step);
    });
    v->addWidget(m_steps);

    m_pages = new QStackedWidget(this);
    // The pages have to be added in the order of steps(), because refresh uses a step's position
    // in that list as the page index: pairing 0, recordings 1, transcription 2, language model 3.
    // A new or moved step needs the same change here.
    m_pages->addWidget(buildPairingStep());
    m_pages->addWidget(buildRecordingsStep());
    m_pages->addWidget(buildTranscriptionStep());
    m_pages->addWidget(buildLanguageModelStep());
    v->addWidget(m_pages, 1);
    v->addWidget(divider(this));
    v->addWidget(text(QStringLiteral("Aufnahmen und Modelle bleiben auf diesem Computer. Die Verbindung zum iPhone ist verschlüsselt."), this, 0.85,
                      QFont::Normal, true));

    m_later = addButton(QStringLiteral("Später"), QDialogButtonBox::ActionRole);
    m_next = addButton(QStringLiteral("Weiter"), QDialogButtonBox::ActionRole);
    // Return presses this button by default, so it leads on through the steps and, on the last
    // one, finishes.
    setDefaultButton(m_next);
    connect(m_later, &QPushButton::clicked, this, [this] { m_assistant.later(); });
    connect(m_next, &QPushButton::clicked, this, [this] {
        // The button keeps one handler for both of its labels and asks at the moment of the click
        // whether this is the last step, so it does not depend on the text shown.
        if (m_assistant.isLastStep()) m_assistant.finishSetup();
        else m_assistant.showNextStep();
    });

    // Connected before the loads below begin, so that no change they report is missed. The refresh
    // that follows fills the labels and pickers that were built empty.
    connect(&m_assistant, &SetupAssistant::changed, this, &SetupAssistantSheet::refresh);
    refresh();
    // A QCoro task starts running at the call and goes on when its task object is dropped. The
    // constructor therefore does not wait: the sheet appears with the state at hand and is redrawn
    // when the assistant reports a change.
    auto loading = m_assistant.loadInitialSelections();
    Q_UNUSED(loading);
    auto account = m_assistant.loadStoredRelayAccount();
    Q_UNUSED(account);
}

// The page holds two alternatives, the summary for a paired phone and the form with mode, relay
// and QR code. refreshPairing shows exactly one of them, so pairing while the sheet is open swaps
// them in place.
QWidget* SetupAssistantSheet::buildPairingStep() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);

    m_pairedSummary = new QWidget(page);
    auto* ps = new QVBoxLayout(m_pairedSummary);
    ps->setContentsMargins(0, 0, 0, 0);
    ps->addWidget(titled(QStringLiteral("checkmark.circle.fill"), QStringLiteral("iPhone gekoppelt"), m_pairedSummary));
    ps->addWidget(text(QStringLiteral("Das iPhone ist mit diesem Computer verbunden. Du kannst mit den optionalen Einrichtungsschritten fortfahren."),
                       m_pairedSummary, 1.0, QFont::Normal, true));
    ps->addStretch(1);
    v->addWidget(m_pairedSummary);

    m_pairingForm = new QWidget(page);
    auto* form = new QVBoxLayout(m_pairingForm);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(14);
    // The ids are the same strings that connectionMode returns and setConnectionMode takes;
    // refreshPairing passes the stored mode straight to setSelected, so they have to stay equal.
    m_mode = new kit::SegmentedPicker(QStringLiteral("Verbindungsart"),
                                      {{QStringLiteral("relay"), QStringLiteral("Relay über Internet"), QStringLiteral("point.3.connected.trianglepath.dotted")},
                                       {QStringLiteral("local"), QStringLiteral("Direkt im lokalen Netz"), QStringLiteral("wifi")}},
                                      m_pairingForm);
    connect(m_mode, &kit::SegmentedPicker::activated, this, [this](const QString& mode) { m_assistant.setConnectionMode(mode); });
    form->addWidget(m_mode);

    auto* row = new QHBoxLayout;
    row->setSpacing(28);
    // One label serves as the panel for three contents: the code itself, the text shown while it
    // is generated, and a placeholder symbol. The fixed square keeps the details beside it from
    // shifting when the content changes.
    m_qrPanel = new QLabel(m_pairingForm);
    m_qrPanel->setAccessibleName(QStringLiteral("Pairing-QR-Code"));
    m_qrPanel->setFixedSize(300, 300);
    m_qrPanel->setAlignment(Qt::AlignCenter);
    m_qrPanel->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,20); border-radius: 20px; }"));
    row->addWidget(m_qrPanel, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(12);
    details->addWidget(text(QStringLiteral("iPhone koppeln"), m_pairingForm, 1.2, QFont::DemiBold));
    m_modeText = text(QString(), m_pairingForm, 1.0, QFont::Normal, true);
    details->addWidget(m_modeText);
    // The stored address is put in once, here. refreshPairing changes the field's visibility and
    // enabled state but not its text, so a redraw during typing does not move the cursor or
    // overwrite the input.
    m_relayField = new QLineEdit(SetupAssistant::relayURL(), m_pairingForm);
    m_relayField->setPlaceholderText(QStringLiteral("HTTPS-Adresse deines Relays"));
    m_relayField->setAccessibleName(QStringLiteral("HTTPS-Adresse deines Relays"));
    // textEdited reports what a person types and not a text set by code. Each keystroke reaches
    // the assistant, which takes back a passed check.
    connect(m_relayField, &QLineEdit::textEdited, this, [this](const QString& url) { m_assistant.setRelayURL(url); });
    details->addWidget(m_relayField);
    m_relayCheckRow = new QWidget(m_pairingForm);
    auto* check = new QHBoxLayout(m_relayCheckRow);
    check->setContentsMargins(0, 0, 0, 0);
    check->setSpacing(10);
    m_relayCheck = new QPushButton(QStringLiteral("Relay prüfen"), m_relayCheckRow);
    m_relayCheck->setAccessibleName(QStringLiteral("Relay prüfen"));
    connect(m_relayCheck, &QPushButton::clicked, this, [this] {
        // The task is dropped and the check runs on. Its progress shows through isCheckingRelay
        // and its outcome through isRelayVerified or the health text, which refreshPairing reads.
        auto running = m_assistant.checkRelay();
        Q_UNUSED(running);
    });
    m_relayReachable = text(QStringLiteral("Erreichbar"), m_relayCheckRow);
    check->addWidget(m_relayCheck);
    check->addWidget(m_relayReachable);
    check->addStretch(1);
    details->addWidget(m_relayCheckRow);
    // The relay account: connected for this address, or its sign-in in the browser.
    m_relayConnected = new QWidget(m_pairingForm);
    {
        auto* h = new QHBoxLayout(m_relayConnected);
        h->setContentsMargins(0, 0, 0, 0);
        // The same green colours the icon and the label, in place of palette colours, to mark the
        // account as connected.
        const QColor green(0x2e, 0x9d, 0x4f);
        auto* icon = new QLabel(m_relayConnected);
        icon->setPixmap(kit::tintedPixmap(QStringLiteral("person.crop.circle.badge.checkmark"), green, 16));
        h->addWidget(icon);
        QLabel* label = text(QStringLiteral("Relay-Konto ist verbunden"), m_relayConnected);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, green);
        label->setPalette(p);
        h->addWidget(label, 1);
    }
    details->addWidget(m_relayConnected);
    m_browserBlock = new QWidget(m_pairingForm);
    {
        auto* b = new QVBoxLayout(m_browserBlock);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(8);
        // Created without a text, because refreshPairing chooses between the invitation and the
        // waiting line. The accessible name below stays the same in both states, so assistive
        // technology finds the button under one name.
        m_browserButton = new QPushButton(kit::symbolIcon(QStringLiteral("safari")), QString(), m_browserBlock);
        m_browserButton->setAccessibleName(QStringLiteral("Im Browser anmelden und Computer freigeben"));
        // Push buttons in a dialog are auto-default; without this, Return would open the browser
        // whenever this button has the focus, instead of going to the sheet's default button.
        m_browserButton->setAutoDefault(false);
        connect(m_browserButton, &QPushButton::clicked, this, [this] { m_assistant.startRelayBrowserAuthorization(); });
        b->addWidget(m_browserButton, 0, Qt::AlignLeft);
        m_userCode = new QLabel(m_browserBlock);
        m_userCode->setAccessibleName(QStringLiteral("Freigabecode"));
        // The code can be selected with the mouse, so it can be copied into the approval page.
        m_userCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A fixed-width font sets the code's characters apart. Its size is derived from the
        // label's own font, not from the system's fixed font, so the code keeps its proportion to
        // the text around it.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(m_userCode->font().pointSizeF() * 1.2);
        mono.setWeight(QFont::DemiBold);
        m_userCode->setFont(mono);
        b->addWidget(m_userCode);
        m_authorizationMessage = text(QString(), m_browserBlock, 1.0, QFont::Normal, true);
        b->addWidget(m_authorizationMessage);
    }
    details->addWidget(m_browserBlock);
    details->addWidget(text(QStringLiteral("1. Öffne Quillbergcast auf dem iPhone."), m_pairingForm));
    details->addWidget(text(QStringLiteral("2. Gehe zu Einstellungen → Backend-Verbindung."), m_pairingForm));
    details->addWidget(text(QStringLiteral("3. Scanne den QR-Code mit „Mac koppeln“."), m_pairingForm));
    m_status = text(QString(), m_pairingForm);
    details->addWidget(m_status);
    m_expiry = text(QString(), m_pairingForm, 0.85, QFont::Normal, true);
    details->addWidget(m_expiry);
    m_qrButton = new QPushButton(m_pairingForm);
    // The visible title comes from qrButtonTitle and changes with the pairing state, while this
    // name stays fixed.
    m_qrButton->setAccessibleName(QStringLiteral("Pairing-QR-Code erzeugen"));
    connect(m_qrButton, &QPushButton::clicked, this, [this] { m_assistant.startPairing(); });
    details->addWidget(m_qrButton, 0, Qt::AlignLeft);
    details->addStretch(1);
    row->addLayout(details, 1);
    form->addLayout(row, 1);
    v->addWidget(m_pairingForm, 1);
    return page;
}

// A page with a single option. Its box is built unticked and gets the stored value from refresh.
QWidget* SetupAssistantSheet::buildRecordingsStep() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(14);
    v->addWidget(titled(QStringLiteral("waveform"), QStringLiteral("Waveforms vorbereiten"), page));
    v->addWidget(text(QStringLiteral("Quillbergcast kann Waveforms für vorhandene Audiodateien im Hintergrund vorbereiten, solange die App geöffnet ist. "
                                     "So sind sie beim Öffnen einer Aufnahme direkt verfügbar."),
                      page, 1.0, QFont::Normal, true));
    m_waveforms = new QCheckBox(QStringLiteral("Waveforms im Hintergrund vorbereiten"), page);
    m_waveforms->setAccessibleName(m_waveforms->text());
    // clicked comes from a person, while setChecked sends toggled but not clicked. With toggled
    // here, each redraw that alters the box would write the setting again.
    connect(m_waveforms, &QCheckBox::clicked, this, [this](bool on) { m_assistant.setWaveformPreparationEnabled(on); });
    v->addWidget(m_waveforms);
    v->addWidget(text(QStringLiteral("Die Verarbeitung startet nur auf diesem Computer und ist standardmäßig ausgeschaltet."), page, 0.85, QFont::Normal,
                      true));
    v->addStretch(1);
    return page;
}

// Builds the frame of the page; the model rows and the entries of the main-model picker are filled
// by refreshModels, as the models are known only once the runtime has their statuses.
QWidget* SetupAssistantSheet::buildTranscriptionStep() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(14);
    v->addWidget(titled(QStringLiteral("waveform"), QStringLiteral("Transkriptionsmodell laden"), page));
    v->addWidget(text(QStringLiteral("Wähle ein oder mehrere Modelle aus und lade sie gemeinsam nacheinander. Geladene Modelle stehen anschließend "
                                     "bei der Verarbeitung einzelner Aufnahmen zur Auswahl."),
                      page, 1.0, QFont::Normal, true));
    // Stands in for the list while the statuses are empty; refreshModels hides it as soon as there
    // is one.
    m_modelsWaiting = text(QStringLiteral("Modelle werden geladen …"), page);
    v->addWidget(m_modelsWaiting);
    m_modelRows = new QWidget(page);
    m_modelLayout = new QVBoxLayout(m_modelRows);
    m_modelLayout->setContentsMargins(0, 0, 0, 0);
    m_modelLayout->setSpacing(10);
    v->addWidget(m_modelRows);
    // The main-model picker with its caption; both only while a model is ticked.
    m_primaryBox = new QWidget(page);
    auto* primaryColumn = new QVBoxLayout(m_primaryBox);
    primaryColumn->setContentsMargins(0, 0, 0, 0);
    primaryColumn->setSpacing(4);
    auto* primaryRow = new QHBoxLayout;
    primaryRow->addWidget(text(QStringLiteral("Hauptmodell"), m_primaryBox));
    m_primary = new QComboBox(m_primaryBox);
    m_primary->setAccessibleName(QStringLiteral("Hauptmodell"));
    // activated is sent for a person's choice and not when refreshModels clears and refills the
    // box, so a redraw cannot change the main model. The model's id travels as item data; the
    // visible text is just its name.
    connect(m_primary, &QComboBox::activated, this, [this](int i) { m_assistant.setPrimaryModel(m_primary->itemData(i).toString()); });
    primaryRow->addWidget(m_primary, 1);
    primaryColumn->addLayout(primaryRow);
    primaryColumn->addWidget(text(QStringLiteral("Das Hauptmodell bestimmt, welches Transkript standardmäßig angezeigt wird. Die Modellauswahl für "
                                                 "eine iPhone-Aufnahme bleibt erhalten; bei neuen lokalen Aufnahmen werden die hier ausgewählten "
                                                 "Modelle verwendet. Ein noch nicht geladenes Modell wird beim ersten Einsatz geladen."),
                                  m_primaryBox, 0.85, QFont::Normal, true));
    v->addWidget(m_primaryBox);
    m_load = new QPushButton(page);
    m_load->setAccessibleName(QStringLiteral("Ausgewählte Modelle laden"));
    connect(m_load, &QPushButton::clicked, this, [this] {
        // The downloads go on after the handler returns; the rows show their progress through the
        // runtime's state, and loadButtonEnabled decides whether the button can be pressed
        // meanwhile.
        auto running = m_assistant.loadSelectedModels();
        Q_UNUSED(running);
    });
    v->addWidget(m_load, 0, Qt::AlignLeft);
    m_processingLock = new QWidget(page);
    auto* lockRow = new QHBoxLayout(m_processingLock);
    lockRow->setContentsMargins(0, 0, 0, 0);
    lockRow->setSpacing(6);
    auto* lockIcon = new QLabel(m_processingLock);
    lockIcon->setPixmap(kit::symbolIcon(QStringLiteral("lock.fill")).pixmap(14, 14));
    lockRow->addWidget(lockIcon, 0, Qt::AlignTop);
    QLabel* lockText = text(QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden."), m_processingLock, 0.85,
                            QFont::Normal, true);
    QPalette lp = lockText->palette();
    // text() has given the label the secondary colour; this replaces it with the warning colour,
    // and the smaller size stays.
    lp.setColor(QPalette::WindowText, kit::warningTextColour());
    lockText->setPalette(lp);
    lockRow->addWidget(lockText, 1);
    v->addWidget(m_processingLock);
    v->addStretch(1);
    return page;
}

// The page sits in a scroll area because the provider editor below the pickers can need more
// height than the fixed sheet offers. The scroll area, not the page inside it, is what goes into
// the stack.
QWidget* SetupAssistantSheet::buildLanguageModelStep() {
    auto* scroll = new QScrollArea(this);
    // The page follows the width of the scroll area, which lets its labels wrap; without this it
    // would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget at the end of this method hands it to the scroll area,
    // which then owns it.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(14);
    v->addWidget(titled(QStringLiteral("slider.horizontal.3"), QStringLiteral("Anbieter und Standardmodell"), page));
    v->addWidget(text(QStringLiteral("Wähle einen beliebigen eingerichteten Anbieter, ein konkretes Modell und – sofern unterstützt – die gewünschte "
                                     "Reasoning-Stufe. Diese Auswahl gilt als globaler Standard für Zusammenfassungen und Chats."),
                      page, 1.0, QFont::Normal, true));
    m_noModels = new kit::EmptyStateView(QStringLiteral("cloud"), QStringLiteral("Noch kein Modell verfügbar"),
                                         QStringLiteral("Richte einen Anbieterzugang ein oder starte einen lokalen Modellserver und "
                                                        "aktualisiere anschließend die Modellliste."),
                                         page);
    m_noModels->setMinimumHeight(100);
    v->addWidget(m_noModels);
    // Groups the pickers so that refreshLanguageModels can swap them as one with the empty state
    // above: one of the two is visible, depending on whether a provider offers models.
    m_pickers = new QWidget(page);
    auto* pickers = new QVBoxLayout(m_pickers);
    pickers->setContentsMargins(0, 0, 0, 0);
    pickers->setSpacing(10);
    auto* providers = new QHBoxLayout;
    providers->addWidget(text(QStringLiteral("Anbieter"), m_pickers));
    m_provider = new QComboBox(m_pickers);
    m_provider->setAccessibleName(QStringLiteral("Anbieter"));
    // Shown while no stored model is offered: nothing is taken for chosen until the person picks.
    m_provider->setPlaceholderText(QStringLiteral("Anbieter wählen"));
    // Only a person's choice writes the settings; drawing the pickers never does.
    connect(m_provider, &QComboBox::activated, this, [this](int i) {
        // The item data holds the provider's raw value; one that cannot be turned back into a
        // provider changes nothing.
        if (const auto provider = llm::LlmProvider::fromRawValue(m_provider->itemData(i).toString())) m_assistant.selectProvider(*provider);
    });
    providers->addWidget(m_provider, 1);
    pickers->addLayout(providers);
    auto* models = new QHBoxLayout;
    models->addWidget(text(QStringLiteral("Modell"), m_pickers));
    m_model = new QComboBox(m_pickers);
    m_model->setAccessibleName(QStringLiteral("Modell"));
    m_model->setPlaceholderText(QStringLiteral("Modell wählen"));
    // The item data is the full model id, which is what gets stored; the label shown is shortened
    // by modelMenuLabel.
    connect(m_model, &QComboBox::activated, this, [this](int i) { m_assistant.setGlobalModel(m_model->itemData(i).toString()); });
    models->addWidget(m_model, 1);
    pickers->addLayout(models);
    m_effortRow = new QWidget(m_pickers);
    auto* efforts = new QHBoxLayout(m_effortRow);
    efforts->setContentsMargins(0, 0, 0, 0);
    efforts->addWidget(text(QStringLiteral("Reasoning"), m_effortRow));
    m_effort = new QComboBox(m_effortRow);
    m_effort->setAccessibleName(QStringLiteral("Reasoning"));
    connect(m_effort, &QComboBox::activated, this, [this](int i) { m_assistant.setGlobalReasoningEffort(m_effort->itemData(i).toString()); });
    efforts->addWidget(m_effort, 1);
    pickers->addWidget(m_effortRow);
    // Takes the place of the effort row when the selected model has no reasoning levels.
    m_noEffort = text(QStringLiteral("Für dieses Modell ist keine Reasoning-Stufe verfügbar."), m_pickers, 0.85, QFont::Normal, true);
    pickers->addWidget(m_noEffort);
    m_modelDescription = text(QString(), m_pickers, 0.85, QFont::Normal, true);
    m_modelDescription->setAccessibleName(QStringLiteral("Modellbeschreibung"));
    pickers->addWidget(m_modelDescription);
    v->addWidget(m_pickers);
    auto* accessHeading = titled(QStringLiteral("server.rack"), QStringLiteral("Anbieterzugänge und lokale Modellserver"), page);
    accessHeading->setContentsMargins(0, 8, 0, 0);
    v->addWidget(accessHeading);
    // The editor works on the runtime itself, not through the assistant, so access to providers is
    // edited on the same data as elsewhere in the program.
    v->addWidget(new shared::ProviderEditor(m_assistant.runtime(), page));
    auto* refreshList = new QPushButton(QStringLiteral("Modellliste aktualisieren"), page);
    refreshList->setAccessibleName(refreshList->text());
    refreshList->setIcon(kit::textIcon(QStringLiteral("arrow.clockwise"), palette()));
    connect(refreshList, &QPushButton::clicked, this, [this] {
        // This goes straight to the runtime as well. The pickers take up the new list at the next
        // refresh.
        auto running = m_assistant.runtime().refreshLanguageModels();
        Q_UNUSED(running);
    });
    v->addWidget(refreshList, 0, Qt::AlignLeft);
    v->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Redraws each page, not just the visible one, so a page is up to date the moment it is opened. It
// may run often and at any change, so the calls in it must not write settings back.
void SetupAssistantSheet::refresh() {
    const Step step = m_assistant.state().currentStep;
    for (std::size_t i = 0; i < steps().size(); ++i) {
        if (steps()[i].step == step) {
            // The position in steps() is also the page index: for the transcription step the loop
            // stops matching anything but i = 2, shows page 2 and marks that segment.
            m_pages->setCurrentIndex(static_cast<int>(i));
            m_steps->setSelected(QString::fromLatin1(steps()[i].rawValue));
        }
    }
    m_next->setText(m_assistant.isLastStep() ? QStringLiteral("Fertig") : QStringLiteral("Weiter"));
    m_next->setAccessibleName(m_next->text());
    refreshPairing();
    m_waveforms->setChecked(m_assistant.waveformPreparationEnabled());
    refreshModels();
    refreshLanguageModels();
}

// Reads the pairing state once into a local copy, so everything drawn in this pass belongs to the
// same moment. What may be shown or pressed is decided by the assistant; this method turns the
// answers into widgets.
void SetupAssistantSheet::refreshPairing() {
    const PairingState p = m_assistant.runtime().pairing();
    m_pairedSummary->setVisible(p.paired);
    m_pairingForm->setVisible(!p.paired);
    const QString mode = SetupAssistant::connectionMode();
    // Any mode other than "local" is drawn as relay, in line with relay being the default.
    const bool local = mode == QLatin1String("local");
    m_mode->setSelected(mode);
    m_modeText->setText(local ? QStringLiteral("Der Computer und das iPhone müssen im selben lokalen Netzwerk sein. Ein Relay-Konto ist nicht erforderlich.")
                              : QStringLiteral("Verbinde einen Relay-Server und bestätige den Zugang im Browser. Anschließend erscheint hier der "
                                               "Pairing-QR-Code."));
    m_modeText->setAccessibleName(m_modeText->text());
    m_relayField->setVisible(!local);
    const auto& st = m_assistant.state();
    // One flag locks the address and the check together, so the address cannot change under a
    // running check, sign-in or QR offer.
    const bool busy = m_assistant.isBusy();
    m_relayField->setEnabled(!busy);
    m_relayCheckRow->setVisible(!local);
    m_relayCheck->setText(st.isCheckingRelay ? QStringLiteral("Prüfe Verbindung …") : QStringLiteral("Relay prüfen"));
    m_relayCheck->setEnabled(!busy);
    const bool account = m_assistant.hasMatchingRelayAccount();
    // In relay mode exactly one of these two is visible, the connected line or the sign-in block;
    // in local mode both are hidden. Since the account has to match the current address, editing
    // the address can bring the sign-in back.
    m_relayConnected->setVisible(!local && account);
    m_browserBlock->setVisible(!local && !account);
    m_browserButton->setText(st.isAuthorizingRelay ? QStringLiteral("Warte auf Browserfreigabe …")
                                                   : QStringLiteral("Im Browser anmelden und Computer freigeben"));
    m_browserButton->setEnabled(m_assistant.browserButtonEnabled());
    // The device code keeps its last value after a sign-in has ended, so its presence alone is not
    // enough: without the second condition an old code would stay on screen.
    const bool code = st.relayDeviceAuthorization && st.isAuthorizingRelay;
    m_userCode->setVisible(code);
    m_userCode->setText(code ? QStringLiteral("Freigabecode: ") + st.relayDeviceAuthorization->userCode : QString());
    // The message does not depend on a running sign-in, so a failure line stays readable after the
    // attempt is over.
    m_authorizationMessage->setVisible(st.relayAuthorizationMessage.has_value());
    m_authorizationMessage->setText(st.relayAuthorizationMessage.value_or(QString()));
    m_authorizationMessage->setAccessibleName(m_authorizationMessage->text());
    m_relayReachable->setVisible(st.isRelayVerified);
    if (st.relayHealthStatus) {
        // The health text is shown as an alert; its callback tells the assistant that the text was
        // dismissed, so the state and not the sheet decides whether there is something to show.
        kit::AlertContent c = kit::informationAlert(QStringLiteral("Relay-Verbindung"), *st.relayHealthStatus);
        m_relayAlert.present(c, [this] { m_assistant.dismissRelayStatus(); });
    }
    if (m_assistant.showsQRCode()) {
        // showsQRCode is the precondition for reading the image here. At 260 of the panel's 300
        // pixels, a square code keeps a margin of 20 on each side, which on white helps a camera
        // find it. The fast transformation does not smooth, so the edges of the modules stay
        // sharp.
        m_qrPanel->setPixmap(QPixmap::fromImage(p.qrImage->scaled(260, 260, Qt::KeepAspectRatio, Qt::FastTransformation)));
        m_qrPanel->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 16px; }"));
    } else if (p.serverRunning && p.state.kind == pairing::DirectPairingController::StateKind::generating) {
        // A label holds either a pixmap or a text, so the old picture gives way to the progress
        // line.
        m_qrPanel->setPixmap({});
        m_qrPanel->setText(QStringLiteral("QR-Code wird erzeugt …"));
    } else {
        // The order matters: setting a text clears the label's pixmap, so the text has to be
        // emptied before the symbol is set. The grey background also replaces the white one left
        // from a code shown earlier.
        m_qrPanel->setText(QString());
        m_qrPanel->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,20); border-radius: 20px; }"));
        // The placeholder tells what is missing: in local mode a code still to be made, in relay
        // mode a relay still to be unlocked.
        m_qrPanel->setPixmap(kit::tintedPixmap(local ? QStringLiteral("qrcode") : QStringLiteral("lock.icloud"),
                                               palette().color(QPalette::PlaceholderText), 64));
    }
    const SetupAssistant::StatusLine status = m_assistant.statusLine();
    m_status->setText(status.text);
    m_status->setAccessibleName(status.text);
    // Starts from the label's own palette and exchanges one colour. The tone is set on every pass,
    // so a red line turns back to secondary once the failure is gone.
    QPalette sp = m_status->palette();
    sp.setColor(QPalette::WindowText, toneColour(status.tone, palette()));
    m_status->setPalette(sp);
    if (p.qrPayload) {
        // expiresAt counts milliseconds since the epoch, which is what fromMSecsSinceEpoch
        // expects; a value in seconds would give a time in early 1970.
        m_expiry->setText(QStringLiteral("Code gültig bis ") + kit::timeText(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(p.qrPayload->expiresAt))));
        m_expiry->setAccessibleName(m_expiry->text());
        m_expiry->setVisible(true);
    } else {
        m_expiry->setVisible(false);
    }
    m_qrButton->setVisible(m_assistant.showsQRButton());
    m_qrButton->setText(m_assistant.qrButtonTitle());
    m_qrButton->setEnabled(m_assistant.qrButtonEnabled());
}

// Draws the model page in three parts: the rows, which are rebuilt when their signature differs;
// the main-model picker, which is refilled on each pass; and the load button with its lock notice.
void SetupAssistantSheet::refreshModels() {
    const TranscriptionModelsState models = m_assistant.runtime().transcriptionModels();
    const auto& st = m_assistant.state();
    m_modelsWaiting->setVisible(models.statuses.isEmpty());
    // The rows are made anew only when what they show changed.
    QStringList signature;
    // Each model adds one line of id, status text, tick as 1 or 0, progress and error, such as
    // "id|Lädt …|1|0.42|". When a download moves to 0.43 the joined text differs and the rows are
    // rebuilt. Anything new that a row displays and that can change by itself belongs in this
    // line, or the row keeps its old look.
    for (const auto& s : models.statuses)
        signature << s.model.id + QLatin1Char('|') + m_assistant.modelStatusText(s) + QLatin1Char('|') + QString::number(st.selectedModelIDs.contains(s.model.id)) +
                         QLatin1Char('|') + QString::number(models.progress.value(s.model.id)) + QLatin1Char('|') + models.errors.value(s.model.id);
    const QString joined = signature.join(QLatin1Char('\n'));
    if (joined != m_modelSignature) {
        m_modelSignature = joined;
        // takeAt gives up the layout item but not its widget, so both have to be removed. The
        // widget goes with deleteLater because this can run inside the clicked signal of a
        // checkbox in one of these rows; deleting it at once would destroy the sender while it is
        // still sending.
        while (QLayoutItem* item = m_modelLayout->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        for (const auto& s : models.statuses) {
            auto* row = new QWidget(m_modelRows);
            auto* rv = new QVBoxLayout(row);
            rv->setContentsMargins(0, 0, 0, 0);
            rv->setSpacing(6);
            auto* line = new QHBoxLayout;
            // A checkbox reads an ampersand in its text as a shortcut mark, so the name goes
            // through literalControlText; the accessible name takes it as it is.
            auto* toggle = new QCheckBox(kit::literalControlText(s.model.name), row);
            toggle->setAccessibleName(s.model.name);
            toggle->setChecked(st.selectedModelIDs.contains(s.model.id));
            // The handler keeps its own copy of the id, since the row outlives the local list of
            // models it came from.
            const QString id = s.model.id;
            connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) { m_assistant.setModelSelected(id, on); });
            line->addWidget(toggle);
            // How much a download brings onto the disk, or what an installed model takes.
            const std::optional<qint64> bytes = s.isInstalled && s.installedBytes > 0 ? std::optional<qint64>(s.installedBytes)
                                                                                       : transcription::downloadBytes(id);
            // An installed model with a known size shows that size; otherwise, also when its
            // installed size is 0, the catalogue's download size is used. If the catalogue has
            // none, the row has no size label.
            if (bytes) {
                // SI units count in steps of 1000 and the German locale writes a decimal comma, so
                // 1500000000 bytes read "1,5 GB".
                QLabel* size = text(QLocale(QLocale::German, QLocale::Germany).formattedDataSize(*bytes, 1, QLocale::DataSizeSIFormat), row,
                                    0.85, QFont::Normal, true);
                size->setAccessibleName(QStringLiteral("Größe ") + s.model.name);
                line->addWidget(size);
            }
            line->addStretch(1);
            line->addWidget(text(m_assistant.modelStatusText(s), row, 0.85));
            rv->addLayout(line);
            // The bar depends on the download being listed, not on its progress, so it appears at
            // 0 already.
            if (models.downloads.contains(id)) {
                auto* bar = new QProgressBar(row);
                bar->setRange(0, 1000);
                // The progress is a fraction from 0 to 1 and the bar counts whole thousandths:
                // 0.4267 becomes 426, with the rest cut off.
                bar->setValue(static_cast<int>(models.progress.value(id) * 1000));
                bar->setTextVisible(false);
                rv->addWidget(bar);
            }
            if (models.errors.contains(id)) {
                QLabel* error = text(models.errors.value(id), row, 0.85);
                QPalette ep = error->palette();
                ep.setColor(QPalette::WindowText, QColor(0xd7, 0x2d, 0x2d));
                error->setPalette(ep);
                // The error can be selected, so a person can copy it when asking for help.
                error->setTextInteractionFlags(Qt::TextSelectableByMouse);
                rv->addWidget(error);
            }
            m_modelLayout->addWidget(row);
        }
    }
    // The picker offers just the ticked models, in the order of the rows, so it is rebuilt
    // whenever a tick may have changed.
    m_primary->clear();
    bool anySelected = false;
    for (const auto& s : models.statuses) {
        if (!st.selectedModelIDs.contains(s.model.id)) continue;
        anySelected = true;
        m_primary->addItem(s.model.name, s.model.id);
    }
    // Filling an empty box can select its first entry, so the stored choice is set explicitly. If
    // the main model is not among the ticked ones, findData gives -1 and the box shows no choice,
    // not a wrong one.
    m_primary->setCurrentIndex(m_primary->findData(st.selectedPrimaryModelID));
    m_primaryBox->setVisible(anySelected);
    m_load->setText(st.isDownloadingSelectedModels ? QStringLiteral("Modelle werden geladen …") : QStringLiteral("Ausgewählte Modelle laden"));
    m_load->setIcon(kit::textIcon(st.isDownloadingSelectedModels ? QStringLiteral("arrow.down.circle") : QStringLiteral("square.and.arrow.down"),
                                  palette()));
    m_load->setEnabled(m_assistant.loadButtonEnabled());
    m_load->setVisible(!models.statuses.isEmpty());
    // The notice explains why the button waits. It needs models in the list, as without them there
    // is no button to explain.
    m_processingLock->setVisible(!models.statuses.isEmpty() && m_assistant.processingActive());
}

// Refills provider, model and effort from top to bottom, each depending on the one before. With no
// provider offering models it leaves early: the pickers are hidden then, and their old entries do
// not matter.
void SetupAssistantSheet::refreshLanguageModels() {
    const auto available = m_assistant.availableProviders();
    m_noModels->setVisible(available.isEmpty());
    m_pickers->setVisible(!available.isEmpty());
    if (available.isEmpty()) return;
    // The pickers show what is stored: a provider or model the list merely offers shows as a
    // choice still to make.
    const auto provider = m_assistant.selectedProvider();
    // Clearing and filling would report a changed index several times over. The blockers hold
    // until the method returns and keep the three boxes silent for that long.
    const QSignalBlocker blockProvider(m_provider);
    const QSignalBlocker blockModel(m_model);
    const QSignalBlocker blockEffort(m_effort);
    m_provider->clear();
    for (const auto& entry : available) m_provider->addItem(entry.provider.displayName(), entry.provider.rawValue());
    // Index -1 selects nothing and lets the box show its placeholder. It has to be set explicitly,
    // so that the first provider in the list does not pass for the stored one.
    m_provider->setCurrentIndex(provider ? m_provider->findData(provider->provider.rawValue()) : -1);
    m_model->clear();
    if (provider)
        for (const auto& m : provider->models) m_model->addItem(SetupAssistant::modelMenuLabel(m, provider->provider), m.id);
    // A stored model that the list lacks gives -1 as well, so the placeholder asks for a choice.
    // Without a provider the box is empty and disabled by the next line.
    m_model->setCurrentIndex(provider ? m_model->findData(SetupAssistant::modelPickerSelection(provider->models)) : -1);
    m_model->setEnabled(provider.has_value());
    const auto selected = m_assistant.selectedModelPayload();
    m_effort->clear();
    if (selected)
        for (const auto& level : selected->reasoningLevels) m_effort->addItem(llm::LlmService::reasoningLevelLabel(level.id), level.id);
    // A stored effort that this model does not offer is not found, and the box stays without a
    // choice; the stored value is left as it is.
    m_effort->setCurrentIndex(m_effort->findData(SetupAssistant::globalReasoningEffort()));
    // With a selected model one of these two is visible, the picker for its levels or the note
    // that there are none. Without a selected model both are hidden, since nothing can be said
    // about levels yet.
    m_effortRow->setVisible(selected && !selected->reasoningLevels.isEmpty());
    m_noEffort->setVisible(selected && selected->reasoningLevels.isEmpty());
    const QString description = selected ? selected->description : QString();
    m_modelDescription->setText(description);
    m_modelDescription->setVisible(!description.isEmpty());
}

// Creates the sheet, wires its callbacks, shows it and returns without waiting for its end. The
// sheet deletes itself on closing, so a caller that keeps the returned pointer must expect it to
// become invalid. Either callback may be empty.
SetupAssistantSheet* presentSetupAssistant(QWidget* parent, RuntimeLink& runtime, std::function<void()> onFinish, std::function<void()> onClosed) {
    // The finish callback starts out empty because it has to refer to the sheet, which does not
    // exist until this line is done.
    auto* sheet = new SetupAssistantSheet(parent, runtime, {});
    // The sheet closes after "Fertig" or "Später"; the caller learns of it after the models are stored.
    QPointer<SetupAssistantSheet> guard(sheet);
    // The caller's function runs first and may itself cause the sheet to be destroyed; the guard
    // is then null and accept is skipped. Capturing the plain pointer would leave it dangling in
    // that case.
    sheet->assistant().setOnFinish([guard, onFinish] {
        if (onFinish) onFinish();
        if (guard) guard->accept();
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes after accept as well as after reject, so onClosed also runs when the sheet is
    // dismissed with Escape. When the assistant ends by itself, onFinish comes before onClosed.
    QObject::connect(sheet, &QDialog::finished, sheet, [onClosed] {
        if (onClosed) onClosed();
    });
    sheet->present();
    return sheet;
}

}  // namespace ui::setup
