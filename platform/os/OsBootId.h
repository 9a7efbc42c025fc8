#pragma once
// The identity of the running boot of the machine. Everything a process wrote without flushing
// it lives in the page cache, which every process of one boot shares and a power cut or a crash
// of the machine loses: what was written under another boot id may never have reached the disk.

#include <array>
#include <cstdint>
#include <optional>

namespace vorn {

using TBootId = std::array<uint8_t, 16>;

// The kernel's boot id (read once); all zero when the kernel gives none, which then never
// counts as another boot.
TBootId CurrentBootId();
// Tests only: stands in for the kernel's id (a machine restarted), or back to it with nullopt.
void SetBootIdForTesting(std::optional<TBootId> id);

} // namespace vorn
