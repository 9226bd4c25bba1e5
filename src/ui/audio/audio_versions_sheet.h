#pragma once
// The audio versions sheet "Audiofassungen": every audio of a recording, the latest first, the
// active one marked, and "Wiederherstellen" on the others, which hands the version's id to the
// host. The sheet holds no state; the host passes new versions and its restoring flag.

#include "records/audio.h"
#include "ui/kit/sheet.h"

#include <QList>
#include <functional>

namespace ui::kit {
class EmptyStateView;
}

namespace ui::audio {

// "Originalaufnahme" or "Bearbeitete Fassung N"
QString audioVersionTitle(const records::AudioVersionPayload& version);
// "<abbreviated date, short time> · 13 s"
QString audioVersionDetail(const records::AudioVersionPayload& version);

class AudioVersionsSheet : public kit::Sheet {
    Q_OBJECT
public:
    AudioVersionsSheet(QWidget* parent, std::function<void(QUuid)> onRestore);

    void setVersions(const QList<records::AudioVersionPayload>& versions);
    void setRestoring(bool restoring);

private:
    void rebuild();

    std::function<void(QUuid)> m_onRestore;
    QList<records::AudioVersionPayload> m_versions;
    bool m_restoring = false;
    QWidget* m_rows = nullptr;
    kit::EmptyStateView* m_empty = nullptr;
};

}  // namespace ui::audio
