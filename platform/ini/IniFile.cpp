// Reading and atomically rewriting ini files of sections and key=value lines.

#include "platform/ini/IniFile.h"

#include "platform/text/Charset.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

// The "not found" answer of FindSection and FindKey. It must be tested before the value is used as
// an index.
constexpr size_t npos = static_cast<size_t>(-1);

// Removes one pair of equal quotes, so "a b" in quotes gives a b, while a lone quote or a mixed
// pair stays. Quotes are how a value keeps its outer spaces, since Load trims what is around them.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool SameName(std::string_view a, std::string_view b) {
    return SameTextUtf8(a, b);
}

std::string ErrorText(int err) {
    char buf[256];
    // This is the GNU strerror_r, which returns a pointer that need not be buf. The string must be
    // built from the result, not from the buffer.
    return std::string(strerror_r(err, buf, sizeof buf));
}

// Makes the missing folders of path's parent, mode 0700.
void MakeParentFolders(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return;
    // The outer folder has to exist before the inner one: for /a/b/c.ini with nothing there, /a is
    // made and then /a/b. The recursion ends at a folder that exists, at the root or at a name
    // without a slash.
    MakeParentFolders(folder);
    mkdir(folder.c_str(), 0700); // a failure shows when the file is created
}

// Holds an exclusive advisory lock on a folder while it lives.
class TFolderLock {
public:
    // The folder is locked rather than the ini file because Save replaces the file by a rename; a
    // lock on the old file would not cover the new one. The lock is advisory and holds back only
    // those who also take it.
    explicit TFolderLock(const std::string& filePath) {
        size_t slash = filePath.find_last_of('/');
        // "x.ini" gives ".", "/x.ini" gives "/" and "/etc/x.ini" gives "/etc".
        std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash ? slash : 1);
        FHandle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FHandle >= 0)
            while (flock(FHandle, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TFolderLock() {
        if (FHandle >= 0) close(FHandle); // closing releases the lock
    }
    // A copy would close the same descriptor twice and release the lock early.
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int FHandle = -1;
};

} // namespace

