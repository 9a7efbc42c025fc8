// Writing and reading expression trees as byte buffers, and conversion to the legacy layout.

#include "dbengine/expr/ExprSerial.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/expr/SqlFunctions.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vorn {

namespace {

// Turns expression trees into flat byte buffers and back, and reshapes argument lists into the
// left, right and third links of the legacy layout. A buffer holds one record per node, parent
// first and then its subtrees, and each field is an item of a four-byte little-endian length
// followed by its bytes. Writing reserves the parent's space from its computed size, writes the
// subtrees, and fills in the parent last, when the offsets are known. Reading walks the same order
// and checks each length against the bytes left. A tree meant for the legacy writer is converted
// first, because that record has no argument list.
constexpr int32_t ItemHeader = 4;

// A negative DataSize counts as no value, so the size computed for a record and the bytes written
// for it agree.
int32_t ValueLength(const TExpToken& node) {
    return node.DataSize > 0 ? node.DataSize : 0;
}

// Owns the growing buffer until WriteTree takes it over; when an exception ends the writing early,
// the destructor frees it.
class TWriter {
public:
    uint8_t* Buffer = nullptr;
    size_t Size = 0;

    ~TWriter() { std::free(Buffer); }

    // Writes one item at pos and moves pos past it: two bytes at position 0 take 4 + 2, so pos
    // becomes 6. Space that already exists is overwritten in place, which is how a parent's record
    // lands in the gap left for it.
    void Item(size_t& pos, const void* bytes, int32_t length) {
        size_t need = pos + ItemHeader + static_cast<size_t>(length);
        if (need > Size) {
            auto* grown = static_cast<uint8_t*>(std::realloc(Buffer, need));
            if (!grown) throw std::bad_alloc();
            // Subtrees are written before their parent, so growth can skip over the parent's
            // reserved space; zeroing keeps that gap defined until Record fills it.
            std::memset(grown + Size, 0, need - Size);
            Buffer = grown;
            Size = need;
        }
        uint32_t l = static_cast<uint32_t>(length);
        for (int i = 0; i < 4; ++i)
            Buffer[pos + i] = static_cast<uint8_t>(l >> (8 * i));
        if (length > 0 && bytes) std::memcpy(Buffer + pos + ItemHeader, bytes, static_cast<size_t>(length));
        pos = need;
    }
    void Byte(size_t& pos, uint8_t v) { Item(pos, &v, 1); }
    void Int32(size_t& pos, int32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
        Item(pos, b, 4);
    }

    // The order and widths of these items are the format: TReader::Subtree reads the non-legacy
    // form in the same sequence, and NodeSize adds up the same fields. A change here must be made
    // in all three places. The node itself is modified too, in WritePos and possibly in its value
    // capacity.
    void Record(size_t pos, TExpToken& n, bool legacy) {
        n.WritePos = static_cast<int32_t>(pos);
        Item(pos, n.Text.data(), static_cast<int32_t>(n.Text.size()));
        Byte(pos, n.Kind);
        Byte(pos, n.Code);
        Byte(pos, n.OptLevel);
        // The reader refuses a column name above 255 bytes, and NodeSize applies the same cap.
        std::string name = n.ColumnName.substr(0, 255);
        Item(pos, name.data(), static_cast<int32_t>(name.size()));
        uint8_t fieldNo[2] = {static_cast<uint8_t>(n.FieldNo), static_cast<uint8_t>(n.FieldNo >> 8)};
        Item(pos, fieldNo, 2);
        int32_t valueLength = ValueLength(n);
        Int32(pos, valueLength);
        if (valueLength > n.Capacity) n.SetCapacity(valueLength); // zero-filled beyond the held value
        Item(pos, n.Data, valueLength);
        Byte(pos, n.IsNull ? 1 : 0);
        Int32(pos, n.PartialLength);
        Byte(pos, n.CaseInsensitive ? 1 : 0);
        Byte(pos, n.DataType);
        Byte(pos, n.SubType);
        Byte(pos, n.Scale);
        Int32(pos, n.LeftOffset);
        Int32(pos, n.RightOffset);
        // The two layouts differ only in this tail: one offset for the third link, or an argument
        // count and the offset of the first argument.
        if (legacy) {
            Int32(pos, n.ThirdOffset);
        } else {
            Int32(pos, n.ArgumentCount());
            Int32(pos, n.ArgumentsOffset);
        }
    }

