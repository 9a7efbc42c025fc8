// Base64, quoted-printable, encoded words and parameters.

#include "platform/net/MimeCoding.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Checks the MIME codings by encoding text and decoding it again, and by fixed pairs of input and
// output. The encoders also have to obey limits on the encoded form, so their output is cut into
// lines here and each line is measured and decoded by itself. Decoding a line alone shows whether
// a UTF-8 character was split between two lines, which a round trip of the whole text would hide.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        // Text without a final CR LF still yields its last line; pos then lands beyond the size
        // and ends the loop. A final CR LF adds no empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

TEST(MimeCodingTest, QuotedPrintableCases) {
    struct Case {
        std::string in, out, back;
    };
    // A blank or tab is escaped only where it ends a line or the text: "blank \n" gives
    // "blank=20", while the blank inside "plain text" stays. Since LF, CR and CR LF are all
    // written as CR LF, back differs from in for some rows.
    const Case cases[] = {
        {"", "", ""},
        {"plain text", "plain text", "plain text"},
        {"a=b", "a=3Db", "a=b"},
        {"trailing blank \nnext\t", "trailing blank=20\r\nnext=09", "trailing blank \r\nnext\t"},
        {"line1\r\nline2\rline3\n", "line1\r\nline2\r\nline3\r\n", "line1\r\nline2\r\nline3\r\n"},
        {"K\xC3\xB6ln", "K=C3=B6ln", "K\xC3\xB6ln"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeQuotedPrintable(c.in), c.out) << c.in;
        EXPECT_EQ(DecodeQuotedPrintable(c.out), c.back) << c.out;
    }
    // Soft breaks, lower-case hex and blanks added in transport are read as well.
    EXPECT_EQ(DecodeQuotedPrintable("ab=\r\ncd=c3=b6  \r\nx=\n"), "abcd\xC3\xB6\r\nx");
}

TEST(MimeCodingTest, QuotedPrintableKeepsLinesShortAndCharactersWhole) {
    std::string text;
    // Mixes widths so that line breaks fall at awkward places: "€" takes nine characters once
    // encoded, "a=" takes four. For i = 35 the test for 7 comes first and gives "€", not a blank.
    for (int i = 0; i < 200; ++i)
        text += (i % 7 == 0) ? "\xE2\x82\xAC" : (i % 5 == 0 ? " " : "a=");
    text += "\n" + std::string(300, 'x') + " \n";
    std::string encoded = EncodeQuotedPrintable(text);
    for (const std::string& line : Lines(encoded)) {
        EXPECT_LE(line.size(), 76u) << line;
        std::string body = line;
        // A "=" at the end of a line is a soft break, because a "=" from the text is written as
        // "=3D". It is removed so that the line can be decoded without its successor.
        if (!body.empty() && body.back() == '=') body.pop_back();
        EXPECT_TRUE(IsValidUtf8(DecodeQuotedPrintable(body))) << line;
    }
    std::string expected = text;
    // Decoding gives CR LF line ends.
    std::string crlf;
    for (char c : expected) {
        if (c == '\n')
            crlf += "\r\n";
        else
            crlf += c;
    }
    EXPECT_EQ(DecodeQuotedPrintable(encoded), crlf);
}

// Random texts that put blanks, "=", UTF-8 characters and line ends at every column: lines stay
// within 76 characters, end in no blank, keep characters whole and decode to the text.
TEST(MimeCodingTest, QuotedPrintableOfRandomTextsRoundTrips) {
    const char* pieces[] = {
        "a",  "Z",    " ",  "\t",   "=",    ".",   "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\n", "\r\n", "\r", "\x01", "\x7F", "\xFF"};
    std::mt19937 rng(51);
    for (int round = 0; round < 400; ++round) {
        std::string text, crlf;
        const int n = static_cast<int>(rng() % 300);
        for (int i = 0; i < n; ++i) // mostly letters, so that lines need soft breaks
            text += rng() % 3 ? "x" : pieces[rng() % std::size(pieces)];
        // CR LF counts as one line end, but a lone CR or LF is one too: "\r\r\n" becomes two CR
        // LF.
        for (std::size_t i = 0; i < text.size(); ++i) { // every line end decodes as CR LF
            if (text[i] == '\r' || text[i] == '\n') {
                crlf += "\r\n";
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                crlf += text[i];
            }
        }
        const std::string encoded = EncodeQuotedPrintable(text);
        for (const std::string& line : Lines(encoded)) {
            ASSERT_LE(line.size(), 76u) << encoded;
            if (!line.empty()) {
                ASSERT_NE(line.back(), ' ') << encoded;
                ASSERT_NE(line.back(), '\t') << encoded;
            }
            std::string body = line;
            if (!body.empty() && body.back() == '=') body.pop_back();
            const std::string decoded = DecodeQuotedPrintable(body);
            // The piece "\xFF" is never valid UTF-8, so a text that holds it can't be asked to
            // decode to valid lines.
            if (IsValidUtf8(text)) {
                ASSERT_TRUE(IsValidUtf8(decoded)) << encoded;
            }
        }
        ASSERT_EQ(DecodeQuotedPrintable(encoded), crlf) << encoded;
    }
}

