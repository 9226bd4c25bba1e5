// List names and tags a person typed appear verbatim wherever the window makes them a control's
// text (sidebar rows, the bulk menu, the list editor's switches, the deletion question), and
// none of them becomes a keyboard shortcut.

#include "seeded_library.h"

#include "ui/window/list_editor.h"
#include "ui/window/sidebar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QPushButton>
#include <QToolButton>

using namespace window_testing;
using namespace ui;

namespace {

const QStringList names = {QStringLiteral("Kunden & Partner"), QStringLiteral("R&D"), QStringLiteral("&&"), QStringLiteral("a&"),
                           QStringLiteral("&")};

QStringList shownTexts(const QStringList& controlTexts) {
    QStringList out;
    for (const QString& t : controlTexts) out << ui_testing::shownText(t);
    return out;
}

void expectLiteral(const QString& controlText, const QString& input, const char* where) {
    EXPECT_EQ(ui_testing::shownText(controlText), input) << where;
    EXPECT_TRUE(QKeySequence::mnemonic(controlText).isEmpty()) << where << " makes a shortcut of " << input.toStdString();
}

}  // namespace

class LiteralTextsTest : public WindowTest {};

TEST_F(LiteralTextsTest, ListNamesAndTagsAreShownAsTypedInEveryControl) {
    seedLibrary(*this);
    for (const QString& name : names) makeList(name);
    add({QStringLiteral("Werkstattgespräch"), 86400 * 7, 600, QStringLiteral("completed"), names});
    save();
    open();

    // Sidebar rows of the lists and the tags.
    for (const QString& name : names) {
        auto* row = need<SidebarRow>(name);
        ASSERT_TRUE(row) << name.toStdString();
        expectLiteral(row->text(), name, "sidebar row");
    }

    // The bulk menu's lists and tags.
    click(QStringLiteral("Auswählen"));
    ASSERT_TRUE(clickRow(need<QListView>(QStringLiteral("Aufnahmen")), QStringLiteral("Werkstattgespräch")));
    settle();
    auto bulk = [&](const QString& submenu) {
        return pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Aktionen")), Qt::LeftButton); },
                            {submenu, QStringLiteral("(nichts davon)")});
    };
    auto offered = bulk(QStringLiteral("In Liste verschieben"));
    ASSERT_GE(offered.size(), 2);
    for (const QString& name : names) {
        EXPECT_TRUE(shownTexts(offered[1]).contains(name)) << "list " << name.toStdString();
        for (const QString& t : offered[1]) EXPECT_TRUE(QKeySequence::mnemonic(t).isEmpty()) << t.toStdString();
    }
    offered = bulk(QStringLiteral("Tag hinzufügen"));
    ASSERT_GE(offered.size(), 2);
    for (const QString& name : names) EXPECT_TRUE(shownTexts(offered[1]).contains(name)) << "tag " << name.toStdString();
    click(QStringLiteral("Fertig"));
    settle();

    // The list editor's switches for a smart list's rules, one to include and one to exclude.
    click(QStringLiteral("Neue Liste"));
    auto* sheet = need<ListEditorSheet>(QStringLiteral("Neue Liste"));
    ASSERT_TRUE(sheet);
    for (auto* b : sheet->findChildren<QComboBox*>())
        if (b->accessibleName() == QStringLiteral("Typ")) b->setCurrentIndex(b->findData(QStringLiteral("smart")));
    settle();
    for (const QString& name : names) {
        int switches = 0;
        for (auto* box : sheet->findChildren<QCheckBox*>()) {
            if (box->accessibleName() != name) continue;
            expectLiteral(box->text(), name, "list editor switch");
            ++switches;
        }
        EXPECT_EQ(switches, 2) << name.toStdString();
    }
    click(QStringLiteral("Abbrechen"));

    // The question before a list is deleted names it on its button.
    pickFromMenu([&] { rightClick(need<SidebarRow>(QStringLiteral("R&D"))); }, {QStringLiteral("Löschen")});
    settle();
    auto* erase = need<QPushButton>(QStringLiteral("‚R&D‘ löschen"));
    ASSERT_TRUE(erase);
    expectLiteral(erase->text(), QStringLiteral("‚R&D‘ löschen"), "deletion button");
    click(QStringLiteral("Abbrechen"));
}
