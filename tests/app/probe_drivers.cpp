#include "probe_drivers.h"

#include "app/settings_scene.h"
#include "app/startup.h"
#include "store/library_store.h"
#include "ui/settings/settings_category.h"
#include "ui/settings/settings_window.h"
#include "ui/window/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace probe {

namespace {

void say(QString line) {
    line.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// The texts a person reads in a widget and everything in it: labels, buttons, choices, menu
// entries, column titles and the tool tips of the tool buttons.
QStringList textsOf(QWidget* top) {
    QStringList out;
    const auto add = [&out](const QString& text) {
        if (!text.trimmed().isEmpty()) out << text;
    };
    add(top->windowTitle());
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            add(button->text());
            add(button->toolTip());
        }
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        if (auto* view = qobject_cast<QTreeView*>(w); view && view->model())
            for (int c = 0; c < view->model()->columnCount(); ++c) add(view->model()->headerData(c, Qt::Horizontal).toString());
        for (QAction* action : w->actions()) add(action->text());
    }
    for (QAction* action : top->findChildren<QAction*>()) add(action->text());
    return out;
}

// A visible top-level widget of kind T, other than `except`.
template <typename T>
T* visible(QWidget* except = nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && w != except) return t;
    return nullptr;
}

QWidget* byName(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->accessibleName() == name && w->isVisible()) return w;
    return nullptr;
}

// A visible control named `name` in any open window.
template <typename T>
T* anywhere(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* t = qobject_cast<T*>(byName(top, name))) return t;
    return nullptr;
}

// Steps run one after the other on a timer, each until it reports that it is done: the file
// dialogs of the program run their own event loops, and the steps go on inside them.
class Script : public QObject {
public:
    using Step = std::function<bool()>;
    explicit Script(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, &Script::tick);
        m_timer.start();
    }

private:
    void tick() {
        if (m_busy) return;
        m_busy = true;
        while (m_next < m_steps.size() && m_steps[m_next]()) {
            ++m_next;
            m_waited = 0;
        }
        if (m_next < m_steps.size() && ++m_waited > 400) {
            say(QStringLiteral("PROBE STUCK at step %1").arg(m_next));
            m_timer.stop();
        }
        if (m_next == m_steps.size()) m_timer.stop();
        m_busy = false;
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_waited = 0;
    bool m_busy = false;
    QTimer m_timer;
};

ui::settings::SettingsWindow* openSettings(app::Application& app, ui::settings::SettingsCategory category) {
    app.settingsScene()->open();
    auto* window = app.settingsScene()->window();
    for (auto* list : window->findChildren<QListWidget*>())
        if (list->accessibleName() == QStringLiteral("Kategorien")) list->setCurrentRow(int(ui::settings::allCategories().indexOf(category)));
    return window;
}

// Starts `what` from the event loop, so a dialog it runs modally does not hold up the script.
Script::Step later(std::function<void()> what) {
    return [what] {
        QTimer::singleShot(0, what);
        return true;
    };
}

// Waits for a file dialog, prints its texts as `where`; then `after` (by default: cancel).
Script::Step harvestDialog(const QString& where, std::function<void(QFileDialog*)> after = {}) {
    return [where, after] {
        auto* dialog = visible<QFileDialog>();
        if (!dialog) return false;
        for (const QString& text : textsOf(dialog)) say(QStringLiteral("QTTEXT %1 | %2").arg(where, text));
        if (after) after(dialog);
        else dialog->reject();
        return true;
    };
}

// Waits for an alert, prints its texts, closes it with its escape button.
Script::Step harvestAlert(const QString& where) {
    return [where] {
        auto* box = visible<QMessageBox>();
        if (!box) return false;
        for (const QString& text : textsOf(box)) say(QStringLiteral("QTTEXT %1 | %2").arg(where, text));
        if (box->escapeButton()) box->escapeButton()->click();
        else box->reject();
        return true;
    };
}

// Goes to `path`'s folder and types its name into the dialog's name field, as a person does.
// `QFileDialog::selectFile` leaves the field as it is once the field has the focus, which the
// window's activation gives it at a moment of its own, and the dialog would then accept its
// folder instead of the file.
void typeFileName(QFileDialog* dialog, const QString& path) {
    const QFileInfo file(path);
    dialog->setDirectory(file.absolutePath());
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(file.fileName());
}

Script::Step click(std::function<QWidget*()> root, const QString& name) {
    return [root, name] {
        QWidget* r = root();
        auto* button = r ? qobject_cast<QAbstractButton*>(byName(r, name)) : nullptr;
        if (!button || !button->isEnabled()) return false;
        QTimer::singleShot(0, button, &QAbstractButton::click);
        return true;
    };
}

}  // namespace

