#include "platform/host_name.h"

#include "platform/files.h"

#include <QByteArray>
#include <QList>
#include <QSysInfo>

namespace platform::host {

std::optional<QString> environmentFileValue(const QByteArray& content, const QByteArray& key) {
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(QByteArray(key + '='))) continue;
        QByteArray value = line.mid(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == '"') {
                // Within double quotes a backslash escapes the next character.
                QByteArray unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

std::optional<QString> localizedName(const QString& machineInfoFile) {
    if (auto content = files::readAll(machineInfoFile, 65536); content.ok()) {
        if (auto pretty = environmentFileValue(*content, "PRETTY_HOSTNAME"); pretty && !pretty->trimmed().isEmpty()) return pretty;
    }
    const QString name = QSysInfo::machineHostName();
    if (name.trimmed().isEmpty()) return std::nullopt;
    return name;
}

}  // namespace platform::host
