#pragma once
// The application's exception handler: where an exception goes that a component catches only to
// report (a failing change notice, an OnFilterRecord handler). The GUI installs its handler from
// its own thread and only that thread ever calls it; an exception handled on any other thread
// goes to that thread's own handler, or without one to the standard error stream, never to the
// GUI.

#include <exception>
#include <functional>

namespace vorn {

using TExceptionHandler = std::function<void(const std::exception&)>;

// Installs the GUI thread's handler (the calling thread becomes the GUI thread); an empty
// handler removes it.
void SetApplicationExceptionHandler(TExceptionHandler handler);
// The calling thread's own handler (a worker thread's report channel); empty removes it.
void SetThreadExceptionHandler(TExceptionHandler handler);
// Hands the exception to the handler of the calling thread as above. A handler that raises
// has its exception written to the standard error stream.
void ApplicationHandleException(const std::exception& e);
// The exception being handled (call inside a catch block); a non-standard one is reported as
// "Unknown exception".
void ApplicationHandleCurrentException();

} // namespace vorn