    // Writes the node at p with everything below it and returns the position just after the last
    // descendant. For a root of 112 bytes with two leaves of 106 bytes each, the left one starts
    // at 112, the right one at 218, and the result is 324.
    size_t Subtree(size_t p, TExpToken& n, bool legacy, int depth) {
        if (depth > MaxExpressionDepth)
            RaiseEngineError(CELLAR_INVALIDFILTER, {}, {}, {}, {}, {}, {},
                             "Expression nesting exceeds " + std::to_string(MaxExpressionDepth) + " levels");
        // Children start right after this record, so NodeSize must equal exactly what Record
        // writes; a smaller figure would let the parent overwrite its first child.
        size_t q = p + static_cast<size_t>(NodeSize(n, legacy));
        // Offsets from an earlier write are cleared first. Zero can mean "no child" because
        // position 0 always belongs to the root.
        n.LeftOffset = n.RightOffset = n.ThirdOffset = n.ArgumentsOffset = 0;
        if (n.Left) {
            n.LeftOffset = static_cast<int32_t>(q);
            q = Subtree(q, *n.Left, legacy, depth + 1);
        }
        if (n.Right) {
            n.RightOffset = static_cast<int32_t>(q);
            q = Subtree(q, *n.Right, legacy, depth + 1);
        }
        if (legacy) {
            if (n.Third) {
                n.ThirdOffset = static_cast<int32_t>(q);
                q = Subtree(q, *n.Third, legacy, depth + 1);
            }
        } else if (!n.Arguments.empty()) {
            n.ArgumentsOffset = static_cast<int32_t>(q);
            for (TExpToken* arg : n.Arguments) {
                if (arg) q = Subtree(q, *arg, legacy, depth + 1);
            }
        }
        // Comes last because the record contains the offsets set above.
        Record(p, n, legacy);
        return q;
    }
};

int32_t WriteTree(TExpToken* tree, uint8_t*& buffer, bool legacy) {
    buffer = nullptr;
    if (!tree) return 0;
    TWriter writer;
    size_t end = writer.Subtree(0, *tree, legacy, 1);
    // Offsets are stored in 32 bits, so a longer result is refused before the caller gets the
    // buffer.
    if (end > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    // Ownership passes to the caller, who releases the block with free, since it came from
    // realloc. Clearing the writer's pointer keeps its destructor from freeing it.
    buffer = writer.Buffer;
    writer.Buffer = nullptr;
    return static_cast<int32_t>(end);
}

[[noreturn]] void RaiseBadBuffer(const char* what) {
    RaiseEngineError(CELLAR_REMOTEUNKNOWN, {}, {}, {}, {}, {}, {},
                     std::string("Invalid expression buffer: ") + what);
}

// Reads over a buffer it does not own; each access goes through Item, which does the bounds
// checking.
class TReader {
public:
    TReader(const uint8_t* buffer, size_t size) : Buffer(buffer), Size(size) {}

    // The next item; its length must be exactly `exact` (>= 0) or at most `most`.
    const uint8_t* Item(size_t& pos, int32_t& length, int32_t exact, int64_t most, const char* field) {
        // Testing pos first keeps the unsigned subtraction from wrapping around.
        if (pos > Size || Size - pos < ItemHeader) RaiseBadBuffer(field);
        uint32_t raw = static_cast<uint32_t>(Buffer[pos]) | (static_cast<uint32_t>(Buffer[pos + 1]) << 8) |
                       (static_cast<uint32_t>(Buffer[pos + 2]) << 16) |
                       (static_cast<uint32_t>(Buffer[pos + 3]) << 24);
        length = static_cast<int32_t>(raw);
        pos += ItemHeader;
        // A stored length of 2^31 or more turns negative in the cast and is refused here. The last
        // test compares with the bytes remaining rather than adding to pos, so it cannot overflow.
        if (length < 0 || (exact >= 0 && length != exact) || (exact < 0 && length > most) ||
            static_cast<size_t>(length) > Size - pos)
            RaiseBadBuffer(field);
        const uint8_t* bytes = Buffer + pos;
        pos += static_cast<size_t>(length);
        return bytes;
    }
    uint8_t Byte(size_t& pos, const char* field) {
        int32_t l;
        return *Item(pos, l, 1, 0, field);
    }
    int32_t Int32(size_t& pos, const char* field) {
        int32_t l;
        const uint8_t* b = Item(pos, l, 4, 0, field);
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                    (static_cast<uint32_t>(b[2]) << 16) |
                                    (static_cast<uint32_t>(b[3]) << 24));
    }

    // Reads the subtree at pos; what was read of it is freed when this raises.
    TExpToken* Subtree(size_t& pos, int depth) {
        if (depth > MaxExpressionDepth) RaiseBadBuffer("nesting too deep");
        TExpTreeHolder tree(NewExpToken());
        TExpToken& n = *tree.get();
        n.ReadPos = static_cast<int32_t>(pos);
        int32_t l = 0;
        const uint8_t* text = Item(pos, l, -1, INT32_MAX, "text");
        n.Text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(l));
        n.Kind = Byte(pos, "kind");
        n.Code = Byte(pos, "code");
        n.OptLevel = Byte(pos, "optimisation level");
        const uint8_t* name = Item(pos, l, -1, 255, "column name");
        n.ColumnName.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(l));
        const uint8_t* fieldNo = Item(pos, l, 2, 0, "field number");
        n.FieldNo = static_cast<uint16_t>(fieldNo[0] | (fieldNo[1] << 8));
        int32_t dataSize = Int32(pos, "data size");
        if (dataSize < 0) RaiseBadBuffer("data size");
        // The value item must be as long as the size just read, so the copy below stays within
        // both the source and the capacity set for it.
        const uint8_t* value = Item(pos, l, dataSize, 0, "value");
        if (dataSize > 0) n.SetCapacity(dataSize);
        n.DataSize = dataSize;
        if (dataSize > 0) std::memcpy(n.Data, value, static_cast<size_t>(dataSize));
        n.IsNull = Byte(pos, "null flag") != 0;
        n.PartialLength = Int32(pos, "partial length");
        n.CaseInsensitive = Byte(pos, "case flag") != 0;
        n.DataType = Byte(pos, "data type");
        n.SubType = Byte(pos, "subtype");
        n.Scale = Byte(pos, "scale");
        n.LeftOffset = Int32(pos, "left offset");
        n.RightOffset = Int32(pos, "right offset");
        int32_t count = Int32(pos, "argument count");
        n.ArgumentsOffset = Int32(pos, "arguments offset");
        // Each argument that follows takes at least one minimal record.
        size_t minimalRecord = 18 * ItemHeader;
        // Bounds the allocation before a count from the buffer is used. The divisor counts only
        // the 18 length headers, 72 bytes, so with 720 bytes left and a nonzero offset at most 10
        // arguments pass. With a zero offset no argument records follow, and up to 256 more empty
        // slots are accepted.
        if (count < 0 ||
            static_cast<size_t>(count) > (Size - pos) / minimalRecord + (n.ArgumentsOffset == 0 ? 256 : 0))
            RaiseBadBuffer("argument count");
        // Slots start as null, so if a later argument raises, the holder frees a tree without
        // undefined pointers.
        n.Arguments.assign(static_cast<size_t>(count), nullptr);
        // Offsets serve only as presence flags here; the children are found by reading on from
        // pos, in the order the writer laid them out.
        if (n.LeftOffset != 0) {
            n.Left = Subtree(pos, depth + 1);
            n.Left->Parent = &n;
        }
        if (n.RightOffset != 0) {
            n.Right = Subtree(pos, depth + 1);
            n.Right->Parent = &n;
        }
        if (n.ArgumentsOffset != 0) {
            for (auto& arg : n.Arguments) {
                arg = Subtree(pos, depth + 1);
                arg->Parent = &n;
            }
        }
        return tree.release();
    }

