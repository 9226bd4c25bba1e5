#pragma once
// The service errors: the refusals and failures that the operations of the library, the local
// transcription and the language-model service end with. Each travels as a platform::Error whose
// message is the German sentence the user reads and whose code names the case, so the HTTP routes,
// the runtime object and the screens tell the cases apart by the code alone.

#include "platform/result.h"

#include <QString>
#include <utility>

namespace platform {

// The codes, as they stand in platform::Error::code.
inline constexpr const char* kCommandFailed = "commandFailed";          // a step after the checks failed
inline constexpr const char* kExecutableMissing = "executableMissing";  // a program that is not installed
inline constexpr const char* kInvalidUpload = "invalidUpload";          // input the user can correct
inline constexpr const char* kCancelled = "cancelled";                  // the calling task was cancelled
inline constexpr const char* kNetwork = "network";                      // a connection failed

struct ServiceError {
    enum class Kind { commandFailed, executableMissing, invalidUpload, cancelled, network };

    Kind kind = Kind::commandFailed;
    // The sentence; for executableMissing the program's name; unused for cancelled.
    QString message;

    // An empty message reads as the general failure of a local step.
    static ServiceError commandFailed(QString message = {}) { return {Kind::commandFailed, std::move(message)}; }
    static ServiceError executableMissing(QString name) { return {Kind::executableMissing, std::move(name)}; }
    static ServiceError invalidUpload(QString message) { return {Kind::invalidUpload, std::move(message)}; }
    static ServiceError cancelled() { return {Kind::cancelled, {}}; }
    static ServiceError network(QString message) { return {Kind::network, std::move(message)}; }

    // The German text shown to the user.
    QString description() const;
    QString code() const;
    Error toError() const { return Error(description(), code()); }
    operator Error() const { return toError(); }  // NOLINT: returned where an Expected fails
};

// The cases as platform errors, for the many places that return one.
inline Error commandFailed(const QString& message = {}) { return ServiceError::commandFailed(message); }
inline Error executableMissing(const QString& name) { return ServiceError::executableMissing(name); }
inline Error invalidUpload(const QString& message) { return ServiceError::invalidUpload(message); }
inline Error cancelled() { return ServiceError::cancelled(); }
inline Error networkFailure(const QString& message) { return ServiceError::network(message); }

inline bool isCancellation(const Error& error) { return error.code == QLatin1String(kCancelled); }

// The message as a client may read it: every absolute local path in it ("/home/…/Recordings/x.wav")
// is cut to its last component, so no answer tells the peer where this computer keeps its files.
QString withoutLocalPaths(const QString& message);

}  // namespace platform
