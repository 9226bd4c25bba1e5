// The window's "Sprecher" view: the sidebar row shows the person directory in the middle column,
// and a recording link of a person leaves it for that recording.

#include "seeded_library.h"

#include "ui/window/sidebar.h"

#include <QLabel>

using namespace window_testing;
using namespace ui;

class SpeakerModeTest : public WindowTest {};

TEST_F(SpeakerModeTest, TheDirectoryOpensFromTheSidebarAndOpensARecording) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    // Anna speaks in the first recording.
    {
        auto r = store->recording(ids[0]);
        ASSERT_TRUE(r);
        records::TranscriptSegmentPayload s;
        s.model = QStringLiteral("m1");
        s.start = 0;
        s.end = 42;
        s.text = QStringLiteral("Guten Morgen.");
        s.speaker = QStringLiteral("S1");
        r->setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON({s}));
        r->setSpeakerNamesJSON(store::LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("S1"), QStringLiteral("Anna")}}));
        ASSERT_TRUE(store->save().ok());
    }
    open();
    windowState().setSearchText(QStringLiteral("Plan"));
    click(QStringLiteral("Sprecher"));
    EXPECT_TRUE(state().showingSpeakerDirectory);
    EXPECT_TRUE(need<SidebarRow>(QStringLiteral("Sprecher"))->look().highlighted);
    need(QStringLiteral("Sprecher und Personen"));
    EXPECT_EQ(find(QStringLiteral("Fertig")), nullptr);  // embedded
    need(QStringLiteral("Person Anna"));
    EXPECT_EQ(need<QLabel>(QStringLiteral("Umfang: Anna"))->text(), QStringLiteral("42 Sekunden · 1 Beitrag · 1 Aufnahme"));

    click(QStringLiteral("Aufnahme öffnen: Wochenplanung Produktteam"));
    EXPECT_FALSE(state().showingSpeakerDirectory);
    EXPECT_EQ(runtime.selectedRecordingID(), ids[0]);
    EXPECT_TRUE(state().selectedSearchQuery.isEmpty());
    EXPECT_FALSE(state().selectedSearchArea);
    EXPECT_EQ(find(QStringLiteral("Sprecher und Personen")), nullptr);

    // Shown again, the directory starts anew and reads the library again.
    click(QStringLiteral("Sprecher"));
    need(QStringLiteral("Person Anna"));
    click(QStringLiteral("Notizen"));
    EXPECT_EQ(find(QStringLiteral("Sprecher und Personen")), nullptr);
}
