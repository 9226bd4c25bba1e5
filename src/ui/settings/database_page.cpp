/*
 * Builds the backup page and the passphrase prompt, and ties both to a DatabaseState, which holds
 * the run itself. A click goes to the state with the window as parent; file choosers, prompt and
 * archive calls reach the state as the functions bundled by `DatabaseServices::program()`. Those
 * that ask the user return at once and answer later through a `done` callback, with none for a
 * cancelled step. The state reports back through `changed`, upon which the page redraws its rows
 * from the state's getters and shows a waiting result. Results pass through one alert presenter,
 * so a second one waits until the first box is closed.
 */
#include "ui/settings/database_page.h"

#include "backup/archive/export.h"
#include "import/youtube_imports.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/kit/file_choosers.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace ui::settings {

// ---- The passphrase prompt --------------------------------------------------------------------------

PassphraseDialog::PassphraseDialog(bool confirming, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    const QString title = confirming ? QStringLiteral("Passwort für die Sicherung festlegen") : QStringLiteral("Passwort für die Sicherung eingeben");
    setWindowTitle(title);
    setAccessibleName(title);
    auto* v = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    v->addWidget(heading);
    v->addWidget(kit::textLabel(confirming ? QStringLiteral("Mindestens 12 Zeichen. Bewahre das Passwort separat auf; ohne es kann das Archiv "
                                                            "nicht geöffnet werden.")
                                           : QStringLiteral("Das Passwort wird nur zum Entschlüsseln auf diesem Computer verwendet und nicht gespeichert."),
                                this));
    // Both fields come from this helper. The placeholder doubles as the accessible name because it
    // disappears from view as soon as something is typed and no separate label stands beside the
    // field.
    auto field = [this](const QString& placeholder) {
        auto* f = new QLineEdit(this);
        f->setEchoMode(QLineEdit::Password);
        f->setPlaceholderText(placeholder);
        f->setAccessibleName(placeholder);
        f->setFixedSize(300, 24);
        return f;
    };
    auto* fields = new QVBoxLayout;
    fields->setSpacing(8);
    m_first = field(QStringLiteral("Sicherungspasswort"));
    fields->addWidget(m_first, 0, Qt::AlignLeft);
    // Without `confirming` the second field is not created and `m_second` stays null; `repeated()`
    // relies on that to tell the two forms of the prompt apart.
    if (confirming) {
        m_second = field(QStringLiteral("Passwort wiederholen"));
        fields->addWidget(m_second, 0, Qt::AlignLeft);
    }
    v->addLayout(fields);
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(confirming ? QStringLiteral("Weiter") : QStringLiteral("Entschlüsseln"), QDialogButtonBox::AcceptRole);
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(cancel->text());
    // Accepting closes the dialog without looking at the text. The check comes afterwards in
    // `promptBackupPassphrase`, so a refused passphrase ends the prompt instead of leaving it open
    // for correction.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
    m_first->setFocus();
}

QString PassphraseDialog::passphrase() const { return m_first->text(); }

// None means there was no field to repeat in, which differs from an empty string: that is a repeat
// field the user left blank.
std::optional<QString> PassphraseDialog::repeated() const { return m_second ? std::optional<QString>(m_second->text()) : std::nullopt; }

// Each way of closing the prompt calls `done` once: with none on cancel, with none after the
// refusal alert, or with the passphrase. A caller can therefore end its run on none without
// knowing which of the two happened, and must not show a second message for a refusal.
void promptBackupPassphrase(QWidget* parent, bool confirming, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new PassphraseDialog(confirming, parent);
    // The dialog frees itself after closing. Qt defers that deletion to the event loop, so the
    // handler of `finished` below can still read the fields; a pointer kept beyond that handler
    // would dangle.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Turns null if the parent is destroyed while the prompt is open, so the alert below never
    // receives a dangling pointer.
    QPointer<QWidget> owner(parent);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, owner, done](int result) {
        if (result != QDialog::Accepted) {
            done(std::nullopt);
            return;
        }
        const QString passphrase = dialog->passphrase();
        if (const auto refusal = checkPassphrase(passphrase, dialog->repeated())) {
            kit::AlertContent alert = kit::informationAlert(refusal->title, refusal->message);
            alert.icon = QMessageBox::Warning;
            kit::showAlert(owner, alert);
            done(std::nullopt);
            return;
        }
        done(passphrase);
    });
    dialog->open();
}

