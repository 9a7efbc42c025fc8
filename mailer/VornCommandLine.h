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

    bool TestMode() const { return ProfileTitle == TestToSelfTitle; }
};

// args: the program's arguments without the program name.
TVornCommandLine ParseCommandLine(const std::vector<std::string>& args);

} // namespace vorn
