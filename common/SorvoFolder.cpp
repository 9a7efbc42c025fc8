// The data root, its folders, the personal configuration and the path services of the programs.

#include "common/SorvoFolder.h"

#include "common/StrUtil.h"
#include "platform/os/FolderListing.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsPaths.h"
#include "platform/os/UserFolders.h"
#include "platform/text/Charset.h"
#include "platform/values/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorn {

// Computes where the programs keep their data and translates between those places and the names
// shown for drafts and lists. LoadPublicConfig fills the globals from the defaults, a personal
// configuration may then replace the help folder and the root, and DerivePaths rebuilds the other
// paths from DataRoot after either step. The draft and styling functions compare against these
// globals, so they need the paths loaded first. The dated-name and list functions take their
// folder as an argument and do not depend on them.
std::string HelpFolder;
std::string DataRoot;
std::string StateIniFile;
std::string SimpleAddressFolder;
std::string DelimitedAddressFolder;
std::string BodyInFolder;
std::string RemoteInFolder;
std::string DeliveryErrorFolder;
std::string SubscriberEmailFolder;
std::string DraftsFolder;
std::string InterruptedFolder;
std::string SendingFolder;
std::string SentFolder;
std::string StyleSheetsFolder;
std::string PageTemplatesFolder;
std::string TablesFolder;
std::string TempFolder;
bool PersonalConfigUsed = false;

namespace {

const char* const kFoldersSection = "Folders";

// Expects a bare file name: in a whole path, the last dot could belong to a folder.
std::string WithoutExtension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TwoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2d", n);
    return buf;
}

// The second comparison gives names that differ only in case a fixed order: "Club.csv" sorts
// before "club.csv".
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    std::string la = AsciiLowerCase(a), lb = AsciiLowerCase(b);
    return la != lb ? la < lb : a < b;
}

} // namespace

// ---- Configuration --------------------------------------------------------------------------

std::string TPublicConfig::GetHelpFolder() {
    return GetProgramFolder() + "Manual";
}

std::string TPublicConfig::GetDataRoot() {
    const char* env = std::getenv(DataRootEnvironmentVariable);
    // A variable that is set but empty counts as not set.
    if (env && *env) return env;
    return GetMyDocumentsFolder() + "/Vorn/";
}

TPersonalConfig::TPersonalConfig(const std::string& fileName) : FIni(std::make_unique<TIniFile>(fileName)) {}

std::string TPersonalConfig::GetHelpFolder() {
    return FIni->ReadString(kFoldersSection, "Help", TPublicConfig::GetHelpFolder());
}

// The default is an argument, so it is worked out even when the file has a "Root" key; an
// exception from the public version therefore gets through in either case. Naming the base class
// avoids a virtual call back into this method.
std::string TPersonalConfig::GetDataRoot() {
    return FIni->ReadString(kFoldersSection, "Root", TPublicConfig::GetDataRoot());
}

// An empty root stays empty, which makes the derived paths relative; adding "/" would place them
// at the top of the file system. HelpFolder is not touched.
void DerivePaths() {
    // A root written without its trailing "/" ("/x/root") names the folder all the same.
    if (!DataRoot.empty() && DataRoot.back() != '/') DataRoot += '/';
    StateIniFile = DataRoot + "Vorn state.ini";
    SimpleAddressFolder = DataRoot + "Address/Simple";
    DelimitedAddressFolder = DataRoot + "Address/Delimited";
    // This path and RemoteInFolder end with "/", the other folders do not. FormatDatedFileName and
    // StripStylingFolder add the "/" themselves and count on its absence.
    BodyInFolder = DataRoot + "In/Body/";
    RemoteInFolder = DataRoot + "In/Remote/";
    DeliveryErrorFolder = DataRoot + "Log/Delivery Error";
    SubscriberEmailFolder = DataRoot + "Log/Subscriber Email";
    DraftsFolder = DataRoot + "Out/Drafts";
    InterruptedFolder = DataRoot + "Out/Interrupted";
    SendingFolder = DataRoot + "Out/Sending";
    SentFolder = DataRoot + "Out/Sent";
    StyleSheetsFolder = DataRoot + "Styling/Sheets";
    PageTemplatesFolder = DataRoot + "Styling/Pages";
    TablesFolder = DataRoot + "Tables";
    TempFolder = DataRoot + "Temp";
}

