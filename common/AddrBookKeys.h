#pragma once
// Where the address book program keeps its last choice in the state file: the hand-back that the
// composer reads once the program has ended, and the key names both programs share.

namespace vorn {

inline constexpr const char* AddressBookSection = "Vorn Address Book"; // also the window name
inline constexpr const char* DefaultBookKey = "Default Book";
inline constexpr const char* DefaultListKey = "Default List";

} // namespace vorn
