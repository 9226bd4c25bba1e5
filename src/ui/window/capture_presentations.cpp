// The shared picker names the capture layer's application record; it comes before the window's
// own record of the same name is declared.
#include "ui/shared/audio_application_picker.h"
#include "ui/shared/capture_settings_sheet.h"
#include "ui/kit/sheet.h"

#include "ui/window/capture_presentations.h"

#include "capture/recording_controller.h"
#include "records/model_choice.h"
#include "ui/kit/file_choosers.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

QStringList DialogFileChooser::chooseFiles(QWidget* parent, ImportDesk::FileKind kind) {
    QString title;
    QString filter;
    QString chooser;
    // Title, filter and chooser key belong together for each kind. A new kind without a case here
    // would open a chooser with all three empty.
    switch (kind) {
    case ImportDesk::FileKind::audio:
        chooser = QStringLiteral("importAudio");
        title = QStringLiteral("Audiodatei importieren");
        filter = QStringLiteral("Audio (*.m4a *.mp3 *.wav *.aac *.flac *.ogg *.opus *.aif *.aiff *.caf *.wma)");
        break;
    case ImportDesk::FileKind::video:
        chooser = QStringLiteral("importVideo");
        title = QStringLiteral("Video importieren");
        filter = QStringLiteral("Video (*.mp4 *.m4v *.mov *.mkv *.webm *.avi)");
        break;
    case ImportDesk::FileKind::sessionArchive:
        chooser = QStringLiteral("sessionArchive");
        title = QStringLiteral("ZIP-Archiv importieren");
        filter = QStringLiteral("ZIP-Archiv (*.zip)");
        break;
    }
    return kit::chooseFilesToOpen(parent, title, chooser, filter);
}

CapturePresentations::CapturePresentations(QWidget* window, CaptureDesk& capture, ImportDesk& imports, MergeDesk& merge)
    : QObject(window), m_window(window), m_capture(capture), m_imports(imports), m_merge(merge),
      m_chooser(std::make_unique<DialogFileChooser>()), m_mediaAlert(window), m_applicationAlert(window), m_recorderAlert(window),
      m_dateAlert(window), m_mergeAlert(window) {
    // Shown after the current event, so that a sheet never opens inside the click that asked for it.
    const auto later = [this] { QTimer::singleShot(0, this, &CapturePresentations::present); };
    // Each signal queues its own pass, so one event can cause several. That is harmless for the
    // sheets, because present() compares the requested state with what is already open. With this
    // object as context, a queued pass is dropped if it is destroyed first.
    connect(&m_capture, &CaptureDesk::changed, this, later);
    connect(&m_imports, &ImportDesk::changed, this, later);
    connect(&m_merge, &MergeDesk::changed, this, later);
}

CapturePresentations::~CapturePresentations() = default;

