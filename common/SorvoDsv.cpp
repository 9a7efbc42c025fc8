// The list-file reader that finds the title row and the address column by itself.

#include "common/SorvoDsv.h"

#include "platform/os/FileContents.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

#include <cstring>

namespace vorn {

// Works out the layout of a delimited address list, then files subscribers in it or comments them
// out. Prepare settles the layout once per load; the search and the row building both go through
// it first, because it may shift the source lines by one. Subscribe and Unsubscribe look the
// address up with FindAddressLine and, when it has no row, build one with MakeRow. Edits stay in
// the Source lines in memory until SaveToFile writes them.
bool HasAtSign(std::string_view line) {
    return line.find('@') != std::string_view::npos;
}

// A substring test, so "Email Address" marks a title row too. Prepare wants exactly "EMAIL" for
// the column itself, so a titled file can end up with EmailColumn -1.
bool HasEmailTitle(std::string_view line) {
    return Utf8UpperCase(line).find("EMAIL") != std::string::npos;
}

// "Last Name" becomes "LASTNAME", the spelling MakeRow compares with; "last_name" becomes
// "LAST_NAME", which it does not recognise.
void NormalizeTitles(std::vector<std::string>& titles) {
    for (std::string& title : titles) {
        std::string upper = Utf8UpperCase(title);
        std::string normal;
        normal.reserve(upper.size());
        for (char c : upper)
            if (c != ' ' && c != '-') normal += c;
        title = std::move(normal);
    }
}

// blankInFront_ must be cleared together with Prepared: Prepare only ever sets it, so a value left
// from an untitled file would make SaveToFile drop the title row of the next one.
void TVornDsvImport::Reset() {
    TDsvTitledImport::Reset();
    Prepared = false;
    blankInFront_ = false;
    changed_ = false;
}

void TVornDsvImport::Prepare() {
    if (Prepared) return;
    EmailColumn = 0;
    // Prepared stays false here, so detection is tried again once the source has lines.
    if (Source.empty()) return;
    const std::string& first = Source.front();
    if (!HasAtSign(first) && HasEmailTitle(first)) {
        HasTitles = true;
        ReadTitles();
        NormalizeTitles(Titles);
        EmailColumn = -1;
        for (size_t i = 0; i < Titles.size(); ++i) {
            if (Titles[i] == "EMAIL") {
                EmailColumn = static_cast<int32_t>(i);
                break;
            }
        }
    } else {
        HasTitles = false;
        // Every line index moves up by one here; Prepared, set below, keeps a second call from
        // inserting another line.
        Source.insert(Source.begin(), std::string());
        blankInFront_ = true;
    }
    Prepared = true;
}

// ---- Filing ----

namespace {

// The line with its comment marks set aside: "//" (repeated), and "bouncing: " after them.
std::string_view WithoutCommentMarks(std::string_view line) {
    bool commented = false;
    while (line.starts_with("//")) {
        line.remove_prefix(2);
        commented = true;
    }
    // Counts only after "//": "////bouncing: x" gives "x", while a bare "bouncing: x" stays whole.
    if (commented && line.starts_with("bouncing: ")) line.remove_prefix(10);
    return line;
}

// A value as the comma rule writes it: quoted (quotes doubled) when the reader would otherwise
// trim it, split it or take a quote for quoting.
std::string CommaValue(const std::string& value) {
    // The casts matter where char is signed: UTF-8 bytes from 0x80 up would compare as negative
    // and force needless quotes. The empty test must come before front() and back().
    const bool plain = value.find_first_of(",\"") == std::string::npos &&
                       (value.empty() || (static_cast<unsigned char>(value.front()) > ' ' &&
                                          static_cast<unsigned char>(value.back()) > ' '));
    if (plain) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

bool TVornDsvImport::FindAddressLine(const std::string& address, int32_t& index) {
    Prepare();
    const std::string wanted = Utf8LowerCase(TrimText(address));
    if (wanted.empty() || Source.empty()) return false;
    // The rows are parsed in a copy whose row starts lose their comment marks.
    TDSVImport scratch;
    scratch.Source = Source;
    std::unique_ptr<TValueParser> parser;
    if (IsTabSeparated(Source))
        parser = std::make_unique<TTabSeparatedParser>(scratch);
    else
        parser = std::make_unique<TCommaSeparatedParser>(scratch);
    const auto rows = static_cast<int32_t>(scratch.Source.size());
    scratch.Row = 0;
    if (HasTitles) {
        parser->ParseLine(); // the title row, continuation lines included, is never a match
        ++scratch.Row;
    }
    for (; scratch.Row < rows; ++scratch.Row) {
        // Kept before parsing, because ParseLine moves Row on when a row has continuation lines.
        // The copy is numbered like Source, so the index fits both.
        const int32_t first = scratch.Row;
        std::string& line = scratch.Source[static_cast<size_t>(first)];
        if (TrimText(line).empty()) continue;
        line = std::string(WithoutCommentMarks(line));
        parser->ParseLine();
        for (const std::string& value : scratch.Values) {
            if (Utf8LowerCase(TrimText(value)) == wanted) {
                index = first;
                return true;
            }
        }
    }
    return false;
}

void TVornDsvImport::MakeRow(const std::string& address, const std::string& firstName,
                             const std::string& lastName, const std::string& fullName, std::string& row) {
    Prepare();
    std::vector<std::string> values;
    if (HasTitles) {
        for (const std::string& title : Titles) {
            if (title == "EMAIL")
                values.push_back(address);
            else if (title == "FIRSTNAME")
                values.push_back(firstName);
            else if (title == "LASTNAME")
                values.push_back(lastName);
            else if (title == "FULLNAME")
                values.push_back(fullName);
            else
                values.emplace_back();
        }
        // A title row without an address column must not swallow the subscriber.
        if (EmailColumn < 0 && !values.empty()) values.front() = address;
    }
    if (values.empty()) values.push_back(address);
    // A line break left in a value would split the row in two, and a TAB would add a column under
    // the TAB rule, which writes values unquoted.
    for (std::string& value : values)
        for (char& c : value)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    // Stops at one value, so a row is never empty. Titles EMAIL, FIRSTNAME, CITY with a first name
    // given leave two values, as CITY is empty.
    while (values.size() > 1 && TrimText(values.back()).empty())
        values.pop_back();
    const bool tab = IsTabSeparated(Source);
    row.clear();
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) row += tab ? '\t' : ',';
        row += tab ? values[i] : CommaValue(values[i]);
    }
}

// A row that Unsubscribe has commented out still counts as found, so that address is not added
// again.
bool TVornDsvImport::Subscribe(const std::string& address, const std::string& firstName,
                               const std::string& lastName, const std::string& fullName) {
    int32_t index = 0;
    if (FindAddressLine(address, index)) return false;
    std::string row;
    MakeRow(address, firstName, lastName, fullName, row);
    Source.push_back(std::move(row));
    changed_ = true;
    return true;
}

bool TVornDsvImport::Unsubscribe(const std::string& address, const std::string& firstName,
                                 const std::string& lastName, const std::string& fullName) {
    int32_t index = 0;
    // Set before the search because both outcomes change the lines. A row already commented out
    // gets a further "//", which WithoutCommentMarks strips in its loop.
    changed_ = true;
    if (FindAddressLine(address, index)) {
        Source[static_cast<size_t>(index)].insert(0, "//");
        return true;
    }
    std::string row;
    MakeRow(address, firstName, lastName, fullName, row);
    Source.push_back("//" + row);
    return false;
}

void TVornDsvImport::SaveToFile(const std::string& path) {
    std::string bytes = ByteOrderMark ? "\xEF\xBB\xBF" : "";
    for (size_t i = blankInFront_ ? 1 : 0; i < Source.size(); ++i)
        bytes += Source[i] + "\r\n";
    if (const int error = ReplaceFileContents(path, bytes)) {
        char msg[256];
        throw EFCreateError("Cannot write file \"" + path + "\". " + strerror_r(error, msg, sizeof msg));
    }
}

} // namespace vorn
