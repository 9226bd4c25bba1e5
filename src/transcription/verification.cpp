/*
 * Decides whether a speech model folder on disk is intact, checks single downloaded files, and
 * moves finished downloads into place. Installing writes a marker text into the staged folder,
 * renames any old target aside and then renames the staged folder to the target, so a folder
 * installed here arrives with its marker already inside. Verification later reads that marker
 * back, compares it with what the catalogue or the caller expects, and then compares file sizes.
 * The marker writers and readers therefore have to agree on the text format exactly. No state is
 * kept between calls; everything lives in the file system.
 */
#include "transcription/verification.h"

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace transcription {

QString hexDigest(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

namespace {

// The header ends in a NUL byte that is part of the hashed data. For the six bytes "hello\n" the
// hash runs over "blob 6\0hello\n".
QByteArray blobHeader(qint64 size) { return "blob " + QByteArray::number(size) + '\0'; }

}  // namespace

QString gitBlobID(const QByteArray& content) {
    platform::crypto::Hasher sha1(platform::crypto::HashAlgorithm::sha1);
    sha1.add(blobHeader(content.size()));
    sha1.add(content);
    return hexDigest(sha1.finish());
}

platform::Status moveItem(const QString& from, const QString& to) {
    // A rename cannot cross file systems, so the staging folder has to be on the same one as the
    // model folder. It also fails when the destination is a folder that is not empty, which is why
    // swapIn clears the target first.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        // Saved at once, because building the message makes further calls that may overwrite
        // errno.
        const int err = errno;
        return platform::fail(QStringLiteral("%1 konnte nicht nach %2 verschoben werden: %3")
                                  .arg(from, to, platform::failures::systemText(err)));
    }
    return {};
}

}  // namespace transcription

