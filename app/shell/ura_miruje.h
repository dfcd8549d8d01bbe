// A window's clock at rest while a window it opened is up: the timer stops
// when the guard is made and runs again however the scope ends, unless the
// timer is gone by then.
#pragma once

#include <QPointer>

#include "platform/ui/std_controls.h"

namespace korvex::shell {

class TUraMiruje {
public:
    explicit TUraMiruje(ui::TTimer* Ura) : Ura_(Ura)
    {
        if (Ura_) Ura_->SetEnabled(false);
    }
    explicit TUraMiruje(ui::TTimer& Ura) : TUraMiruje(&Ura) {}
    ~TUraMiruje()
    {
        if (Ura_) Ura_->SetEnabled(true);
    }
    TUraMiruje(const TUraMiruje&) = delete;
    TUraMiruje& operator=(const TUraMiruje&) = delete;

private:
    QPointer<ui::TTimer> Ura_;
};

}  // namespace korvex::shell
