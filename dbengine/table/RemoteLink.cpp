// The remote link's statement requests for a client without them.

#include "dbengine/table/RemoteLink.h"

#include "dbengine/base/EngineErrors.h"

namespace vorn {

uint32_t TRemoteLink::CreateStatement(uint32_t /*directory*/) {
    RaiseEngineError(CELLAR_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, "SQL statements");
}

TRemoteStatementState TRemoteLink::PrepareStatement(uint32_t /*statement*/, std::string_view /*sql*/,
                                                    bool /*liveRequested*/, int32_t /*rowLimit*/,
                                                    const TRemoteStatementCallbacks& /*callbacks*/) {
    RaiseEngineError(CELLAR_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, "SQL statements");
}

void TRemoteLink::FreeStatement(uint32_t /*statement*/) {
    RaiseEngineError(CELLAR_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, "SQL statements");
}

} // namespace vorn
