#include "app/updates/update_controller.h"

#include "platform/logging.h"
#include "platform/settings.h"
#include "ui/kit/alert.h"
#include "ui/kit/guard.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <algorithm>

namespace app::updates {

namespace {
constexpr int kDay = 24 * 60 * 60 * 1000;

platform::Settings& settings() { return platform::Settings::shared(); }
}  // namespace

UpdateController::UpdateController(CheckerOptions options, QObject* parent)
    : QObject(parent), m_checker(std::move(options)), m_openFolder([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    m_daily.setInterval(kDay);
    connect(&m_daily, &QTimer::timeout, this, [this] { checkAutomatically(m_offerParent); });
    // The first automatic check comes a day after the last one, but not in the first minute
    // after the start; from then on once a day.
    m_first.setSingleShot(true);
    connect(&m_first, &QTimer::timeout, this, [this] {
        m_daily.start();
        checkAutomatically(m_offerParent);
    });
    scheduleDaily();
}

UpdateController::~UpdateController() = default;

QString UpdateController::feedURL() const { return settings().string(QString::fromLatin1(keys::feedURL), QString()); }

void UpdateController::setFeedURL(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        settings().remove(QString::fromLatin1(keys::feedURL));
    else
        settings().setString(QString::fromLatin1(keys::feedURL), trimmed);
    scheduleDaily();
}

bool UpdateController::automaticallyChecks() const { return settings().boolean(QString::fromLatin1(keys::automaticallyChecks), false); }

void UpdateController::setAutomaticallyChecks(bool on) {
    settings().setBoolean(QString::fromLatin1(keys::automaticallyChecks), on);
    scheduleDaily();
}

bool UpdateController::automaticallyDownloads() const { return settings().boolean(QString::fromLatin1(keys::automaticallyDownloads), false); }

void UpdateController::setAutomaticallyDownloads(bool on) { settings().setBoolean(QString::fromLatin1(keys::automaticallyDownloads), on); }

void UpdateController::scheduleDaily() {
    const bool on = automaticallyChecks() && !feedURL().trimmed().isEmpty();
    if (!on) {
        m_daily.stop();
        m_first.stop();
        return;
    }
    if (m_daily.isActive() || m_first.isActive()) return;
    const auto last = settings().string(QString::fromLatin1(keys::lastCheck));
    const QDateTime lastCheck = last ? QDateTime::fromString(*last, Qt::ISODateWithMs) : QDateTime();
    qint64 wait = lastCheck.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(lastCheck.addMSecs(kDay)) : 0;
    wait = std::clamp<qint64>(wait, 60 * 1000, kDay);
    m_first.start(int(wait));
}

void UpdateController::checkForUpdates(QWidget* parent) { run(parent, true, true); }

void UpdateController::checkAutomatically(QWidget* parent) {
    if (!automaticallyChecks()) return;
    run(parent, false, automaticallyDownloads());
}

void UpdateController::run(QPointer<QWidget> parent, bool asked, bool download) {
    // One check at a time: a request while one runs is dropped (its outcome comes soon).
    if (m_checker.isChecking()) return;
    ui::kit::whenDone(this, m_checker.check(download), [this, parent, asked](CheckOutcome outcome) {
        qCInfo(lcApp, "Update check: %s", qUtf8Printable(outcome.title));
        if (!asked && outcome.kind != CheckOutcome::Kind::available) return;
        show(parent, outcome);
        if (asked) Q_EMIT outcomeShown(outcome);
    });
}

void UpdateController::show(QWidget* parent, const CheckOutcome& outcome) {
    if (m_box) m_box->close();
    ui::kit::AlertContent content{outcome.title, outcome.message, {}, QMessageBox::Information};
    if (outcome.kind == CheckOutcome::Kind::refused) content.icon = QMessageBox::Warning;
    if (outcome.kind == CheckOutcome::Kind::available && outcome.file) {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(*outcome.file).absolutePath());
        content.buttons = {{QStringLiteral("Ordner öffnen"), ui::kit::AlertButton::Kind::Default, [this, folder] { m_openFolder(folder); }},
                           {QStringLiteral("OK"), ui::kit::AlertButton::Kind::Cancel, {}}};
    } else if (outcome.kind == CheckOutcome::Kind::available) {
        QPointer<QWidget> over(parent);
        content.buttons = {{QStringLiteral("Laden"), ui::kit::AlertButton::Kind::Default, [this, over] { run(over, true, true); }},
                           {QStringLiteral("Später"), ui::kit::AlertButton::Kind::Cancel, {}}};
    }
    m_box = ui::kit::showAlert(parent, content);
}

}  // namespace app::updates
