#pragma once
// What looking one thing up in the library gives: the thing; nothing, when the id names none; or
// nothing with the reason, when the library could not be read. It reads as an optional, so a
// caller that only wants the thing keeps its form; whoever answers somebody asks readFailed()
// first, since a library that cannot be read is no unknown id.

#include "platform/result.h"

#include <optional>
#include <utility>

namespace store {

// The code of a read that failed (library_unreadable): whoever answers maps it to its own reply.
inline constexpr const char* kLibraryUnreadable = "library_unreadable";

template <class T>
class Lookup : public std::optional<T> {
public:
    Lookup() = default;
    Lookup(std::nullopt_t) {}                                   // NOLINT: implicit by design
    Lookup(T value) : std::optional<T>(std::move(value)) {}     // NOLINT
    static Lookup unreadable(platform::Error error) {
        Lookup l;
        l.m_readError = std::move(error);
        return l;
    }

    bool readFailed() const { return m_readError.has_value(); }
    const platform::Error& readError() const { return *m_readError; }
    // As the operations that tell an unknown id from a failure give it: false for nothing found,
    // the error of a failed read.
    platform::Expected<bool> found() const {
        if (m_readError) return *m_readError;
        return this->has_value();
    }
    // The same lookup of something else: a failed read stays one.
    template <class U>
    Lookup<U> with(std::optional<U> other) const {
        if (m_readError) return Lookup<U>::unreadable(*m_readError);
        if (!other) return std::nullopt;
        return std::move(*other);
    }

private:
    std::optional<platform::Error> m_readError;
};

}  // namespace store