namespace transcription {

namespace {

std::optional<qint64> sizeOf(const QString& path) { return platform::files::fileSize(path); }

// Sizes of every listed file inside `folder`; false when one is missing, resized or the path is
// not a safe relative path.
template <class Files>
bool sizesMatch(const QString& folder, const Files& files) {
    // An empty list matches, so callers that need at least one file have to ensure that
    // themselves, as isParakeetModelVerified does with its line count.
    for (const auto& file : files) {
        const auto joined = platform::files::safeJoinRelative(folder, file.path);
        if (!joined) return false;
        const auto size = sizeOf(*joined);
        if (!size || *size != file.byteCount) return false;
    }
    return true;
}

std::optional<QString> readMarker(const QString& folder) {
    QFile f(folder + QLatin1Char('/') + QLatin1String(kVerificationMarker));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray data = f.readAll();
    // readAll returns whatever it got even when reading broke off, so only the error state tells a
    // short marker from a complete one.
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return QString::fromUtf8(data);
}

struct ParsedLine {
    QString path;
    qint64 byteCount = 0;
};

}  // namespace

QString expectedManifest(const QString& modelID) {
    const QString id = canonicalModelID(modelID);
    const transcription::ModelSources sources = transcription::modelSources();
    QStringList entries;
    // The order of the artifacts is part of the text, and isModelVerified compares the whole text.
    // A changed revision, file order or separator therefore makes existing installations read as
    // not verified.
    for (const auto& file : transcription::whisperArtifacts(id)) {
        entries.append(file.path + QLatin1Char(':') + QString::number(file.byteCount) + QLatin1Char(':') + file.sha256);
    }
    return id + QLatin1Char('\n') + sources.whisperRepository + QLatin1Char('@') + sources.whisperRevision + QLatin1Char('\n') +
           entries.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString rippleManifestText(const QString& canonicalID, const transcription::ParakeetSource& source,
                           const QList<ParakeetModelArtifact>& files) {
    QStringList lines{canonicalID, source.repository + QLatin1Char('@') + source.revision};
    for (const auto& file : files) {
        // isParakeetModelVerified splits these lines at tabs and insists on three fields, so a
        // path must contain neither a tab nor a line break. The placeholder for a missing digest
        // keeps the third field filled.
        lines.append(file.path + QLatin1Char('\t') + QString::number(file.byteCount) + QLatin1Char('\t') +
                     file.sha256.value_or(QStringLiteral("pinned-revision")));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool isModelVerified(const QString& modelID) {
    const QString id = canonicalModelID(modelID);
    if (isParakeetModel(id)) return isParakeetModelVerified(id);
    if (!isWhisperModel(id)) return false;
    const QString folder = modelFolder(id);
    // The marker is compared before any model file is looked at, so a folder from another
    // catalogue revision is rejected without checking sizes.
    const auto marker = readMarker(folder);
    if (!marker || *marker != expectedManifest(id)) return false;
    return sizesMatch(folder, transcription::whisperArtifacts(id));
}

bool isParakeetModelVerified(const QString& canonicalID) {
    if (!isParakeetModel(canonicalID)) return false;
    const QString folder = modelFolder(canonicalID);
    const auto marker = readMarker(folder);
    if (!marker) return false;
    // The marker ends in a line break, which would otherwise yield an empty last line and fail the
    // three-field test below.
    const QStringList lines = marker->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const transcription::ParakeetSource source = transcription::parakeetSource(canonicalID);
    const QStringList required = source.requiredFiles;
    // Two header lines plus one per required file: three required files need at least five lines.
    // The second test demands one file line even when nothing is required, and both keep lines[0]
    // and lines[1] in range.
    if (lines.size() < 2 + required.size() || lines.size() < 3) return false;
    if (lines[0] != canonicalID || lines[1] != source.repository + QLatin1Char('@') + source.revision) return false;
    QList<ParsedLine> files;
    QSet<QString> paths;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        if (fields.size() != 3) return false;
        // The paths come from the marker on disk rather than from the catalogue, so one with a "."
        // or ".." part rejects the whole marker before it is joined to the folder.
        const QStringList parts = fields[0].split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& p : parts) {
            if (p == QLatin1String(".") || p == QLatin1String("..")) return false;
        }
        bool ok = false;
        const qint64 bytes = fields[1].toLongLong(&ok);
        if (!ok) return false;
        files.append(ParsedLine{fields[0], bytes});
        paths.insert(fields[0]);
    }
    // The line count alone proves little, since a marker could name one file twice or list others.
    // Files listed beyond the required ones are accepted, but their sizes have to match too.
    for (const QString& path : required) {
        if (!paths.contains(path)) return false;
    }
    return sizesMatch(folder, files);
}

platform::Status verifyFile(const QString& file, const std::optional<QString>& expectedSHA256, qint64 expectedByteCount,
                            const QString& displayPath, const platform::CancellationToken& cancel,
                            const std::optional<QString>& expectedGitBlobID) {
    // A size that cannot be read counts as 0, so a missing file is normally reported as 0 bytes
    // received.
    const qint64 size = sizeOf(file).value_or(0);
    if (size != expectedByteCount) {
        return platform::commandFailed(QStringLiteral("%1: erwartete %2 Bytes, erhalten %3. Der Download wird verworfen.")
                                                .arg(displayPath, QString::number(expectedByteCount), QString::number(size)));
    }
    if (!expectedSHA256 && !expectedGitBlobID) return {};

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return platform::fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(displayPath, platform::failures::fileText(in)));
    }
    using platform::crypto::HashAlgorithm;
    using platform::crypto::Hasher;
    // Each hasher exists only if its digest is expected, and both are fed from the same pass, so a
    // file with two expected digests is still read once.
    std::optional<Hasher> sha256;
    std::optional<Hasher> sha1;
    if (expectedSHA256) sha256.emplace(HashAlgorithm::sha256);
    if (expectedGitBlobID) {
        sha1.emplace(HashAlgorithm::sha1);
        // The git header has to be hashed before any content. Its size is the one just compared
        // with the expected byte count.
        sha1->add(transcription::blobHeader(size));
    }
    if ((sha256 && !sha256->ok()) || (sha1 && !sha1->ok())) {
        return platform::fail(QStringLiteral("Die Prüfsumme von %1 kann nicht berechnet werden.").arg(displayPath));
    }
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    QByteArray buffer(kPiece, Qt::Uninitialized);
    if (cancel.isCancelled()) return platform::cancelled();
    for (;;) {
        const qint64 n = in.read(buffer.data(), kPiece);
        if (n < 0) return platform::fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(displayPath, platform::failures::fileText(in)));
        if (n == 0) break;
        const QByteArrayView piece(buffer.constData(), static_cast<qsizetype>(n));
        if (sha256) sha256->add(piece);
        if (sha1) sha1->add(piece);
        // Checked after the last piece as well, so a cancelled check reports cancellation even
        // when the whole file was already read.
        if (cancel.isCancelled()) return platform::cancelled();
    }
    const QString mismatch = QStringLiteral("%1: SHA-256 stimmt nicht. Der Download wird verworfen.").arg(displayPath);
    // hexDigest yields lower-case digits and the comparison is case-sensitive, so the expected
    // digests have to be in lower case.
    if (sha256 && transcription::hexDigest(sha256->finish()) != *expectedSHA256) {
        return platform::commandFailed(mismatch);
    }
    if (sha1 && transcription::hexDigest(sha1->finish()) != *expectedGitBlobID) {
        return platform::commandFailed(
            QStringLiteral("%1: Git-Prüfsumme stimmt nicht. Der Download wird verworfen.").arg(displayPath));
    }
    return {};
}

