#pragma once
// Line helpers of the list-file grid: dropping leading blank lines and turning comma-separated
// lines into tab-separated ones with the list-file reader's comma rule.

#include <string>
#include <vector>

namespace vorn {

// Deletes lines from the front while they are blank after trimming.
void DropLeadingBlankLines(std::vector<std::string>& lines);
// A value as one cell of a tab-separated line: every TAB, CR and LF in it becomes a blank, so
// the value never splits into two cells or two rows.
std::string CellText(const std::string& value);
// Replaces comma-separated lines by tab-separated rows: every row the reader finds (blank lines
// skipped, quoted values across lines joined) becomes one line of its values as CellText joined
// by TAB, taken without their quotes.
void ConvertCsvToTsv(std::vector<std::string>& lines);

} // namespace vorn
