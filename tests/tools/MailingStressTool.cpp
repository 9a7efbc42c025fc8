// The sending process of scripts/stress-mailing: runs (or resumes) the one list mailing of a data
// root against a loopback SMTP server until it is done or killed. Exit 0 and "done <sent rows>"
// when the mailing finished, 1 with the thread's state otherwise. A table that a kill left torn
// is repaired first, as a program does at start.
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailengine/MailingThreads.h"

#include <cstdio>
#include <exception>
#include <string>

using namespace vorn;

namespace {

// The data root's mailing session (there is one at most); 0 when none was made yet.
int32_t ExistingSession(TSessionModule& sessions, int& stage) {
    TCellarTable& t = sessions.SessionTable;
    t.SetIndexName("");
    t.First();
    if (t.Eof()) return 0;
    stage = t.FieldByName("send_stage").AsInteger();
    return t.FieldByName("id").AsInteger();
}

int SentRows(TSessionModule& sessions, int32_t id) {
    TCellarTable& t = sessions.TrailTable;
    t.SetIndexName("");
    t.SetRange({Variant(id)}, {Variant(id)});
    int sent = 0;
    for (t.First(); !t.Eof(); t.Next())
        sent += t.FieldByName("status_class_ord").AsInteger() == scOkay ? 1 : 0;
    t.CancelRange();
    return sent;
}

// A table a killed writer left torn (8965) is repaired, as a program does at start.
void RepairTables() {
    TSessionModule sessions;
    for (TCellarTable* t : {&sessions.ProfileTable, &sessions.SessionTable, &sessions.TrailTable}) {
        t->SetDatabaseName(TablesFolder);
        if (t->Exists()) t->RepairTable(false);
    }
}

int Run(const std::string& root, const std::string& listFile, int port) {
    TSessionModule sessions;
    sessions.OpenTables(TablesFolder);
    int stage = 0;
    const int32_t existing = ExistingSession(sessions, stage);
    if (existing != 0 && stage == static_cast<int>(TSessionStage::Completed)) {
        std::printf("done %d\n", SentRows(sessions, existing));
        return 0;
    }
    TPlainDispatcher dispatcher;
    TThreadState state = TThreadState::None;
    int32_t id = 0;
    {
        TImportMailingThread thread(dispatcher);
        TSmtpModule& smtp = thread.SmtpModule();
        TSmtpProfile profile;
        profile.Server = "127.0.0.1";
        profile.Port = port;
        profile.UseSsl = false;
        profile.BatchMax = 50;
        profile.BatchInterval = 0;
        smtp.SetSmtpProfile(profile);
        TNewsletterProfile message;
        message.FromName = "Stress";
        message.FromAddress = "stress@example.org";
        smtp.SetMessageProfile(message);
        smtp.OutRec.Subject = "Hello %%FIRSTNAME%%";
        smtp.OutRec.TextBody = "Dear %%FIRSTNAME%%, this is for %%EMAIL%%.";
        smtp.OutRec.List = listFile;
        smtp.SetDraftName(root + "/20261214-00001.eml");
        thread.SessionId = existing;
        thread.SessionModule().OpenTables(TablesFolder);
        thread.Start();
        thread.WaitFor();
        state = thread.State();
        id = thread.SessionId;
        if (thread.FatalException()) std::rethrow_exception(thread.FatalException());
    }
    if (state == TThreadState::Finished) {
        std::printf("done %d\n", SentRows(sessions, id));
        return 0;
    }
    std::printf("state %d\n", static_cast<int>(state));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "prepare") {
        // Makes the tables of the data root, so that kills hit the mailing, not table creation.
        DataRoot = std::string(argv[1]) + "/";
        DerivePaths();
        EngineStartup();
        TSessionModule sessions;
        sessions.OpenTables(TablesFolder);
        sessions.CloseTables();
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <data root> <list file> <smtp port> | <data root> prepare\n",
                     argv[0]);
        return 2;
    }
    DataRoot = std::string(argv[1]) + "/";
    DerivePaths();
    EngineStartup();
    // Temporary tables of a repair (and what a kill during one leaves) stay in the data root.
    DefaultSession().SetPrivateDir(argv[1]);
    for (int attempt = 0;; ++attempt) {
        try {
            return Run(argv[1], argv[2], std::stoi(argv[3]));
        } catch (const std::exception& e) {
            const uint16_t code = GetErrorCode(e);
            if (attempt == 0 && (code == 8961 || code == 8965)) {
                std::printf("repair after %s\n", e.what());
                RepairTables();
                continue;
            }
            std::printf("error %s\n", e.what());
            return 1;
        }
    }
}
