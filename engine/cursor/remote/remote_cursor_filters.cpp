// The remote cursor's filters: the client parses, verifies and prepares a
// filter text over its mirrored descriptors and sends the tree; the server
// builds, optimises and applies its own filter under the handle it
// answers. The client's filters keep no record set.
#include <vector>

#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

void TDataCursor::RemoteAddFilter(TFilter& Filter, bool OwnsTree, bool Estimate) {
    const std::uint32_t Version = GetSession().ServerVersion();
    const bool Expression = !Filter.IsCallback && Filter.Tree != nullptr;
    TAddExprFilterRequest Request;
    Request.Handle = RemoteHandle;
    Request.OwnsTree = OwnsTree;
    Request.AfterOthers = Filter.AfterOthers;
    Request.Estimate = Estimate;
    if (Expression) {
        // An old server reads the old token kinds. The tree may be the
        // caller's, who evaluates it afterwards: a copy is renumbered.
        if (Version <= RemoteOldTokenKindsVersion) {
            TExpTreePtr Copy = CopyExpressionTree(Filter.Tree);
            TokenKindsToStream(Copy.get());
            WriteExpressionTree(Copy.get(), Request.Tree);
        } else {
            WriteExpressionTree(Filter.Tree, Request.Tree);
        }
    }
    RemoteRequest(
        Expression ? REQUEST_ADDEXPRFILTER : REQUEST_ADDCALLBACKFILTER,
        [&](TRemoteItemWriter& W) {
            if (Expression)
                WriteAddExprFilter(W, Request, Version);
            else
                WriteAddCallbackFilter(W, {RemoteHandle, Filter.AfterOthers, Estimate}, Version);
        },
        [&](TRemoteItemReader& R) {
            const TAddFilterReply Reply = ReadAddFilterReply(R, Expression);
            Filter.RemoteHandle = Reply.FilterHandle;
            Filter.OptimizeLevel = Reply.OptimizeLevel.value_or(0);
        });
}

void TDataCursor::RemoteFilterRequest(TRequestCode Code, const TFilter* Filter) {
    const std::uint32_t Version = GetSession().ServerVersion();
    RemoteRequest(
        Code,
        [&](TRemoteItemWriter& W) {
            WriteFilterHandle(W, {RemoteHandle, RemotePosition(), Filter != nullptr ? Filter->RemoteHandle : 0});
        },
        [&](TRemoteItemReader& R) {
            if (Code != REQUEST_ACTIVATEFILTER) return ReadRemoteState(R);
            const TActivateFilterReply Reply = ReadActivateFilterReply(R, KeyLength(), Version);
            if (Reply.FilterTime) FilterTime_ = *Reply.FilterTime;
            TakeCursorState(Reply.State);
        });
}

}  // namespace rezezo
