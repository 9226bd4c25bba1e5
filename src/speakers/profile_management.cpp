/*
 * Carries out the person and maintenance operations on the stored voice profiles. Deleting and
 * renaming a person load a model's store whole, change it in memory and write it back through
 * saveAndCount. The models are handled one after the other, so an error returns at once and leaves
 * the models before it changed. The archive functions share one payload type and one coding,
 * whether they carry the whole state or only the settings. Store files are encrypted per model,
 * while thresholds, people and configuration are kept apart from them.
 */
#include "speakers/profile_management.h"

#include "platform/coding.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "speakers/matching.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace speakers {

namespace {

// Encoding and decoding share these options, so a change here also changes how archives written
// earlier are read.
const coding::Options kArchiveCoding{coding::DateStrategy::ReferenceSeconds, true};

// Case- and accent-blind equality without trimming.
bool samePerson(const QString& a, const QString& b) { return platform::text::foldForSearch(a) == platform::text::foldForSearch(b); }

// The generation goes up only after the save succeeded, so a failed write does not pass for a
// change of the profiles.
platform::Status saveAndCount(const QString& model, const ProfileStore& store) {
    if (auto saved = saveModelProfiles(model, store); !saved) return saved;
    bumpProfileGeneration();
    return {};
}

// The evidence and legacy vectors of `moved` join `into`; entries of `into` win a clash.
void mergeInto(StoredVoiceProfile& into, StoredVoiceProfile moved) {
    // The loop below dereferences both evidence maps, so both profiles are converted first.
    convertToEvidence(into);
    convertToEvidence(moved);
    for (auto it = moved.evidence->begin(); it != moved.evidence->end(); ++it)
        if (!into.evidence->contains(it.key())) into.evidence->insert(it.key(), it.value());
    // A missing count reads as 0 and a missing vector as empty; a legacy vector takes part only
    // with both present. With 3 samples in `into` and 2 in `moved`, the vectors are weighted 3 to
    // 2 and the count becomes 5. If only `moved` has one, it is taken over as it is; if only
    // `into` has one, it stays.
    const int m = into.legacySampleCount.value_or(0), n = moved.legacySampleCount.value_or(0);
    const VoiceVector a = into.legacyEmbedding.value_or(VoiceVector()), b = moved.legacyEmbedding.value_or(VoiceVector());
    if (n > 0 && !b.isEmpty()) {
        if (m > 0 && !a.isEmpty()) {
            into.legacyEmbedding = mergeProfileEmbeddings(a, m, b, n);
            into.legacySampleCount = m + n;
        } else {
            into.legacyEmbedding = b;
            into.legacySampleCount = n;
        }
    }
    into.updatedAt = QDateTime::currentDateTimeUtc();
    // Comes last, once the evidence and the legacy vector hold their merged values.
    refreshProfileEmbedding(into);
}

void applySettings(const ProfileArchivePayload& doc) {
    encodeSpeakerProfilerConfiguration(normalizeSpeakerProfilerConfiguration(doc.configuration));
    normalizePersonNames(doc.people);
    // A known model without a threshold in the archive loses its stored one, so the result is the
    // archive's state and not a mix of old and new thresholds.
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        if (doc.thresholds.contains(model)) storeSpeakerThreshold(model, doc.thresholds.value(model));
        else platform::Settings::shared().remove(thresholdKey(model));
    }
}

platform::Expected<ProfileArchivePayload> decodeArchive(const QByteArray& document) {
    auto json = coding::parse(document);
    if (!json) return platform::Error(json.errorMessage(), QStringLiteral("decoding"));
    auto doc = coding::decode<ProfileArchivePayload>(*json, kArchiveCoding);
    if (!doc) return platform::Error(doc.errorMessage(), QStringLiteral("decoding"));
    return *doc;
}

platform::Expected<QByteArray> encodeArchive(const ProfileArchivePayload& doc) {
    auto json = coding::encode(doc, kArchiveCoding);
    if (!json) return platform::Error(json.errorMessage(), QStringLiteral("encoding"));
    return coding::serialize(*json);
}

}  // namespace

