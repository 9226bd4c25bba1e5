#pragma once
// The errors of the subscription sign-in and their German texts.

#include "platform/result.h"

#include <QString>

namespace llm {

// The errors of the sign-in with their German descriptions; as platform::Error the code is
// "oauth." followed by the case name.
struct OAuthError {
    enum class Kind {
        http,
        keychain,
        invalidAuthorizationURL,
        browserCouldNotOpen,
        notAuthenticated,
        invalidIdentityToken,
        invalidTokenResponse,
        planPermissionMissing,
        accountChanged,
        sessionExpired,
        invalidHTTPResponse,
        randomSourceFailed,
        invalidDocument,
    };
    Kind kind;
    int status = 0;   // http: the HTTP status
    QString message;  // http: the provider's error code; keychain: why the keychain refused

    QString description() const;
    QString code() const;
    platform::Error toError() const { return platform::Error(description(), code()); }
    operator platform::Error() const { return toError(); }  // NOLINT: returned where an Expected fails
};

}  // namespace llm

// The error of a case that needs no further detail, and its text.
inline platform::Error oauthError(llm::OAuthError::Kind kind) { return llm::OAuthError{kind, 0, {}}.toError(); }
inline QString oauthDescription(llm::OAuthError::Kind kind) { return llm::OAuthError{kind, 0, {}}.description(); }