// The page's state calls these functions rather than the dialogs and the archive code directly, so
// a window can be given a different set. Nothing runs here; each entry does its work only when the
// state calls it.
DatabaseServices DatabaseServices::program() {
    DatabaseServices s;
    s.chooseExportFile = [](QWidget* parent, QString suggestedName, std::function<void(std::optional<QString>)> done) {
        auto* panel = new QFileDialog(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setNameFilter(QStringLiteral("ZIP-Archiv (*.zip)"));
        // Completes a name typed without an extension: "sicherung" comes back as "sicherung.zip".
        panel->setDefaultSuffix(QStringLiteral("zip"));
        panel->setLabelText(QFileDialog::Accept, QStringLiteral("Verschlüsselt sichern"));
        kit::openChooserIn(panel, QStringLiteral("databaseArchive"), kit::ChooserStart::documents);
        panel->selectFile(suggestedName);
        panel->setWindowModality(Qt::WindowModal);
        // The result has to be tested as well as the list, since a file dialog can report a
        // selected path even after it was cancelled. The panel is still alive here because its
        // deletion on close is deferred.
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done](int result) {
            const QStringList files = panel->selectedFiles();
            done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
        });
        panel->open();
    };
    s.chooseArchive = [](QWidget* parent, std::function<void(std::optional<QString>)> done) {
        auto* panel = new QFileDialog(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        // Limits the choice to a single file that exists, so a mistyped name is turned down by the
        // dialog itself.
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setNameFilter(QStringLiteral("ZIP-Archiv (*.zip)"));
        panel->setLabelText(QFileDialog::Accept, QStringLiteral("Archiv prüfen"));
        kit::openChooserIn(panel, QStringLiteral("databaseArchive"), kit::ChooserStart::home);
        panel->setWindowModality(Qt::WindowModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done](int result) {
            const QStringList files = panel->selectedFiles();
            done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
        });
        panel->open();
    };
    s.promptPassphrase = promptBackupPassphrase;
    s.exportArchive = [](QString destination, QString passphrase, backup::archive::Progress progress) {
        return backup::archive::exportArchive(destination, passphrase, progress);
    };
    s.importArchive = [](QString archive, QString passphrase, backup::archive::Progress progress) {
        return backup::archive::importArchive(archive, passphrase, progress);
    };
    s.schedulePendingRestore = [](QUuid id) { return backup::archive::schedulePendingRestore(id); };
    s.discardStaging = [](QUuid id) { backup::archive::discardStaging(id); };
    s.activeImportJobs = [](store::LibraryStore& store) { return int(importing::YouTubeImports::of(store).activeJobs().size()); };
    s.today = [] { return QDate::currentDate(); };
    return s;
}

// ---- The page ---------------------------------------------------------------------------------------