// The message is the first that applies, in the order of the chain below: a switched-off profiler
// hides an empty store, and an empty store hides the last analysis message. The other fields are
// filled whatever the message says.
SpeakerProfilerStatus profilerStatus(const std::optional<QString>& requested) {
    const QString model = requested.value_or(speakerProfilerConfiguration().model);
    auto loaded = loadProfiles(model);
    const ProfileStore store = loaded ? *loaded : ProfileStore();
    const SpeakerProfilerConfiguration configuration = speakerProfilerConfiguration();
    const std::optional<float> threshold = storedSpeakerThreshold(model);
    SpeakerProfilerStatus status;
    status.running = true;
    status.calibrated = threshold.has_value();
    status.lastRunAt = lastMatchingRun();
    for (const StoredVoiceProfile& p : store) status.profileNames.append(p.name);
    // Normalising to form C makes an accented letter sort alike whether it is stored as one
    // character or as letter plus accent. The comparison is by character code, so "Zoe" comes
    // before "anna".
    std::sort(status.profileNames.begin(), status.profileNames.end(), [](const QString& a, const QString& b) {
        return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
    });
    if (!configuration.enabled) status.message = QStringLiteral("Die automatische Sprecherzuordnung ist deaktiviert.");
    else if (store.isEmpty())
        status.message = QStringLiteral("Für Ripplevox gibt es noch keine Profile. Mit „Profile neu aufbauen“ werden sie aus vorhandenen Aufnahmen mit "
                                        "benannten Sprechern neu berechnet. Bisherige Profile bleiben dabei gesichert.");
    else if (auto message = lastAnalysisMessage(model)) status.message = *message;
    else if (!threshold)
        status.message = QStringLiteral("Profile sind vorhanden, aber es fehlen genügend eindeutig passende Sprachproben für eine sichere automatische Zuordnung.");
    else status.message = QStringLiteral("Profile und Sicherheitsschwelle sind bereit.");
    return status;
}

// The profiles' names are compared rather than their map keys, so several entries whose names fold
// alike go together.
platform::Expected<bool> deletePerson(const QString& name, const std::optional<QString>& model) {
    const QStringList models = model ? QStringList{*model} : knownSpeakerEmbeddingModels();
    bool changed = false;
    for (const QString& m : models) {
        auto store = loadProfiles(m);
        if (!store) return store.error();
        ProfileStore kept;
        for (auto it = store->begin(); it != store->end(); ++it)
            if (!samePerson(it->name, name)) kept.insert(it.key(), it.value());
        // A store without the person is not rewritten, which leaves its file and the generation as
        // they were.
        if (kept.size() == store->size()) continue;
        if (auto saved = saveAndCount(m, kept); !saved) return saved.error();
        changed = true;
    }
    return changed;
}

// For a = (1, 0) with m = 3 and b = (0, 1) with n = 1 the sum is (3, 1), its length about 3.16 and
// the result about (0.95, 0.32): the direction leans towards the vector with more samples.
VoiceVector mergeProfileEmbeddings(const VoiceVector& a, int m, const VoiceVector& b, int n) {
    if (a.isEmpty() || a.size() != b.size()) return b;
    // Counts of 0 or less weigh as 1, so a vector without a usable count still contributes.
    const float wm = m <= 1 ? 1.0f : float(m), wn = n <= 1 ? 1.0f : float(n);
    VoiceVector sum(a.size());
    float squared = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        sum[i] = a[i] * wm + b[i] * wn;
        squared += sum[i] * sum[i];
    }
    // Equally weighted opposite vectors cancel out to length zero; an empty vector is returned
    // instead of dividing by it. The negated comparison catches NaN as well.
    if (!(squared > 0)) return {};
    const float length = std::sqrt(squared);
    for (float& x : sum) x /= length;
    return sum;
}

