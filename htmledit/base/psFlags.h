#pragma once
// TpsFlags: a fixed-length array of boolean flags addressed by number (windows, messages, editor).

#include <memory>
#include <vector>

namespace vorn {

class TpsFlags {
public:
    explicit TpsFlags(int count);
    // index must lie in 0..Count()-1 (checked: EpsAssertionFailure otherwise).
    bool GetFlag(int index) const;
    void SetFlag(int index, bool value);
    std::unique_ptr<TpsFlags> Clone() const;
    void ClearAll();
    int Count() const { return static_cast<int>(Flags.size()); }

private:
    std::vector<unsigned char> Flags;
};

} // namespace vorn
