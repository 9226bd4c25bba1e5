#pragma once
// Links of the program's own scheme "quillbergcastmac": "quillbergcastmac://recording/<id>"
// opens a recording, "quillbergcastmac://relay-setup?state=…" hands the relay sign-in's state back.
// The link is read from its text as given, since scheme and host are compared exactly (a parsed
// URL would have lower-cased both). Anything else is ignored without a word.

#include <QString>
#include <QUuid>

namespace ui {

struct UrlAction {
    enum class Kind { ignore, selectRecording, relayState };
    Kind kind = Kind::ignore;
    QUuid recordingID;
    QString state;
};

UrlAction parseAppUrl(const QString& link);

}  // namespace ui
