#pragma once
// The engine's process-wide objects and when they exist. Nothing here works in a static
// constructor: a program calls EngineStartup once at its start and EngineShutdown once at its
// end (on the main thread, before and after all other engine use); the default session component
// calls InitializeEngine when it starts and ShutdownEngine when it stops.

namespace vorn {

class TDataSession;

// Once per process, before any other engine call: seeds the pseudo-random generator (the read
// slots of the BLOB and index files draw from it). Repeated calls do nothing.
void EngineStartup();
// Once per process, after all other engine use: shuts the engine down when it is still up.
void EngineShutdown();

// Nothing when already initialised; otherwise creates the shared file list and a new engine
// session that becomes the current one.
void InitializeEngine();
// Nothing when not initialised; otherwise frees the session InitializeEngine made (current
// becomes none), the file list with every file object still in it (in-memory tables are gone),
// the spare record bitmaps and the parked expression nodes.
void ShutdownEngine();
bool IsEngineInitialized();

// The current engine session; raises 10758 when the engine is not initialised.
TDataSession* GetEngineSession();
// The session InitializeEngine made (the default session component's); null when not initialised.
TDataSession* GetEngineOwnSession();
// Makes the session the current one.
void SetCurrentSession(TDataSession* session);
// A new engine session for a session component; the caller owns it and frees it with
// FreeDataSession.
void CreateDataSession(TDataSession*& session);
// Frees the session when not null and sets the pointer to null. Freeing the current session
// leaves none current. The session InitializeEngine made is left to ShutdownEngine (only the
// pointer is cleared), so it is never freed twice.
void FreeDataSession(TDataSession*& session);

} // namespace vorn
