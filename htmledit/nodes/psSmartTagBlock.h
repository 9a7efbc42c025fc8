#pragma once
// The records of the smart-tag analysis that travel in messages to the text lines: one block's
// collected text, its lines and words and the handlers' queued results, and the range a handler's
// menu action asks for. The analysis threads (smarttags/) fill and read them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "htmledit/base/psCommonData.h"
#include "htmledit/nodes/psDocumentNode.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

class TpsEditorHost;
class TpsTextNode;
struct TpsElement;

// Messages of the analysis to text lines (kind 2).
inline constexpr int pscSmartTagCollect = 480; // Data: the analysis block
inline constexpr int pscSmartTagMark = 490;    // params 1..2, IntArg id, BoolArg4 key, SmartTag
inline constexpr int pscSmartTagPrepare = 500; // IntArg: the id whose marks stay (0: none)
inline constexpr int pscSmartTagText = 510;    // IntArg id; the text is appended to Text
inline constexpr int pscSmartTagRange = 520;   // IntArg id; Data: a TpsSmartTagRangeData

// The walk's messages to every node it meets in the background, which read it only (Prepare
// changes a line only where it holds marks): a node keeps its undo snapshot piece for them, or
// the next snapshot would copy all the walk met.
inline bool IsSmartTagWalkRead(const TpsMessage& m) {
    return m.Kind == mkInternal &&
           (m.Code == pscIsBlock || m.Code == pscSmartTagCollect || m.Code == pscSmartTagPrepare);
}

// The messages that read a node only: the walk's, and the question whether it is a line, which a
// press beside the text asks every node of the page. A node keeps its snapshot piece for them.
inline bool IsNodeRead(const TpsMessage& m) {
    return IsSmartTagWalkRead(m) || (m.Kind == mkInternal && m.Code == pscIsTextNode);
}

// One block handed to the handlers. The block frees any result left in its queue.
struct TpsSmartTagAnalysisBlock : TpsMessageData {
    TpsEditorHost* Editor = nullptr;
    TpsWindow* Block = nullptr;
    // The sum, wrapping, of the character fingerprints of its lines.
    uint32_t AnalysisId = 0;
    std::string Text;
    std::vector<std::pair<std::string, TpsTextNode*>> Lines;
    // Line index, first and last character position (1-based, in characters of the line's text).
    TpsWordList Words;
    TpsMessageQueue Results;
};

// The first and last element marked with one id across the lines of a block.
struct TpsSmartTagRangeData : TpsMessageData {
    TpsElement* First = nullptr;
    TpsElement* Last = nullptr;
    bool Ended = false; // a line without the id came after the start
};

} // namespace vorn
