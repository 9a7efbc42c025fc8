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
};

// The line holds "@".
bool HasAtSign(std::string_view line);
// The line, upper-cased, holds "EMAIL".
bool HasEmailTitle(std::string_view line);
// Upper-cases every title and removes every blank and "-".
void NormalizeTitles(std::vector<std::string>& titles);

} // namespace vorn