private:
    const uint8_t* Buffer;
    size_t Size;
};

} // namespace

// Bytes of one record without its descendants. The fixed fields add up to 34 bytes, or 30 in the
// legacy layout, so a node with text "Qty", column name "Qty" and no value takes 18 * 4 + 34 + 3 +
// 3 = 112.
int32_t NodeSize(const TExpToken& node, bool legacy) {
    int32_t items = legacy ? 17 : 18;
    int32_t fixed = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + (legacy ? 4 : 8);
    int32_t name = static_cast<int32_t>(std::min<size_t>(node.ColumnName.size(), 255));
    return items * ItemHeader + static_cast<int32_t>(node.Text.size()) + name + ValueLength(node) + fixed;
}

int32_t WriteExpressionTree(TExpToken* tree, uint8_t*& buffer) {
    return WriteTree(tree, buffer, false);
}

int32_t WriteLegacyExpressionTree(TExpToken* tree, uint8_t*& buffer) {
    return WriteTree(tree, buffer, true);
}

// Returns the number of bytes consumed, which may be less than size; bytes after the tree are not
// examined. A null buffer gives a null tree and 0, matching what the writer produces for a null
// tree. When reading raises, tree stays null.
int32_t ReadExpressionTree(const uint8_t* buffer, size_t size, TExpToken*& tree) {
    tree = nullptr;
    if (!buffer) return 0;
    size_t pos = 0;
    tree = TReader(buffer, size).Subtree(pos, 1);
    return static_cast<int32_t>(pos);
}

