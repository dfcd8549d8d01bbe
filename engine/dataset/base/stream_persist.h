// What can save itself to a stream and load itself back, a picture for one:
// a parameter assigned such an object takes its bytes as a graphic value.
#pragma once

#include "engine/dataset/base/stream.h"

namespace rezezo::dataset {

class IStreamPersist {
public:
    virtual ~IStreamPersist() = default;
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) const = 0;
};

}  // namespace rezezo::dataset
