// Reading tab- and comma-separated list files row by row, with the title-row and quoting rules.

#include "common/DelimValues.h"

#include "platform/os/FileContents.h"
#include "platform/text/Charset.h"

#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

bool IsBlankOrControl(char c) {
    // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 letters negative,
    // and they would count as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsBlankLine(std::string_view line) {
    // TAB counts as blank here, so a line made of nothing but tabs is a blank line: Run skips it
    // and IsTabSeparated looks past it.
    for (char c : line)
        if (!IsBlankOrControl(c)) return false;
    return true;
}

// Reads the whole file; false when it does not exist.
bool ReadFileBytes(const std::string& path, std::string& bytes) {
    const int error = ReadFileContents(path, bytes);
    // A missing file is an ordinary result for the caller; other errors, such as denied access,
    // raise.
    if (error == ENOENT) return false;
    if (error != 0) {
        char msg[256];
        // This relies on the GNU strerror_r, which returns the text; the POSIX form returns an int
        // and would not fit this expression.
        throw EFOpenError("Cannot read file \"" + path + "\". " + strerror_r(error, msg, sizeof msg));
    }
    return true;
}

} // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
        // CR LF is one line end, but two LF are two: "a\r\n\nb" gives "a", "" and "b". Empty lines
        // must stay in the list, because Row counts them and quoted values may run across them.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

std::string ColumnLetters(int64_t n) {
    std::string letters;
    while (n > 0) {
        // There is no zero digit in this numbering, hence the n - 1 in both steps. For 28, 27 % 26
        // = 1 gives "B" and 27 / 26 leaves 1, which gives "A" in front: "AB".
        int64_t digit = (n - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + digit));
        n = (n - 1) / 26;
    }
    return letters;
}

bool HasTab(std::string_view line) {
    return line.find('\t') != std::string_view::npos;
}

bool IsTabSeparated(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (!IsBlankLine(line)) return HasTab(line);
    return false;
}

// ---- Parsers --------------------------------------------------------------------------------

TValueParser::TValueParser(TDSVImport& import) : Import(import), Values(import.Values) {}

void TTabSeparatedParser::ParseLine() {
    Values.clear();
    std::string_view line = Import.Source[static_cast<size_t>(Import.Row)];
    for (;;) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            // The rest after the last TAB is a value even when empty, so "a\t\tb\t" gives "a", "",
            // "b" and "".
            Values.emplace_back(line);
            break;
        }
        Values.emplace_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
}

void TCommaSeparatedParser::ParseLine() {
    Values.clear();
    const std::vector<std::string>& source = Import.Source;
    std::string_view line = source[static_cast<size_t>(Import.Row)];
    size_t i = 0;
    bool afterComma = false;
    for (;;) {
        // Skips the blanks before a value; this is also the left trim, so a quote after blanks
        // still opens a quoted value.
        while (i < line.size() && IsBlankOrControl(line[i]))
            ++i;
        if (i >= line.size()) {
            if (afterComma) Values.emplace_back(); // "a," ends with an empty value
            break;
        }
        std::string value;
        if (line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    // The quote is still open: the value goes on in the next line.
                    if (static_cast<size_t>(Import.Row) + 1 >= source.size()) break;
                    // Moving the import's own Row makes Run go on after the last continuation
                    // line. An empty line inside the quotes passes here too and adds its own CR
                    // LF. When Source ends first, the value read so far is kept.
                    ++Import.Row;
                    line = source[static_cast<size_t>(Import.Row)];
                    i = 0;
                    value += "\r\n";
                    continue;
                }
                char c = line[i];
                if (c == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += c;
                ++i;
            }
            size_t comma = line.find(',', i);
            size_t end = comma == std::string_view::npos ? line.size() : comma;
            // The trim covers just the text after the closing quote, so blanks inside the quotes
            // survive: "a "b , gives the value a b, with the quoted blank kept.
            value += TrimRightText(line.substr(i, end - i));
            i = end;
        } else {
            size_t comma = line.find(',', i);
            size_t end = comma == std::string_view::npos ? line.size() : comma;
            value = TrimRightText(line.substr(i, end - i));
            i = end;
        }
        Values.push_back(std::move(value));
        if (i < line.size() && line[i] == ',') {
            ++i;
            afterComma = true;
        } else {
            break;
        }
    }
}

// ---- TDSVImport -----------------------------------------------------------------------------

void TDSVImport::SetColumn(int index) {
    // Widened before adding 1, so the largest int cannot overflow. An index of -1 gives an empty
    // name and an empty Value.
    ColumnName = ColumnLetters(static_cast<int64_t>(index) + 1);
    Value = index >= 0 && static_cast<size_t>(index) < Values.size() ? Values[static_cast<size_t>(index)]
                                                                     : std::string();
}

void TDSVImport::Reset() {
    Row = 0;
}

void TDSVImport::FirstDataRow() {
    Row = 0;
}

void TDSVImport::RowStart() {
    if (OnRowStart) OnRowStart(*this);
}

void TDSVImport::RowEnd() {
    if (OnRowEnd) OnRowEnd(*this);
}

void TDSVImport::LoadFromText(std::string_view text) {
    Reset();
    Source = SplitTextLines(text);
}

void TDSVImport::LoadFromFile(const std::string& path) {
    Reset();
    std::string bytes;
    ByteOrderMark = false;
    if (!ReadFileBytes(path, bytes)) {
        Source.clear();
        return;
    }
    // Tested on the raw bytes, since the conversion that follows drops the mark.
    ByteOrderMark = bytes.starts_with("\xEF\xBB\xBF");
    Source = SplitTextLines(TextFileBytesToUtf8(bytes));
}

std::unique_ptr<TValueParser> TDSVImport::MakeParser() {
    if (IsTabSeparated(Source)) return std::make_unique<TTabSeparatedParser>(*this);
    return std::make_unique<TCommaSeparatedParser>(*this);
}

void TDSVImport::Run() {
    FirstDataRow();
    Prepare();
    // Chosen after Prepare, so an override of Prepare can still change Source and thereby the rule
    // used.
    std::unique_ptr<TValueParser> parser = MakeParser();
    while (Row >= 0 && static_cast<size_t>(Row) < Source.size()) {
        if (!IsBlankLine(Source[static_cast<size_t>(Row)])) {
            // Fired before parsing: Row is the first line of the row, but Values still holds the
            // previous row. In RowEnd, Values is current and Row is the row's last line.
            RowStart();
            parser->ParseLine();
            if (OnColumn) {
                for (size_t index = 0; index < Values.size(); ++index) {
                    SetColumn(static_cast<int>(index));
                    OnColumn(*this);
                }
            }
            RowEnd();
        }
        ++Row;
    }
}

// ---- TDsvTitledImport -----------------------------------------------------------------------

void TDsvTitledImport::SetColumn(int index) {
    TDSVImport::SetColumn(index);
    Title = static_cast<size_t>(index) < Titles.size() ? Titles[static_cast<size_t>(index)] : std::string();
}

void TDsvTitledImport::FirstDataRow() {
    Row = 1;
}

void TDsvTitledImport::ReadTitles() {
    Row = 0;
    Title.clear();
    if (Source.empty()) {
        Values.clear();
        Titles.clear();
        return;
    }
    std::unique_ptr<TValueParser> parser = MakeParser();
    parser->ParseLine();
    // A copy, because the next ParseLine clears Values.
    Titles = Values;
    // The title row is delivered by the next Run as row 0, even when it spans several lines.
    Row = 0;
}

} // namespace vorn
