#pragma once
// The fake model hub of the transcription tests, serving the generated test models, for the
// widget tests of the settings (kept in a file of its own: its helpers and the screens' test
// helpers both define the printer of QString).

#include <QtGlobal>
#include <memory>

namespace settings_testing {

class ModelHub {
public:
    // Empties the models folder and points the catalogue at a hub on 127.0.0.1.
    ModelHub();
    // Points the catalogue back at its own sources.
    ~ModelHub();
    // The multilingual Parakeet model's file comes in `pieces` pieces, `delayMs` apart.
    void slowDownMultilingual(int pieces, int delayMs);
    // Its file is answered with this status.
    void failMultilingual(int status);
    // The catalogue points at a port on 127.0.0.1 where nothing listens: every connection is refused.
    void refuseConnections();
    qint64 multilingualSize() const;

private:
    struct Hub;
    std::unique_ptr<Hub> m_hub;
};

}  // namespace settings_testing
