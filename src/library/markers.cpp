// The markers file of a recording: one line per marker, "HH:MM:SS.sss<TAB>ISO date".

#include "library/markers.h"

#include "records/transcript.h"
#include "store/library_store.h"

#include "platform/dates.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cmath>

using records::MarkerPayload;

namespace library {

QStringList splitMarkerFileLines(const QString& text) { return platform::text::splitLines(text); }

bool isStorable(const MarkerPayload& marker) {
    if (!(marker.relativeSeconds >= 0) || !std::isfinite(marker.relativeSeconds) || marker.relativeSeconds > kMaxMarkerSeconds) return false;
    if (!marker.absoluteDate.isValid()) return false;
    const int year = marker.absoluteDate.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

}  // namespace library

std::optional<MarkerPayload> parseMarkerFileLine(const QString& line) {
    // Split at the first tab that ends a non-empty piece; leading tabs are skipped, and the rest
    // of the line (further tabs included) is the second piece.
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == QLatin1Char('\t')) ++start;
    const qsizetype tab = line.indexOf(QLatin1Char('\t'), start);
    if (tab < 0 || tab + 1 >= line.size()) return std::nullopt;
    const QString time = line.mid(start, tab - start);
    const QString date = line.mid(tab + 1);

    QList<double> numbers;
    for (const QString& part : time.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (auto n = platform::numbers::parseDouble(part)) numbers << *n;
    }
    if (numbers.size() != 3) return std::nullopt;
    const auto parsed = platform::dates::parseIso8601(date, false);
    if (!parsed) return std::nullopt;
    MarkerPayload m;
    m.relativeSeconds = (numbers[0] * 3600 + numbers[1] * 60) + numbers[2];
    m.absoluteDate = *parsed;
    return m;
}

namespace {

// A markers file that could not be read or written, as the phone shows it: the recording by its
// title (its id without one) rather than the folder on this computer, and the system's reason.
QString markersFileFailure(const store::RecordingEntity& recording, const QString& what, const QString& reason) {
    const QString title = platform::text::trimmed(recording.title().value_or(QString()));
    const QString name = title.isEmpty() ? platform::uuid::toText(recording.id()) : QStringLiteral("„%1“").arg(title);
    return QStringLiteral("Die Markierungsdatei der Aufnahme %1 %2: %3").arg(name, what, reason);
}

// The markers file's bytes as they are, to be put back when the save fails.
platform::Expected<QByteArray> readMarkersFileBytes(const store::RecordingEntity& recording, const QString& path) {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        return store::LibraryStore::unreadable(platform::fail(markersFileFailure(recording, QStringLiteral("ist nicht lesbar"), platform::failures::fileText(file))));
    }
    return bytes;
}

}  // namespace

namespace library {

QList<MarkerPayload> loadMarkers(const store::RecordingEntity& recording) {
    const auto text = store::readMarkersFile(recording);
    if (!text) return {};
    QList<MarkerPayload> markers;
    for (const QString& line : library::splitMarkerFileLines(*text)) {
        if (auto m = parseMarkerFileLine(line)) markers << *m;
    }
    return markers;
}

bool setMarkers(store::LibraryStore& store, const QUuid& recordingID, const QList<MarkerPayload>& markers) {
    const auto saved = saveMarkers(store, recordingID, markers);
    return saved && *saved;
}

platform::Expected<bool> saveMarkers(store::LibraryStore& store, const QUuid& recordingID, const QList<MarkerPayload>& given) {
    auto r = store.recording(recordingID);
    if (!r) return r.found();
    QList<MarkerPayload> markers = given;
    std::stable_sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.relativeSeconds < b.relativeSeconds; });
    for (qsizetype i = 0; i < markers.size(); ++i) {
        if (!library::isStorable(markers[i])) return false;
        if (i > 0 && markers[i].relativeSeconds - markers[i - 1].relativeSeconds < 0.25) return false;
    }
    const QString name = r->markerFilename().value_or(platform::uuid::toText(recordingID) + QStringLiteral(".markers.txt"));
    const auto path = platform::files::safeJoin(store::recordingsDirectory(), name);
    if (!path) return false;

    // The file first: the recording names it only once it holds the new markers. Its old content
    // is kept to be put back if the save fails.
    const bool existed = platform::files::isRegularFileNoFollow(*path);
    std::optional<QByteArray> previous;
    if (existed) {
        auto old = readMarkersFileBytes(*r, *path);
        if (!old) return old.error();
        previous = *old;
    }
    const auto text = records::markersFileText(markers);
    if (!text) return false;
    if (auto s = platform::files::writeAtomically(*path, text->toUtf8()); !s) {
        const int error = errno;
        qCWarning(lcLibrary) << "markers file not written:" << s.errorMessage();
        return platform::fail(markersFileFailure(*r, QStringLiteral("wurde nicht geschrieben"), platform::failures::systemText(error)),
                              QStringLiteral("save_failed"));
    }
    r->setMarkerFilename(name);
    r->setMarkerTopicsJSON(QStringLiteral("[]"));
    r->setMarkerTopicsError(std::nullopt);
    if (auto s = store.save(); !s) {
        if (previous) platform::files::writeAtomically(*path, *previous);
        else platform::files::removeFile(*path);
        return s.error();
    }
    return true;
}

}  // namespace library
