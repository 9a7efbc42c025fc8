#pragma once
// The last operating-system and socket error numbers of the calling thread.
// The OS and socket layers record errno right after a failing call, so that a later
// engine error carries the number of the call that failed, not of whatever ran since.

namespace vorn {

int GetOSError();
void SetOSError(int error);
// Records the current errno as this thread's OS error and returns it.
int CaptureOSError();

int GetSocketError();
void SetSocketError(int error);

} // namespace vorn
