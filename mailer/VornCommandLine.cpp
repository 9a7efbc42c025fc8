// The composer's command line.

#include "mailer/VornCommandLine.h"

#include "platform/text/Charset.h"

namespace vorn {

TVornCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TVornCommandLine result;
    result.HasArguments = !args.empty();
    static const std::string profile = "profile:", external = "external:";
    for (const std::string& raw : args) {
        const std::string arg = TrimText(raw);
        if (arg.starts_with(profile)) {
            result.ProfileTitle = TrimText(arg.substr(profile.size()));
        } else if (arg.starts_with(external)) {
            result.HasStyleText = true;
            result.StyleText = TrimText(arg.substr(external.size()));
        } else {
            result.FileName = arg;
        }
    }
    return result;
}

} // namespace vorn
