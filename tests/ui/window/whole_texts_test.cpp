// Texts in the window at its opening size, with the long names people give: a text that does not
// fit ends in "…" and carries the whole text as its tooltip and accessible name; the address
// field of the place shows its prompt whole; a field that loses the focus shows its text from the
// start; no window is narrower than its title.

#include "seeded_library.h"

#include "ui/detail/recording_detail_view.h"
#include "ui/kit/alert.h"
#include "ui/kit/window_placement.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyleOptionFrame>

using namespace window_testing;
using namespace ui;

namespace {

// The room a line edit gives its text, as the field draws it.
int textRoom(QLineEdit* field) {
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    QRect r = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    r = r.marginsRemoved(field->textMargins());
    // The field's own margin on either side of its text.
    return r.width() - 2 * 2;
}

}  // namespace

class WholeTextsTest : public WindowTest {};

TEST_F(WholeTextsTest, TheSidebarsPhoneLineEndsInAnEllipsisAndNamesItWholeBesideItsHelpText) {
    PairingState pairing;
    pairing.paired = true;
    pairing.state = pairing::DirectPairingController::State::connected(QStringLiteral("Phone Jürgen üüüüü"));
    runtime.setPairing(pairing);
    open();
    const QString whole = QStringLiteral("Verbunden mit Phone Jürgen üüüüü");
    QLabel* line = nullptr;
    for (auto* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->accessibleName() == whole && label->pixmap().isNull()) line = label;
    ASSERT_TRUE(line) << "the phone's line";
    // The whole status and what the line is about, for the pointer and for a screen reader.
    EXPECT_EQ(line->toolTip(), whole + QStringLiteral("\nVerbindungsstatus zum iPhone"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(line);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), whole);
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Verbindungsstatus zum iPhone"));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width()) << "what the line shows fits it";
    if (line->fontMetrics().horizontalAdvance(whole) > line->contentsRect().width()) {
        EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << "shown: " << line->text().toStdString();
    } else {
        EXPECT_EQ(line->text(), whole);
    }
}

TEST_F(WholeTextsTest, TheAddressFieldShowsItsPromptWholeAndALongTitleShowsItsStartOnceLeft) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    auto r = store->recording(ids[0]);
    ASSERT_TRUE(r);
    const QString title = QStringLiteral("Abstimmung mit der Geschäftsführung über das Budget und den Zeitplan bis Ende März");
    r->setTitle(title);
    save();
    open();
    runtime.setSelectedRecordingID(ids[0]);
    settle(100);
    ASSERT_TRUE(window->detailView());
    window->detailView()->state().selectSection(QStringLiteral("Zusammenfassung"));
    settle(100);

    auto* address = need<QLineEdit>(QStringLiteral("Adresse oder Ort suchen"));
    ASSERT_TRUE(address);
    EXPECT_LE(address->fontMetrics().horizontalAdvance(address->placeholderText()), textRoom(address))
        << "the prompt needs " << address->fontMetrics().horizontalAdvance(address->placeholderText()) << " px, the field gives "
        << textRoom(address);

    // The title edited at its end, then left: its first words are in sight again.
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    ASSERT_TRUE(field);
    ASSERT_EQ(field->text(), title);
    window->activateWindow();
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_End);
    ASSERT_EQ(field->cursorPosition(), title.size());
    address->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 0) << "the field shows its text from the start";
    // A context menu of the field's own leaves the place where the person was typing.
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_End);
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(field, &popup);
    EXPECT_EQ(field->cursorPosition(), title.size());
}

TEST_F(WholeTextsTest, NoAlertIsNarrowerThanItsTitle) {
    open();
    for (const auto& [title, message] : {std::pair{QStringLiteral("Medienimport"), QStringLiteral("Fehler.")},
                                         std::pair{QStringLiteral("App-Audio nicht verfügbar"), QStringLiteral("Nein.")},
                                         std::pair{QStringLiteral("Aufnahme"), QStringLiteral("Wähle mindestens eine Audioquelle aus.")}}) {
        SCOPED_TRACE(title.toStdString());
        QMessageBox* box = kit::showAlert(window.get(), kit::informationAlert(title, message));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        settle();
        EXPECT_GE(box->width(), kit::titleBarWidth(title)) << "the title bar shows the title whole";
        box->close();
        settle();
    }
}
