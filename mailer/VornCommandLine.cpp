// The composer's command line.

#include "mailer/VornCommandLine.h"

#include "platform/text/Charset.h"

#include <filesystem>

namespace vorn {

// Sorts the program's arguments into the fields of one result and checks whether a file argument
// can be a draft. Parsing reports nothing itself: help, an unknown option and the file name are
// left in the result for the caller to act on. The prefixes are tested first, so "profile:x" is
// never taken for a file, and matching is case-sensitive.
TVornCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TVornCommandLine result;
    result.HasArguments = !args.empty();
    static const std::string profile = "profile:", external = "external:";
    for (const std::string& raw : args) {
        const std::string arg = TrimText(raw);
        if (arg.starts_with(profile)) {
            result.ProfileTitle = TrimText(arg.substr(profile.size()));
        } else if (arg.starts_with(external)) {
            // Set apart from the text, so "external:" with nothing after it can be told from no
            // such argument.
            result.HasStyleText = true;
            result.StyleText = TrimText(arg.substr(external.size()));
        } else if (arg == "--help" || arg == "-h") {
            result.Help = true;
        } else if (arg.starts_with("-") && !std::filesystem::exists(arg)) {
            // Reached only when no file of that name exists; a draft whose name begins with "-" is
            // opened as a file. The first unknown option is kept, not the last.
            if (result.UnknownOption.empty()) result.UnknownOption = arg;
        } else {
            result.FileName = arg;
        }
    }
    return result;
}

std::string VornUsageText() {
    return "Usage: Vorn [draft file] [profile:<title>] [external:<style>]\n"
           "\n"
           "  draft file        a draft to open (*.r2822 from Out/Drafts, Out/Interrupted, Out/Sending or\n"
           "                    Out/Sent of the data root; a draft from Out/Sent opens as a copy in\n"
           "                    Out/Drafts)\n"
           "  profile:<title>   picks the message profile; profile:Test-To-Self is the test mode: a short\n"
           "                    e-mail to the first profile's From address\n"
           "  external:<style>  puts a style (file or web address) into the style box and shows the preview\n"
           "  -h, --help        prints this text\n"
           "\n"
           "Each argument is trimmed; of each kind the last one counts. The data root is\n"
           "~/Documents/Vorn/ unless VORN_DATA_ROOT names another folder.\n";
}

std::string DraftArgumentProblem(const std::string& path) {
    // With an error code the file tests report a path they cannot examine through their result and
    // do not throw.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "There is no file " + path;
    if (std::filesystem::is_directory(path, ec)) return path + " is a folder, not a draft";
    // Compared in lower case, so "Letter.R2822" is accepted too.
    if (AsciiLowerCase(std::filesystem::path(path).extension().string()) != ".r2822")
        return path + " is no draft";
    return {};
}

} // namespace vorn