DatabasePage::DatabasePage(SettingsState& state, DatabaseServices services, QWidget* parent) : SettingsPage(state, parent) {
    // Has to exist before anything below: the button handlers, the `changed` connection and the
    // closing `refresh()` all dereference it. `services` is moved from here and must not be read
    // afterwards.
    m_database = std::make_unique<DatabaseState>(state.store(), state.runtime(), std::move(services));
    auto* body = addSection(QStringLiteral("Verschlüsselte Datenbanksicherung"));
    body->addWidget(note(QStringLiteral("Das Archiv enthält Aufnahmen, Transkripte, Audiodateien, Versionen, Kontextdokumente und Sprecherprofile. Es "
                                        "wird mit einem von dir festgelegten Passwort verschlüsselt. Das Passwort wird nicht gespeichert."),
                         this));
    body->addWidget(note(QStringLiteral("Heruntergeladene Transkriptionsmodelle, Anbieterzugänge und Pairing-Schlüssel sind gerätespezifisch und "
                                        "werden nicht exportiert."),
                         this));
    m_count = new QLabel(this);
    m_count->setAccessibleName(QStringLiteral("Aufnahmen"));
    body->addWidget(new kit::FormRow(QStringLiteral("Aufnahmen"), m_count, this));

    m_progressRow = new QWidget(this);
    auto* pr = new QHBoxLayout(m_progressRow);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->setSpacing(10);
    m_progress = new QProgressBar(m_progressRow);
    // An empty range from 0 to 0 makes Qt draw a busy indicator without a percentage; how far the
    // run has come is told only by the text beside it.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    m_progress->setAccessibleName(QStringLiteral("Fortschritt der Datenbanksicherung"));
    pr->addWidget(m_progress);
    m_progressText = kit::textLabel(QString(), m_progressRow, true);
    m_progressText->setAccessibleName(QStringLiteral("Stand der Datenbanksicherung"));
    pr->addWidget(m_progressText, 1);
    body->addWidget(m_progressRow);

    m_buttonsRow = new QWidget(this);
    auto* br = new QHBoxLayout(m_buttonsRow);
    br->setContentsMargins(0, 0, 0, 0);
    m_export = new QPushButton(kit::symbolIcon(QStringLiteral("square.and.arrow.up")), QStringLiteral("Datenbank exportieren …"), m_buttonsRow);
    m_export->setAccessibleName(m_export->text());
    m_restore = new QPushButton(kit::symbolIcon(QStringLiteral("square.and.arrow.down")), QStringLiteral("Aus ZIP wiederherstellen …"), m_buttonsRow);
    m_restore->setAccessibleName(m_restore->text());
    br->addWidget(m_export);
    br->addWidget(m_restore);
    br->addStretch(1);
    body->addWidget(m_buttonsRow);
    // `window()` is asked at the click, not during construction, because the page may be placed
    // into its final window only later.
    connect(m_export, &QPushButton::clicked, this, [this] { m_database->startExport(window()); });
    connect(m_restore, &QPushButton::clicked, this, [this] { m_database->startRestore(window()); });

    m_lockRow = new QWidget(this);
    auto* lr = new QHBoxLayout(m_lockRow);
    lr->setContentsMargins(0, 0, 0, 0);
    m_lockIcon = new QLabel(m_lockRow);
    lr->addWidget(m_lockIcon);
    m_lockText = new QLabel(m_lockRow);
    m_lockText->setWordWrap(true);
    m_lockText->setAccessibleName(QStringLiteral("Sperrhinweis"));
    kit::setTextColour(m_lockText, kit::warningTextColour());
    kit::scaleFont(m_lockText, 0.9);
    lr->addWidget(m_lockText, 1);
    body->addWidget(m_lockRow);

    m_status = note(QString(), this);
    m_status->setAccessibleName(QStringLiteral("Sicherungsstatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_status);

    // Progress texts come often while a run goes on; they redraw the rows, never recount.
    connect(m_database.get(), &DatabaseState::changed, this, &DatabasePage::redraw);
    // Comes last because it writes into the labels created above. The page is not visible yet, so
    // this sets the count and leaves the other rows to the next redraw on screen.
    refresh();
}

// The count is written even while the page is hidden, before `redraw()` decides whether to touch
// the rest. It uses the default locale's digit grouping: 1234 reads "1.234" in German.
void DatabasePage::refresh() {
    m_count->setText(QLocale().toString(m_database->recordingCount()));
    redraw();
}

void DatabasePage::redraw() {
    // The runtime's notices come for every selection in the main window; a page not on screen
    // draws when it is shown again (refresh) and only shows a run's result box meanwhile.
    if (!isVisible()) {
        presentAlert();
        return;
    }
    DatabaseState& d = *m_database;
    const bool active = d.operationActive();
    // Progress and buttons take turns: one of the two rows is shown, never both. When no run is
    // active but `canStart()` is false, the buttons stay in view and are merely disabled.
    m_progressRow->setVisible(active);
    m_progressText->setText(d.progressText());
    m_buttonsRow->setVisible(!active);
    const bool can = d.canStart();
    m_export->setEnabled(can);
    m_restore->setEnabled(can);
    const auto lock = d.lockNote();
    m_lockRow->setVisible(lock.has_value());
    if (lock) {
        m_lockText->setText(lock->first);
        m_lockIcon->setPixmap(kit::symbolIcon(lock->second).pixmap(14, 14));
        m_lockIcon->setAccessibleName(lock->second);
    }
    // Without a status the label is hidden and also emptied, so no old text remains in it.
    m_status->setVisible(d.status().has_value());
    m_status->setText(d.status().value_or(QString()));
    presentAlert();
}

// Both tests come before `takeAlert()`, so a result arriving while a box is open stays with the
// state. Example: A is on screen when B arrives; the call for B returns here, closing A calls this
// method again, and B is then taken and shown.
void DatabasePage::presentAlert() {
    if (!m_database->pendingAlert() || m_alerts.isOpen()) return;
    const auto alert = *m_database->takeAlert();
    // The plain pointer is good for as long as the page lives, as `m_database` is set once.
    // `m_alerts` is declared after it and so is destroyed first.
    DatabaseState* d = m_database.get();
    if (alert.kind == DatabaseState::Alert::Kind::restoreConfirmation) {
        // The one alert that asks instead of informing: each answer goes back to the state, which
        // waits for one of the two calls.
        m_alerts.present(kit::destructiveConfirmation(alert.title, alert.message, QStringLiteral("Ersetzen und neu starten"),
                                                      [d] { d->confirmRestore(); }, [d] { d->cancelRestore(); }));
        return;
    }
    kit::AlertContent content = kit::informationAlert(alert.title, alert.message);
    // Any kind other than critical or warning gets the information icon; the confirmation has
    // already returned above.
    content.icon = alert.kind == DatabaseState::Alert::Kind::critical ? QMessageBox::Critical
                   : alert.kind == DatabaseState::Alert::Kind::warning ? QMessageBox::Warning
                                                                        : QMessageBox::Information;
    // A result that came while another box was open waits for it to close.
    m_alerts.present(content, [this] { presentAlert(); });
}

}  // namespace ui::settings
