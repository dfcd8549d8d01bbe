// What the engine core and the cursor need of the dataset components, beyond
// the exception of engine errors and its raise (engine_error.h) and the
// installed engine object (data_engine.h).
#pragma once

namespace rezezo {

// The record wrapper that the engine component presents to trigger events.
// The component makes it on a cursor's first trigger and hands it to the
// cursor, which owns it from then on, destroys it when it closes and does
// nothing else with it.
class TREZEZORecord {
public:
    virtual ~TREZEZORecord() = 0;

protected:
    TREZEZORecord() = default;
    TREZEZORecord(const TREZEZORecord&) = delete;
    TREZEZORecord& operator=(const TREZEZORecord&) = delete;
};

inline TREZEZORecord::~TREZEZORecord() = default;

// The session component that wraps an engine session for engine events
// (triggers, server procedures). The component makes it on first need and
// hands it to the engine session, which owns it and destroys it with itself.
class TSessionComponent {
public:
    virtual ~TSessionComponent() = 0;

protected:
    TSessionComponent() = default;
    TSessionComponent(const TSessionComponent&) = delete;
    TSessionComponent& operator=(const TSessionComponent&) = delete;
};

inline TSessionComponent::~TSessionComponent() = default;

// The database component that wraps a data directory for engine events. The
// component makes it on first need and hands it to the directory, which owns
// it and destroys it with itself.
class TDatabaseComponent {
public:
    virtual ~TDatabaseComponent() = 0;

protected:
    TDatabaseComponent() = default;
    TDatabaseComponent(const TDatabaseComponent&) = delete;
    TDatabaseComponent& operator=(const TDatabaseComponent&) = delete;
};

inline TDatabaseComponent::~TDatabaseComponent() = default;

}  // namespace rezezo
