// TDataSession: one engine session. The engine object makes and frees
// sessions and keeps them in its session list.
#pragma once

#include <memory>

#include "engine/core/component_services.h"

namespace rezezo {

class TDataSession {
public:
    TDataSession() = default;
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;
    ~TDataSession() = default;

    // The session is running application code inside an engine event
    // (a trigger, a server procedure).
    bool InCallback() const { return InCallback_; }
    // Nothing when unchanged.
    void SetInCallback(bool On);

    // The component that wraps this session for engine events, if one was
    // made; the session owns it and destroys it with itself.
    TSessionComponent* SessionComponent() const { return SessionComponent_.get(); }
    void SetSessionComponent(std::unique_ptr<TSessionComponent> Component) {
        SessionComponent_ = std::move(Component);
    }

private:
    bool InCallback_ = false;
    std::unique_ptr<TSessionComponent> SessionComponent_;
};

}  // namespace rezezo
