// The flag array that windows, messages and the editor carry.

#include "htmledit/base/psFlags.h"

#include <algorithm>

#include "htmledit/base/psGlobals.h"

namespace vorn {

// Keeps one byte per flag, all clear at first, in an array whose length is fixed at construction;
// a negative count gives no flags, so each index is then refused.
TpsFlags::TpsFlags(int count) : Flags(static_cast<size_t>(std::max(count, 0)), 0) {}

bool TpsFlags::GetFlag(int index) const {
    PsAssert(index >= 0 && index < Count(), "TpsFlags.GetFlag: index out of range");
    return Flags[static_cast<size_t>(index)] != 0;
}

void TpsFlags::SetFlag(int index, bool value) {
    PsAssert(index >= 0 && index < Count(), "TpsFlags.SetFlag: index out of range");
    Flags[static_cast<size_t>(index)] = value ? 1 : 0;
}

// The copy has its own storage, so later changes to either object leave the other alone.
std::unique_ptr<TpsFlags> TpsFlags::Clone() const {
    auto copy = std::make_unique<TpsFlags>(Count());
    copy->Flags = Flags;
    return copy;
}

void TpsFlags::ClearAll() {
    std::fill(Flags.begin(), Flags.end(), 0);
}

} // namespace vorn
