#pragma once
// Ini files: "[Section]" lines followed by "Key=Value" lines.
//
// Behaves the way the programs' ini files always have:
// - section and key names are compared without regard to case (Unicode case folding);
// - values are read and written as text; integers in decimal; booleans written as "1" / "0" and
//   read as "any integer other than 0";
// - a value enclosed in a pair of matching double or single quotes is read without them;
// - every write goes to the file at once: the file is read again, the one entry is changed and
//   the file is replaced as a whole (written beside it, then renamed over it), so a crash never
//   leaves half a file and entries written meanwhile by another program are kept (writers of
//   this class serialise on an advisory lock of the file's folder);
// - the file is created on the first write, mode 0600 (its folder, mode 0700, too when missing);
// - every other section, key, comment and blank line is left as it was, and the spelling of an
//   existing section or key name is kept; lines end with CR LF;
// - names are written as given: blanks inside ("Vorn Address Book") are not escaped.
// Reading a missing file, section or key gives the default. A failing write raises
// EIniFileException; reading a file that exists but cannot be read raises it too.
// An object is used by one thread at a time.

#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Decimal (or "0x"/"$" hexadecimal) 32-bit integer; anything else gives the default.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);

    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Key names of a section / all section names, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    // "Key=Value" lines of a section (values unquoted as by ReadString).
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

    // Removes a section with all its keys / one key. Nothing happens when it is absent.
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    enum class TLineKind { Other, Section, Key }; // Other: a comment, a blank line, junk
    struct TLine {
        std::string Text; // the line without its line end
        TLineKind Kind = TLineKind::Other;
        std::string Name;  // section or key name, trimmed
        std::string Value; // key lines: the raw value, trimmed
    };

    std::vector<TLine> Load() const; // empty when the file is absent
    // Runs change over the loaded lines under the folder lock and saves when it returns true.
    template <typename Change> void Modify(Change change);
    void Save(const std::vector<TLine>& lines) const;
    static size_t FindSection(const std::vector<TLine>& lines, std::string_view section);
    static size_t SectionEnd(const std::vector<TLine>& lines, size_t header);
    static size_t FindKey(const std::vector<TLine>& lines, size_t header, std::string_view key);

    std::string FFileName;
};

} // namespace vorn
