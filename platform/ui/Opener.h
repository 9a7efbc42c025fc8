#pragma once
// Opens a document or a web address with the desktop's chosen program (the desktop's opener,
// reached through Qt). Tests put a recording opener in place of the real one. GUI thread only.

#include <string>

namespace vorn {

class TOpener {
public:
    virtual ~TOpener() = default;
    // A local path, or a "file:", "http:", "https:" or "mailto:" address; false when the target
    // is of another kind or nothing could open it. Nothing else is run.
    virtual bool Open(const std::string& target) = 0;
};

// The opener in use: the one given to SetOpener, else the desktop's.
TOpener& Opener();
// Replaces the opener (not owned; nullptr puts the desktop's back).
void SetOpener(TOpener* opener);

// True when the target is one Open accepts (a path, or one of the four schemes).
bool IsOpenableTarget(const std::string& target);

} // namespace vorn