// Brings the dialogs in line with the three desks' state. It can run at any time and for unrelated
// changes, so the sheets and the file chooser are opened only if they are requested and not
// already up.
void CapturePresentations::present() {
    if (!m_window) return;
    // This is a reference to the live state, so the capture checks further down see changes made
    // while chooseFiles() was waiting for the user.
    const auto& cs = m_capture.state();
    const auto& is = m_imports.state();
    const auto& ms = m_merge.state();

    if (cs.isShowingCaptureSettings && !m_settingsSheet) presentCaptureSettings();
    // Called without a condition because it also closes the picker and refreshes its list.
    presentPicker();
    if (is.choosingFiles && !m_choosing) chooseFiles();
    if (is.showingYouTubeImportPrompt && !m_linkSheet) presentLinkPrompt();
    if (is.showingYouTubeDateChoice) {
        kit::AlertContent c;
        c.title = QStringLiteral("Welches Aufnahmedatum?");
        c.message = QStringLiteral("Ist das ursprüngliche Upload-Datum nicht verfügbar, wird der Import nicht angelegt.");
        c.icon = QMessageBox::Question;
        c.buttons = {{QStringLiteral("Heutiges Datum"), kit::AlertButton::Kind::Default,
                      [this] { m_imports.enqueueYouTubeImport(records::YouTubeImportDateMode::currentDate); }},
                     {QStringLiteral("YouTube-Upload-Datum"), kit::AlertButton::Kind::Default,
                      [this] { m_imports.enqueueYouTubeImport(records::YouTubeImportDateMode::uploadDate); }},
                     {QStringLiteral("Abbrechen"), kit::AlertButton::Kind::Cancel, [this] { m_imports.cancelYouTubeLink(); }}};
        // The second argument clears the request in the import desk. While the flag is set, every
        // pass comes through here again.
        m_dateAlert.present(c, [this] { m_imports.closeYouTubeDateChoice(); });
    }
    if (ms.showingMergeConfirmation) {
        kit::AlertContent c;
        c.title = QStringLiteral("Aufnahmen zusammenführen");
        c.message = m_merge.mergeConfirmationMessage();
        c.icon = QMessageBox::Question;
        using K = kit::AlertButton::Kind;
        // Four variants from two decisions: the first argument picks separate tracks or appending,
        // the second says whether the originals go to the trash. The variants with true are the
        // ones marked destructive.
        c.buttons = {{QStringLiteral("Separate Spuren behalten"), K::Default, [this] { m_merge.confirmMerge(QStringLiteral("tracks"), false); }},
                     {QStringLiteral("Separate Spuren + Originale in Papierkorb"), K::Destructive,
                      [this] { m_merge.confirmMerge(QStringLiteral("tracks"), true); }},
                     {QStringLiteral("Hauptspuren aneinanderhängen"), K::Default, [this] { m_merge.confirmMerge(QStringLiteral("append"), false); }},
                     {QStringLiteral("Aneinanderhängen + Originale in Papierkorb"), K::Destructive,
                      [this] { m_merge.confirmMerge(QStringLiteral("append"), true); }},
                     {QStringLiteral("Abbrechen"), K::Cancel, [this] { m_merge.cancelMerge(); }}};
        m_mergeAlert.present(c, [this] { m_merge.closeConfirmation(); });
    }
    if (cs.mediaImportError) {
        // Setting the message back to nullopt ends the alert's cause; otherwise the next changed()
        // would present it again.
        m_mediaAlert.present(kit::informationAlert(QStringLiteral("Medienimport"), *cs.mediaImportError),
                             [this] { m_capture.setMediaImportError(std::nullopt); });
    }
    if (cs.audioCaptureApplicationError) {
        m_applicationAlert.present(kit::informationAlert(QStringLiteral("App-Audio nicht verfügbar"), *cs.audioCaptureApplicationError),
                                   [this] { m_capture.dismissApplicationError(); });
    }
    // This message is not part of the desk's state, so it is read from the recorder. A pass
    // happens for it because the desk relays the recorder's stateChanged.
    if (const auto& error = m_capture.recorder().errorMessage()) {
        m_recorderAlert.present(kit::informationAlert(QStringLiteral("Aufnahme"), *error), [this] { m_capture.dismissRecorderError(); });
    }
}

void CapturePresentations::presentCaptureSettings() {
    CaptureDesk* desk = &m_capture;
    // Values and options are taken once, at opening; the code here does not update an open sheet
    // when the capture changes.
    auto* sheet = new shared::CaptureSettingsSheet(m_window, m_capture.captureSettingsValues(), m_capture.captureSettingsOptions(),
                                                records::models::defaultTranscriptionModels(),
                                                [desk](const shared::CaptureSettingsValues& values) { desk->confirmCaptureSettings(values); });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog emits finished for accepting and rejecting alike, so the request is cleared however
    // the sheet closes. Without that, the next pass would open it again.
    connect(sheet, &QDialog::finished, this, [this] { m_capture.closeCaptureSettings(); });
    m_settingsSheet = sheet;
    sheet->present();
}

