#pragma once
// A reader of delimited text: tab-separated or comma-separated values, one row a line, with an
// optional title row. The reader walks the lines, splits each into values and fires events; the
// consumer reads the current row (and column) from the import inside the events.
//
// Text is UTF-8. Files are read as they are and never changed: a leading UTF-8 byte-order mark
// is skipped, and a file that is not valid UTF-8 is taken as Windows-1252 and converted.
//
// Tab rule: the line is split at every TAB; values exactly as they stand (no trimming, quotes
// have no meaning, empty values kept).
// Comma rule: values are separated by commas; an unquoted value runs to the next comma and is
// trimmed of blanks and control characters at both ends (blanks inside it stay: "Mary Ann" is
// one value); a value that begins with a double quote runs to the closing double quote, two
// double quotes inside standing for one, and may hold commas, blanks and line breaks: when the
// closing quote is not on the line, the following lines continue the value, joined with CR LF,
// and Row moves over them. Text after a closing quote up to the next comma is kept (right
// trimmed). Two commas in a row give an empty value; a comma at the end of the line gives a
// last empty value.

#include "platform/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDSVImport;

// A list file that exists but cannot be read.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A list file that cannot be written.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// Splits the import's line at Row into its Values.
class TValueParser {
public:
    explicit TValueParser(TDSVImport& import);
    virtual ~TValueParser() = default;
    virtual void ParseLine() {}

protected:
    TDSVImport& Import;
    std::vector<std::string>& Values; // the import's, not owned
};

class TCommaSeparatedParser : public TValueParser {
public:
    using TValueParser::TValueParser;
    // May advance the import's Row over continuation lines.
    void ParseLine() override;
};

class TTabSeparatedParser : public TValueParser {
public:
    using TValueParser::TValueParser;
    void ParseLine() override;
};

using TImportEvent = std::function<void(TDSVImport& sender)>;

class TDSVImport {
public:
    TDSVImport() = default;
    virtual ~TDSVImport() = default;
    TDSVImport(const TDSVImport&) = delete;
    TDSVImport& operator=(const TDSVImport&) = delete;

    std::vector<std::string> Values; // values of the current row
    std::string Value;               // value of the current column
    TImportEvent OnRowStart;
    TImportEvent OnRowEnd;
    TImportEvent OnColumn;
    std::string ColumnName;          // letter name of the current column ("A", "B", ...)
    std::vector<std::string> Source; // the source lines
    int32_t Row = 0;                 // current position in Source
    bool ByteOrderMark = false;      // the loaded file began with a UTF-8 byte-order mark

    // ColumnName := ColumnLetters(index + 1); Value := Values[index] ("" outside Values).
    virtual void SetColumn(int index);
    virtual void Reset();        // Row := 0
    virtual void FirstDataRow(); // Row := 0
    virtual void RowStart();
    virtual void RowEnd();
    virtual void Prepare() {} // run at the start of every Run
    // Reset, then Source := the lines of text (split at CR, LF or CR LF).
    virtual void LoadFromText(std::string_view text);

    // Reset, then Source := the lines of the file (BOM skipped and noted in ByteOrderMark,
    // Windows-1252 converted), or empty when the file does not exist. Raises EFOpenError when it
    // exists but cannot be read.
    void LoadFromFile(const std::string& path);

    // FirstDataRow, Prepare; then for every line from Row on that is not blank after trimming:
    // RowStart, the parser (tab rule when IsTabSeparated(Source), else the comma rule), per value
    // SetColumn + OnColumn (only when OnColumn is set), RowEnd. Row counts every line, blank or
    // not. Exceptions from events propagate.
    void Run();

protected:
    std::unique_ptr<TValueParser> MakeParser();
};

// A delimited text whose first row holds column titles.
class TDsvTitledImport : public TDSVImport {
public:
    std::string Title; // title of the current column
    std::vector<std::string> Titles;

    void SetColumn(int index) override; // also Title := Titles[index], or "" beyond them
    void FirstDataRow() override;       // Row := 1
    // Parses line 0 (continuation lines included) into Titles; Row is 0 afterwards.
    void ReadTitles();
};

// Spreadsheet column name of n (from 1): A..Z, AA..AZ, BA, ..., ZZ (702), AAA (703), ...
// "" for n < 1.
std::string ColumnLetters(int64_t n);

// The line holds a TAB.
bool HasTab(std::string_view line);
// The first line that is not blank (after trimming blanks and control characters) holds a TAB.
bool IsTabSeparated(const std::vector<std::string>& lines);

// Lines of a text, split at CR, LF or CR LF; a final line end adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace vorn
