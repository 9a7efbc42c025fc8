#pragma once
// The editor's key chords and its key command table: an ordered list of (chord, command id,
// any-Shift) entries; the first match wins. The chord is the editor's own key type: a key code
// (the upper-case ASCII letter or digit, or one of the named keys below) plus Shift, Ctrl and Alt.

#include <cstdint>
#include <vector>

namespace vorn {

// Named keys (letters and digits use their upper-case ASCII codes).
enum TpsKeyCode : int {
    pkNone = 0,
    pkBackspace = 0x08,
    pkTab = 0x09,
    pkReturn = 0x0D,
    pkEscape = 0x1B,
    pkSpace = 0x20,
    pkPageUp = 0x21,
    pkPageDown = 0x22,
    pkEnd = 0x23,
    pkHome = 0x24,
    pkLeft = 0x25,
    pkUp = 0x26,
    pkRight = 0x27,
    pkDown = 0x28,
    pkInsert = 0x2D,
    pkDelete = 0x2E,
};

struct TpsKeyChord {
    int Key = pkNone;
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
    bool operator==(const TpsKeyChord&) const = default;
    // The shift bits of a key message (ssShift, ssAlt, ssCtrl).
    uint8_t ShiftState() const;
};

inline TpsKeyChord Chord(int key, bool shift = false, bool ctrl = false, bool alt = false) {
    return {key, shift, ctrl, alt};
}

// Editor commands handled by the control itself (the others go to the focused node).
inline constexpr int ecCopy = 3000;
inline constexpr int ecCut = 3001;
inline constexpr int ecPaste = 3002;
inline constexpr int ecBold = 3500;
inline constexpr int ecUnderline = 3501;
inline constexpr int ecItalic = 3502;
inline constexpr int ecUndo = 3520;
inline constexpr int ecRedo = 3530;

class TpsKeyCmdTable {
public:
    // The command of the first entry that matches, -1 when none: an entry matches the identical
    // chord, or with any-Shift the same key, Ctrl and Alt whatever the Shift state.
    int Lookup(const TpsKeyChord& chord) const;
    // One entry per chord, appended; removeFirst deletes the command's entries before.
    void AddKeyCommand(int command, const std::vector<TpsKeyChord>& chords, bool removeFirst, bool anyShift);
    void Remove(int command);
    int Count() const { return static_cast<int>(Entries.size()); }
    // The editor's default bindings, in their order.
    void FillDefaults();

private:
    struct TEntry {
        TpsKeyChord Chord;
        int Command;
        bool AnyShift;
    };
    std::vector<TEntry> Entries;
};

} // namespace vorn
