// A month calendar: a caption with the month, Slovene day headings with
// Monday first, six weeks of days and a today line that selects today. It
// has no month or year browsers of its own; its window steps it.
#pragma once

#include <QDate>
#include <QRect>
#include <QStringList>

#include "platform/ui/control.h"

namespace korvex::ui {

// Date in a calendar format, letters in any case: "d"/"dd" the day, "ddd"
// its abbreviation ("pon"), "m"/"mm" the month, "mmm" its abbreviation
// ("avg"), "yy"/"yyyy" the year; text in double quotes and every other
// character as it stands.
QString FormatCalendarDate(const QString& Format, const QDate& Date);

class TPlannerCalendar : public TControlOf<QWidget> {
public:
    explicit TPlannerCalendar(QWidget* Owner);

    // "pon" … "ned", Monday first; "jan" … "dec".
    static const QStringList& DayNames();
    static const QStringList& MonthNames();

    QDate Date() const { return Date_; }
    // Shows the date's month; an invalid date raises EConvertError.
    void SetDate(const QDate& Date);
    // Keeps the day, cut to the length of the month reached.
    void AddMonths(int Months);

    QString TodayFormat() const { return TodayFormat_; }
    void SetTodayFormat(const QString& Format);
    // "Danes " and today in TodayFormat.
    QString TodayText() const;
    // The month's abbreviation and the year, as the caption shows them.
    QString Caption() const;

    // Where a day of the shown weeks lies (empty for any other day), and
    // the today line.
    QRect DayRect(const QDate& Day) const;
    QRect TodayRect() const;

    // The selected date changed, by a click or by code.
    TNotifyEvent OnChange;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    static constexpr int Rows = 9;  // caption, headings, six weeks, today
    QDate FirstShown() const;
    int RowHeight() const { return height() / Rows; }
    int ColumnWidth() const { return width() / 7; }
    QRect Cell(int Row, int Column) const;

    QDate Date_;
    QString TodayFormat_ = QStringLiteral("DDD/mm, YYYY");
};

}  // namespace korvex::ui