namespace {

// Moves "prepared" into place as `target`, keeping the old folder in `backup` until the caller
// removes the staging folder.
platform::Status swapIn(const QString& prepared, const QString& target, const QString& backup) {
    // exists() follows symbolic links and is false for a dangling one, yet such a link still
    // occupies the name. The second test makes sure it is moved aside too.
    const bool targetExisted = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (targetExisted) {
        if (auto s = transcription::moveItem(target, backup); !s) return s;
    }
    auto moved = transcription::moveItem(prepared, target);
    if (!moved) {
        // Puts the old folder back so that a failed swap leaves the previous model usable. The
        // result of this step is dropped, because the caller needs the reason of the first
        // failure.
        if (targetExisted && QFileInfo::exists(backup)) (void)transcription::moveItem(backup, target);
        return moved;
    }
    return {};
}

QString parentOf(const QString& path) { return QFileInfo(path).absolutePath(); }

platform::Status writeMarker(const QString& prepared, const QString& text) {
    return platform::files::writeAtomically(prepared + QLatin1Char('/') + QLatin1String(kVerificationMarker), text.toUtf8(), 0644);
}

}  // namespace

platform::Status installWhisperModel(const QString& preparedFolder, const QString& modelID, const QList<ModelArtifact>& files) {
    for (const auto& file : files) {
        const auto joined = platform::files::safeJoinRelative(preparedFolder, file.path);
        // A path that cannot be joined, a missing file and a wrong size all end in the same
        // message. At this point the target has not been touched.
        const auto size = joined ? sizeOf(*joined) : std::nullopt;
        if (!size || *size != file.byteCount) {
            return platform::commandFailed(QStringLiteral("%1: Modell-Datei änderte sich vor der Installation.").arg(file.path));
        }
    }
    // The marker goes in before the swap. If writing it fails, the installed model stays as it
    // was.
    if (auto s = writeMarker(preparedFolder, expectedManifest(modelID)); !s) return s;
    const QString target = modelFolder(modelID);
    return swapIn(preparedFolder, target, parentOf(preparedFolder) + QStringLiteral("/previous-model"));
}

platform::Status installStagedModel(const QString& preparedFolder, const QString& canonicalID, const QString& markerText) {
    return installStagedFolder(preparedFolder, modelFolder(canonicalID), markerText);
}

bool isFolderVerified(const QString& folder, const QString& markerText, const QList<FolderFile>& files) {
    const auto marker = readMarker(folder);
    return marker && *marker == markerText && sizesMatch(folder, files);
}

platform::Status installStagedFolder(const QString& preparedFolder, const QString& target, const QString& markerText) {
    if (auto s = writeMarker(preparedFolder, markerText); !s) return s;
    const QString parent = parentOf(target);
    // Renaming does not create missing parents, so a first installation would fail without this
    // step.
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        return platform::fail(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(parent));
    }
    return swapIn(preparedFolder, target, parentOf(preparedFolder) + QStringLiteral("/previous-model"));
}

}  // namespace transcription