TEST(MimeCodingTest, Base64RoundTripAndLines) {
    std::string data;
    // 37 is odd, so the bytes run through all 256 values before they repeat.
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 37 % 256);
    // 57 bytes fill one line exactly (57 / 3 * 4 = 76), so 56, 57 and 58 test both sides of the
    // break. 0 to 3 test the padding.
    for (std::size_t len : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 1000u}) {
        std::string part = data.substr(0, len);
        std::string enc = EncodeBase64Lines(part);
        for (const std::string& line : Lines(enc))
            EXPECT_LE(line.size(), 76u);
        EXPECT_EQ(DecodeBase64(enc), part) << len;
    }
    EXPECT_EQ(EncodeBase64Lines("Man"), "TWFu\r\n");
    EXPECT_EQ(EncodeBase64Lines("Ma"), "TWE=\r\n");
}

TEST(MimeCodingTest, HeaderWordsRoundTripWithinLimits) {
    // The last text looks like an encoded word already. It must be encoded once more, or decoding
    // would return "looks encoded" instead of the original.
    const std::string texts[] = {
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "Hello\r\nBcc: someone@example.com",
        std::string(200, 'a') + "\xC3\xA9",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D"
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
        "\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5"
        "\x90\x8D",
        "=?utf-8?q?looks_encoded?=",
    };
    for (const std::string& t : texts) {
        std::string enc = EncodeHeaderWords(t, 9);
        for (const std::string& line : Lines(enc)) {
            EXPECT_LE(line.size(), 76u) << line;
            EXPECT_EQ(line.find('\r'), std::string::npos);
            // Holds only if each encoded word carries whole characters, so the three-byte
            // characters above may not be divided between words.
            EXPECT_TRUE(IsValidUtf8(DecodeHeaderWords(line))) << line;
        }
        EXPECT_EQ(DecodeHeaderWords(enc), t);
    }
}

TEST(MimeCodingTest, DecodeHeaderWordsCases) {
    struct Case {
        std::string in, out;
    };
    // White space between two encoded words is dropped, so the blank in "a b" comes from the "_"
    // and not from the fold. Between a word and plain text it stays, as in "x a y". A word with an
    // unknown encoding letter is left as it stands.
    const Case cases[] = {
        {"plain", "plain"},
        {"=?iso-8859-1?q?caf=E9?=", "caf\xC3\xA9"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F"
                                     "e"},
        {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        {"=?utf-8?q?a?=\r\n =?utf-8?q?_b?=", "a b"},
        {"x =?utf-8?q?a?= y", "x a y"},
        {"=?utf-8?x?bad?=", "=?utf-8?x?bad?="},
        {"=?broken", "=?broken"},
        // Starts that never close, or hold a blank, stay text; a later word still decodes.
        {"=?utf-8?q?a b =?utf-8?q?caf=C3=A9?=", "=?utf-8?q?a b caf\xC3\xA9"},
        {"=?=?=?x", "=?=?=?x"},
        {"=?u?q?a b?= =?utf-8?q?c?=", "=?u?q?a b?= c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHeaderWords(c.in), c.out) << c.in;
}

TEST(MimeCodingTest, CharsetConversion) {
    EXPECT_EQ(CharsetToUtf8("caf\xE9", "ISO-8859-1"), "caf\xC3\xA9");
    // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so the two
    // charsets must be kept apart.
    EXPECT_EQ(CharsetToUtf8("\x80", "windows-1252"), "\xE2\x82\xAC");
    EXPECT_EQ(CharsetToUtf8("abc", "no-such-charset"), "abc");
}

} // namespace
} // namespace vorn
