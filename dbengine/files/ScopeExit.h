#pragma once
// The engine's files still include the scope guards by this name; new code includes
// platform/os/ScopeGuards.h, where TScopeExit and TScopeFail live.

#include "platform/os/ScopeGuards.h"
