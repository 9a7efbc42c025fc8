/*
 * Two in-memory classes implement the header and the text editing interfaces over public fields,
 * so a test can prepare state directly and read what the controller wrote. Values pass from setter
 * to getter, with a few rules on the way: new kinds drop the recipient lines, recipients are
 * appended by field, and titles can be selected only from the known lists. Kinds therefore have to
 * be set before recipients. The getters that return bool tell whether there was anything to hand
 * out.
 */
#pragma once
// Editing frames without widgets for the tests of the draft controller and the send road: they
// keep what is set and hand it back, as the real frames do.

#include "mailer/EditFrames.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorn::test {

class TFakeHead : public IHeadEditFrame {
public:
    TMergeKind HeaderType = mkContact;
    TBookKind Book = bkDsv;
    std::vector<std::string> Accounts{"Main", "Second"};
    std::vector<std::string> Profiles{"News"};
    std::string Account = "Main", Profile = "News";
    bool Text = true, Html = true;
    std::string Styling = "plain.css";
    std::map<std::string, std::vector<std::string>> Lines;
    std::string Subject;
    std::vector<std::string> Attachments;

    // Empties what belongs to one message; account, profile, kinds and content settings stay.
    void Clear() override {
        Lines.clear();
        Subject.clear();
        Attachments.clear();
    }
    THeadKinds GetKinds() override { return {.HeaderType = HeaderType, .BookKind = Book}; }
    void SetKinds(TMergeKind h, TBookKind b) override {
        HeaderType = h;
        Book = b;
        // Happens even when the same kinds are set again.
        Lines.clear();
    }
    bool GetAccountTitle(std::string& t) override {
        t = Account;
        return !t.empty();
    }
    bool GetProfileTitle(std::string& t) override {
        t = Profile;
        return !t.empty();
    }
    bool SelectAccount(const std::string& t) override { return Select(Accounts, t, Account); }
    bool SelectProfile(const std::string& t) override { return Select(Profiles, t, Profile); }
    THeadContent GetContent() override {
        // Without the Html part the style is reported as empty, though Styling itself keeps its
        // value.
        return {.Parts = {.Text = Text, .Html = Html}, .StylingFile = Html ? Styling : ""};
    }
    void SetContent(const THeadContent& c) override {
        Text = c.Parts.Text;
        Html = c.Parts.Html;
        Styling = c.StylingFile;
    }
    bool GetRecipients(const std::string& field, std::vector<std::string>& values) override {
        auto it = Lines.find(field);
        values = it == Lines.end() ? std::vector<std::string>{} : it->second;
        return !values.empty();
    }
    // Adds to what the field already holds, so two calls with one address each leave two. The
    // lookup creates a missing entry, which is erased again if it stays empty.
    void SetRecipients(const std::string& field, const std::vector<std::string>& values) override {
        auto& l = Lines[field];
        l.insert(l.end(), values.begin(), values.end());
        if (l.empty()) Lines.erase(field);
    }
    std::string GetSubject() override { return Subject; }
    void SetSubject(const std::string& s) override { Subject = s; }
    bool GetAttachments(std::vector<std::string>& p) override {
        p = Attachments;
        return !p.empty();
    }
    void SetAttachments(const std::vector<std::string>& p) override { Attachments = p; }

private:
    // An unknown title returns false and leaves the current choice as it was.
    static bool Select(const std::vector<std::string>& items, const std::string& t, std::string& current) {
        if (std::find(items.begin(), items.end(), t) == items.end()) return false;
        current = t;
        return true;
    }
};

class TFakeText : public ITextEditFrame {
public:
    std::string Text, Html;
    void Clear() override { Text.clear(), Html.clear(); }
    std::string GetText() override { return Text; }
    void SetText(const std::string& t) override { Text = t; }
    std::string GetHtml() override { return Html; }
    void SetHtml(const std::string& h) override { Html = h; }
};

} // namespace vorn::test
