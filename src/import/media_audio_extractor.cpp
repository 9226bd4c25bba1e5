/*
 * Extracts the sound of a media file into an M4A file and turns the extractor's failure kinds into
 * German messages with stable codes. exportM4ABlocking does this on the calling thread, and
 * exportM4A awaits the same call through runBlocking.
 */
#include "import/media_audio_extractor.h"

#include "platform/async.h"
#include "platform/audio/media_extract.h"

namespace importing {

namespace {

platform::Error exportFailed(const QString& message) {
    return platform::Error(QStringLiteral("Die Audiospur konnte nicht als M4A gespeichert werden: ") + message,
                           QString::fromLatin1(kExportFailed));
}

}  // namespace

platform::Expected<double> exportM4ABlocking(const QString& source, const QString& target) {
    using Kind = platform::audio::ExtractionFailure::Kind;
    auto result = platform::audio::extractAudioToM4A(source, target);
    if (result) return result->durationSeconds;
    switch (result.error().kind) {
    case Kind::noAudioStream:
        return platform::Error(QStringLiteral("Die Datei enthält keine Audiospur."), QString::fromLatin1(kNoAudioTrack));
    case Kind::encoderUnavailable:
        return platform::Error(QStringLiteral("Das Audioformat kann auf diesem Gerät nicht extrahiert werden."),
                               QString::fromLatin1(kExportUnavailable));
    // Shares its code with the missing encoder but appends the extractor's own reason.
    case Kind::unavailable:
        return platform::Error(QStringLiteral("Audio kann auf diesem Computer nicht importiert werden: ") + result.error().message,
                               QString::fromLatin1(kExportUnavailable));
    case Kind::invalidDuration:
        return exportFailed(QStringLiteral("Ungültige oder leere Dauer."));
    // Leaves the switch for the general error below, which carries the extractor's message.
    case Kind::failed:
        break;
    }
    return exportFailed(result.error().message);
}

QCoro::Task<platform::Expected<double>> exportM4A(QString source, QString target) {
    // The lambda holds its own copies of both paths and lives in the coroutine frame until the
    // await is over.
    auto work = [source, target] { return exportM4ABlocking(source, target); };
    co_return co_await platform::runBlocking(work);
}

}  // namespace importing
