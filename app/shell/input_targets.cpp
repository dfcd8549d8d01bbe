/*
 * Keeps one process-wide map from names to guarded widget pointers and writes values through it.
 * Each ZapisiCilj overload looks the control up with Cilj, tries the control types it knows by
 * dynamic_cast and reports whether it wrote.
 */
#include "app/shell/input_targets.h"

#include <QPointer>
#include <QWidget>
#include <map>

#include "platform/ui/std_controls.h"

namespace korvex::shell {

namespace {

std::map<QString, QPointer<QWidget>>& Registry()
{
    static std::map<QString, QPointer<QWidget>> Targets;
    return Targets;
}

}  // namespace

void RegistrirajCilj(const QString& Name, QWidget* Control) { Registry()[Name] = Control; }

void OdjaviCilj(const QString& Name) { Registry().erase(Name); }

QWidget* Cilj(const QString& Name)
{
    auto Found = Registry().find(Name);
    if (Found == Registry().end()) return nullptr;
    // A control freed without OdjaviCilj leaves a null pointer under its name; the next lookup
    // drops that entry.
    if (Found->second.isNull()) {
        Registry().erase(Found);
        return nullptr;
    }
    return Found->second.data();
}

bool ZapisiCilj(const QString& Name, const QString& Text)
{
    QWidget* Control = Cilj(Name);
    if (auto* Label = dynamic_cast<ui::TLabel*>(Control)) {
        Label->SetCaption(Text);
        return true;
    }
    if (auto* Edit = dynamic_cast<ui::TEdit*>(Control)) {
        Edit->SetText(Text);
        return true;
    }
    return false;
}

bool ZapisiCilj(const QString& Name, double Value)
{
    if (auto* Number = dynamic_cast<ui::TNumericEdit*>(Cilj(Name))) {
        Number->SetFloatValue(Value);
        return true;
    }
    // Labels and edits take the number as text, so 12.5 is written as "12.5".
    return ZapisiCilj(Name, QString::number(Value));
}

bool ZapisiCilj(const QString& Name, const QDate& Date)
{
    auto* Picker = dynamic_cast<ui::TDatePicker*>(Cilj(Name));
    if (Picker == nullptr) return false;
    Picker->SetDate(Date);
    return true;
}

}  // namespace korvex::shell
