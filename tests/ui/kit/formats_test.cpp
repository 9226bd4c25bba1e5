// Dates and numbers read German whatever locale the system (or Qt's default) has.

#include "ui/kit/formats.h"

#include <gtest/gtest.h>

namespace {

// Sets Qt's default locale for one scope. The member is initialised before the constructor's body
// runs, so it holds the old default, which the destructor puts back.
struct DefaultLocale {
    explicit DefaultLocale(const QLocale& l) : previous(QLocale()) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(previous); }
    QLocale previous;
};

}  // namespace

TEST(Formats, GermanWhateverTheDefaultLocale) {
    const QDateTime morning(QDate(2026, 12, 27), QTime(6, 17, 19), Qt::LocalTime);
    const QDateTime may(QDate(2026, 5, 3), QTime(18, 5), Qt::LocalTime);
    for (const QLocale& system : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::French, QLocale::France)}) {
        // Needs a name: an unnamed temporary would restore the old locale at the end of this
        // statement.
        const DefaultLocale scoped(system);
        SCOPED_TRACE(system.name().toStdString());
        // The 19 seconds are dropped, and December is shortened with a dot, while Mai and März
        // below stay whole.
        EXPECT_EQ(ui::kit::dateTimeText(morning), QStringLiteral("27. Dez. 2026, 06:17"));
        EXPECT_EQ(ui::kit::dateTimeText(may), QStringLiteral("3. Mai 2026, 18:05"));
        EXPECT_EQ(ui::kit::dateText(QDate(2026, 3, 1)), QStringLiteral("1. März 2026"));
        // Midnight is a valid time and must be written out, unlike the invalid QTime() in the next
        // test.
        EXPECT_EQ(ui::kit::timeText(QTime(0, 0)), QStringLiteral("00:00"));
        EXPECT_EQ(ui::kit::numberText(10000), QStringLiteral("10.000"));
        EXPECT_EQ(ui::kit::numberText(-1234567), QStringLiteral("-1.234.567"));
    }
}

TEST(Formats, MomentsInOtherZonesReadInLocalTimeAndInvalidOnesAsNothing) {
    const QDateTime local(QDate(2026, 12, 27), QTime(6, 17), Qt::LocalTime);
    EXPECT_EQ(ui::kit::dateTimeText(local.toUTC()), ui::kit::dateTimeText(local));
    // QString() compares equal to any empty string, so null and empty results both pass.
    EXPECT_EQ(ui::kit::dateTimeText(QDateTime()), QString());
    EXPECT_EQ(ui::kit::dateText(QDate()), QString());
    EXPECT_EQ(ui::kit::timeText(QTime()), QString());
}
