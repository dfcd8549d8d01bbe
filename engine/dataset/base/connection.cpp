/*
 * Switches a connection on and off around a subclass's steps, with optional events before and
 * after. While csLoading is set a request is only stored; Loaded repeats it once the flag is
 * cleared, so it then takes the normal path. Datasets using the connection are kept as plain
 * pointers.
 */
#include "engine/dataset/base/connection.h"

#include <algorithm>
#include <exception>

#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {

void TCustomConnection::SetConnected(bool Value) {
    if (ComponentState().Contains(csLoading)) {
        StreamedConnected = Value;
        return;
    }
    if (Value == GetConnected()) return;
    if (Value) {
        if (BeforeConnect) BeforeConnect(*this);
        DoConnect();
        if (AfterConnect) AfterConnect(*this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(*this);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(*this);
    }
}

void TCustomConnection::Loaded() {
    TComponent::Loaded();
    if (!StreamedConnected) return;
    try {
        SetConnected(true);
    } catch (...) {
        if (!ComponentState().Contains(csDesigning)) throw;
        HandleException(std::current_exception());
    }
}

// Null and repeated registrations are ignored, so one UnRegisterClient call is enough to drop a
// dataset.
void TCustomConnection::RegisterClient(TDataSet* DataSet) {
    if (DataSet != nullptr && std::find(Clients.begin(), Clients.end(), DataSet) == Clients.end())
        Clients.push_back(DataSet);
}

void TCustomConnection::UnRegisterClient(TDataSet* DataSet) {
    auto it = std::find(Clients.begin(), Clients.end(), DataSet);
    if (it != Clients.end()) Clients.erase(it);
}

}  // namespace rezezo::dataset
