/*
 * Keeps one flag pointer per thread; nested guards each save the pointer they replace and restore
 * it when destroyed.
 */
#include "engine/core/lock_wait_cancel.h"

namespace rezezo {

namespace {
thread_local const std::atomic<bool>* CancelFlag = nullptr;
}

TLockWaitCancel::TLockWaitCancel(const std::atomic<bool>& Flag) : Previous(CancelFlag) { CancelFlag = &Flag; }

TLockWaitCancel::~TLockWaitCancel() { CancelFlag = Previous; }

bool TLockWaitCancel::Requested() { return CancelFlag != nullptr && CancelFlag->load(); }

}  // namespace rezezo
