#pragma once
// The test mode's check of the connection before its test e-mail goes out: the chosen account's
// server is looked up on a thread of its own while the window polls it every 100 ms (Poll) with
// its event loop running; from the fifth pass on the firewall hint is asked for, once per check.
// Nothing here waits for the lookup; the destructor does, when one is still running.

#include "mailengine/NetFile.h"

#include <memory>
#include <string>

namespace vorn {

inline constexpr const char* FirewallHintText =
    "If you have firewall software protecting your computer, please allow Vorn access to the "
    "internet.\r\nTry sending again once Vorn can access the internet.";
inline constexpr const char* ConnectionConfirmedText = "Internet connection confirmed";
inline constexpr int NameCheckPollMs = 100;
inline constexpr int NameCheckHintPass = 5;

class TNameCheck {
public:
    enum class TPoll { Running, ShowHint, Done };

    // resolver: borrowed; nullptr uses the system's.
    explicit TNameCheck(INameResolver* resolver = nullptr) : FResolver(resolver) {}
    ~TNameCheck();

    // Starts the lookup of host: running, not confirmed, no hint shown yet.
    void Start(const std::string& host);
    // One pass: Done once the lookup has ended (Confirmed and StatusText set, running off);
    // ShowHint on the first pass from the fifth on while it still runs; else Running.
    TPoll Poll();

    bool Running() const { return FRunning; }
    bool Confirmed() const { return FConfirmed; }
    bool HintShown() const { return FHintShown; }
    int Passes() const { return FPasses; }
    // "Internet connection confirmed", or the lookup's error text.
    const std::string& StatusText() const { return FStatus; }

private:
    INameResolver* FResolver;
    std::unique_ptr<TDnsThread> FThread;
    bool FRunning = false;
    bool FConfirmed = false;
    bool FHintShown = false;
    int FPasses = 0;
    std::string FStatus;
};

} // namespace vorn
