#pragma once
// The data root and its folders, the optional personal configuration, and the small path
// services the programs share: dated draft names, the folder kind of a draft, the styling-folder
// prefix, list names and list-file paths.
//
// The data root: by default the user's documents folder (GetMyDocumentsFolder) + "/Vorn/".
// The environment variable VORN_DATA_ROOT, when set and not empty, replaces that default
// (tests and portable set-ups use it so that nothing touches the real documents folder).
// "Vorn personalized.cfg" beside the program, section "Folders", keys "Root" and "Help", moves
// the root and the help folder. DerivePaths gives every root its trailing "/", so "/data/mail"
// and "/data/mail/" name the same folder.
//
// The path globals are written on the main thread only, by LoadPublicConfig and
// LoadPersonalConfig, before any worker thread starts; afterwards everyone reads them without
// a lock. Working out the paths creates no folder.

#include "platform/ini/IniFile.h"
#include "platform/values/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// ---- Path globals ---------------------------------------------------------------------------
extern std::string HelpFolder;             // manual pages, no trailing "/"
extern std::string DataRoot;               // the default ends with "/"
extern std::string StateIniFile;           // DataRoot + "Vorn state.ini"
extern std::string SimpleAddressFolder;    // DataRoot + "Address/Simple"
extern std::string DelimitedAddressFolder; // DataRoot + "Address/Delimited"
extern std::string BodyInFolder;           // DataRoot + "In/Body/"
extern std::string RemoteInFolder;         // DataRoot + "In/Remote/"
extern std::string DeliveryErrorFolder;    // DataRoot + "Log/Delivery Error"
extern std::string SubscriberEmailFolder;  // DataRoot + "Log/Subscriber Email"
extern std::string DraftsFolder;           // DataRoot + "Out/Drafts"
extern std::string InterruptedFolder;      // DataRoot + "Out/Interrupted"
extern std::string SendingFolder;          // DataRoot + "Out/Sending"
extern std::string SentFolder;             // DataRoot + "Out/Sent"
extern std::string StyleSheetsFolder;      // DataRoot + "Styling/Sheets"
extern std::string PageTemplatesFolder;    // DataRoot + "Styling/Pages"
extern std::string TablesFolder;           // DataRoot + "Tables"
extern std::string TempFolder;             // DataRoot + "Temp"
// True when "Vorn personalized.cfg" was found and applied.
extern bool PersonalConfigUsed;

inline constexpr const char* PersonalConfigFileName = "Vorn personalized.cfg";
inline constexpr const char* DataRootEnvironmentVariable = "VORN_DATA_ROOT";

// ---- Configuration --------------------------------------------------------------------------

// The default folders.
class TPublicConfig {
public:
    virtual ~TPublicConfig() = default;
    // The program's folder (with its trailing "/") + "Manual".
    virtual std::string GetHelpFolder();
    // $VORN_DATA_ROOT when set, else the documents folder + "/Vorn/". Raises Exception
    // "Could not determine My Documents path" when there is no documents folder.
    virtual std::string GetDataRoot();
};

// The folders of a personal configuration file: [Folders] Help and Root, each defaulting to
// the public value.
class TPersonalConfig : public TPublicConfig {
public:
    explicit TPersonalConfig(const std::string& fileName);
    std::string GetHelpFolder() override;
    std::string GetDataRoot() override;

private:
    std::unique_ptr<TIniFile> FIni;
};

// Sets HelpFolder and DataRoot from TPublicConfig, derives the paths, PersonalConfigUsed false.
// Each program calls it first thing in main(). Raises when there is no documents folder.
void LoadPublicConfig();
// Looks for "Vorn personalized.cfg" (name matched without regard to case) in the program's
// folder; when found, sets HelpFolder and DataRoot from TPersonalConfig over it, derives the
// paths and sets PersonalConfigUsed. When absent nothing changes.
void LoadPersonalConfig();
// The same with the configuration file named explicitly (tests); absent file: nothing changes.
void LoadPersonalConfigFrom(const std::string& configFileName);
// Ends DataRoot with "/" when it is not empty and lacks it, then sets every global from
// StateIniFile to TempFolder from DataRoot alone.
void DerivePaths();

// Makes the folder and the missing ones above it (each 0700); true when it exists afterwards.
bool ForceDirectories(const std::string& folder);

// ---- Dated file names -----------------------------------------------------------------------

// folder + "/" + dateText + "-" + counter (at least five digits) + extension.
std::string FormatDatedFileName(const std::string& folder, const std::string& dateText,
                                const std::string& extension, int32_t counter);
// The first free name folder/YYYYMMDD-NNNNN<extension> for today's local date (Date()),
// counting from 1; only that one extension is tested. fileName is cleared first. A missing
// folder is created with its parents (mode 0700) when createFolder is set; false when that
// fails. A missing folder without createFolder gives counter 1 and true.
bool MakeDatedFileName(const std::string& folder, const std::string& extension, bool createFolder,
                       std::string& fileName);
// Date and counter of a dated name (folder and extension ignored). False, outputs untouched,
// when the name holds no "-"; a head or tail that is not a number, or a date that does not
// exist, raises EConvertError.
bool ParseDatedFileName(const std::string& path, TDateTime& date, int32_t& counter);

// ---- Folder kinds and style paths ------------------------------------------------------------

// The folder of a draft (the numbers are those the folders are known by).
enum class TDraftFolderKind : int { None = 0, Drafts = 1, Interrupted = 2, Sending = 3, Sent = 4 };
// Drafts when the path (compared without regard to case) contains DraftsFolder, else
// Interrupted for InterruptedFolder, Sending for SendingFolder, Sent for SentFolder, else None.
TDraftFolderKind GetDraftFolderKind(const std::string& path);
// When fileName begins (ASCII case ignored) with PageTemplatesFolder + "/", or else with
// StyleSheetsFolder + "/", that prefix is removed and the result is true.
bool StripStylingFolder(std::string& fileName);

// ---- List names and paths --------------------------------------------------------------------

// name + ": " + value.
std::string JoinNameValue(const std::string& name, const std::string& value);
// Clears both, then splits at the first ": "; false when the text holds none.
bool SplitNameValue(const std::string& text, std::string& name, std::string& value);
// Lines of text (split at CR, LF or CR LF). replace: the list becomes those lines and the
// result tells whether it holds one; otherwise they are appended and the result tells whether
// the text held a line.
bool TextToList(const std::string& text, std::vector<std::string>& list, bool replace);
// "sub: file.csv" -> base/sub/file.csv, "file.csv" -> base/file.csv. A sub-folder or file that
// exists under another letter case is found as it exists.
void ListNameToPath(const std::string& baseFolder, const std::string& listName, std::string& path);
// Trims text; when not empty, every line becomes its ListNameToPath and the text is rebuilt
// with each line followed by CR LF.
void ListNamesToPaths(std::string& text, const std::string& baseFolder);

// True for a list-file name: "*.?sv" or "*.txt" without regard to case (news.tsv, Club.CSV,
// members.txt): every name the list file chooser offers is a list.
bool IsListFileName(const std::string& fileName);
// The list names of the list files directly in baseFolder (by file name) and in its direct
// sub-folders ("sub: file"), each group in case-insensitive order, root files first.
// A missing folder gives none.
std::vector<std::string> FindListNames(const std::string& baseFolder);

} // namespace vorn
