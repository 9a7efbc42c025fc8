#pragma once
// A TERM signal closes a program's main window as the user would (so it saves what it saves at
// close), instead of ending the process on the spot.

class QWidget;

namespace vorn {

// Call once, right after the application object exists: from then on a TERM closes the window
// given to CloseOnTermSignal; while there is none (the start before it, or after it has gone) it
// closes the modal box or dialog shown then (a start-up error, a table's password), so the
// program goes on to its end.
void CatchTermSignal();
// A caught TERM (also one caught before this call) closes window once the event loop runs.
void CloseOnTermSignal(QWidget& window);
// True once a TERM was caught: the program shows no more boxes and ends.
bool TermCaught();

} // namespace vorn
