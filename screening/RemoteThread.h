#pragma once
// The worker threads of the mailbox mirror: each builds its own TPopModule on its own engine
// session, runs one job and reports to the owner thread through the dispatcher, at most one
// report every 300 ms except the forced stages (connecting, disconnecting).

#include "platform/os/WorkerThread.h"
#include "screening/PopMod.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace vorn {

class TRemoteThread : public TWorkerThread {
public:
    explicit TRemoteThread(TSyncDispatcher& dispatcher) : TWorkerThread(dispatcher) {}
    ~TRemoteThread() override;

    // Before Start.
    void SetTablesFolder(const std::string& folder) { tablesFolder_ = folder; }
    // Also makes sure the account's cache folder exists.
    void SetAccount(const TPopDataRec& account, const std::string& cacheBase);

    // Run on the owner thread through the dispatcher.
    std::function<void(TRemoteThread&)> OnStage;
    std::function<void(TRemoteThread&, int current, int total)> OnProgress;
    // Run on the worker with its client before the job (time-outs, trusted certificates).
    std::function<void(TPop3Client&)> PrepareClient;
    // Any thread: ends the job's blocked network call and every later one (closing the program).
    void CancelNetwork();

    // Copies of the module's report fields, written before each synchronised report (the owner
    // reads them in its handlers and after the end event). Stage: the TRetrieveStage or
    // TRequestStage of the job, as its number.
    int Stage = 0;
    bool Forced = false;
    int CurrentNumber = 0, DownloadIndex = 0, CountOnServer = -1, CountNew = -1;
    int CopiedCount = 0, DeletedCount = 0, CopyFailures = 0, CopyFailuresMarkedDelete = 0;
    int MarkedRetrieve = 0, MarkedDelete = 0;
    int FinishedConnections = 0;
    // Retrieval: messages skipped (refused by the server or larger than it said) and the last
    // reason.
    int SkippedCount = 0;
    std::string SkipReason;
    int ProgressCurrent = 0, ProgressTotal = 0;

protected:
    // Makes module and session, binds and sets the account, runs job, frees both.
    void RunJob(const std::function<void(TPopModule&)>& setUp, const std::function<void(TPopModule&)>& job);
    void ReportProgress(TPopModule& module, int current, int total);
    // True when a report may go now: forced, or 300 ms after the last synchronised one.
    bool ReportDue(bool forced) const;
    void Report();
    const std::string& TablesFolder() const { return tablesFolder_; }
    const std::string& CacheBase() const { return cacheBase_; }
    const TPopDataRec& Account() const { return account_; }

private:
    std::string tablesFolder_;
    std::string cacheBase_;
    TPopDataRec account_;
    std::chrono::steady_clock::time_point lastReport_{};
    std::mutex clientMutex_;
    TPop3Client* client_ = nullptr; // the running job's, under clientMutex_
    bool cancelled_ = false;        // under clientMutex_
};

class TRetrieveThread : public TRemoteThread {
public:
    using TRemoteThread::TRemoteThread;
    ~TRetrieveThread() override;

protected:
    void Execute() override;

private:
    void OnModuleStage(TPopModule& module);
};

class TRequestThread : public TRemoteThread {
public:
    using TRemoteThread::TRemoteThread;
    ~TRequestThread() override;

protected:
    void Execute() override;

private:
    void OnModuleStage(TPopModule& module, TRequestStage stage);
};

} // namespace vorn
