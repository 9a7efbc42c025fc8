#pragma once
// The user's and the program's folders as the desktop gives them.

#include <string>

namespace vorn {

// The user's documents folder, without a trailing "/":
// 1. $XDG_DOCUMENTS_DIR when it names an absolute folder;
// 2. else XDG_DOCUMENTS_DIR from "$XDG_CONFIG_HOME/user-dirs.dirs" (XDG_CONFIG_HOME defaulting
//    to "$HOME/.config"), with a leading "$HOME" replaced by the home folder;
// 3. else "$HOME/Documents".
// The home folder is $HOME, or the user database's entry when HOME is unset or empty. Whether
// the folder exists is not checked. Raises Exception "Could not determine My Documents path"
// when no home folder can be found.
std::string GetMyDocumentsFolder();

// The home folder as above; empty when none can be found.
std::string GetHomeFolder();

// The user's configuration folder, without a trailing "/": $XDG_CONFIG_HOME when it names an
// absolute folder, else "<home>/.config"; empty when no home folder can be found. Whether the
// folder exists is not checked.
std::string GetConfigFolder();

// The full path of the running program's file (from /proc/self/exe); empty, with the OS error
// captured, when it cannot be read.
std::string GetProgramFile();

// The folder of the running program's file, with a trailing "/" (from /proc/self/exe).
// Raises Exception when it cannot be determined.
std::string GetProgramFolder();

} // namespace vorn
