/*
 * Keeps one process-wide factory pointer, atomic so threads can set and read it without a data
 * race.
 */
#include "engine/core/server_services.h"

#include <atomic>

namespace rezezo {

namespace {
std::atomic<TDataServerFactory*> installedFactory{nullptr};
}

void SetDataServerFactory(TDataServerFactory* Factory) { installedFactory.store(Factory); }

TDataServerFactory* DataServerFactory() { return installedFactory.load(); }

}  // namespace rezezo
