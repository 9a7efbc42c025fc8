#pragma once
// Test helpers for the element chain and the document: style callbacks, chains written in a short
// notation, a description of a chain, the consistency check every test runs after an operation,
// and the load and save road of a whole document (parse, skeleton, body, NBSP passes,
// beautifier), shared by the unit tests, the fuzz target and the benchmark.

#include <memory>
#include <string>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/chain/psDocument.h"
#include "htmledit/chain/psHtmlBeautifier.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/markup/psHtmlImporter.h"
#include "htmledit/markup/psHtmlParser.h"

namespace vorn::test {

// Style ids are not resolved here: every inline style is id 1 and writes back its own text.
inline TpsHtmlTagStyleCallbacks PlainCallbacks() {
    TpsHtmlTagStyleCallbacks c;
    c.InlineStyleToId = [](const std::string&) { return 1; };
    c.StyleNameToId = [](const std::string&) { return -1; };
    c.StyleIdToDeclarations = [](int) { return std::string(); };
    c.StyleIdToName = [](int) { return std::string(); };
    return c;
}

// A parser as the editor sets it up: custom tags keep their content, no run-time variables.
inline std::unique_ptr<TpsHtmlParser> MakeParser() {
    auto parser = std::make_unique<TpsHtmlParser>(std::string(DefaultEditingPositionComment));
    parser->StyleCallbacks = PlainCallbacks();
    parser->OnCustomTag = [](TpsHtmlParser&, TpsMarkupTag&, std::string&) {};
    return parser;
}

// A chain from HTML (parsed without checking) in which the comment "<!--mN-->" stands for marker
// N and "<!--c-->" for the cursor.
inline std::unique_ptr<TpsDataChunk> Chain(const std::string& html) {
    auto parser = MakeParser();
    auto chain = ParseHtml(*parser, html, false);
    for (TpsElement* e = chain->Head(); e;) {
        TpsElement* next = e->Next;
        if (TpsDataChunk::CodeOf(e) == tcComment) {
            const std::string& text = e->Tag->CommentText;
            TpsElement* replacement = nullptr;
            if (text == "<!--c-->")
                replacement = NewCursorElement();
            else if (text.starts_with("<!--m"))
                replacement = NewMarkerElement(std::stoi(text.substr(5)));
            if (replacement) {
                chain->InsertAt(replacement, e, true);
                chain->Unlink(e, true);
            }
        }
        e = next;
    }
    return chain;
}

// Tags as their HTML, characters as UTF-8 (NBSP as "~"), the cursor as "|", marker N as "{N}", an
// embedded node as "[n]"; selected elements in "*...*" when asked.
inline std::string Describe(const TpsDataChunk& chain, bool selection = false) {
    std::string out;
    for (TpsElement* e = chain.Head(); e; e = e->Next) {
        std::string part;
        switch (e->Kind) {
        case ekTag:
            TpsDataChunk::ElementToHtml(e, nullptr, part, false, {});
            break;
        case ekChar:
            part = e->Char == 0xA0 ? std::string("~") : CharToUtf8(e->Char);
            break;
        case ekCursor:
            part = "|";
            break;
        case ekMarker:
            part = "{" + std::to_string(e->MarkerId) + "}";
            break;
        case ekNode:
            part = "[n]";
            break;
        }
        out += selection && e->Selected ? "*" + part + "*" : part;
    }
    return out;
}

inline std::vector<uint32_t> Ids(const TpsDataChunk& chain) {
    std::vector<uint32_t> ids;
    for (TpsElement* e = chain.Head(); e; e = e->Next)
        ids.push_back(e->Id);
    return ids;
}

// The chain is whole (links, head and tail, no focus left) and a clone keeps every id.
inline void ExpectSound(const TpsDataChunk& chain) {
    chain.CheckConsistency();
    const auto clone = chain.Clone(false);
    clone->CheckConsistency();
    if (Ids(*clone) != Ids(chain) || Describe(*clone) != Describe(chain))
        throw std::runtime_error("a clone differs from its chain");
}

// A loaded document: the skeleton and the body's chain, as the editor's loader hands them to the
// layout.
struct TLoadedDocument {
    std::unique_ptr<TpsStyleSheet> Sheet = std::make_unique<TpsStyleSheet>();
    std::unique_ptr<TpsDocument> Document;
    std::unique_ptr<TpsDataChunk> Body;
};

inline TLoadedDocument LoadDocument(const std::string& html, bool syntaxChecking) {
    TLoadedDocument loaded;
    auto parser = MakeParser();
    auto chain = ParseHtml(*parser, html, syntaxChecking);
    loaded.Document = std::make_unique<TpsDocument>(std::move(chain), PlainCallbacks(), loaded.Sheet.get());
    loaded.Body = loaded.Document->ExtractBody();
    loaded.Body->PrepareLoadedBody();
    return loaded;
}

// The full document as the code generator writes it with its default options: NBSP pass on a
// copy of the body, the body's HTML beautified, between the head and the tail part.
inline std::string SaveDocument(const TLoadedDocument& loaded) {
    auto body = loaded.Body->Clone(true);
    body->PutNbspIntoEmptyBlocks();
    std::string bodyHtml, beautified, head, tail;
    body->ToHtml(nullptr, nullptr, bodyHtml, false, {}, loaded.Sheet.get());
    BeautifyHtml(bodyHtml, 2, 80, beautified);
    loaded.Document->GetHeadHtml(loaded.Sheet.get(), head);
    loaded.Document->GetTailHtml(loaded.Sheet.get(), tail);
    return head + beautified + tail;
}

inline std::string CleanUp(const std::string& html) {
    TpsHtmlImporter importer;
    return importer.Import(html, true);
}

// Tags with their attributes and the non-blank characters, one entry per tag or run of text.
inline std::vector<std::string> Structure(const TpsDataChunk& chain) {
    std::vector<std::string> out;
    std::string text;
    auto flush = [&] {
        if (!text.empty()) out.push_back("#" + text);
        text.clear();
    };
    for (TpsElement* e = chain.Head(); e; e = e->Next) {
        if (TpsDataChunk::IsChar(e)) {
            if (!TpsDataChunk::IsBlankChar(e)) text += CharToUtf8(e->Char);
        } else if (TpsDataChunk::IsTag(e)) {
            flush();
            std::string html;
            TpsDataChunk::ElementToHtml(e, nullptr, html, false, {});
            out.push_back(html);
        }
    }
    flush();
    return out;
}

inline std::vector<std::string> DocumentStructure(const TLoadedDocument& loaded) {
    auto whole = loaded.Document->Chain()->Clone(false);
    auto body = loaded.Body->Clone(false);
    TpsElement* bodyStart = whole->FindTag(tcBody, tkStart, true, nullptr);
    if (bodyStart) whole->InsertChunk(*body, bodyStart, true);
    return Structure(*whole);
}

} // namespace vorn::test