platform::Status addOrRenamePerson(const QString& oldName, const QString& newName) {
    const QString oldKey = personNameKey(oldName), newKey = personNameKey(newName);
    if (oldKey.isEmpty() || newKey.isEmpty()) return {};
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        auto store = loadProfiles(model);
        if (!store) return store.error();
        auto it = store->find(oldKey);
        if (it == store->end()) continue;
        // Copied out before erase invalidates the iterator. Erasing before the search for newKey
        // matters when both names have the same key, as after a mere change of spelling: the entry
        // then is not found again and merged with itself, but inserted under the new name.
        StoredVoiceProfile moved = *it;
        store->erase(it);
        moved.name = newName;
        // A merge keeps the existing person's name as it is spelled there, because mergeInto
        // leaves it alone.
        if (auto existing = store->find(newKey); existing != store->end()) mergeInto(*existing, std::move(moved));
        else store->insert(newKey, moved);
        if (auto saved = saveAndCount(model, *store); !saved) return saved;
    }
    // Runs even when no store held the person, so the new name is handed to the people list either
    // way. Renaming Anna to Carla turns Anna, Ben into Ben, Carla.
    updatePersonNames([&](const QStringList& stored) {
        QStringList people;
        for (const QString& p : stored)
            if (personNameKey(p) != oldKey) people.append(p);
        return people << newName;
    });
    return {};
}

namespace {

// A backup of a store under a name of its own: "profiles-backup-<seconds>.enc", and for a second
// backup within the same second "profiles-backup-<seconds>-2.enc" and so on; an existing backup is
// never replaced.
platform::Status writeBackup(const QString& folder, const QByteArray& bytes) {
    const QString stem = folder + QStringLiteral("/profiles-backup-") + QString::number(QDateTime::currentSecsSinceEpoch());
    constexpr int kMostInOneSecond = 1000;
    for (int n = 1;; ++n) {
        const QString backup = n == 1 ? QString(stem + QStringLiteral(".enc")) : stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".enc");
        auto written = platform::files::writeNewAtomically(backup, bytes, 0600);
        // Only a name that is taken leads on to the next number; other errors end the loop at
        // once. At n = 1000 the "exists" error itself is returned.
        if (written || written.error().code != QLatin1String("exists") || n >= kMostInOneSecond) return written;
    }
}

}  // namespace

// The backup is the sealed file byte for byte, never opened here, so even a store that no longer
// decodes can be backed up. Reading it later takes the model's key, which the reset leaves in the
// keychain.
platform::Status resetProfilesWithBackup() {
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        auto path = profileStorePath(model);
        if (!path) return path.error();
        if (QFileInfo::exists(*path)) {
            auto bytes = platform::files::readAll(*path);
            if (!bytes) return bytes.error();
            // Returning here keeps the rule that a store file is emptied only after its copy has
            // been written.
            if (auto written = writeBackup(QFileInfo(*path).absolutePath(), *bytes); !written) return written;
        }
        // Written even for a model that had no file: with a file in place, loadProfiles does not
        // take over the older store for campplus again.
        if (auto saved = saveAndCount(model, {}); !saved) return saved;
    }
    // Reached only when all stores were emptied; an error above leaves the thresholds in place.
    for (const QString& model : knownSpeakerEmbeddingModels()) platform::Settings::shared().remove(thresholdKey(model));
    platform::Settings::shared().remove(QString::fromLatin1(kLegacyThresholdKey));
    return {};
}

