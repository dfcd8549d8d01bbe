// TCustomConnection: the base of a component that connects to something
// (the database component), with its connect events and the datasets that
// use it.
//
// Contract:
// - Setting Connected to what it already is does nothing. Connecting runs
//   BeforeConnect, DoConnect, AfterConnect; disconnecting BeforeDisconnect,
//   DoDisconnect, AfterDisconnect. An exception from DoConnect (or
//   BeforeConnect) ends the connect: AfterConnect does not run, and the
//   connection is whatever GetConnected says, which DoConnect keeps false
//   when it fails.
// - Connected set while loading is kept and applied at Loaded. An exception
//   there goes to the application's exception handler while designing and
//   is passed on otherwise.
// - A subclass says whether it is connected (GetConnected), and disconnects
//   in its own destructor: this base cannot call DoDisconnect once the
//   subclass is gone.
// - Datasets register and unregister themselves; the list holds no
//   ownership.
#pragma once

#include <functional>
#include <vector>

#include "engine/dataset/base/component.h"

namespace rezezo::dataset {

class TDataSet;

class TCustomConnection : public TComponent {
public:
    using TNotifyEvent = std::function<void(TCustomConnection& Sender)>;

    using TComponent::TComponent;
    std::string ClassName() const override { return "TCustomConnection"; }

    bool Connected() { return GetConnected(); }
    void SetConnected(bool Value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    void RegisterClient(TDataSet* DataSet);
    void UnRegisterClient(TDataSet* DataSet);
    TDataSet* DataSets(int Index) const { return Clients.at(std::size_t(Index)); }
    int DataSetCount() const { return int(Clients.size()); }

    TNotifyEvent BeforeConnect;
    TNotifyEvent AfterConnect;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;

protected:
    virtual bool GetConnected() { return false; }
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    void Loaded() override;

    bool StreamedConnected = false;

private:
    std::vector<TDataSet*> Clients;
};

}  // namespace rezezo::dataset
