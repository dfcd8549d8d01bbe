/*
 * Holds the process-wide engine component and default session as file-level pointers, which a
 * layer object fills on construction and clears on destruction. The global accessors read these
 * pointers and throw while they are null.
 */
#include "engine/dataset/component_layer.h"

#include <stdexcept>

namespace rezezo::dataset {

namespace {

TComponentLayer* Layer = nullptr;
TREZEZOEngine* LayerEngine = nullptr;
TREZEZOSession* LayerSession = nullptr;

}  // namespace

TComponentLayer::TComponentLayer() {
    if (Layer != nullptr)
        throw std::logic_error("the component layer exists already");
    LayerEngine = TREZEZOEngine::Create();
    try {
        LayerSession = new TREZEZOSession(nullptr);
        LayerSession->SetSessionName(DefaultSessionName);
    } catch (...) {
        // Undoes a half-built layer. Layer is still null at this point because it is set last, so
        // a later attempt to construct one is not refused.
        TREZEZOEngine::Release(LayerEngine);
        LayerEngine = nullptr;
        LayerSession = nullptr;
        throw;
    }
    Layer = this;
}

TComponentLayer::~TComponentLayer() {
    // The default session is one of the engine component's sessions and
    // goes with it.
    TREZEZOEngine::Release(LayerEngine);
    LayerEngine = nullptr;
    LayerSession = nullptr;
    Layer = nullptr;
}

TREZEZOEngine& GlobalEngine() {
    if (LayerEngine == nullptr)
        throw std::logic_error("no component layer");
    return *LayerEngine;
}

TREZEZOSession& GlobalSession() {
    if (LayerSession == nullptr)
        throw std::logic_error("no component layer");
    return *LayerSession;
}

}  // namespace rezezo::dataset
