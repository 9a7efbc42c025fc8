// The list-file grid's content: load, save, header editing, rows and the cell editor's moves.

#include "addressbook/ListSheet.h"

#include "addressbook/AddrSpreadFraUtil.h"
#include "common/DelimValues.h"
#include "common/StrUtil.h"
#include "platform/os/FileContents.h"
#include "platform/os/OsPaths.h"
#include "platform/text/Charset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

// Holds one list file as captions plus rows of cells and carries it from disk to grid and back.
// Loading converts the bytes to UTF-8 lines, turns comma-separated text into TAB-separated rows,
// and lets the first line decide whether there are titles. Saving joins captions and rows again
// and replaces the file. While HeaderEditMode is on, the titles also sit in Rows as row 0, so row
// numbers are one higher than the data's until the mode ends. Changes to cells and rows set
// Modified, which a load or a successful save resets.
constexpr const char* NewListTitleLine = "Email\tFirst Name\tLast Name\tFull Name\tExtra";

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path, int error) {
    throw EListFileError(what + " \"" + path + "\": " + std::strerror(error));
}

// Reads the whole file; false when it does not exist.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int error = ReadFileContents(path, bytes);
    if (error == ENOENT) return false;
    if (error != 0) RaiseFileError("Cannot read file", path, error);
    return true;
}

// Replaces the file with the bytes: written to a new file beside it, flushed, renamed over it.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    // Zero means success; any other value is an errno code that becomes the exception's text.
    if (const int error = ReplaceFileContents(path, bytes)) RaiseFileError("Cannot write file", path, error);
}

// Makes spellings of a title comparable: "E-Mail" and "e mail" both become "EMAIL", while "Email
// 2" becomes "EMAIL2" and stays different.
std::string NormalisedTitle(const std::string& caption) {
    std::string out;
    for (char c : AsciiUpperCase(caption))
        if (c != ' ' && c != '-') out += c;
    return out;
}

} // namespace

TFileStamp StampOfFile(const std::string& path) {
    TFileStamp stamp;
    const TPathFacts facts = PathFacts(path);
    // A missing file gives the default stamp, so two stamps of a missing file compare equal.
    if (!facts.Exists) return stamp;
    stamp.Exists = true;
    stamp.Size = facts.Size;
    stamp.ModifiedNs = facts.ModifiedNs;
    stamp.Inode = facts.Inode;
    return stamp;
}

std::string JoinRow(const std::vector<std::string>& cells) {
    // Trailing empty cells are cut before joining, inner ones stay to hold their columns: {"a",
    // "", "b", ""} becomes a, TAB, TAB, b. A cell holding a blank is not empty and is kept.
    size_t used = cells.size();
    while (used > 0 && cells[used - 1].empty())
        --used;
    std::string line;
    for (size_t i = 0; i < used; ++i) {
        if (i > 0) line += '\t';
        line += CellText(cells[i]);
    }
    return line;
}

// Rows may differ in length, so the width is found by looking through all of them on each call.
int TListSheet::ColumnCount() const {
    size_t n = Captions.size();
    for (const auto& row : Rows)
        n = std::max(n, row.size());
    return static_cast<int>(n);
}

std::string TListSheet::Cell(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size() || column < 0) return {};
    const auto& cells = Rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : std::string();
}

void TListSheet::SetCell(int row, int column, const std::string& text) {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size() || column < 0) return;
    auto& cells = Rows[static_cast<size_t>(row)];
    if (static_cast<size_t>(column) >= cells.size()) {
        // Clearing a cell the row does not have changes nothing, so the row is not widened and the
        // sheet does not become modified.
        if (text.empty()) return;
        cells.resize(static_cast<size_t>(column) + 1);
    }
    if (cells[static_cast<size_t>(column)] == text) return;
    cells[static_cast<size_t>(column)] = text;
    Modified = true;
}

void TListSheet::Clear() {
    Captions.clear();
    Rows.clear();
    HeaderEditMode = false;
    Modified = false;
    Loaded = false;
    Stamp = {};
}

bool TListSheet::LoadListFile(const std::string& path) {
    Clear();
    std::string bytes;
    // Taken before the read: if the file changes in between, the stamp is the older one and a
    // later comparison shows the difference. It is stored after LoadFromLines, whose Clear would
    // wipe it.
    TFileStamp stamp = StampOfFile(path);
    if (!ReadWholeFile(path, bytes)) return false;
    std::vector<std::string> lines = SplitTextLines(TextFileBytesToUtf8(bytes));
    if (!IsTabSeparated(lines)) ConvertCsvToTsv(lines);
    if (!LoadFromLines(std::move(lines))) return false;
    Stamp = stamp;
    return true;
}

bool TListSheet::LoadFromLines(std::vector<std::string> lines) {
    Clear();
    DropLeadingBlankLines(lines);
    if (lines.empty()) return false;
    std::vector<std::string> values;
    // Serves as a test of the first line; the values are thrown away and split again below.
    if (!SplitToList(lines.front(), "\t", values, false)) return false;
    // Captions keep their places over the data: an empty title between two others stays a
    // column (dropping it would shift every later title one column left on save).
    values.clear();
    SplitToList(lines.front(), "\t", values, true);
    for (std::string& value : values)
        value = TrimText(value);
    while (!values.empty() && values.back().empty())
        values.pop_back();
    std::string upper = AsciiUpperCase(lines.front());
    // The "@" test comes first, so a first line holding both an address and the word "email" is
    // data. It stays in Rows, and the blank captions make HeaderLineText empty, so saving adds no
    // title row.
    if (upper.find('@') != std::string::npos) {
        Captions.assign(values.size(), std::string());
    } else if (upper.find("EMAIL") != std::string::npos) {
        Captions = values;
        // The title line lives on in Captions and SaveLines puts it back; left in Rows it would be
        // written twice.
        lines.erase(lines.begin());
    } else {
        return false;
    }
    Rows.reserve(lines.size());
    for (const std::string& line : lines) {
        std::vector<std::string> cells;
        SplitToList(line, "\t", cells, true);
        Rows.push_back(std::move(cells));
    }
    Loaded = true;
    return true;
}

