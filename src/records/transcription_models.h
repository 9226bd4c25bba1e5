#pragma once
// The on-device speech models: a model option with its languages, one entry of a recording's
// model choice, and a model's installation and download state as the API reports it.

#include "platform/coding_fields.h"

#include <QList>
#include <QString>
#include <optional>

namespace records {

struct TranscriptionModelSelectionPayload {
    QString modelID;
    std::optional<QString> language;  // absent, empty or "auto": automatic detection
    bool enabled = false;

    static constexpr auto codingFields() {
        using S = TranscriptionModelSelectionPayload;
        return std::tuple{coding::field("modelID", &S::modelID), coding::field("language", &S::language),
                          coding::field("enabled", &S::enabled)};
    }
    bool operator==(const TranscriptionModelSelectionPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct TranscriptionLanguageOption {
    QString code;
    QString name;

    static constexpr auto codingFields() {
        using S = TranscriptionLanguageOption;
        return std::tuple{coding::field("code", &S::code), coding::field("name", &S::name)};
    }
    bool operator==(const TranscriptionLanguageOption& o) const { return coding::fieldsEqual(*this, o); }
    const QString& id() const { return code; }
};

struct TranscriptionModelOption {
    QString id;
    QString name;
    QString engine;
    QList<TranscriptionLanguageOption> languages;

    static constexpr auto codingFields() {
        using S = TranscriptionModelOption;
        return std::tuple{coding::field("id", &S::id), coding::field("name", &S::name), coding::field("engine", &S::engine),
                          coding::field("languages", &S::languages)};
    }
    bool operator==(const TranscriptionModelOption& o) const { return coding::fieldsEqual(*this, o); }
};

struct TranscriptionModelManagementStatus {
    QString id;
    QString name;
    QString engine;
    bool isInstalled = false;
    bool hasFiles = false;
    qint64 installedBytes = 0;
    bool isDownloading = false;
    std::optional<double> downloadProgress;
    std::optional<QString> downloadError;

    static constexpr auto codingFields() {
        using S = TranscriptionModelManagementStatus;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("name", &S::name),
                          coding::field("engine", &S::engine),
                          coding::field("isInstalled", &S::isInstalled),
                          coding::field("hasFiles", &S::hasFiles),
                          coding::field("installedBytes", &S::installedBytes),
                          coding::field("isDownloading", &S::isDownloading),
                          coding::field("downloadProgress", &S::downloadProgress),
                          coding::field("downloadError", &S::downloadError)};
    }
    bool operator==(const TranscriptionModelManagementStatus& o) const { return coding::fieldsEqual(*this, o); }

    // One status from a model option, its installation state and the server's bookkeeping of
    // downloads started through the API (all keyed by the model id).
    static TranscriptionModelManagementStatus make(const TranscriptionModelOption& model, bool isInstalled, bool hasFiles,
                                                      qint64 installedBytes, bool isDownloading,
                                                      std::optional<double> downloadProgress,
                                                      std::optional<QString> downloadError) {
        return TranscriptionModelManagementStatus{model.id, model.name, model.engine, isInstalled, hasFiles, installedBytes,
                                                     isDownloading, downloadProgress, std::move(downloadError)};
    }
};

inline size_t qHash(const TranscriptionModelSelectionPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const TranscriptionLanguageOption& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const TranscriptionModelOption& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const TranscriptionModelManagementStatus& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records
