// The key command table and the editor's default bindings.

#include "htmledit/control/psKeyCmdTable.h"

#include <algorithm>

#include "htmledit/nodes/psListNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

uint8_t TpsKeyChord::ShiftState() const {
    return static_cast<uint8_t>((Shift ? ssShift : 0) | (Alt ? ssAlt : 0) | (Ctrl ? ssCtrl : 0));
}

int TpsKeyCmdTable::Lookup(const TpsKeyChord& chord) const {
    for (const TEntry& e : Entries) {
        if (e.AnyShift) {
            // Ctrl and Alt still have to agree: with the defaults, Ctrl+Shift+Left passes over
            // pscKeyLeft, whose Ctrl is off, and finds pscKeyWordLeft.
            if (e.Chord.Key == chord.Key && e.Chord.Ctrl == chord.Ctrl && e.Chord.Alt == chord.Alt)
                return e.Command;
        } else if (e.Chord == chord) {
            // Here Shift counts too, so Shift+Return does not match pscKeyEnter and goes on to
            // pscKeyShiftEnter.
            return e.Command;
        }
    }
    return -1;
}

// New entries go to the end, so a chord that an earlier entry already matches keeps its old
// command until that one is removed. With removeFirst and no chords the command is simply unbound.
void TpsKeyCmdTable::AddKeyCommand(int command, const std::vector<TpsKeyChord>& chords, bool removeFirst,
                                   bool anyShift) {
    if (removeFirst) Remove(command);
    for (const TpsKeyChord& c : chords)
        Entries.push_back({c, command, anyShift});
}

void TpsKeyCmdTable::Remove(int command) {
    // The remaining entries keep their relative order, on which the first-match rule of Lookup
    // depends.
    std::erase_if(Entries, [command](const TEntry& e) { return e.Command == command; });
}

// Appends without clearing, so a second call would double the entries; lookups would give the same
// results, but Count would grow.
void TpsKeyCmdTable::FillDefaults() {
    auto add = [this](int command, std::vector<TpsKeyChord> chords, bool anyShift = false) {
        AddKeyCommand(command, chords, false, anyShift);
    };
    add(pscKeyEnter, {Chord(pkReturn)});
    // The flags after the key are Shift, Ctrl, Alt, so this binds Backspace plain, with Ctrl and
    // with Shift. Alt+Backspace is left for ecUndo below.
    add(pscKeyBackspace, {Chord(pkBackspace), Chord(pkBackspace, false, true), Chord(pkBackspace, true)});
    // These must stay exact matches: with any-Shift, Shift+Delete would be caught here and never
    // reach ecCut below.
    add(pscKeyDelete, {Chord(pkDelete), Chord(pkDelete, false, true)});
    add(1040, {Chord(pkEscape)});
    add(pscKeyTab, {Chord(pkTab)});
    add(pscKeyShiftTab, {Chord(pkTab, true)});
    // The movement keys give the same command with or without Shift; Lookup does not report which
    // it was, so the handler has to take that from the chord.
    add(pscKeyLeft, {Chord(pkLeft)}, true);
    add(pscKeyRight, {Chord(pkRight)}, true);
    add(pscKeyUp, {Chord(pkUp)}, true);
    add(pscKeyDown, {Chord(pkDown)}, true);
    add(pscKeyHome, {Chord(pkHome)}, true);
    add(pscKeyEnd, {Chord(pkEnd)}, true);
    add(pscKeyWordLeft, {Chord(pkLeft, false, true)}, true);
    add(pscKeyWordRight, {Chord(pkRight, false, true)}, true);
    add(pscKeyDocumentStart, {Chord(pkHome, false, true)}, true);
    add(pscKeyDocumentEnd, {Chord(pkEnd, false, true)}, true);
    add(pscKeyPageUp, {Chord(pkPageUp)}, true);
    add(pscKeyPageDown, {Chord(pkPageDown)}, true);
    add(pscKeyRepaintBlock, {Chord('T', false, true)});
    add(pscKeySelectAll, {Chord('A', false, true)});
    add(pscKeySelectLine, {Chord('L', false, true)});
    // Not hidden by the any-Shift entry for pscKeyUp above, because that one requires Ctrl to be
    // off.
    add(pscKeySelectToBlockStart, {Chord(pkUp, true, true)});
    add(pscKeySelectToBlockEnd, {Chord(pkDown, true, true)});
    add(pscKeySelectBlock, {Chord('B', true, true)});
    add(ecCopy, {Chord('C', false, true), Chord(pkInsert, false, true)});
    add(ecPaste, {Chord('V', false, true), Chord(pkInsert, true)});
    add(ecCut, {Chord('X', false, true), Chord(pkDelete, true)});
    add(pscKeyShiftEnter, {Chord(pkReturn, true)});
    add(ecBold, {Chord('B', false, true)});
    add(ecUnderline, {Chord('U', false, true)});
    add(ecItalic, {Chord('I', false, true)});
    add(ecUndo, {Chord('Z', false, true), Chord(pkBackspace, false, false, true)});
    add(ecRedo, {Chord('Y', false, true)});
}

} // namespace vorn
