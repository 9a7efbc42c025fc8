#pragma once
// Folds lists of strings (the HTML texts of the inline tags around each block's part of the
// selection) into the strings every list holds and those some list lacks. Strings compare exactly;
// both lists keep the order in which strings were first added.

#include <string>
#include <vector>

namespace vorn {

class TpsCommonAttributeFinder {
public:
    void AddList(const std::vector<std::string>& list);
    const std::vector<std::string>& Common() const { return Common_; }
    const std::vector<std::string>& Differing() const { return Differing_; }

private:
    std::vector<std::string> Common_;
    std::vector<std::string> Differing_;
    bool FirstAdded = false;
};

} // namespace vorn
