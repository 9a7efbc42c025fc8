#pragma once
// A TERM signal closes a program's main window as the user would (so it saves what it saves at
// close), instead of ending the process on the spot.

class QWidget;

namespace vorn {

// Call once, right after the application object exists: a TERM from then on is kept until a
// window takes it, so an early one is not lost.
void CatchTermSignal();
// A caught TERM (also one caught before this call) closes window once the event loop runs.
void CloseOnTermSignal(QWidget& window);

} // namespace vorn
