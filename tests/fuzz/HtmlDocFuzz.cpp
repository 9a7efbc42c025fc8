// libFuzzer target of the HTML editor's document: the first byte picks the property.
// 0 the parser with checking on and off: only parser errors escape, the chain is whole, its HTML
//   is valid UTF-8;
// 1 clean-up then a checked parse: always accepted, and saved, loaded and saved again twice, every
//   save equals the first, with chains that agree;
// 2 the clipboard readers: fragments lie inside the data, a built CF_HTML block gives its body
//   back, pasted lines carry no LF;
// 3 any input the checked parse accepts: the same rounds, every save equal to the first
//   (read back without checking: content before the body is not checked, so only the clean-up's
//   output is sure to pass a checked parse again).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "htmledit/chain/psClipboard.h"
#include "platform/text/Utf8.h"
#include "tests/htmledit/HtmlDocumentSupport.h"

namespace {

using namespace vorn;

void Check(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

void CheckSound(const TpsDataChunk& chain, std::string_view input) {
    try {
        test::ExpectSound(chain);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Check(false, "the chain is whole", input);
    }
}

void FuzzParser(std::string_view text) {
    for (bool checking : {false, true}) {
        auto parser = test::MakeParser();
        parser->OnRunTimeVariable = [](TpsHtmlParser&, const std::string& name, std::string& value) {
            if (name.size() == 1) value = "<b>" + name + "</b>";
        };
        parser->OnCustomTag = [](TpsHtmlParser&, TpsMarkupTag& tag, std::string& replacement) {
            if (tag.Name().size() % 3 == 0) replacement = "<i>x</i>";
        };
        try {
            auto chain = ParseHtml(*parser, text, checking);
            CheckSound(*chain, text);
            std::string html;
            chain->ToHtml(nullptr, nullptr, html, checking, DefaultEditingPositionComment, nullptr);
            Check(IsValidUtf8(html), "the output is UTF-8", text);
            std::string plain;
            chain->GetPlainText(plain);
            chain->PutNbspIntoEmptyBlocks();
            chain->RemoveNbspOfEmptyBlocks();
            CheckSound(*chain, text);
        } catch (const EpsHtmlEditParserError&) {
        }
    }
}

// Saves, then loads the saved document and saves it again, twice (each round reads what the last
// wrote, which must be the first save): every save equals the first, and the chains agree.
void CheckRoundTrip(const test::TLoadedDocument& loaded, std::string_view input, bool checking) {
    const std::string saved = test::SaveDocument(loaded);
    Check(IsValidUtf8(saved), "the saved document is UTF-8", input);
    // Custom tags keep their source start tag and are split again at the next end tag of their
    // name when read back (nesting is not counted), so only documents without them compare.
    const bool custom = loaded.Body->FindTagOfCode(tcCust, true, nullptr) ||
                        loaded.Document->Chain()->FindTagOfCode(tcCust, true, nullptr);
    for (int round = 2; round <= 3; ++round) {
        test::TLoadedDocument again;
        try {
            again = test::LoadDocument(saved, checking);
        } catch (const EpsHtmlEditException& e) {
            std::fprintf(stderr, "%s\nsaved: %s\n", e.what(), saved.c_str());
            Check(false, "a saved document parses with checking", input);
        }
        const std::string next = test::SaveDocument(again);
        if (next != saved)
            std::fprintf(stderr, "saved:\n%s\nsave %d:\n%s\n", saved.c_str(), round, next.c_str());
        Check(next == saved, "every save equals the first", input);
        if (!custom)
            Check(test::DocumentStructure(again) == test::DocumentStructure(loaded), "the chains agree",
                  input);
        CheckSound(*again.Body, input);
        CheckSound(*again.Document->Chain(), input);
    }
}

void FuzzCleanUp(std::string_view text) {
    const std::string cleaned = test::CleanUp(std::string(text));
    test::TLoadedDocument loaded;
    try {
        loaded = test::LoadDocument(cleaned, true);
    } catch (const EpsHtmlEditException& e) {
        std::fprintf(stderr, "%s\ncleaned: %s\n", e.what(), cleaned.c_str());
        Check(false, "the clean-up's output parses with checking", text);
    }
    CheckRoundTrip(loaded, text, true);
}

void FuzzClipboard(std::string_view text) {
    std::string fragment;
    if (GetCfHtmlFragment(text, fragment))
        Check(fragment.size() <= text.size(), "a fragment lies in the data", text);
    const std::string pasted = GetPastedHtml(text);
    Check(pasted.size() <= text.size(), "pasted HTML lies in the text", text);
    for (const std::string& line : SplitPastedLines(text))
        Check(line.find('\n') == std::string::npos && !line.empty(), "pasted lines", text);
    if (!text.empty()) {
        const int a = 1 + static_cast<unsigned char>(text[0]) % static_cast<int>(text.size());
        const int b = a + static_cast<int>(text.size() - static_cast<size_t>(a)) / 2;
        Check(GetCfHtmlFragment(BuildCfHtml(text, a, b), fragment) &&
                  fragment == text.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)),
              "a built block gives its fragment back", text);
        const std::string framed = BuildClipboardHtml(text, a, b);
        Check(framed.size() == text.size() + StartFragmentComment.size() + EndFragmentComment.size(),
              "text/html keeps the document", text);
    }
}

void FuzzAccepted(std::string_view text) {
    test::TLoadedDocument loaded;
    try {
        loaded = test::LoadDocument(std::string(text), true);
    } catch (const EpsHtmlEditException&) {
        return; // only accepted inputs count
    }
    CheckRoundTrip(loaded, text, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        FuzzParser(text);
        break;
    case 1:
        FuzzCleanUp(text);
        break;
    case 2:
        FuzzClipboard(text);
        break;
    default:
        FuzzAccepted(text);
        break;
    }
    return 0;
}
