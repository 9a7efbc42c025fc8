/*
 * Lets a test step an analysis that runs on another thread. Analyse and the helper methods share
 * one mutex and one condition variable: Analyse records its entry, then waits while Hold is set,
 * and the test answers through WaitEntered and Release. Hold and Throw are set before the analysis
 * starts, and Seen copies the texts under the lock.
 */
#pragma once
// A smart-tag handler for tests: marks every word "ACME" under its key, records the texts it saw
// and whether painting was off, can hold an analysis until released, or throw.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psWindowManager.h"
#include "htmledit/smarttags/psSmartTagThread.h"

namespace vorn::test {

class TAcmeTag : public TpsSmartTag {};

class TAcmeHandler : public TpsSmartTagHandler {
public:
    void Analyse(TpsSmartTagAnalysisBlock& block) override {
        std::unique_lock lock(M);
        Texts.push_back(block.Text);
        // Once a call finds painting enabled the flag stays false, so a later good call cannot
        // hide it.
        PaintingOff = PaintingOff && !block.Editor->Manager().IsPaintingEnabled();
        Entered = true;
        Changed.notify_all();
        // The wait gives up M, so WaitEntered, Release and Seen can lock it while the analysis is
        // held.
        Changed.wait(lock, [&] { return !Hold; });
        if (Throw) throw std::runtime_error("handler fails");
        for (int i = 0; i < block.Words.Count(); ++i) {
            const TpsWordRecord& w = block.Words.Get(i);
            const std::u32string line = DecodeUtf8ToChars(block.Lines[static_cast<size_t>(w.A)].first);
            // B and C are 1-based and inclusive and count characters, hence the decoding first: in
            // "we love ACME." the word has B 9 and C 12, giving substr(8, 4).
            if (line.substr(static_cast<size_t>(w.B - 1), static_cast<size_t>(w.C - w.B + 1)) != U"ACME")
                continue;
            auto m =
                TpsMessage::Create(mkInternal, pscSmartTagMark, block.Lines[static_cast<size_t>(w.A)].second);
            m->SetParam(1, w.B);
            m->SetParam(2, w.C);
            m->IntArg = ++Marks;
            m->BoolArg4 = Key;
            m->SmartTag = Tag;
            block.Results.Push(std::move(m));
        }
    }
    void ShowMenu(const TpsSmartTagInfo& info, const TpsPoint& click, const TpsRect&) override {
        MenuText = info.Text;
        MenuData = info.Data;
        MenuClick = click;
    }
    void Release() {
        std::lock_guard lock(M);
        Hold = false;
        Changed.notify_all();
    }
    void WaitEntered() {
        std::unique_lock lock(M);
        Changed.wait(lock, [&] { return Entered; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(M);
        return Texts;
    }

    std::mutex M;
    std::condition_variable Changed;
    bool Hold = false, Entered = false, Throw = false, PaintingOff = true;
    std::vector<std::string> Texts;
    int Marks = 0;
    std::shared_ptr<TAcmeTag> Tag = std::make_shared<TAcmeTag>();
    std::string MenuText;
    TpsSmartTag* MenuData = nullptr;
    TpsPoint MenuClick;
};

} // namespace vorn::test