// Overwrites every path, so calling it after a personal configuration was applied brings back the
// defaults.
void LoadPublicConfig() {
    TPublicConfig config;
    HelpFolder = config.GetHelpFolder();
    DataRoot = config.GetDataRoot();
    DerivePaths();
    PersonalConfigUsed = false;
}

void LoadPersonalConfigFrom(const std::string& configFileName) {
    std::string fileName = ResolveFileName(configFileName);
    if (!RegularFileExists(fileName)) return;
    TPersonalConfig config(fileName);
    HelpFolder = config.GetHelpFolder();
    DataRoot = config.GetDataRoot();
    DerivePaths();
    PersonalConfigUsed = true;
}

void LoadPersonalConfig() {
    LoadPersonalConfigFrom(GetProgramFolder() + PersonalConfigFileName);
}

// ---- Dated file names -----------------------------------------------------------------------

bool ForceDirectories(const std::string& folder) {
    return MakeFolders(folder);
}

std::string FormatDatedFileName(const std::string& folder, const std::string& dateText,
                                const std::string& extension, int32_t counter) {
    char buf[24];
    // Five digits is a minimum, not a limit: 7 gives "00007" and 123456 stays "123456".
    std::snprintf(buf, sizeof buf, "%.5d", static_cast<int>(counter));
    return folder + "/" + dateText + "-" + buf + extension;
}

bool MakeDatedFileName(const std::string& folder, const std::string& extension, bool createFolder,
                       std::string& fileName) {
    fileName.clear();
    if (!FolderExists(folder) && createFolder && !MakeFolders(folder)) return false;
    int year, month, day;
    // Date() is read once, so the parts and all candidates belong to the same day even if midnight
    // passes during the search.
    DecodeDate(Date(), year, month, day);
    const std::string dateText = std::to_string(year) + TwoDigits(month) + TwoDigits(day);
    int32_t counter = 1;
    std::string candidate = FormatDatedFileName(folder, dateText, extension, counter);
    // Takes the lowest free number, gaps included: with 00001 and 00003 present the result is
    // 00002. No file is created here, so a second call gives the same name until one exists.
    while (PathFacts(candidate).Exists)
        candidate = FormatDatedFileName(folder, dateText, extension, ++counter);
    fileName = candidate;
    return true;
}

bool ParseDatedFileName(const std::string& path, TDateTime& date, int32_t& counter) {
    std::string head, tail;
    if (!SplitAtFirst(WithoutExtension(FileNameOfPath(path)), "-", head, tail)) return false;
    // substr throws out_of_range when it starts past the end. This turns a head that is too short
    // into an empty part, which StrToInt then rejects like any other text that is not a number.
    auto part = [&](size_t from, size_t count) {
        return from < head.size() ? head.substr(from, count) : std::string();
    };
    int32_t year = StrToInt(part(0, 4));
    int32_t month = StrToInt(part(4, 2));
    int32_t day = StrToInt(part(6, 2));
    TDateTime parsedDate = EncodeDate(year, month, day);
    int32_t parsedCounter = StrToInt(tail);
    // Assigned only after all conversions have succeeded, so an exception leaves the caller's
    // values as they were.
    date = parsedDate;
    counter = parsedCounter;
    return true;
}

// ---- Folder kinds and style paths ------------------------------------------------------------

TDraftFolderKind GetDraftFolderKind(const std::string& path) {
    // The first folder found in the path decides. While the globals are still empty the answer is
    // Drafts for every path, because an empty text is found in any string.
    const std::string lower = Utf8LowerCase(path);
    const std::pair<const std::string*, TDraftFolderKind> folders[] = {
        {&DraftsFolder, TDraftFolderKind::Drafts},
        {&InterruptedFolder, TDraftFolderKind::Interrupted},
        {&SendingFolder, TDraftFolderKind::Sending},
        {&SentFolder, TDraftFolderKind::Sent}};
    for (const auto& [folder, kind] : folders)
        if (lower.find(Utf8LowerCase(*folder)) != std::string::npos) return kind;
    return TDraftFolderKind::None;
}

