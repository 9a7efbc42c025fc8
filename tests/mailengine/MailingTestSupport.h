#pragma once
// A scratch data root with the engine started, a session module on its tables, the trail of a
// session read back, and mailing lists of the own address tables seeded for the trail and thread
// tests.

#include "common/QuellMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailengine/MailingThreads.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::test {

struct TTrailRow {
    std::string FirstName, LastName, FullName, Csv;
    int Overlaps = 0;
    int Class = 0;
    bool operator==(const TTrailRow&) const = default;
};

inline void PrintTo(const TTrailRow& r, std::ostream* os) {
    *os << "{" << r.FirstName << "|" << r.LastName << "|" << r.FullName << "|"
        << ::testing::PrintToString(r.Csv) << "|" << r.Overlaps << "|" << r.Class << "}";
}

class TMailingRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        savedRoot_ = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
        sessions.OpenTables(TablesFolder);
    }
    void TearDown() override {
        sessions.CloseTables();
        DataRoot = savedRoot_;
        DerivePaths();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    // The session's trail rows by address.
    std::map<std::string, TTrailRow> Trail(int32_t id) {
        std::map<std::string, TTrailRow> rows;
        TCellarTable& t = sessions.TrailTable;
        t.SetIndexName("");
        t.SetRange({Variant(id)}, {Variant(id)});
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("address").AsString()] = {
                t.FieldByName("first_name").AsString(),     t.FieldByName("last_name").AsString(),
                t.FieldByName("full_name").AsString(),      t.FieldByName("csv").AsString(),
                t.FieldByName("list_overlaps").AsInteger(), t.FieldByName("status_class_ord").AsInteger()};
        t.CancelRange();
        return rows;
    }
    // Fills a thread's SMTP module for a loopback server (no TLS, the club as sender, a draft
    // name in the root) and opens its tables; the caller sets the subject, bodies and lists.
    void FillLoopback(TMsgThread& thread, int port, int batchMax, int interval) {
        TSmtpModule& smtp = thread.SmtpModule();
        TSmtpProfile profile;
        profile.Server = "127.0.0.1";
        profile.Port = port;
        profile.UseSsl = false;
        profile.BatchMax = batchMax;
        profile.BatchInterval = interval;
        smtp.SetSmtpProfile(profile);
        smtp.IdSMTP1().Connection().ReadTimeout = std::chrono::seconds(20);
        TNewsletterProfile p;
        p.FromName = "The Club";
        p.FromAddress = "club@example.org";
        smtp.SetMessageProfile(p);
        smtp.SetDraftName(root.Path() + "/20261214-00007.eml");
        thread.SessionModule().OpenTables(TablesFolder);
    }
    int SessionField(int32_t id, const char* name) {
        sessions.SessionTable.SetIndexName("");
        EXPECT_TRUE(sessions.SessionTable.FindKey({Variant(id)}));
        return sessions.SessionTable.FieldByName(name).AsInteger();
    }
    int32_t NewSession(int code = abVorn) {
        int32_t id = 0;
        EXPECT_TRUE(sessions.CreateSession(code, 1, id, "lists", "subject", 0));
        return id;
    }
    // A mailing list of the own address tables with the addresses user@example.org (an author
    // each: first name F<user>, last name L<user>); the module's tables must be open.
    static void SeedList(TQuellModule& quell, const std::string& list,
                         const std::vector<std::string>& users) {
        int32_t folder = 0;
        quell.EnsureFolderPath("MAILING", list, folder);
        for (const std::string& user : users) {
            TCellarTable& authors = quell.AuthorTable;
            authors.Append();
            authors.FieldByName("folder_id").SetAsInteger(quell.BookRootId);
            authors.FieldByName("first_name").SetAsString("F" + user);
            authors.FieldByName("last_name").SetAsString("L" + user);
            authors.Post();
            TCellarTable& addresses = quell.AddressTable;
            addresses.Append();
            addresses.FieldByName("author_id").SetAsInteger(authors.FieldByName("id").AsInteger());
            addresses.FieldByName("user_name").SetAsString(user);
            addresses.FieldByName("domain_name").SetAsString("example.org");
            addresses.Post();
            TCellarTable& links = quell.FolderToAddressTable;
            links.Append();
            links.FieldByName("folder_id").SetAsInteger(folder);
            links.FieldByName("address_id").SetAsInteger(addresses.FieldByName("id").AsInteger());
            links.Post();
        }
    }

    // A vCard book in the data root, named in the state file: in its root folder the list
    // "Friends" (ann, bob) and a card without an address; in folder "Team" bob and carl.
    std::string WriteAddressBook() {
        auto card = [](const std::string& user, const std::string& uid) {
            return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:Full " + user + "\r\nN:S" + user +
                   ";G" + user + ";;;\r\nEMAIL:" + user + "@example.org\r\nEND:VCARD\r\n";
        };
        const std::string book = root.Path() + "/book";
        root.Write("book/ann.vcf", card("ann", "u-ann"));
        root.Write("book/bob.vcf", card("bob", "u-bob"));
        root.Write("book/phone.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-phone\r\nFN:Only Phone\r\n"
                                     "TEL:+1-555-555-0100\r\nEND:VCARD\r\n");
        root.Write("book/friends.vcf",
                   "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Friends\r\n"
                   "MEMBER:urn:uuid:u-ann\r\nMEMBER:u-bob\r\nMEMBER:u-phone\r\nEND:VCARD\r\n");
        root.Write("book/Team/bob.vcf", card("bob", "t-bob"));
        root.Write("book/Team/carl.vcf", card("carl", "t-carl"));
        root.Write("Vorn state.ini", "[Address Book]\r\nvCard Folder=" + book + "\r\n");
        return book;
    }

    TScratchFolder root;
    TSessionModule sessions;

private:
    std::string savedRoot_;
};

} // namespace vorn::test
