/*
 * Formats calendar dates and draws a month as a grid of nine rows and seven columns. The first day
 * shown, the cells and the caption are worked out from Date_ on each call, and painting and clicks
 * both use DayRect, so a click hits the day drawn there. Picked days, month steps and calls from
 * code all pass through SetDate, which checks, stores, repaints and then fires OnChange.
 */
#include "platform/ui/planner_calendar.h"

#include <QPainter>

#include "platform/os/os_errors.h"

namespace korvex::ui {
namespace {

const QColor SelectedColor(0, 120, 215);
const QColor OtherMonthColor(160, 160, 160);
const QColor TodayFrameColor(200, 0, 0);

// The run of the same letter (any case) starting at Index.
int RunOf(const QString& Format, qsizetype Index) {
    const QChar Letter = Format[Index].toLower();
    // The letter at Index matches itself, so the run is at least 1 and the caller moves forward.
    // In "DDD/mm" index 0 gives 3 and index 4 gives 2.
    int Length = 0;
    while (Index + Length < Format.size() && Format[Index + Length].toLower() == Letter) ++Length;
    return Length;
}

}  // namespace

// Date must be valid: Qt reports weekday and month 0 for an invalid one, which would index the
// name lists at -1.
QString FormatCalendarDate(const QString& Format, const QDate& Date) {
    QString Out;
    qsizetype I = 0;
    while (I < Format.size()) {
        const QChar C = Format[I];
        if (C == '"') {
            const qsizetype End = Format.indexOf('"', I + 1);
            const qsizetype Stop = End < 0 ? Format.size() : End;
            Out += Format.mid(I + 1, Stop - I - 1);
            I = Stop + 1;
            continue;
        }
        const QChar Letter = C.toLower();
        if (Letter != 'd' && Letter != 'm' && Letter != 'y') {
            Out += C;
            ++I;
            continue;
        }
        const int Run = RunOf(Format, I);
        if (Letter == 'd') {
            // Padding goes up to the run length and never cuts: day 5 gives "5" for "d" and "05"
            // for "dd", while day 20 stays "20" for "d".
            if (Run >= 3)
                Out += TPlannerCalendar::DayNames()[Date.dayOfWeek() - 1];
            else
                Out += QString::number(Date.day()).rightJustified(Run, '0');
        } else if (Letter == 'm') {
            if (Run >= 3)
                Out += TPlannerCalendar::MonthNames()[Date.month() - 1];
            else
                Out += QString::number(Date.month()).rightJustified(Run, '0');
        } else {
            // One or two letters give two digits, so 2005 becomes "05"; a longer run gives the
            // whole year.
            Out += Run <= 2 ? QString::number(Date.year() % 100).rightJustified(2, '0') : QString::number(Date.year());
        }
        I += Run;
    }
    return Out;
}

TPlannerCalendar::TPlannerCalendar(QWidget* Owner) : TControlOf<QWidget>(Owner), Date_(QDate::currentDate()) {
    // paintEvent fills the whole widget itself, so Qt need not erase it first; without that fill
    // old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

const QStringList& TPlannerCalendar::DayNames() {
    static const QStringList Names = {"pon", "tor", "sre", QString::fromUtf8("čet"), "pet", "sob", "ned"};
    return Names;
}

const QStringList& TPlannerCalendar::MonthNames() {
    static const QStringList Names = {"jan", "feb", "mar", "apr", "maj", "jun",
                                      "jul", "avg", "sep", "okt", "nov", "dec"};
    return Names;
}

void TPlannerCalendar::SetDate(const QDate& Date) {
    // Checked before anything is stored, so a refused date leaves the selection as it was.
    if (!Date.isValid()) throw os::EConvertError("Invalid date for the calendar");
    // An unchanged date fires nothing, so a handler that sets the same date again does not loop.
    if (Date == Date_) return;
    Date_ = Date;
    update();
    Fire(OnChange);
}

// The cut day is not remembered: 31 January 2016 goes to 29 February, and a step back gives 29
// January.
void TPlannerCalendar::AddMonths(int Months) { SetDate(Date_.addMonths(Months)); }

void TPlannerCalendar::SetTodayFormat(const QString& Format) {
    TodayFormat_ = Format;
    update();
}

QString TPlannerCalendar::TodayText() const {
    return QStringLiteral("Danes ") + FormatCalendarDate(TodayFormat_, QDate::currentDate());
}

QString TPlannerCalendar::Caption() const { return MonthNames()[Date_.month() - 1] + ' ' + QString::number(Date_.year()); }

QDate TPlannerCalendar::FirstShown() const {
    const QDate First(Date_.year(), Date_.month(), 1);
    // Steps back to the Monday on or before the 1st. 1 August 2015 is a Saturday, weekday 6, so 1
    // - 6 = -5 days gives 27 July.
    return First.addDays(1 - First.dayOfWeek());
}

QRect TPlannerCalendar::Cell(int Row, int Column) const {
    return QRect(Column * ColumnWidth(), Row * RowHeight(), ColumnWidth(), RowHeight());
}

QRect TPlannerCalendar::DayRect(const QDate& Day) const {
    const qint64 Offset = FirstShown().daysTo(Day);
    // Six weeks always hold the month, since at most 6 days precede the 1st and 6 + 31 is 37. For
    // 20 August 2015 the offset is 24: row 2 + 3, column 3.
    if (!Day.isValid() || Offset < 0 || Offset >= 42) return {};
    return Cell(2 + static_cast<int>(Offset / 7), static_cast<int>(Offset % 7));
}

QRect TPlannerCalendar::TodayRect() const { return QRect(0, (Rows - 1) * RowHeight(), width(), RowHeight()); }

void TPlannerCalendar::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), Qt::white);
    const QFont Base = font();
    QFont Bold = Base;
    Bold.setBold(true);

    Painter.setFont(Bold);
    Painter.setPen(Qt::black);
    Painter.drawText(QRect(0, 0, width(), RowHeight()), Qt::AlignCenter, Caption());
    for (int Column = 0; Column < 7; ++Column)
        Painter.drawText(Cell(1, Column), Qt::AlignCenter, DayNames()[Column]);
    Painter.drawLine(0, 2 * RowHeight() - 1, width(), 2 * RowHeight() - 1);

    Painter.setFont(Base);
    const QDate Today = QDate::currentDate();
    for (int Offset = 0; Offset < 42; ++Offset) {
        const QDate Day = FirstShown().addDays(Offset);
        const QRect Box = DayRect(Day);
        if (Day == Date_) {
            Painter.fillRect(Box, SelectedColor);
            Painter.setPen(Qt::white);
        } else {
            // Comparing the month alone is enough, as 42 days cannot reach the same month of
            // another year.
            Painter.setPen(Day.month() == Date_.month() ? QColor(Qt::black) : OtherMonthColor);
        }
        Painter.drawText(Box, Qt::AlignCenter, QString::number(Day.day()));
        if (Day == Today) {
            Painter.setPen(TodayFrameColor);
            // The outline pen draws one pixel beyond the rectangle's width and height, so -2
            // leaves the same one-pixel margin as on the left and top.
            Painter.drawRect(Box.adjusted(1, 1, -2, -2));
        }
    }

    const QRect Line = TodayRect();
    Painter.setPen(Qt::black);
    Painter.drawLine(0, Line.top(), width(), Line.top());
    Painter.drawText(Line, Qt::AlignCenter, TodayText());
}

void TPlannerCalendar::mousePressEvent(QMouseEvent* Event) {
    QWidget::mousePressEvent(Event);
    if (Event->button() != Qt::LeftButton || !Live()) return;
    const QPoint At = Event->position().toPoint();
    QDate Picked;
    if (TodayRect().contains(At)) {
        Picked = QDate::currentDate();
    } else {
        for (int Offset = 0; Offset < 42 && !Picked.isValid(); ++Offset) {
            const QDate Day = FirstShown().addDays(Offset);
            if (DayRect(Day).contains(At)) Picked = Day;
        }
    }
    // A click on the caption or the headings leaves Picked invalid, and SetDate would throw on it.
    if (Picked.isValid()) SetDate(Picked);
}

}  // namespace korvex::ui
