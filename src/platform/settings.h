#pragma once
// Typed access to the user's settings (the defaults store), kept in a file of our own.

#include "platform/result.h"

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace platform {

// The notice every screen that shows a setting listens to: one `changed` per key that a write or
// a removal through the shared settings changed, whoever wrote it (a screen, the phone's API, the
// setup assistant). A write of the value the key already holds says nothing. Emitted on the
// writing thread; receivers on the main thread get it queued from elsewhere.
class SettingsNotice : public QObject {
    Q_OBJECT
public:
    static SettingsNotice& shared();

Q_SIGNALS:
    void changed(const QString& key);
};

class Settings {
public:
    // The application's settings file (paths::settingsFile()).
    static Settings& shared();
    // Replaces the shared instance's file; tests point it at a temporary file.
    static void useFile(const QString& path);

    explicit Settings(const QString& file);

    bool contains(const QString& key) const;
    void remove(const QString& key);

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;

    QString string(const QString& key, const QString& fallback) const { return string(key).value_or(fallback); }
    bool boolean(const QString& key, bool fallback) const { return boolean(key).value_or(fallback); }
    qint64 integer(const QString& key, qint64 fallback) const { return integer(key).value_or(fallback); }
    double number(const QString& key, double fallback) const { return number(key).value_or(fallback); }

    void setString(const QString& key, const QString& value);
    void setBoolean(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setNumber(const QString& key, double value);
    void setData(const QString& key, const QByteArray& value);
    // An empty list reads back as no list: it removes the key, so the file never holds "@Invalid()".
    void setStringList(const QString& key, const QStringList& value);

    // The same writes for a key whose absence means `unsetMeans`: while the key is unset, writing
    // that value leaves it unset, so a setting nobody chose stays unset and follows the program's
    // default. A stored key takes the value as the plain setters do.
    void setString(const QString& key, const QString& value, const QString& unsetMeans);
    void setBoolean(const QString& key, bool value, bool unsetMeans);

    void sync();
    // Writes what is held to the file now and tells whether the file holds `key` as this object
    // does (a value, or none): QSettings' own status keeps its first error for good, so the file
    // is read back instead (from a copy, past the values this process has not written yet). The
    // error is "Die Änderungen konnten nicht gespeichert werden: …".
    platform::Status saveNow(const QString& key);
    QString fileName() const;

private:
    void write(const QString& key, const QVariant& value);
    void notify(const QString& key);
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace platform
