#pragma once
// The content of one list file as a grid: the column captions (the title row) and the rows of
// cells. Loading reads the file with the list-file reader's text rules (byte-order mark, the
// Windows-1252 fallback) and turns a comma-separated file into tab-separated rows; saving writes
// UTF-8 with CR LF, the title row first when there is one.
//
// The grid is flat: a row is its line split at every TAB, leading empty cells included, and is
// written back as its cells joined by TAB with trailing empty cells left out, so a load-save
// cycle gives the same file again. A TAB or line break inside a cell is written as a blank.
//
// Saving replaces the file (written beside it, then renamed over it, keeping its mode; a new file
// is 0600), so a failed write leaves the old list whole.

#include "platform/Exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// A list file that cannot be read or written.
class EListFileError : public Exception {
public:
    using Exception::Exception;
};

// What a file looked like when it was read: to tell whether someone changed it since.
struct TFileStamp {
    bool Exists = false;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp StampOfFile(const std::string& path);

class TListSheet {
public:
    std::vector<std::string> Captions;
    std::vector<std::vector<std::string>> Rows;
    bool HeaderEditMode = false;
    bool Modified = false;
    // True while the grid holds a list read from (or made for) a file, which Save may write.
    bool Loaded = false;

    // Number of columns: the captions, or more when a row has more cells.
    int ColumnCount() const;
    std::string Cell(int row, int column) const;
    void SetCell(int row, int column, const std::string& text);

    // Empties the grid (no captions, no rows, not loaded, not modified).
    void Clear();
    // Reads the file. A missing file, or one whose first line is neither an "@" line nor an
    // "EMAIL" line, empties the grid and leaves it not loaded; false then. Raises EListFileError
    // when the file exists but cannot be read.
    bool LoadListFile(const std::string& path);
    // The grid from lines: first line holding "@" (any case) gives untitled columns, one holding
    // "EMAIL" (any case) the captions (each trimmed, in its place; trailing empty ones left out);
    // false (grid emptied) for anything else or no lines.
    bool LoadFromLines(std::vector<std::string> lines);
    // The file's lines: the title row when HeaderLineText is not empty, then every row.
    std::vector<std::string> SaveLines() const;
    // Ends header editing, then replaces the file with SaveLines. Raises EListFileError.
    void SaveListFile(const std::string& path);
    // Writes a new file holding the five title columns. Raises EListFileError.
    static void CreateListFile(const std::string& path);

    // The captions joined by TAB (trailing empty ones left out); empty when blank.
    std::string HeaderLineText() const;

    // On: a top row holding the captions (an empty one as 20 blanks). Off: the captions become
    // the top row's cells, trimmed, and the top row goes.
    void SetHeaderEditMode(bool on);
    void InsertLine(int row); // an empty row in front of row (at the end when past it)
    int AppendLine();         // an empty row at the end; its index
    void DeleteLine(int row);

    // The column the mailing reads the address from: the caption "EMAIL" (case, blanks and "-"
    // ignored), else the first.
    int EmailColumn() const;
    // Calls visit(row) for every row from the last to the first.
    void ForEachLineBackwards(const std::function<void(int row)>& visit) const;
    // The row's first cell gets "//bouncing: " in front.
    void MarkLineBouncing(int row);
    // Deletes the rows (any order).
    void DeleteRows(std::vector<int> rows);

    // Moves of the cell editor: the previous or next cell, wrapping to the end of the row above
    // or the start of the row below; false at the first or last cell of the grid.
    bool PreviousCell(int& row, int& column) const;
    bool NextCell(int& row, int& column) const;

    // What the file looked like when this sheet read or wrote it.
    TFileStamp Stamp;
};

// One list row written as a line: the cells joined by TAB, trailing empty cells left out, TAB
// and line breaks inside a cell written as blanks.
std::string JoinRow(const std::vector<std::string>& cells);

} // namespace vorn
