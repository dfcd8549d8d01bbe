/*
 * Copying is double dispatch: the destination's Assign hands over to the source's AssignTo, whose
 * default raises the error on the destination, so the message names both classes.
 */
#include "engine/dataset/base/persistent.h"

#include "platform/os/os_errors.h"

namespace rezezo::dataset {

void TPersistent::Assign(const TPersistent* Source) {
    // AssignError does not return, so a null Source is not dereferenced below.
    if (Source == nullptr) AssignError(nullptr);
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
    throw korvex::os::EConvertError("Cannot assign a " + (Source ? Source->ClassName() : std::string("nil")) +
                                    " to a " + ClassName());
}

}  // namespace rezezo::dataset