void CapturePresentations::presentPicker() {
    const auto& cs = m_capture.state();
    QList<capture::AudioCaptureApplication> apps;
    for (const auto& a : cs.audioCaptureApplications) apps << capture::AudioCaptureApplication{static_cast<qint32>(a.processIdentifier), a.bundleIdentifier, a.name};
    if (!cs.showingAudioApplicationPicker) {
        // The desk's flag alone decides that the picker closes. Choosing an application only
        // clears that flag, and the sheet goes away in the pass that follows.
        if (m_pickerSheet) m_pickerSheet->accept();
        return;
    }
    if (m_pickerSheet) {
        // A refresh brought a new list.
        if (m_picker && m_picker->applications() != apps) m_picker->setApplications(apps);
        return;
    }
    auto* sheet = new kit::Sheet(m_window, QStringLiteral("App-Audio auswählen"));
    sheet->setHeading(QString());
    sheet->setFixedSize(420, 520);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The picker is a child of the sheet and is deleted with it when the sheet closes.
    auto* picker = new shared::AudioApplicationPicker(sheet);
    picker->setApplications(apps);
    sheet->contentLayout()->addWidget(picker, 1);
    sheet->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // The new list does not come back through this call. It lands in the desk's state, and
    // changed() leads to a pass that gives it to the open picker.
    connect(picker, &shared::AudioApplicationPicker::refreshRequested, this, [this] {
        auto running = m_capture.loadCaptureApplications();
        Q_UNUSED(running);
    });
    connect(picker, &shared::AudioApplicationPicker::selected, this, [this](const capture::AudioCaptureApplication& a) {
        m_capture.selectCaptureApplication(AudioCaptureApplication{a.processIdentifier, a.bundleIdentifier, a.name});
    });
    // Runs after a choice as well as after cancelling; the desk tells the two apart by whether an
    // application is selected.
    connect(sheet, &QDialog::finished, this, [this] { m_capture.applicationPickerDismissed(); });
    m_pickerSheet = sheet;
    m_picker = picker;
    sheet->present();
}

void CapturePresentations::presentLinkPrompt() {
    auto* sheet = new kit::Sheet(m_window, QStringLiteral("YouTube-Import"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* message = new QLabel(QStringLiteral("Nur öffentliche Einzelvideos ohne Anmeldung oder Cookies. Im nächsten Schritt wählst du das "
                                              "Aufnahmedatum. Importiere nur Inhalte, zu deren Download du berechtigt bist."),
                               sheet);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    auto* field = new QLineEdit(m_imports.state().youtubeURLDraft, sheet);
    field->setAccessibleName(QStringLiteral("YouTube-Link"));
    field->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=…"));
    field->setMinimumWidth(380);
    sheet->contentLayout()->addWidget(message);
    sheet->contentLayout()->addWidget(field);
    // Every edit goes straight to the import desk, because confirmYouTubeLink() takes no argument
    // and has to find the link there. The field also starts from that draft.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_imports.setYouTubeURLDraft(text); });
    auto* cancel = sheet->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    auto* next = sheet->addButton(QStringLiteral("Weiter"), QDialogButtonBox::AcceptRole);
    cancel->setAccessibleName(cancel->text());
    next->setAccessibleName(next->text());
    sheet->setDefaultButton(next);
    // Accepted and rejected are connected separately, not through finished, because one leads on
    // to the next step and the other drops the import.
    connect(sheet, &QDialog::accepted, this, [this] { m_imports.confirmYouTubeLink(); });
    connect(sheet, &QDialog::rejected, this, [this] { m_imports.cancelYouTubeLink(); });
    m_linkSheet = sheet;
    sheet->present();
    // Set after the sheet is shown, so that a link can be typed or pasted at once.
    field->setFocus();
}

void CapturePresentations::chooseFiles() {
    // The chooser returns only when the user is done, and a dialog runs its own event loop
    // meanwhile. A queued present() can run in that loop, and the flag keeps it from opening a
    // second chooser.
    m_choosing = true;
    // The kind is copied before the dialog opens, since the request in the state may change while
    // it is up. Reading it requires a set request, which present() has checked.
    const ImportDesk::FileKind kind = *m_imports.state().choosingFiles;
    const QStringList files = m_chooser->chooseFiles(m_window, kind);
    m_choosing = false;
    // Called for an empty selection too, so the import desk learns that the choosing is over and
    // decides what follows.
    m_imports.handleImportSelection(kind, files);
}

}  // namespace ui