platform::Status deleteAllProfiles() {
    // Raised before the first deletion, so work that noted the earlier number sees a change even
    // if a file below cannot be deleted.
    bumpProfileGeneration();
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        auto path = profileStorePath(model);
        if (!path) return path.error();
        const QDir folder = QFileInfo(*path).absoluteDir();
        // Hidden and system entries are listed too, as entryList would otherwise leave them out.
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name != QLatin1String("profiles.enc") && !name.startsWith(QLatin1String("profiles-backup-"))) continue;
            if (!QFile::remove(folder.filePath(name)))
                return platform::Error(QStringLiteral("Die Datei %1 konnte nicht gelöscht werden.").arg(folder.filePath(name)), QStringLiteral("fileSystem"));
        }
        // The key goes after the files: if one of them cannot be deleted, the function has already
        // returned and what remains can still be decrypted.
        deleteProfileVaultKey(model);
        platform::Settings::shared().remove(thresholdKey(model));
    }
    const QString legacy = legacyProfileStorePath();
    // If this file and its key stayed, the next load of campplus would find no store of its own
    // and bring the old profiles back.
    if (QFileInfo::exists(legacy) && !QFile::remove(legacy))
        return platform::Error(QStringLiteral("Die Datei %1 konnte nicht gelöscht werden.").arg(legacy), QStringLiteral("fileSystem"));
    deleteLegacyProfileVaultKey();
    platform::Settings::shared().remove(QString::fromLatin1(kLegacyThresholdKey));
    platform::Settings::shared().remove(QString::fromLatin1(kPeopleKey));
    return {};
}

// A store that cannot be read ends the export with its error instead of being left out. The stores
// go in decrypted, and restoring seals them with the key it finds or makes, so the archive does
// not depend on the present keys.
platform::Expected<QByteArray> exportProfileArchive() {
    ProfileArchivePayload doc;
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        auto store = loadProfiles(model);
        if (!store) return store.error();
        doc.profilesByModel.insert(model, encodeProfileStore(*store));
        if (auto t = storedSpeakerThreshold(model)) doc.thresholds.insert(model, *t);
    }
    doc.configuration = speakerProfilerConfiguration();
    doc.people = speakerProfilerPeople();
    doc.lastRunAt = lastMatchingRun();
    return encodeArchive(doc);
}

platform::Status restoreProfileArchive(const QByteArray& document) {
    auto doc = decodeArchive(document);
    if (!doc) return doc.error();
    bumpProfileGeneration();
    // The settings are applied before any store is checked; verifyProfileArchive finds errors in
    // the document beforehand without changing anything.
    applySettings(*doc);
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        // A model the archive does not mention keeps its present store.
        if (!doc->profilesByModel.contains(model)) continue;
        const QByteArray plain = doc->profilesByModel.value(model);
        // Decoding serves only as a check; what gets sealed is the archive's own bytes, not a new
        // encoding of them.
        if (auto check = decodeProfileStore(plain); !check) return check.error();
        auto key = profileVaultKey(model);
        if (!key) return key.error();
        auto sealed = sealProfiles(plain, *key);
        if (!sealed) return sealed.error();
        auto path = profileStorePath(model);
        if (!path) return path.error();
        if (auto written = platform::files::writeAtomically(*path, *sealed, 0600); !written) return written;
    }
    storeLastMatchingRun(doc->lastRunAt);
    return {};
}

platform::Status verifyProfileArchive(const QByteArray& document) {
    auto doc = decodeArchive(document);
    if (!doc) return doc.error();
    // Has to go through the same models as restoreProfileArchive; entries of unknown models are
    // ignored in both.
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        if (!doc->profilesByModel.contains(model)) continue;
        if (auto check = decodeProfileStore(doc->profilesByModel.value(model)); !check) return check.error();
    }
    return {};
}

// Leaves the stores and the generation alone, even if the document contains profiles.
platform::Status restoreProfileSettings(const QByteArray& document) {
    auto doc = decodeArchive(document);
    if (!doc) return doc.error();
    applySettings(*doc);
    storeLastMatchingRun(doc->lastRunAt);
    return {};
}

// The counterpart of restoreProfileSettings: profilesByModel stays empty, and a threshold missing
// here is removed again on restoring.
platform::Expected<QByteArray> profileSettingsSnapshot() {
    ProfileArchivePayload doc;
    for (const QString& model : knownSpeakerEmbeddingModels())
        if (auto t = platform::Settings::shared().number(thresholdKey(model))) doc.thresholds.insert(model, static_cast<float>(*t));
    doc.configuration = speakerProfilerConfiguration();
    doc.people = speakerProfilerPeople();
    doc.lastRunAt = lastMatchingRun();
    return encodeArchive(doc);
}

}  // namespace speakers