std::string TListSheet::HeaderLineText() const {
    std::string text = JoinRow(Captions);
    // Captions that consist of blanks and TABs count as no title row.
    return TrimText(text).empty() ? std::string() : text;
}

std::vector<std::string> TListSheet::SaveLines() const {
    std::vector<std::string> lines;
    lines.reserve(Rows.size() + 1);
    std::string header = HeaderLineText();
    if (!header.empty()) lines.push_back(std::move(header));
    for (const auto& row : Rows)
        lines.push_back(JoinRow(row));
    return lines;
}

void TListSheet::SaveListFile(const std::string& path) {
    // Must come before SaveLines: during header editing the titles stand in Rows too and would be
    // written as a second line.
    if (HeaderEditMode) SetHeaderEditMode(false);
    std::string bytes;
    for (const std::string& line : SaveLines()) {
        bytes += line;
        bytes += "\r\n";
    }
    ReplaceFile(path, bytes);
    // Reached when the replacement did not throw, so after a failed write Modified and the old
    // stamp stay as they were. The new stamp describes the file just written.
    Stamp = StampOfFile(path);
    Modified = false;
    Loaded = true;
}

void TListSheet::CreateListFile(const std::string& path) {
    ReplaceFile(path, std::string(NewListTitleLine) + "\r\n");
}

void TListSheet::SetHeaderEditMode(bool on) {
    // Without this check a second switch-on would insert another title row, and a second
    // switch-off would take a data row as titles.
    if (on == HeaderEditMode) return;
    HeaderEditMode = on;
    if (on) {
        std::vector<std::string> top;
        for (const std::string& caption : Captions)
            top.push_back(caption.empty() ? std::string(20, ' ') : caption);
        Rows.insert(Rows.begin(), std::move(top));
        return;
    }
    if (Rows.empty()) return;
    const auto& top = Rows.front();
    // Starts at the full grid width, so a title typed above a column that had no caption is taken
    // over as well.
    std::vector<std::string> captions(static_cast<size_t>(ColumnCount()));
    for (size_t i = 0; i < captions.size(); ++i)
        captions[i] = i < top.size() ? TrimText(top[i]) : std::string();
    // Cuts the empty captions the wider grid added, but not below the old count. With 3 captions
    // and a 5-cell row, an untouched header goes from 5 back to 3, compares equal and leaves
    // Modified alone.
    while (!captions.empty() && captions.back().empty() && captions.size() > Captions.size())
        captions.pop_back();
    if (captions != Captions) Modified = true;
    Captions = std::move(captions);
    // Comes last because top refers to this row, and erasing it ends that reference.
    Rows.erase(Rows.begin());
}

void TListSheet::InsertLine(int row) {
    // Clamps the position: a negative row inserts at the front, one past the end appends.
    size_t at = row < 0 ? 0 : std::min(static_cast<size_t>(row), Rows.size());
    Rows.insert(Rows.begin() + static_cast<std::ptrdiff_t>(at), std::vector<std::string>());
    Modified = true;
}

int TListSheet::AppendLine() {
    Rows.emplace_back();
    Modified = true;
    return static_cast<int>(Rows.size()) - 1;
}

void TListSheet::DeleteLine(int row) {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size()) return;
    Rows.erase(Rows.begin() + row);
    Modified = true;
}

int TListSheet::EmailColumn() const {
    for (size_t i = 0; i < Captions.size(); ++i)
        if (NormalisedTitle(Captions[i]) == "EMAIL") return static_cast<int>(i);
    // Column 0 is also the answer for a list without titles.
    return 0;
}

// Going from the end lets visit delete the row it is given without shifting the rows still to
// come.
void TListSheet::ForEachLineBackwards(const std::function<void(int row)>& visit) const {
    for (int row = static_cast<int>(Rows.size()) - 1; row >= 0; --row)
        visit(row);
}

void TListSheet::MarkLineBouncing(int row) {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size()) return;
    auto& cells = Rows[static_cast<size_t>(row)];
    // An empty line has no cells, so one is made to hold the mark.
    if (cells.empty()) cells.emplace_back();
    cells[0] = "//bouncing: " + cells[0];
    Modified = true;
}

void TListSheet::DeleteRows(std::vector<int> rows) {
    // Sorting and removing duplicates lets the loop delete from the highest index down, so the
    // remaining indexes stay valid. {3, 1, 3} deletes row 3, then row 1; a repeated 3 would have
    // hit the row that moved up.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        DeleteLine(*it);
}

bool TListSheet::PreviousCell(int& row, int& column) const {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size()) return false;
    if (column - 1 >= 0) {
        --column;
        return true;
    }
    if (row == 0) return false;
    --row;
    // Wraps to the last column of the whole grid, even when the row above has fewer cells: with 5
    // columns, row 2 column 0 goes to row 1 column 4. The lower bound keeps a grid without columns
    // at 0.
    column = std::max(ColumnCount() - 1, 0);
    return true;
}

bool TListSheet::NextCell(int& row, int& column) const {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size()) return false;
    if (column + 1 < ColumnCount()) {
        ++column;
        return true;
    }
    if (static_cast<size_t>(row) + 1 >= Rows.size()) return false;
    ++row;
    column = 0;
    return true;
}

} // namespace vorn
