// The composer's text editing frame (first cut: the interface only).

#include "mailer/ui/TextEditFra.h"

namespace vorn {

TTextEditFrame::TTextEditFrame(QWidget* parent) : QWidget(parent) {}
TTextEditFrame::~TTextEditFrame() = default;
void TTextEditFrame::Clear() {}
std::string TTextEditFrame::GetText() {
    return {};
}
void TTextEditFrame::SetText(const std::string&) {}
bool TTextEditFrame::HasText() {
    return false;
}
std::string TTextEditFrame::GetHtml() {
    return {};
}
void TTextEditFrame::SetHtml(const std::string&) {}
bool TTextEditFrame::HasHtmlText() {
    return false;
}
void TTextEditFrame::ShowTabsFor(bool, bool) {}
void TTextEditFrame::ShowPreview(const std::string&, const std::string&) {}
void TTextEditFrame::ShowHelp(const std::string&) {
    FHelpLoaded = true;
}

} // namespace vorn
