// The sending process of scripts/make-dsn-fixtures: one list mailing through the SMTP module to a
// mail server on loopback, so that the server's bounces return what a real mailing carries
// (X-Mailing-Id, Return-Path, Sender). Prints "session <id> <YYYYMMDD>" when the mailing was
// handed over whole (the server's rejections of single rows are part of the test).
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailengine/MailingThreads.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

using namespace vorn;

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s <data root> <list file> <smtp port> <from name> <from address> <sender> "
                     "<return path> <body bytes>\n",
                     argv[0]);
        return 2;
    }
    try {
        const std::string root = argv[1];
        DataRoot = root + "/";
        DerivePaths();
        EngineStartup();
        TPlainDispatcher dispatcher;
        TImportMailingThread thread(dispatcher);
        TSmtpModule& smtp = thread.SmtpModule();
        TSmtpProfile profile;
        profile.Server = "127.0.0.1";
        profile.Port = std::stoi(argv[3]);
        profile.UseSsl = false;
        profile.BatchMax = 50;
        profile.BatchInterval = 0;
        smtp.SetSmtpProfile(profile);
        TNewsletterProfile message;
        message.FromName = argv[4];
        message.FromAddress = argv[5];
        message.SenderAddress = argv[6];
        message.ReturnPath = argv[7];
        smtp.SetMessageProfile(message);
        smtp.OutRec.Subject = "News for %%FIRSTNAME%%";
        std::string body = "Dear %%FIRSTNAME%%,\r\nthis issue goes to %%EMAIL%%.\r\n";
        const std::size_t bytes = std::stoul(argv[8]);
        // Filler lines up to the size asked for: a large original comes back as headers only.
        while (body.size() < bytes)
            body += "The quick brown fox jumps over the lazy dog, line after line of filler text.\r\n";
        smtp.OutRec.TextBody = body;
        smtp.OutRec.List = argv[2];
        smtp.SetDraftName(root + "/20261214-00001.eml");
        thread.SessionModule().OpenTables(TablesFolder);
        const std::time_t now = std::time(nullptr);
        thread.Start();
        thread.WaitFor();
        if (thread.FatalException()) std::rethrow_exception(thread.FatalException());
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::printf("session %d %04d%02d%02d state %d\n", thread.SessionId, tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, static_cast<int>(thread.State()));
        return thread.State() == TThreadState::Finished ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
