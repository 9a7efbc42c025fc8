#pragma once
// The editor tool bar's pictures, drawn by the program itself so that they show on a machine
// without an icon theme (the desktop theme's picture is taken when it has one).

#include <QIcon>

namespace vorn {

enum class TToolPicture {
    Cut,
    Copy,
    Paste,
    Link,
    Image,
    Delete,
    Bold,
    Italic,
    Underline,
    StrikeOut,
    AlignLeft,
    AlignCenter,
    AlignRight,
    AlignJustify,
    OrderedList,
    UnorderedList,
    IndentLess,
    IndentMore
};

// The theme's picture of themeName when the theme has one, else our own drawing of picture at
// 20 and 40 pixels.
QIcon ToolIcon(const char* themeName, TToolPicture picture);
// Our own drawing alone (what a machine without an icon theme shows).
QIcon OwnToolIcon(TToolPicture picture);

} // namespace vorn
