// The common attribute finder of a selection over several blocks.

#include "htmledit/chain/psCommonAttributeFinder.h"

#include <algorithm>

namespace vorn {

namespace {
bool Holds(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}
} // namespace

void TpsCommonAttributeFinder::AddList(const std::vector<std::string>& list) {
    // After the first list, even an empty one, a new string goes to Differing_, because an earlier
    // list lacked it. Lists (b, i) and (i, u) leave i common and u, b differing.
    for (const std::string& s : list)
        if (!Holds(Common_, s) && !Holds(Differing_, s)) (FirstAdded ? Differing_ : Common_).push_back(s);
    std::vector<std::string> kept;
    for (std::string& s : Common_) {
        if (Holds(list, s))
            kept.push_back(std::move(s));
        else
            Differing_.push_back(std::move(s));
    }
    Common_ = std::move(kept);
    FirstAdded = true;
}

} // namespace vorn
