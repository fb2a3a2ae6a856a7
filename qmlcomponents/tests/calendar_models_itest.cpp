// The calendar's year blocks (with the current year fixed at 2026) and its
// predefined ranges.
#include "models/hl_calendar_range_model.h"
#include "models/hl_calendar_year_model.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace calendar_models_itest {

namespace {

using hlcomponents::HLCalendarRangeItem;
using hlcomponents::HLCalendarRangeModel;
using hlcomponents::HLCalendarRangeType;
using hlcomponents::HLCalendarYearModel;
using Tester = QAbstractItemModelTester;

// The first and last year shown.
std::pair<int, int> shown(const HLCalendarYearModel &model) {
    // Reads the years through data(), as a view would, instead of trusting the model's own
    // properties. An empty model gives {0, 0}, which spares the index of row -1.
    const int rows = model.rowCount();
    if (rows == 0)
        return {0, 0};
    return {model.index(0).data(HLCalendarYearModel::YearRole).toInt(),
            model.index(rows - 1).data(HLCalendarYearModel::YearRole).toInt()};
}

// The clock is passed in as a function, so the expected blocks do not depend on the day the test
// runs.
struct Years {
    HLCalendarYearModel model{[] { return 2026; }};
    // Declared after the model because it takes its address, and so is destroyed before it. Fatal
    // mode aborts the test as soon as the model breaks the item model contract.
    Tester tester{&model, Tester::FailureReportingMode::Fatal};
};

TEST(CalendarYearModel, BlocksAnchoredSevenYearsBack) {
    Years y;
    using Block = std::pair<int, int>;
    // The anchor is 2026 - 7 = 2019, and twelve years from there end in 2030.
    EXPECT_EQ(shown(y.model), Block(2019, 2030));
    EXPECT_EQ(y.model.rowCount(), 12);
    EXPECT_EQ(y.model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "yearRole"}}));
    EXPECT_FALSE(y.model.index(0).data(Qt::DisplayRole).isValid());

    struct Step {
        int display;
        Block expected;
    };
    // Blocks repeat every 12 years in both directions from 2019. For 1900 the distance is -119,
    // which must round down to -10 blocks: 2019 - 120 = 1899. Rounding toward zero would start at
    // 1911, after the year asked for. 2007, 2018, 2030 and 2031 check the edges.
    const std::vector<Step> steps = {
        {2018, {2007, 2018}}, {2007, {2007, 2018}}, {2031, {2031, 2042}}, {1900, {1899, 1910}}, {2030, {2019, 2030}},
    };
    for (const Step &s : steps) {
        y.model.displayInterval(s.display);
        EXPECT_EQ(shown(y.model), s.expected) << s.display;
    }

    // The last step left 2019 to 2030 on show, so asking for 2025 must not reset the model and
    // make a view rebuild its rows.
    QSignalSpy reset(&y.model, &QAbstractItemModel::modelReset);
    y.model.displayInterval(2025);  // already shown
    EXPECT_EQ(reset.count(), 0);

    y.model.previousYearInterval();
    EXPECT_EQ(shown(y.model), Block(2007, 2018));
    // From 2007 the first call returns to 2019 and the second goes on to 2031.
    y.model.nextYearInterval();
    y.model.nextYearInterval();
    EXPECT_EQ(shown(y.model), Block(2031, 2042));

    QSignalSpy selected(&y.model, &HLCalendarYearModel::selectedDateChanged);
    // Selecting a year outside the shown block also moves the block to it.
    y.model.setSelectedYear(2010);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(y.model.selectedYear(), 2010);
    EXPECT_EQ(shown(y.model), Block(2007, 2018));
}

TEST(CalendarYearModel, SizeAndOffset) {
    Years y;
    using Block = std::pair<int, int>;
    QSignalSpy sizeChanged(&y.model, &HLCalendarYearModel::intervalSizeChanged);
    y.model.setIntervalSize(6);
    EXPECT_EQ(shown(y.model), Block(2019, 2024));
    EXPECT_EQ(sizeChanged.count(), 1);

    // Only the low 8 bits are kept; a size of no years is refused.
    struct Case {
        int written;
        int kept;
    };
    // The cases build on each other: 266 keeps 10, then 0, 256 and -256 all have zero low bits and
    // leave that 10 in place, and 255 is the largest size that fits.
    for (const Case &c : std::vector<Case>{{256 + 10, 10}, {0, 10}, {256, 10}, {-256, 10}, {255, 255}}) {
        y.model.setIntervalSize(c.written);
        EXPECT_EQ(y.model.intervalSize(), c.kept) << c.written;
        EXPECT_EQ(y.model.rowCount(), c.kept) << c.written;
    }
    // Back at 12 years, 2000 falls in 1995 to 2006, so the next block starts at 2007.
    y.model.setIntervalSize(12);
    y.model.displayInterval(2000);
    y.model.nextYearInterval();  // the block arithmetic still holds
    EXPECT_EQ(shown(y.model), Block(2007, 2018));

    QSignalSpy offsetChanged(&y.model, &HLCalendarYearModel::referenceOffsetChanged);
    y.model.setReferenceOffset(256 + 0);  // low 8 bits 0: the anchor is this year
    EXPECT_EQ(y.model.referenceOffset(), 0);
    EXPECT_EQ(offsetChanged.count(), 1);
    // The new anchor is 2026 - 0, and the model leaves 2007 to 2018 for the block that starts
    // there.
    EXPECT_EQ(shown(y.model), Block(2026, 2037));
}

