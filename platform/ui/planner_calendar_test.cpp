/*
 * Checks the calendar's texts, geometry, painting, month steps and clicks on a real form. The
 * fixture logs each OnChange in Changes, so tests can compare both the date reached and the number
 * of events. Most checks use fixed dates; those about today compare with the current date when the
 * test runs.
 */
#include "platform/ui/planner_calendar.h"

#include <gtest/gtest.h>

#include "platform/os/os_errors.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace planner_calendar_test {

class PlannerCalendarTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Form = std::make_unique<TForm>();
        Form->SetCaption("Koledar");
        Form->resize(600, 500);
        Calendar = new TPlannerCalendar(Form.get());
        // This size divides evenly into the grid: 350 / 7 gives columns of 50 pixels and 270 / 9
        // rows of 30.
        Calendar->SetBounds(20, 20, 350, 270);
        Calendar->OnChange = [this](TControl* Sender) {
            EXPECT_EQ(Sender, Calendar);
            Changes.push_back(Calendar->Date());
        };
    }
    void TearDown() override {
        // The form goes before the base fixture winds down, and Calendar must not be used after
        // this.
        Form.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<TForm> Form;
    TPlannerCalendar* Calendar = nullptr;
    std::vector<QDate> Changes;
};

TEST_F(PlannerCalendarTest, SloveneHeadingsWithMondayFirstAndTheTodayFormat) {
    EXPECT_EQ(TPlannerCalendar::DayNames(),
              QStringList({"pon", "tor", "sre", QString::fromUtf8("čet"), "pet", "sob", "ned"}));
    EXPECT_EQ(TPlannerCalendar::MonthNames()[7], "avg");
    EXPECT_EQ(TPlannerCalendar::MonthNames()[11], "dec");

    Calendar->SetDate(QDate(2015, 8, 20));
    EXPECT_EQ(Calendar->Caption(), "avg 2015");
    // 1 August 2015 is a Saturday: the weeks start on Monday 27 July.
    EXPECT_EQ(Calendar->DayRect(QDate(2015, 7, 27)).left(), 0);
    // Monday 27 July and Sunday 2 August are the two ends of the first week, so they share a row.
    EXPECT_EQ(Calendar->DayRect(QDate(2015, 7, 27)).top(), Calendar->DayRect(QDate(2015, 8, 2)).top());
    EXPECT_GT(Calendar->DayRect(QDate(2015, 8, 2)).left(), Calendar->DayRect(QDate(2015, 8, 1)).left());
    EXPECT_GT(Calendar->DayRect(QDate(2015, 8, 3)).top(), Calendar->DayRect(QDate(2015, 8, 2)).top());
    // One day before the first one shown: the offset is -1, which gives an empty rectangle.
    EXPECT_TRUE(Calendar->DayRect(QDate(2015, 7, 26)).isEmpty());

    EXPECT_EQ(FormatCalendarDate("DDD/mm, YYYY", QDate(2015, 8, 20)), QString::fromUtf8("čet/08, 2015"));
    // The quoted "dan " keeps its d as text; outside the quotes single letters give 9 and 2
    // without padding.
    EXPECT_EQ(FormatCalendarDate("\"dan \"d.m.yy mmm", QDate(2016, 2, 9)), "dan 9.2.16 feb");
    EXPECT_EQ(Calendar->TodayText(), "Danes " + FormatCalendarDate("DDD/mm, YYYY", QDate::currentDate()));

    Form->show();
    const QImage Image = testing::Grab(*Calendar, "planner_calendar");
    const QRect Selected = Calendar->DayRect(QDate(2015, 8, 20));
    // Three pixels in from the corner lies clear of the centred number, so the background colour
    // is read.
    testing::ExpectColorAt(Image, Selected.left() + 3, Selected.top() + 3, os::RGBColor(0, 120, 215));
    const QRect Other = Calendar->DayRect(QDate(2015, 8, 21));
    testing::ExpectColorAt(Image, Other.left() + 3, Other.top() + 3, os::clWhite);
}

TEST_F(PlannerCalendarTest, MonthStepsKeepTheDayCutToTheMonth) {
    struct Step {
        QDate From;
        int Months;
        QDate To;
    } const Steps[] = {
        {QDate(2016, 1, 31), 1, QDate(2016, 2, 29)},   {QDate(2015, 1, 31), 1, QDate(2015, 2, 28)},
        {QDate(2016, 1, 15), -1, QDate(2015, 12, 15)}, {QDate(2015, 12, 31), 1, QDate(2016, 1, 31)},
        {QDate(2016, 3, 31), -1, QDate(2016, 2, 29)},
    };
    for (const Step& S : Steps) {
        Calendar->SetDate(S.From);
        // Drops the event from setting the start date, so only the month step is counted.
        Changes.clear();
        Calendar->AddMonths(S.Months);
        EXPECT_EQ(Calendar->Date(), S.To) << S.From.toString().toStdString();
        // One step is one event, even where the day is cut or the year changes.
        EXPECT_EQ(Changes, std::vector<QDate>{S.To});
    }
    Calendar->SetDate(QDate(2016, 1, 15));
    Calendar->AddMonths(-1);
    EXPECT_EQ(Calendar->Caption(), "dec 2015");

    Changes.clear();
    Calendar->SetDate(Calendar->Date());
    EXPECT_TRUE(Changes.empty()) << "no change, no event";
    EXPECT_THROW(Calendar->SetDate(QDate()), os::EConvertError);
    // The rejected date must leave the last valid one in place.
    EXPECT_EQ(Calendar->Date(), QDate(2015, 12, 15));
}

TEST_F(PlannerCalendarTest, ClicksSelectADayOrToday) {
    Calendar->SetDate(QDate(2015, 8, 10));
    Form->show();
    // Setting the start date fired OnChange too; the log must hold only what the clicks cause.
    Changes.clear();
    testing::Click(*Calendar, Calendar->DayRect(QDate(2015, 8, 20)).center());
    EXPECT_EQ(Changes, std::vector<QDate>{QDate(2015, 8, 20)});
    // A day of the next month shown in the last week takes the calendar there.
    testing::Click(*Calendar, Calendar->DayRect(QDate(2015, 9, 2)).center());
    // 2 September is 37 days after 27 July, so it was drawn in the sixth week, grid row 7 and
    // column 2, while August was shown.
    EXPECT_EQ(Calendar->Date(), QDate(2015, 9, 2));

    Changes.clear();
    testing::Click(*Calendar, Calendar->TodayRect().center());
    EXPECT_EQ(Calendar->Date(), QDate::currentDate());
    EXPECT_EQ(Changes, std::vector<QDate>{QDate::currentDate()});
    // With cells of 50 by 30 this point lies in row 0, the caption, so the log keeps just the
    // entry from the today line.
    testing::Click(*Calendar, QPoint(5, 5));
    EXPECT_EQ(Changes.size(), 1u) << "the caption picks nothing";
}

}  // namespace planner_calendar_test
}  // namespace korvex::ui