void printQtTexts(app::Application& app) {
    ui::MainWindow* window = app.mainWindow();
    const QString existing = QDir::temp().filePath(QStringLiteral("qbc-probe-%1.zip").arg(QCoreApplication::applicationPid()));
    {
        QFile f(existing);
        f.open(QIODevice::WriteOnly);
    }
    auto settings = [&app] { return static_cast<QWidget*>(app.settingsScene()->window()); };
    std::vector<Script::Step> steps;
    // The import menu's audio file: Qt's open dialog, and the alert it builds for a name that
    // does not exist.
    steps.push_back(later([window] {
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QStringLiteral("Audiodatei …")) return action->trigger();
    }));
    steps.push_back(harvestDialog(QStringLiteral("Audiodatei"), [](QFileDialog* dialog) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(QStringLiteral("gibt-es-nicht.m4a"));
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
    }));
    steps.push_back(harvestAlert(QStringLiteral("Audiodatei, fehlende Datei")));
    steps.push_back([] {
        if (auto* dialog = visible<QFileDialog>()) dialog->reject();
        return true;
    });
    // The database page's save dialog, and Qt's question before it replaces a file.
    steps.push_back([&app] {
        openSettings(app, ui::settings::SettingsCategory::database);
        return true;
    });
    steps.push_back(click(settings, QStringLiteral("Datenbank exportieren …")));
    steps.push_back(harvestDialog(QStringLiteral("Datenbank exportieren"), [existing](QFileDialog* dialog) {
        typeFileName(dialog, existing);
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
    }));
    steps.push_back(harvestAlert(QStringLiteral("Datenbank exportieren, vorhandene Datei")));
    steps.push_back([] {
        if (auto* dialog = visible<QFileDialog>()) dialog->reject();
        return true;
    });
    steps.push_back(click(settings, QStringLiteral("Aus ZIP wiederherstellen …")));
    steps.push_back(harvestDialog(QStringLiteral("Aus ZIP wiederherstellen")));
    // The recordings page's folder dialog.
    steps.push_back([&app] {
        openSettings(app, ui::settings::SettingsCategory::recordings);
        return true;
    });
    steps.push_back(click(settings, QStringLiteral("Exportordner auswählen …")));
    steps.push_back(harvestDialog(QStringLiteral("Exportordner auswählen")));
    // A text field's context menu, as a right click builds it.
    steps.push_back([window] {
        for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
            if (!field->isVisible()) continue;
            field->setText(QStringLiteral("Text"));
            std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
            for (const QAction* action : menu->actions()) say(QStringLiteral("QTTEXT Kontextmenü | %1").arg(action->text()));
            break;
        }
        return true;
    });
    steps.push_back([existing] {
        QFile::remove(existing);
        say(QStringLiteral("QTTEXTS DONE"));
        return true;
    });
    new Script(std::move(steps));
}

void restoreThroughTheSettings(app::Application& app, const QString& instructions) {
    QFile file(instructions);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    file.remove();
    const QString archive = lines.value(0);
    const QString passphrase = lines.value(1);
    auto settings = [&app] { return static_cast<QWidget*>(app.settingsScene()->window()); };
    std::vector<Script::Step> steps;
    steps.push_back([&app] {
        openSettings(app, ui::settings::SettingsCategory::database);
        return true;
    });
    steps.push_back(click(settings, QStringLiteral("Aus ZIP wiederherstellen …")));
    steps.push_back([archive] {
        auto* dialog = visible<QFileDialog>();
        if (!dialog) return false;
        typeFileName(dialog, archive);
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return true;
    });
    steps.push_back([passphrase] {
        auto* field = anywhere<QLineEdit>(QStringLiteral("Sicherungspasswort"));
        auto* dialog = field ? qobject_cast<QDialog*>(field->window()) : nullptr;
        if (!dialog) return false;
        field->setText(passphrase);
        QTimer::singleShot(0, dialog, &QDialog::accept);
        return true;
    });
    steps.push_back([] {
        auto* confirm = anywhere<QAbstractButton>(QStringLiteral("Ersetzen und neu starten"));
        if (!confirm) return false;
        auto* box = qobject_cast<QMessageBox*>(confirm->window());
        say(QStringLiteral("CONFIRMING %1").arg(box ? box->informativeText().section(QLatin1Char('.'), 0, 0) : QString()));
        QTimer::singleShot(0, confirm, &QAbstractButton::click);
        return true;
    });
    new Script(std::move(steps));
}

void takeCommands(app::Application& app) {
    auto* notifier = new QSocketNotifier(0, QSocketNotifier::Read, QCoreApplication::instance());
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&app, notifier, buffer] {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        buffer->append(chunk, static_cast<qsizetype>(n));
        for (qsizetype end; (end = buffer->indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(buffer->left(end)).trimmed();
            buffer->remove(0, end + 1);
            if (line.startsWith(QStringLiteral("list "))) {
                const QString name = line.mid(5);
                const bool made = app.runtime()->store().createList(name, QStringLiteral("manual"), records::ListRulesPayload::empty()).has_value();
                say((made ? QStringLiteral("LISTED ") : QStringLiteral("NOT LISTED ")) + name);
            }
        }
    });
}

}  // namespace probe
