// Command-line tokens from a text, the way the programs' command lines are quoted.

#include "addressbook/kdCmdLineHelper.h"

#include "platform/os/UserFolders.h"

namespace vorn {

namespace {

// Splits a command-line text with one scanner, NextCmdLineToken, that either measures or copies a
// token. The counting and indexing functions drive it with a cursor from the start of the text, so
// each CmdLineToken call scans the earlier tokens again.
bool IsSeparator(char c) {
    return static_cast<unsigned char>(c) < static_cast<unsigned char>('!');
}

} // namespace

bool NextCmdLineToken(std::string_view text, size_t& cursor, std::string* buffer, size_t& length) {
    length = 0;
    size_t i = cursor;
    while (i < text.size() && IsSeparator(text[i]))
        ++i;
    if (i >= text.size()) {
        cursor = i;
        return false;
    }
    auto copy = [&](char c, size_t count) {
        if (buffer) buffer->append(count, c);
        length += count;
    };
    bool quoted = false;
    while (i < text.size() && (quoted || !IsSeparator(text[i]))) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            ++i;
        } else if (c == '\\') {
            size_t run = 0;
            while (i + run < text.size() && text[i + run] == '\\')
                ++run;
            i += run;
            // Three backslashes and a quote give one backslash and a literal quote. After an even
            // run the quote stays unread, and the next pass takes it as a quoting switch.
            if (i < text.size() && text[i] == '"') {
                copy('\\', run / 2);
                if (run % 2 == 1) {
                    copy('"', 1);
                    ++i;
                }
            } else {
                copy('\\', run);
            }
        } else {
            copy(c, 1);
            ++i;
        }
    }
    cursor = i;
    // A pair of quotes with nothing between them is a token of length 0, so true with an empty
    // result is possible. An unclosed quote runs to the end of the text.
    return true;
}

int CmdLineTokenCount(std::string_view text) {
    size_t cursor = 0, length = 0;
    int count = 0;
    while (NextCmdLineToken(text, cursor, nullptr, length))
        ++count;
    return count;
}

std::string CmdLineToken(std::string_view text, int index) {
    if (index <= 0) return ProgramFileName();
    size_t cursor = 0, length = 0;
    for (int i = 1; i < index; ++i)
        if (!NextCmdLineToken(text, cursor, nullptr, length)) return {};
    // Keeps the token's start, because the measuring call moves cursor past it and the copying
    // call has to read it again.
    size_t start = cursor;
    if (!NextCmdLineToken(text, cursor, nullptr, length)) return {};
    std::string token;
    token.reserve(length);
    NextCmdLineToken(text, start, &token, length);
    return token;
}

std::string ProgramFileName() {
    return GetProgramFile();
}

} // namespace vorn
