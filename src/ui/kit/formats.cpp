#include "ui/kit/formats.h"

#include "platform/interface_language.h"
#include "platform/text.h"

#include <QHash>

namespace ui::kit {

QLocale interfaceLocale() { return platform::language::interfaceLocale(); }

QString dateText(const QDate& date) {
    if (!date.isValid()) return {};
    return interfaceLocale().toString(date, QStringLiteral("d. MMM yyyy"));
}

QString timeText(const QTime& time) {
    if (!time.isValid()) return {};
    return interfaceLocale().toString(time, QStringLiteral("HH:mm"));
}

QString timeText(const QDateTime& when) { return when.isValid() ? timeText(when.toLocalTime().time()) : QString(); }

QString dateTimeText(const QDateTime& when) {
    if (!when.isValid()) return {};
    const QDateTime local = when.toLocalTime();
    return dateText(local.date()) + QStringLiteral(", ") + timeText(local.time());
}

QString numberText(qint64 value) { return interfaceLocale().toString(value); }

QString countNoun(qint64 count, const QString& singular, const QString& plural) { return count == 1 ? singular : plural; }

QString processingPhaseName(const QString& phase) {
    static const QHash<QString, QString> names{
        {QStringLiteral("queued"), QStringLiteral("Warteschlange")},
        {QStringLiteral("transcribing"), QStringLiteral("Transkription")},
        {QStringLiteral("diarizing"), QStringLiteral("Sprechererkennung")},
        {QStringLiteral("summarizing"), QStringLiteral("Zusammenfassung")},
        {QStringLiteral("generating_summary"), QStringLiteral("Zusammenfassung")},
        {QStringLiteral("evaluating_marker_topics"), QStringLiteral("Markierungen auswerten")},
        {QStringLiteral("saving_transcripts"), QStringLiteral("Transkripte speichern")},
        {QStringLiteral("saving_results"), QStringLiteral("Ergebnisse speichern")},
        {QStringLiteral("completed"), QStringLiteral("Abgeschlossen")},
        {QStringLiteral("failed"), QStringLiteral("Fehlgeschlagen")},
        {QStringLiteral("cancelled"), QStringLiteral("Abgebrochen")},
        {QStringLiteral("downloading"), QStringLiteral("Download")},
        {QStringLiteral("uploading"), QStringLiteral("Übertragung")},
        {QStringLiteral("importing"), QStringLiteral("Import")},
        {QStringLiteral("imported"), QStringLiteral("Importiert")},
        {QStringLiteral("installing"), QStringLiteral("Installation")},
    };
    const auto known = names.constFind(phase);
    return known != names.cend() ? *known : platform::text::capitalisedWords(phase);
}

}  // namespace ui::kit
