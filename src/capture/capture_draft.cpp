/*
 * Converts a capture draft to JSON bytes and back, keeps those bytes in a single file per
 * recordings folder, and names the segment and track files that a draft refers to.
 */
#include "capture/capture_draft.h"

#include "platform/coding.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFile>

QString capture::AudioCaptureApplication::id() const { return bundleIdentifier + QLatin1Char(':') + QString::number(processIdentifier); }

namespace capture {

namespace {

// Encoding and decoding both take their options from here; with a different date strategy, drafts
// already on disk would no longer give back the right startedAt.
coding::Options draftCoding() {
    coding::Options options;
    options.dates = coding::DateStrategy::ReferenceSeconds;
    return options;
}

QString draftPath(const QString& folder) { return folder + QLatin1Char('/') + QLatin1String(kDraftFileName); }

}  // namespace

// The new UUID in each call gives a resumed track a file of its own, so an earlier segment with
// the same session and index is not written over.
QString segmentFileName(const QUuid& sessionID, int trackIndex) {
    return QStringLiteral(".capture-%1-%2-%3.m4a")
        .arg(platform::uuid::toText(sessionID), QString::number(trackIndex), platform::uuid::toText(platform::uuid::make()));
}

QString trackFileName(const QUuid& trackID) { return platform::uuid::toText(trackID) + QStringLiteral(".m4a"); }

platform::Expected<QByteArray> encodeDraft(const CaptureDraft& draft) { return coding::encodeBytes(draft, draftCoding()); }

platform::Expected<CaptureDraft> decodeDraft(const QByteArray& bytes) {
    return coding::decodeBytes<CaptureDraft>(bytes, draftCoding());
}

platform::Status writeDraftFile(const QString& folder, const CaptureDraft& draft) {
    auto bytes = encodeDraft(draft);
    // A draft that cannot be encoded returns before the file is touched, so the previous draft
    // stays on disk.
    if (!bytes) return bytes.error();
    return platform::files::writeAtomically(draftPath(folder), *bytes, 0600);
}

std::optional<CaptureDraft> readDraftFile(const QString& folder) {
    auto bytes = platform::files::readAll(draftPath(folder));
    if (!bytes) return std::nullopt;
    auto draft = decodeDraft(*bytes);
    if (!draft) return std::nullopt;
    return std::move(*draft);
}

platform::Status removeDraftFile(const QString& folder) { return platform::files::removeFile(draftPath(folder)); }

}  // namespace capture
