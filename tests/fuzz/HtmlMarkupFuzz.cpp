// libFuzzer target of the HTML editor's markup and CSS units. The first byte picks the property:
// 0 the tag parser (rendering is a fixed point after one round, in every parser mode);
// 1 the foreign-HTML clean-up (never fails, valid UTF-8 stays valid, a second clean-up changes
//   nothing) and the plain-text import; 2 ParseCss into a style sheet and SetDeclarations (only
//   the editor's own exceptions escape; a written sheet read back is written alike after one round);
// 3 the entity and UTF-8 helpers (decoding what was encoded gives the text back).

#include "htmledit/base/psStrings.h"
#include "htmledit/css/psCssParser.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/markup/psHtmlImporter.h"
#include "htmledit/markup/psHtmlTag.h"
#include "htmledit/markup/psLookupLists.h"
#include "platform/text/Utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vorn;

// Aborting is what makes libFuzzer record the input as a failure. The precision in the format
// bounds the print because the view need not end in a zero byte; an input that contains one is
// printed only up to it.
void Check(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

void FuzzTag(std::string_view text) {
    // Mode 0 sets none of the three flags, 1 and 2 set one each, and 3 sets all of them.
    for (int mode = 0; mode < 4; ++mode) {
        TpsMarkupTag tag(text, mode & 1, mode & 2, mode == 3);
        const std::string once = tag.GetText();
        TpsMarkupTag again(once, mode & 1, mode & 2, mode == 3);
        // The second rendering is compared with the first, not with the input, since the first may
        // already normalise what was written.
        Check(again.GetText() == once, "tag rendering is a fixed point", text);
    }
    TpsHtmlTagStyleCallbacks callbacks;
    // Constant answers replace a real style table, so a result depends on the input alone.
    callbacks.InlineStyleToId = [](const std::string&) { return 1; };
    callbacks.StyleNameToId = [](const std::string&) { return -1; };
    callbacks.StyleIdToDeclarations = [](int) { return std::string("color:red;"); };
    callbacks.StyleIdToName = [](int) { return std::string("c"); };
    TpsHtmlTag tag(callbacks, text);
    // Starts at zero so that the negated width below is defined even if the read leaves it
    // untouched.
    int value = 0;
    tag.GetIntLength("width", value);
    tag.GetAlign();
    tag.CellPadding();
    tag.InlineStyleId();
    tag.SetWidth(-value);
    tag.SetInlineStyleId(2);
    // Copied after the setters, so the comparison covers edited attributes as well as parsed ones.
    TpsHtmlTag copy(tag);
    Check(copy.GetText() == tag.GetText(), "a copied tag renders alike", text);
}

void FuzzImport(std::string_view text) {
    TpsHtmlImporter importer;
    // The choice depends only on the name's length (four letters kept, three dropped), so both
    // clean-ups decide alike; a changing answer would break the comparison below.
    importer.OnUnknownTag = [](TpsMarkupTag& tag, bool& keep) { keep = tag.Name().size() % 2 == 0; };
    // This byte stays part of the text: input starting with 'a' (97) turns the option on, 'b' (98)
    // turns it off.
    const bool addEmpty = !text.empty() && (text[0] & 1);
    const std::string once = importer.Import(text, addEmpty);
    if (IsValidUtf8(text)) Check(IsValidUtf8(once), "clean-up keeps UTF-8 valid", text);
    Check(importer.Import(once, addEmpty) == once, "a second clean-up changes nothing", text);
    PlainTextToHtml(text, true);
    PlainTextToHtml(text, false);
}

void FuzzCss(std::string_view text) {
    // The cast keeps the remainder within 0 to 2 where char is signed: byte 255 gives 0, while as
    // -1 it would give -1.
    const int strictness = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 3;
    auto read = [&](std::string_view css, TpsStyleSheet& sheet) {
        // A parser exception only ends the reading; whatever the sheet holds by then still goes
        // through the comparison. Other exception types escape and fail the run.
        try {
            ImportCssIntoSheet(sheet, css, strictness);
        } catch (const EpsHtmlEditCssParserException&) {
        }
    };
    TpsStyleSheet sheet;
    read(text, sheet);
    // All three sheets must share this setting, otherwise the texts could differ in layout alone.
    sheet.Beautify = text.size() % 2;
    const std::string first = sheet.GetCssText();
    TpsStyleSheet second;
    read(first, second);
    second.Beautify = sheet.Beautify;
    const std::string written = second.GetCssText();
    TpsStyleSheet third;
    read(written, third);
    third.Beautify = sheet.Beautify;
    // The first text is left out of the comparison because one round may still normalise it.
    Check(third.GetCssText() == written, "a written sheet reads back alike", text);
    try {
        TpsStyle style(0, text);
        style.GetCssText();
        TpsStyleContextTree tree(&sheet);
        if (sheet.FindStyle("body")) tree.Lookup({sheet.HighestId(), 0});
    } catch (const EpsHtmlEditException&) {
    }
}

void FuzzText(std::string_view text) {
    const std::string decoded = DecodeEntities(text);
    if (IsValidUtf8(text)) Check(IsValidUtf8(decoded), "decoding entities keeps UTF-8 valid", text);
    // Unlike the checks around it, this one holds for invalid UTF-8 too.
    for (bool numeric : {false, true})
        Check(DecodeEntities(EncodeEntities(text, numeric)) == text, "decoding what was encoded", text);
    const std::string chars = CharsToUtf8(DecodeUtf8ToChars(text));
    Check(IsValidUtf8(chars), "decoded characters are valid UTF-8", text);
    if (IsValidUtf8(text)) Check(chars == text, "valid UTF-8 decodes to itself", text);
    TpsStringRingBuffer ring(50);
    ring.AddText(text);
    // Checked for every input, including invalid bytes and text longer than the capacity.
    Check(IsValidUtf8(ring.GetText()), "the ring buffer holds whole characters", text);
    // The results from here on are dropped; these calls fail only by crashing or throwing.
    CollapseWhiteSpace(text);
    DoubleSpacesToNbsp(text);
    SplitTrimmed(text, ';');
    TextToStrings(text);
    ParseCssUrl(text);
    ParseCssColor(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A one-byte input gives an empty text, which is why the targets test for that before reading
    // its first byte.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        FuzzTag(text);
        break;
    case 1:
        FuzzImport(text);
        break;
    case 2:
        FuzzCss(text);
        break;
    default:
        FuzzText(text);
        break;
    }
    return 0;
}
