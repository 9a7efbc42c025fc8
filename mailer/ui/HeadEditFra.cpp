// The composer's header and recipient editor (first cut: the interface only).

#include "mailer/ui/HeadEditFra.h"

namespace vorn {

class TRecipientBlock {};

THeadEditFrame::THeadEditFrame(QWidget* parent)
    : QWidget(parent), FBlock(std::make_unique<TRecipientBlock>()) {}
THeadEditFrame::~THeadEditFrame() = default;
void THeadEditFrame::Init() {}
void THeadEditFrame::Clear() {}
void THeadEditFrame::SetLocked(bool) {}
void THeadEditFrame::GetKinds(TMergeKind& headerType, TBookKind& bookKind) {
    headerType = mkNone;
    bookKind = bkNone;
}
void THeadEditFrame::SetKinds(TMergeKind, TBookKind) {}
bool THeadEditFrame::GetAccountTitle(std::string&) {
    return false;
}
bool THeadEditFrame::GetProfileTitle(std::string&) {
    return false;
}
bool THeadEditFrame::SelectAccount(const std::string&) {
    return false;
}
bool THeadEditFrame::SelectProfile(const std::string&) {
    return false;
}
void THeadEditFrame::SelectDefaultProfile() {}
void THeadEditFrame::ApplyProfileDefaults() {}
void THeadEditFrame::GetContent(bool& text, bool& html, std::string& stylingFile) {
    text = html = false;
    stylingFile.clear();
}
void THeadEditFrame::GetContentFlags(bool& text, bool& html) {
    text = html = false;
}
void THeadEditFrame::SetContent(bool, bool, const std::string&) {}
std::string THeadEditFrame::GetStylePath() {
    return {};
}
bool THeadEditFrame::GetRecipients(const std::string&, std::vector<std::string>& values) {
    values.clear();
    return false;
}
void THeadEditFrame::SetRecipients(const std::string&, const std::vector<std::string>&) {}
bool THeadEditFrame::JoinRecipients(const std::string&, int, std::string& text) {
    text.clear();
    return false;
}
bool THeadEditFrame::HasToCcBcc() {
    return false;
}
bool THeadEditFrame::HasListLine() {
    return false;
}
bool THeadEditFrame::HasFileLine() {
    return false;
}
bool THeadEditFrame::HasFolderLine() {
    return false;
}
std::string THeadEditFrame::GetSubject() {
    return {};
}
void THeadEditFrame::SetSubject(const std::string&) {}
bool THeadEditFrame::GetAttachments(std::vector<std::string>& paths) {
    paths.clear();
    return false;
}
void THeadEditFrame::SetAttachments(const std::vector<std::string>&) {}
int THeadEditFrame::PreferredWidth() {
    return 760;
}

} // namespace vorn
