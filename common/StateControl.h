#pragma once
// A button or box as a program's button-state rules see it: a caption and an enabled state. The
// rules (each program's TGuiState) run without widgets; the windows hand in small adapters.

#include <string>

namespace vorn {

class TStateControl {
public:
    virtual ~TStateControl() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

} // namespace vorn
