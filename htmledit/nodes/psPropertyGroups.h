#pragma once
// The editor's settings in small groups, each a value class with its defaults and the corrections
// its setters make to values out of range. The control owns one of each; the parts that handle a
// subject read its group through the editor host.

#include <string>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/markup/psLookupLists.h"

namespace vorn {

// How saved HTML is written (read by saving and by every parser the editor runs).
class TpsCodeGenerator {
public:
    bool BeautifyCode() const { return Beautify; }
    void SetBeautifyCode(bool value) { Beautify = value; }
    int IndentationSize() const { return Indentation; }
    // A negative value becomes 2.
    void SetIndentationSize(int value) { Indentation = value < 0 ? 2 : value; }
    int LineLength() const { return Length; }
    // A value below 10 becomes 80.
    void SetLineLength(int value) { Length = value < 10 ? 80 : value; }
    bool GenerateStylesheet() const { return Stylesheet; }
    void SetGenerateStylesheet(bool value) { Stylesheet = value; }
    bool PutNBSPIntoEmptyBlocks() const { return NbspInEmpty; }
    void SetPutNBSPIntoEmptyBlocks(bool value) { NbspInEmpty = value; }
    const std::string& DocType() const { return Doctype; }
    void SetDocType(std::string value) { Doctype = std::move(value); }
    bool EmptyTitles() const { return EmptyTitle; }
    void SetEmptyTitles(bool value) { EmptyTitle = value; }
    bool SaveLastEditingPosition() const { return SavePosition; }
    void SetSaveLastEditingPosition(bool value) { SavePosition = value; }
    const std::string& EditingPositionComment() const { return PositionComment; }
    void SetEditingPositionComment(std::string value) { PositionComment = std::move(value); }
    bool NumericCharRefs() const { return NumericRefs; }
    void SetNumericCharRefs(bool value) { NumericRefs = value; }

    bool operator==(const TpsCodeGenerator&) const = default;

private:
    bool Beautify = true;
    int Indentation = 2;
    int Length = 80;
    bool Stylesheet = true;
    bool NbspInEmpty = true;
    std::string Doctype;
    bool EmptyTitle = false;
    bool SavePosition = false;
    std::string PositionComment{DefaultEditingPositionComment};
    bool NumericRefs = false;
};

// The key shortcuts for bold, italic and underline (key commands 3500 to 3502).
struct TShortcuts {
    bool Bold = true;
    bool Italic = true;
    bool Underline = true;
    bool operator==(const TShortcuts&) const = default;
};

// Typing, pasting and the parser's treatment of breaks, empty blocks and blanks.
struct TpsEditingOptions {
    bool AllowMultipleLineBreaks = true;
    bool AllowMultipleEmptyBlocks = true;
    bool AllowMultipleSpaces = false;
    int TabStops = 0;
    TShortcuts Shortcuts;
    bool operator==(const TpsEditingOptions&) const = default;
};

struct TpsScrollBars {
    bool VertVisible = true;
    bool operator==(const TpsScrollBars&) const = default;
};

// Dragging an image: the distance that starts a drag, the grey-out of the image and the target bar.
class TImageDragging {
public:
    int ImageDragTreshold() const { return Treshold; }
    // A value of 0 or below becomes 8.
    void SetImageDragTreshold(int value) { Treshold = value <= 0 ? 8 : value; }
    TpsColor ImageDragGrayoutColor() const { return GrayoutColor; }
    void SetImageDragGrayoutColor(TpsColor value) { GrayoutColor = value; }
    int ImageDragGrayoutAlpha() const { return GrayoutAlpha; }
    // A value outside 0..100 becomes 25.
    void SetImageDragGrayoutAlpha(int value) { GrayoutAlpha = value < 0 || value > 100 ? 25 : value; }
    TpsColor ImageDragTargetBarColor() const { return BarColor; }
    void SetImageDragTargetBarColor(TpsColor value) { BarColor = value; }
    int ImageDragTargetBarWidth() const { return BarWidth; }
    // A value outside 0..100 becomes 100.
    void SetImageDragTargetBarWidth(int value) { BarWidth = value < 0 || value > 100 ? 100 : value; }

    bool operator==(const TImageDragging&) const = default;

private:
    int Treshold = 8;
    TpsColor GrayoutColor = 0;
    int GrayoutAlpha = 25;
    TpsColor BarColor = 255;
    int BarWidth = 100;
};

// The smallest and largest size an image may be resized to (0 for no limit).
struct TpsSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    bool operator==(const TpsSizeConstraints&) const = default;
};

// Resizing an image with its handles.
class TImageResizing {
public:
    const TpsSizeConstraints& ImageResizeConstraints() const { return Constraints; }
    void SetImageResizeConstraints(const TpsSizeConstraints& value) { Constraints = value; }
    bool ImageResizeAlphaBlended() const { return AlphaBlended; }
    void SetImageResizeAlphaBlended(bool value) { AlphaBlended = value; }
    int ImageResizeAlpha() const { return Alpha; }
    // A value outside 0..100 becomes 50.
    void SetImageResizeAlpha(int value) { Alpha = value < 0 || value > 100 ? 50 : value; }
    bool ImageResizeKeepProportion() const { return KeepProportion; }
    void SetImageResizeKeepProportion(bool value) { KeepProportion = value; }

    bool operator==(const TImageResizing&) const = default;

private:
    TpsSizeConstraints Constraints{30, 30, 1000, 1000};
    bool AlphaBlended = true;
    int Alpha = 50;
    bool KeepProportion = true;
};

// The borders drawn around tables and cells that have none of their own.
struct TpsVirtualBorders {
    bool Enabled = true;
    TpsColor Color = 8421504; // grey: red, green and blue 128 each
    TpsBorderStyle Style = TpsBorderStyle::bstDashed;
    bool operator==(const TpsVirtualBorders&) const = default;
};

struct TpsTables {
    TpsVirtualBorders VirtualBorders;
    bool operator==(const TpsTables&) const = default;
};

struct TpsSmartTags {
    bool Enabled = true;
    bool operator==(const TpsSmartTags&) const = default;
};

} // namespace vorn
