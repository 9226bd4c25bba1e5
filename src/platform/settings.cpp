#include "platform/settings.h"

#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

namespace platform {

namespace {
std::unique_ptr<Settings>& sharedInstance() {
    static std::unique_ptr<Settings> s;
    return s;
}
// QSettings treats "/" as a group separator and "\" specially; dotted keys pass unchanged.
// Values are stored with explicit type tags so nothing depends on QVariant's guesswork or the locale.
}  // namespace

SettingsNotice& SettingsNotice::shared() {
    static SettingsNotice* notice = new SettingsNotice;  // lives as long as the process
    return *notice;
}

Settings& Settings::shared() {
    auto& s = sharedInstance();
    if (!s) s = std::make_unique<Settings>(paths::settingsFile());
    return *s;
}

void Settings::useFile(const QString& path) { sharedInstance() = std::make_unique<Settings>(path); }

// QSettings writes a new copy and renames it over the file, giving the copy the existing file's
// mode; a file made 0600 here stays 0600 through every later write, whenever QSettings makes it.
Settings::Settings(const QString& file) : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat)) {
    // The settings name the user's providers, folders and choices: the program's own settings
    // folder is the user's alone.
    const QFileInfo info(file);
    if (info.absoluteFilePath() == QFileInfo(paths::settingsFile()).absoluteFilePath())
        (void)files::makeFolder(info.absolutePath(), 0700, true);
    if (info.absoluteDir().exists()) files::makeFilePrivate(file, true);
}

bool Settings::contains(const QString& key) const { return m_settings->contains(key); }
void Settings::remove(const QString& key) {
    const bool had = m_settings->contains(key);
    m_settings->remove(key);
    if (had) notify(key);
}

// A value that would be stored as "@Invalid()" (no value, an empty list) reads back as no value:
// it removes the key instead. A value equal to the one this process last saw is still written:
// another process (a restore, a second start) may have changed the file since.
void Settings::write(const QString& key, const QVariant& value) {
    const bool emptyList = (value.typeId() == QMetaType::QStringList && value.toStringList().isEmpty()) ||
                           (value.typeId() == QMetaType::QVariantList && value.toList().isEmpty());
    if (!value.isValid() || emptyList) {
        remove(key);
        return;
    }
    const QVariant before = m_settings->value(key);
    m_settings->setValue(key, value);
    if (!before.isValid() || before != value) notify(key);
}

void Settings::notify(const QString& key) {
    // Only the shared settings are the program's; a file a caller opened on its own is not.
    if (sharedInstance().get() == this) Q_EMIT SettingsNotice::shared().changed(key);
}

std::optional<QString> Settings::string(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList) return std::nullopt;
    return v.toString();
}

std::optional<bool> Settings::boolean(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    const QString s = v.toString();
    if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QLatin1String("false") || s == QLatin1String("0")) return false;
    return std::nullopt;
}

std::optional<qint64> Settings::integer(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    if (auto i = numbers::parseInteger(v.toString())) return i;
    if (auto d = numbers::parseDouble(v.toString())) return static_cast<qint64>(*d);
    return std::nullopt;
}

std::optional<double> Settings::number(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    return numbers::parseDouble(v.toString());
}

std::optional<QByteArray> Settings::data(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return std::nullopt;
}

std::optional<QStringList> Settings::stringList(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() == QMetaType::QString) {
        // A one-element list reads back from INI as a plain string.
        return QStringList{v.toString()};
    }
    return std::nullopt;
}

void Settings::setString(const QString& key, const QString& value) { write(key, value); }
void Settings::setBoolean(const QString& key, bool value) { write(key, value ? QStringLiteral("true") : QStringLiteral("false")); }
void Settings::setInteger(const QString& key, qint64 value) { write(key, numbers::integer(value)); }
void Settings::setNumber(const QString& key, double value) { write(key, numbers::shortest(value)); }
void Settings::setData(const QString& key, const QByteArray& value) { write(key, value); }
void Settings::setStringList(const QString& key, const QStringList& value) { write(key, value); }

void Settings::setString(const QString& key, const QString& value, const QString& unsetMeans) {
    if (!contains(key) && value == unsetMeans) return;
    setString(key, value);
}
void Settings::setBoolean(const QString& key, bool value, bool unsetMeans) {
    if (!contains(key) && value == unsetMeans) return;
    setBoolean(key, value);
}

void Settings::sync() {
    m_settings->sync();
    // A file removed behind QSettings' back comes back at the umask's mode.
    files::makeFilePrivate(m_settings->fileName());
}

platform::Status Settings::saveNow(const QString& key) {
    sync();
    // What the file holds is read from a copy of it: every QSettings of this process on the file
    // itself shares the values not yet written, and would give them back. The copy is as private
    // as the file, in the program's own temporary folder.
    const auto onDisk = [this, &key]() -> std::optional<QVariant> {
        if (!QFileInfo::exists(m_settings->fileName())) return QVariant();
        const QString temporary = paths::privateTempFolder();
        if (!files::makeFolder(temporary)) return std::nullopt;
        const QTemporaryDir folder(QDir(temporary).filePath(QStringLiteral("settings-XXXXXX")));
        const QString copy = folder.filePath(QStringLiteral("settings.ini"));
        if (!folder.isValid() || !QFile::copy(m_settings->fileName(), copy)) return std::nullopt;
        const QSettings file(copy, QSettings::IniFormat);
        if (file.status() != QSettings::NoError) return std::nullopt;
        return file.value(key);
    }();
    if (onDisk && *onDisk == m_settings->value(key)) return {};
    return platform::fail(QStringLiteral("Die Änderungen konnten nicht gespeichert werden: Die Einstellungen können nicht geschrieben werden."));
}

QString Settings::fileName() const { return m_settings->fileName(); }

}  // namespace platform
