#pragma once
// The system's own list-file reader: decides by itself whether a list file has a title row and
// which column holds the address.
//
// Title detection, once per load (at the first Run): the very first line decides, even when it
// is blank. A line holding "@" is data (no title row); otherwise a line holding "EMAIL" (any
// case) is the title row; otherwise there is none. Titles are normalised (upper case, blanks and
// "-" removed: "First Name" and "first-name" both become "FIRSTNAME"); EmailColumn is the first
// title equal to "EMAIL", -1 when none. Without a title row an empty line is put in front of the
// source, so the file's first line is row 1 like the first data row of a titled file.
//
// The first Run after loading a titled file delivers the title row itself with Row = 0 and the
// raw titles as its values (consumers skip Row 0); a second Run on the same load starts at row 1.

#include "common/DelimValues.h"

#include <string_view>
#include <vector>

namespace vorn {

class TVornDsvImport : public TDsvTitledImport {
public:
    bool Prepared = false;
    bool HasTitles = false;
    int32_t EmailColumn = 0;

    void Reset() override;   // also Prepared := false
    void Prepare() override; // the title detection above

    // ---- Filing (the screening program's subscribe and unsubscribe)
    // Prepares when needed, then finds the first row, from the first data row on (never the
    // title row), one of whose values equals the address (both trimmed, compared without case)
    // once a leading "//" (repeated) and a "bouncing: " after it are set aside. index is the
    // row's first source line.
    bool FindAddressLine(const std::string& address, int32_t& index);
    // The row of a subscriber in the file's own rule: a value per title (EMAIL the address,
    // FIRSTNAME, LASTNAME, FULLNAME the names, others empty), the address alone in a file without
    // title row; trailing empty values dropped. Tab rule: TAB-separated. Comma rule: comma-
    // separated, a value quoted (doubled quotes inside) when the reader would not read it back
    // as it is. TAB, CR and LF inside values become blanks.
    void MakeRow(const std::string& address, const std::string& firstName, const std::string& lastName,
                 const std::string& fullName, std::string& row);
    // False, no change, when the address has a row; else the subscriber's row is appended, true.
    bool Subscribe(const std::string& address, const std::string& firstName, const std::string& lastName,
                   const std::string& fullName);
    // The address's row gets "//" in front, true; else "//" and the subscriber's row are
    // appended, false.
    bool Unsubscribe(const std::string& address, const std::string& firstName, const std::string& lastName,
                     const std::string& fullName);
    // True once Subscribe or Unsubscribe changed the source lines since the load.
    bool Changed() const { return changed_; }
    // Replaces the file (its mode kept, 0600 for a new one) with the source lines, CR LF after
    // each, without the empty line put in front of a file without title row, with the byte-order
    // mark the loaded file had. Raises EFCreateError, the old file untouched, on failure.
    void SaveToFile(const std::string& path);

private:
    bool blankInFront_ = false; // Prepare put an empty line in front of the source
    bool changed_ = false;
};

// The line holds "@".
bool HasAtSign(std::string_view line);
// The line, upper-cased, holds "EMAIL".
bool HasEmailTitle(std::string_view line);
// Upper-cases every title and removes every blank and "-".
void NormalizeTitles(std::vector<std::string>& titles);

} // namespace vorn