TEST(CalendarYearModel, YearsAtTheEndsOfTheRange) {
    Years y;
    // The block would start at the maximum less 4 and end 7 years beyond it, so the request is
    // refused and the first block stays.
    y.model.displayInterval(std::numeric_limits<int>::max());  // its block would run past what an int holds
    EXPECT_EQ(shown(y.model), (std::pair<int, int>(2019, 2030)));
    // The distance from 2019 to this year is itself below what an int holds, yet the block must
    // come out right.
    y.model.displayInterval(std::numeric_limits<int>::min() + 20);
    const auto block = shown(y.model);
    EXPECT_LE(block.first, std::numeric_limits<int>::min() + 20);
    EXPECT_EQ(block.second - block.first, 11);
    // The block starts at the minimum plus 11, so the one before would begin a single year too
    // early.
    y.model.previousYearInterval();  // nothing before it fits
    EXPECT_EQ(shown(y.model), block);
}

TEST(CalendarYearModel, ClockDefault) {
    HLCalendarYearModel model;
    const int year = QDate::currentDate().year();
    // Without a clock argument the model uses the system date; 7 years back and 12 in all end at
    // year + 4.
    EXPECT_EQ(shown(model), (std::pair<int, int>(year - 7, year + 4)));
}

TEST(CalendarRangeModel, RowsAndLookups) {
    HLCalendarRangeModel model;
    const char *texts[] = {"Today", "Last 7 days", "Last 30 days", "Last year", "Other"};
    for (int i = 0; i < 5; ++i) {
        // The model is the item's QObject parent and so deletes it; the items also become its
        // children in row order.
        auto *item = new HLCalendarRangeItem(&model);
        item->setText(QString::fromUtf8(texts[i]));
        // The offset is the row number in days, regardless of the text, so that each row has a
        // value of its own to look up.
        item->setIntervalOffsetMs(quint64(i) * 86400000ULL);
        if (i == 4)
            item->setType(HLCalendarRangeType::ArbitraryRange);
        model.appendItem(item);
    }
    Tester tester(&model, Tester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "textRole"},
                                                         {Qt::UserRole + 2, "intervalOffsetMsRole"},
                                                         {Qt::UserRole + 3, "typeRole"}}));
    EXPECT_EQ(model.index(1).data(HLCalendarRangeModel::TextRole).toString(), QStringLiteral("Last 7 days"));
    EXPECT_EQ(model.index(2).data(HLCalendarRangeModel::IntervalOffsetMsRole).toULongLong(), 2 * 86400000ULL);
    EXPECT_EQ(model.index(4).data(HLCalendarRangeModel::TypeRole).toInt(), 1);
    EXPECT_FALSE(model.index(1).data(Qt::DisplayRole).isValid());
    EXPECT_EQ(model.getItemType(0), 0);
    // A row outside the list, on either side, reads as type 1, the arbitrary range, and its offset
    // as 0.
    EXPECT_EQ(model.getItemType(99), 1);
    EXPECT_EQ(model.getItemType(-1), 1);
    EXPECT_EQ(model.getItemIntervalOffset(3), 3 * 86400000ULL);
    EXPECT_EQ(model.getItemIntervalOffset(99), 0u);

    // A range's new text (a retranslation sets it) reaches its row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Child 2 is row 2 because the items were created in order and are the model's first children.
    qobject_cast<HLCalendarRangeItem *>(model.children().at(2))->setText(QStringLiteral("Les 30 derniers jours"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 2);
    // Only the text role is announced, so a view need not read the other roles again.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{HLCalendarRangeModel::TextRole});
    EXPECT_EQ(model.index(2).data(HLCalendarRangeModel::TextRole).toString(), QStringLiteral("Les 30 derniers jours"));

    QSignalSpy endChanged(&model, &HLCalendarRangeModel::intervalEndChanged);
    EXPECT_FALSE(model.intervalEnd().isValid());
    const QDateTime end(QDate(2026, 12, 14), QTime(23, 59, 59));
    model.setIntervalEnd(end);
    // Setting the same end again must not emit, hence one signal for two calls.
    model.setIntervalEnd(end);
    EXPECT_EQ(endChanged.count(), 1);
}

}  // namespace

}  // namespace calendar_models_itest
