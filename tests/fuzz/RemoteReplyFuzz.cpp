// libFuzzer target of the remote client's reply decoding: the input's first byte chooses
// compression and the reader, the rest is a reply frame as a server would send it. The frame is
// unpacked and read as an error reply, a cursor state, a table state (then checked as a cursor's
// mirror takes it), text-index parameters, a result cursor, result field descriptors or a BLOB
// value of an open reply. Only the engine's own errors may escape.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/remote/RemoteCursor.h"
#include "dbengine/remote/RemoteSession.h"
#include "dbengine/table/EngineSession.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    static TDataSession session;
    static TRemoteSession remote(session);
    TRemoteCursor cursor(remote);
    cursor.PositionKeySize = 1 + (mode >> 4);
    cursor.RecordSize = mode >> 3;
    try {
        remote.Reply().Assign(data + 1, size - 1, (mode & 1) != 0);
        switch ((mode >> 1) & 7) {
        case 0:
            remote.CheckReply();
            break;
        case 1:
            cursor.ReadCursorState();
            break;
        case 2:
            cursor.ReadTableFromReply();
            DecodeRemoteStructure(cursor.Table, {}, {}, {}); // what a cursor's mirror would take
            break;
        case 3:
            cursor.ReadTextIndexParams();
            break;
        case 4:
            cursor.ReadCursorFromReply();
            break;
        case 5: {
            std::vector<std::vector<uint8_t>> descs, trees;
            cursor.ReadFieldDescsFromReply(descs, trees);
            break;
        }
        case 6: {
            std::vector<uint8_t> record, value;
            cursor.ReadBlobValueReply(record, value);
            break;
        }
        default:
            while (remote.Reply().BytesLeft() > 0)
                remote.Reply().SkipItem();
        }
    } catch (const ECellarEngineError&) {
    }
    return 0;
}