bool StripStylingFolder(std::string& fileName) {
    const std::string lower = AsciiLowerCase(fileName);
    for (const std::string* folder : {&PageTemplatesFolder, &StyleSheetsFolder}) {
        // The "/" belongs to the prefix so that a sibling such as "Styling/Pages2" does not match.
        // Lower-casing ASCII only keeps the byte length, so the prefix size also fits the original
        // fileName.
        const std::string prefix = AsciiLowerCase(*folder) + "/";
        // An empty folder would give the prefix "/" and take the leading "/" off any absolute
        // path.
        if (!folder->empty() && lower.compare(0, prefix.size(), prefix) == 0) {
            fileName.erase(0, prefix.size());
            return true;
        }
    }
    return false;
}

// ---- List names and paths --------------------------------------------------------------------

std::string JoinNameValue(const std::string& name, const std::string& value) {
    return name + ": " + value;
}

// Later separators stay in the value: "Club: north: a.csv" gives "Club" and "north: a.csv".
bool SplitNameValue(const std::string& text, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    return SplitAtFirst(text, ": ", name, value);
}

bool TextToList(const std::string& text, std::vector<std::string>& list, bool replace) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
        // Takes CR LF as one break. A break at the very end adds no empty line, but one in the
        // middle does: "a", CR LF, CR LF, "b", CR LF gives "a", "" and "b".
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    if (replace) {
        list = std::move(lines);
        return !list.empty();
    }
    bool any = !lines.empty();
    list.insert(list.end(), lines.begin(), lines.end());
    return any;
}

void ListNameToPath(const std::string& baseFolder, const std::string& listName, std::string& path) {
    std::string folder, file;
    // The folder is resolved before the file name is added, so the file is looked for under the
    // folder's actual spelling.
    if (SplitNameValue(listName, folder, file))
        path = ResolveFileName(ResolveFileName(baseFolder + "/" + folder) + "/" + file);
    else
        path = ResolveFileName(baseFolder + "/" + listName);
}

// Call it once per text: a second call would take the finished paths for list names and put
// baseFolder in front of them again.
void ListNamesToPaths(std::string& text, const std::string& baseFolder) {
    text = TrimText(text);
    if (text.empty()) return;
    std::vector<std::string> lines;
    TextToList(text, lines, true);
    std::string result;
    for (const std::string& line : lines) {
        std::string path;
        ListNameToPath(baseFolder, line, path);
        result += path;
        result += "\r\n";
    }
    text = result;
}

bool IsListFileName(const std::string& fileName) {
    // Asks for at least one character before the four-character ending: "a.csv" passes, ".csv"
    // alone does not.
    if (fileName.size() < 5) return false;
    const std::string tail = AsciiLowerCase(fileName.substr(fileName.size() - 4));
    return tail == ".txt" || (tail[0] == '.' && tail[2] == 's' && tail[3] == 'v');
}

std::vector<std::string> FindListNames(const std::string& baseFolder) {
    std::vector<std::string> names;
    std::vector<std::string> rootFiles, subFolders;
    for (const std::string& name : ListFolder(baseFolder, TFolderEntries::Files))
        if (IsListFileName(name)) rootFiles.push_back(name);
    subFolders = ListFolder(baseFolder, TFolderEntries::Folders);
    std::sort(rootFiles.begin(), rootFiles.end(), LessIgnoringCase);
    std::sort(subFolders.begin(), subFolders.end(), LessIgnoringCase);
    names = rootFiles;
    // Goes one level deep. The "sub: file" form is the one ListNameToPath splits again, and a
    // sub-folder without list files adds nothing.
    for (const std::string& sub : subFolders) {
        std::vector<std::string> files;
        for (const std::string& name : ListFolder(baseFolder + "/" + sub, TFolderEntries::Files))
            if (IsListFileName(name)) files.push_back(name);
        std::sort(files.begin(), files.end(), LessIgnoringCase);
        for (const std::string& f : files)
            names.push_back(JoinNameValue(sub, f));
    }
    return names;
}

} // namespace vorn