// The folders come first because the lock opens one of them. The lock is taken before Load and
// held until Save is done, so two writers using it cannot overwrite each other's changes. A change
// that returns false leaves the file untouched.
template <typename Change> void TIniFile::Modify(Change change) {
    MakeParentFolders(FFileName);
    TFolderLock lock(FFileName);
    std::vector<TLine> lines = Load();
    if (change(lines)) Save(lines);
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

// Nothing is cached: each call reads the file again and so sees what others have written since.
std::vector<TIniFile::TLine> TIniFile::Load() const {
    std::vector<TLine> lines;
    int fd = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or folder counts as an empty file, so reads give their defaults and a
        // first write can create it.
        if (errno == ENOENT || errno == ENOTDIR) return lines;
        throw EIniFileException("Unable to read \"" + FFileName + "\": " + ErrorText(errno));
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the code of the failed read is kept first.
            int err = errno;
            close(fd);
            throw EIniFileException("Unable to read \"" + FFileName + "\": " + ErrorText(err));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::string text = TextFileBytesToUtf8(bytes);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        TLine line;
        // The untrimmed line is kept in Text, which is what Save writes. Comments, blank lines and
        // the spacing of unchanged entries therefore survive a rewrite.
        line.Text = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos) {
            pos = text.size();
        } else {
            pos = end + 1;
            // CR, LF and CR LF each end one line. Without this step, a CR LF pair would give an
            // extra blank line.
            if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        }
        std::string trimmed = TrimText(line.Text);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // What follows the bracket is ignored, so "[Main] ; note" is the section Main. A line
            // without a closing bracket is not made a section.
            size_t close = trimmed.find(']');
            if (close != std::string::npos) {
                line.Kind = TLineKind::Section;
                line.Name = TrimText(std::string_view(trimmed).substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            // The first equals sign divides the line: "a=b=c" is key a with value "b=c". A line
            // that begins with the sign has no name and is not made a key.
            size_t eq = trimmed.find('=');
            if (eq != std::string::npos && eq > 0) {
                line.Kind = TLineKind::Key;
                line.Name = TrimText(std::string_view(trimmed).substr(0, eq));
                line.Value = TrimText(std::string_view(trimmed).substr(eq + 1));
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void TIniFile::Save(const std::vector<TLine>& lines) const {
    std::string text;
    for (const TLine& line : lines) {
        text += line.Text;
        text += "\r\n";
    }
    // A new file is for its owner only. An existing file's mode is copied because the rename puts
    // a new file in its place.
    mode_t mode = 0600;
    struct stat st;
    if (stat(FFileName.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // Written beside the file and renamed over it: readers see the old or the new file whole.
    std::string temp = FFileName + ".new-XXXXXX";
    // The temporary file has to be in the same folder, since rename cannot cross file systems.
    // mkostemp writes the chosen name into temp, which the later calls then use.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw EIniFileException("Unable to write to \"" + FFileName + "\": " + ErrorText(errno));
    // The error code is a parameter so that it is read before close and unlink can change errno.
    auto fail = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        throw EIniFileException("Unable to write to \"" + FFileName + "\": " + ErrorText(err));
    };
    if (fchmod(fd, mode) != 0) fail(errno);
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the data; done keeps the place and the loop sends the rest.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose contents never reached the disk.
    if (fsync(fd) != 0) fail(errno);
    if (close(fd) != 0) {
        // fail is not used from here on because it would close the descriptor a second time.
        int err = errno;
        unlink(temp.c_str());
        throw EIniFileException("Unable to write to \"" + FFileName + "\": " + ErrorText(err));
    }
    if (rename(temp.c_str(), FFileName.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        throw EIniFileException("Unable to write to \"" + FFileName + "\": " + ErrorText(err));
    }
}

// The first matching header wins. A later section of the same name is not searched for keys.
size_t TIniFile::FindSection(const std::vector<TLine>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].Kind == TLineKind::Section && SameName(lines[i].Name, section)) return i;
    return npos;
}

// Gives the index after the section's last line: the next header, or lines.size() for the last
// section. The header index must be a valid one.
size_t TIniFile::SectionEnd(const std::vector<TLine>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && lines[i].Kind != TLineKind::Section)
        ++i;
    return i;
}

size_t TIniFile::FindKey(const std::vector<TLine>& lines, size_t header, std::string_view key) {
    size_t end = SectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].Kind == TLineKind::Key && SameName(lines[i].Name, key)) return i;
    return npos;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    std::vector<TLine> lines = Load();
    size_t header = FindSection(lines, section);
    // The default stands in for a missing section or key only. A key that is present with nothing
    // after the equals sign gives an empty string.
    if (header == npos) return std::string(defaultValue);
    size_t k = FindKey(lines, header, key);
    if (k == npos) return std::string(defaultValue);
    return Unquote(lines[k].Value);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string sectionName = TrimText(section);
    std::string keyName = TrimText(key);
    // These names would not survive being read back: the key would end at its first equals sign
    // and the section at its first bracket.
    if (sectionName.empty() || keyName.empty() || keyName.find('=') != std::string::npos ||
        sectionName.find(']') != std::string::npos)
        throw EIniFileException("Unable to write to \"" + FFileName + "\": invalid section or key");
    // A line break inside a value would start a new entry when the file is read back.
    std::string text(value);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    Modify([&](std::vector<TLine>& lines) {
        size_t header = FindSection(lines, sectionName);
        if (header == npos) {
            TLine h;
            h.Kind = TLineKind::Section;
            h.Name = sectionName;
            h.Text = "[" + sectionName + "]";
            lines.push_back(h);
            header = lines.size() - 1;
        }
        size_t k = FindKey(lines, header, keyName);
        if (k != npos) {
            // The name keeps the spelling it has in the file, and only this line's text is
            // rebuilt.
            lines[k].Text = lines[k].Name + "=" + text;
            lines[k].Value = TrimText(text);
        } else {
            // After the section's last entry, before the blank lines that close it.
            size_t at = SectionEnd(lines, header);
            // With [A], x=1, a blank line and [B], the section ends at 3 and at moves back to 2,
            // so the new key follows x=1. The bound keeps it after the header even if the section
            // has only blank lines.
            while (at > header + 1 && TrimText(lines[at - 1].Text).empty())
                --at;
            TLine line;
            line.Kind = TLineKind::Key;
            line.Name = keyName;
            line.Value = TrimText(text);
            line.Text = keyName + "=" + text;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
        }
        return true;
    });
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
    // The empty default makes a missing key and an empty value look the same, and both give
    // defaultValue.
    std::string text = TrimText(ReadString(section, key, ""));
    if (text.empty()) return defaultValue;
    int base = 10;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '-' || digits.front() == '+') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars takes no base prefix, so it is removed here: "0x1F" and "$1F" are both 31. A bare
    // "0x" is left alone and then fails as a decimal.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (!digits.empty() && digits[0] == '$') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return defaultValue;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Text left over, as in "12abc", or a number too large for 64 bits gives the default, not an
    // error.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return defaultValue;
    if (negative) value = -value;
    // Unsigned 32-bit hex keeps its bit pattern: "0xFFFFFFFF" is -1. The same number in decimal,
    // 4294967295, is out of range and gives the default.
    if (base == 16 && !negative && value > INT32_MAX && value <= UINT32_MAX)
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    if (value < INT32_MIN || value > INT32_MAX) return defaultValue;
    return static_cast<int32_t>(value);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    char buf[16];
    // The longest value, -2147483648, has 11 characters and fits the buffer, so the error code
    // needs no check.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    WriteString(section, key, std::string_view(buf, static_cast<size_t>(ptr - buf)));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any nonzero integer is true. A word such as "true" is not an integer and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(Load(), section) != npos;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    std::vector<TLine> lines = Load();
    size_t header = FindSection(lines, section);
    return header != npos && FindKey(lines, header, key) != npos;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    std::vector<TLine> lines = Load();
    size_t header = FindSection(lines, section);
    if (header == npos) return keys;
    for (size_t i = header + 1, end = SectionEnd(lines, header); i < end; ++i)
        if (lines[i].Kind == TLineKind::Key) keys.push_back(lines[i].Name);
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const TLine& line : Load())
        if (line.Kind == TLineKind::Section) names.push_back(line.Name);
    return names;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> pairs;
    std::vector<TLine> lines = Load();
    size_t header = FindSection(lines, section);
    if (header == npos) return pairs;
    for (size_t i = header + 1, end = SectionEnd(lines, header); i < end; ++i)
        if (lines[i].Kind == TLineKind::Key) pairs.push_back(lines[i].Name + "=" + Unquote(lines[i].Value));
    return pairs;
}

void TIniFile::EraseSection(std::string_view section) {
    // This first look keeps Modify from making folders or taking the lock when there is nothing to
    // erase. The section is searched again under the lock because the file may have changed in
    // between.
    if (!SectionExists(section)) return;
    Modify([&](std::vector<TLine>& lines) {
        size_t header = FindSection(lines, section);
        if (header == npos) return false;
        size_t end = SectionEnd(lines, header);
        // Everything up to the next header goes, including the section's comments and blank lines.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    if (!ValueExists(section, key)) return;
    Modify([&](std::vector<TLine>& lines) {
        size_t header = FindSection(lines, section);
        if (header == npos) return false;
        size_t k = FindKey(lines, header, key);
        if (k == npos) return false;
        // One line is removed: the first match. The header stays even when no keys are left, and a
        // second key of the same name would then become the one that is read.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(k));
        return true;
    });
}

} // namespace vorn
