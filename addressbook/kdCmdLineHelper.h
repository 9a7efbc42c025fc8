#pragma once
// Splitting a command-line text into tokens: blanks separate, double quotes group, and runs of
// backslashes before a double quote escape it. The program itself gets its arguments already
// split (argv); this splitter serves a command line handed over as one text.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Reads one token of text from cursor and moves cursor behind it. Bytes below "!" (compared
// unsigned, so UTF-8 passes) separate tokens outside quotes; a double quote switches quoting and
// is not copied; n backslashes before a double quote give n/2 backslashes, and for an odd n a
// literal double quote (consumed); other backslashes are copied. With buffer null only the length
// is measured; otherwise the token is appended to *buffer. False at the end of the text.
bool NextCmdLineToken(std::string_view text, size_t& cursor, std::string* buffer, size_t& length);

// Number of tokens of the whole text.
int CmdLineTokenCount(std::string_view text);
// The token at a 1-based index (empty when there are fewer); an index of 0 or less gives the
// running program's file name.
std::string CmdLineToken(std::string_view text, int index);

// The running program's file name (empty when unknown).
std::string ProgramFileName();

} // namespace vorn