namespace {

using L = TSqlLegacyLayout;

// The legacy layout of a function or predicate code: functions as their table rows say.
L LegacyLayout(uint8_t code) {
    if (const TSqlFunction* f = SqlFunctionOfCode(code)) return f->Legacy;
    switch (code) {
    case pcLike:
    case pcNotLike:
    case pcInSelect:
    case pcNotInSelect:
        return L::Pair;
    case pcInList:
    case pcNotInList:
    case pcBetween:
    case pcNotBetween:
        return L::List;
    default:
        return L::Kept;
    }
}

// Whether argument i is chained through Right links once converted.
bool IsChainedArgument(L layout, int i) {
    switch (layout) {
    case L::Chain:
    case L::List:
        return i >= 1;
    case L::ReplaceChain:
        return i != 2;
    default:
        return false;
    }
}

// Whether the node uses its Right link once converted.
bool UsesRightAfterConversion(const TExpToken* n) {
    switch (n->Kind) {
    case ekBinary:
    case ekTextCompare:
        return n->Right != nullptr;
    case ekFunction:
    case ekPredicate:
        switch (LegacyLayout(n->Code)) {
        case L::Pair:
        case L::Triple:
        case L::Chain:
        case L::List:
            return n->GetArgument(1) != nullptr;
        case L::Swapped:
        case L::ReplaceChain:
            return n->GetArgument(0) != nullptr;
        default:
            return false;
        }
    default:
        return false;
    }
}

// Checks the whole tree before anything changes, so that a refusal leaves it intact.
void CheckConvertible(const TExpToken* n, int depth) {
    if (!n) return;
    if (depth > MaxExpressionDepth)
        RaiseEngineError(CELLAR_INVALIDFILTER, {}, {}, {}, {}, {}, {}, "Expression nesting too deep");
    CheckConvertible(n->Left, depth + 1);
    CheckConvertible(n->Right, depth + 1);
    if (n->Kind != ekFunction && n->Kind != ekPredicate) return;
    const L layout = LegacyLayout(n->Code);
    for (int i = 0; i < n->ArgumentCount(); ++i) {
        const TExpToken* a = n->GetArgument(i);
        if (!a) continue;
        CheckConvertible(a, depth + 1);
        // Such a node would have its own right operand overwritten by the chain: in a list holding
        // Qty + 1, the addition already keeps 1 on its right. The last member is refused as well,
        // although nothing follows it.
        if (IsChainedArgument(layout, i) && UsesRightAfterConversion(a))
            RaiseEngineError(CELLAR_REMOTEVERSION, {}, {}, {}, {}, {}, {},
                             "The expression '" + a->Text + "' cannot be sent in the layout of this server");
    }
}

void ConvertNode(TExpToken* n, int depth);

// Converts a member before the caller links it. A unary member, for example, has its Right visited
// during conversion, and with the link already set that visit would run into the next member.
TExpToken* ChainMember(TExpToken* n, int depth) {
    ConvertNode(n, depth + 1);
    return n;
}

// Rewrites the tree in place, moving arguments into links; Parent pointers are left as they are.
// The depth is counted as in CheckConvertible, so a tree that passed there does not raise halfway
// through here.
void ConvertNode(TExpToken* n, int depth) {
    if (!n) return;
    if (depth > MaxExpressionDepth)
        RaiseEngineError(CELLAR_INVALIDFILTER, {}, {}, {}, {}, {}, {}, "Expression nesting too deep");
    auto arg = [n](int i) { return n->GetArgument(i); };
    switch (n->Kind) {
    case ekUnary:
    case ekBinary:
    case ekTextCompare:
        ConvertNode(n->Left, depth + 1);
        ConvertNode(n->Right, depth + 1);
        return;
    case ekFunction:
    case ekPredicate:
        break;
    default:
        return;
    }
    switch (LegacyLayout(n->Code)) {
    case L::Left:
        n->Left = arg(0);
        ConvertNode(n->Left, depth + 1);
        break;
    case L::Chain:
        n->Left = arg(0);
        ConvertNode(n->Left, depth + 1);
        n->Right = ChainMember(arg(1), depth);
        if (n->Right) n->Right->Right = ChainMember(arg(2), depth);
        break;
    case L::ReplaceChain:
        // Arguments 0, 1, 2 end up as Left = 2, Right = 0, and argument 0's Right = 1.
        n->Left = arg(2);
        ConvertNode(n->Left, depth + 1);
        n->Right = ChainMember(arg(0), depth);
        if (n->Right) n->Right->Right = ChainMember(arg(1), depth);
        break;
    case L::Swapped:
        n->Left = arg(1);
        ConvertNode(n->Left, depth + 1);
        n->Right = arg(0);
        ConvertNode(n->Right, depth + 1);
        break;
    case L::Triple:
        n->Left = arg(0);
        n->Right = arg(1);
        n->Third = arg(2);
        ConvertNode(n->Left, depth + 1);
        ConvertNode(n->Right, depth + 1);
        ConvertNode(n->Third, depth + 1);
        break;
    case L::Pair:
        n->Left = arg(0);
        ConvertNode(n->Left, depth + 1);
        n->Right = arg(1);
        ConvertNode(n->Right, depth + 1);
        break;
    case L::List: {
        n->Left = arg(0);
        ConvertNode(n->Left, depth + 1);
        // The link starts at the node itself, so a tested value x with members 1, 2, 3 becomes
        // Left = x, node.Right = 1, 1.Right = 2, 2.Right = 3.
        TExpToken* link = n;
        for (int i = 1; i < n->ArgumentCount(); ++i) {
            TExpToken* member = ChainMember(arg(i), depth);
            if (!member) break;
            link->Right = member;
            link = member;
        }
        break;
    }
    case L::Kept:
        for (TExpToken* a : n->Arguments)
            ConvertNode(a, depth + 1);
        // Returns before the clearing below, so these nodes keep their arguments.
        return;
    }
    // The arguments now hang from the links; leaving them here too would make each reachable by
    // two paths.
    n->Arguments.clear();
}

} // namespace

// Checking first makes conversion all or nothing: a tree that cannot be expressed raises while
// still unchanged.
void ConvertToLegacyTree(TExpToken* tree) {
    CheckConvertible(tree, 1);
    ConvertNode(tree, 1);
}

} // namespace vorn
