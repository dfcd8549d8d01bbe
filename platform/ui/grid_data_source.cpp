#include "platform/ui/grid_data_source.h"

#include <algorithm>

namespace korvex::ui {

TGridDataSource::~TGridDataSource() {
    // Each listener is told after it is removed, so it may drop its pointer
    // without calling back.
    while (!Listeners_.empty()) {
        TGridDataListener* Listener = Listeners_.back();
        Listeners_.pop_back();
        Listener->SourceDestroyed(this);
    }
}

void TGridDataSource::AddListener(TGridDataListener* Listener) {
    if (std::find(Listeners_.begin(), Listeners_.end(), Listener) == Listeners_.end()) Listeners_.push_back(Listener);
}

void TGridDataSource::RemoveListener(TGridDataListener* Listener) {
    Listeners_.erase(std::remove(Listeners_.begin(), Listeners_.end(), Listener), Listeners_.end());
}

template <class Call>
void TGridDataSource::Notify(Call&& Notice) {
    // A listener may detach itself or another one from inside its notice.
    const std::vector<TGridDataListener*> Snapshot = Listeners_;
    for (TGridDataListener* Listener : Snapshot)
        if (std::find(Listeners_.begin(), Listeners_.end(), Listener) != Listeners_.end()) Notice(Listener);
}

void TGridDataSource::NotifyDataSetChanged() {
    Notify([](TGridDataListener* L) { L->DataSetChanged(); });
}

void TGridDataSource::NotifyRecordChanged(int RecNo) {
    Notify([RecNo](TGridDataListener* L) { L->RecordChanged(RecNo); });
}

void TGridDataSource::NotifyScrolled(int RecNo) {
    Notify([RecNo](TGridDataListener* L) { L->Scrolled(RecNo); });
}

void TGridDataSource::NotifyControlsDisabled(bool Disabled) {
    Notify([Disabled](TGridDataListener* L) { L->ControlsDisabled(Disabled); });
}

}  // namespace korvex::ui
