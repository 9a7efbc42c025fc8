#pragma once
// The command line of the composer: "profile:<title>" picks the message profile, "external:<style>"
// a style (a file or a web address) for the style box, any other argument is the draft to open.
// Every argument is trimmed; of each kind the last one wins. The profile "Test-To-Self" starts
// the test mode, which prepares a short e-mail to the sender's own address.

#include <string>
#include <vector>

namespace vorn {

inline constexpr const char* TestToSelfTitle = "Test-To-Self";
// The test e-mail's address when no message profile gives one.
inline constexpr const char* TestPlaceholderAddress = "vorn@localhost";

struct TVornCommandLine {
    bool HasArguments = false;
    std::string ProfileTitle;
    // The "external:" argument appeared (its text may be empty).
    bool HasStyleText = false;
    std::string StyleText;
    std::string FileName;
    // "--help" or "-h": the program prints VornUsageText and ends.
    bool Help = false;
    // The first other argument that begins with "-": no option of the program.
    std::string UnknownOption;

    bool TestMode() const { return ProfileTitle == TestToSelfTitle; }
};

// args: the program's arguments without the program name.
TVornCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The command line as "Vorn --help" prints it.
std::string VornUsageText();

// Why a file argument cannot be opened as a draft ("There is no file <path>", "<path> is a
// folder, not a draft", "<path> is no draft" for a name without ".r2822"); empty for a draft
// file (which folder it lies in is the window's concern).
std::string DraftArgumentProblem(const std::string& path);
// What the message box adds to such a problem.
inline constexpr const char* DraftArgumentHint =
    "Vorn opens a draft file (*.r2822) from Out/Drafts, Out/Interrupted, Out/Sending or Out/Sent of the data "
    "root; \"Vorn --help\" lists its arguments.";

} // namespace vorn
