#pragma once
// The programs' answer to a table password the session lacks: the table password dialog, shown
// on the thread that installed it, for every session without a password handler of its own.

namespace vorn {

// Installs the dialog (the calling thread, the GUI thread, is the one it shows on).
void InstallTablePasswordDialog();

} // namespace vorn
