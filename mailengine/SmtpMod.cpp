// The SMTP module: headers, per-row merge and build, connect/send/disconnect, and the status
// class of every outcome.

#include "mailengine/SmtpMod.h"

#include "common/DelimValues.h"
#include "common/SessionModuleColumns.h"
#include "common/SorvoFolder.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace vorn {

namespace {

// A mailto URI (RFC 6068) of an address, for List-Unsubscribe (RFC 2369): characters that a
// URI cannot carry as they are are percent-encoded.
std::string MailtoUri(const std::string& address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "mailto:";
    for (const char ch : address) {
        // The byte is made unsigned so that the shift below yields an index from 0 to 15: 0xE9
        // becomes "%E9", and "&" (0x26) becomes "%26".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~!$'()*+,;:@", c) != nullptr) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string DomainOf(const std::string& address) {
    // The last "@" counts, as a quoted local part may hold one too. An empty domain, or one with a
    // character other than ASCII letters, digits, "-" and ".", becomes "localhost", so the message
    // id stays well formed.
    const std::size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    for (char c : domain)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.'))
            return "localhost";
    return domain.empty() ? "localhost" : domain;
}

// A message id unique enough for the whole mailing: random bits and the time.
std::string NewMessageId(const std::string& fromAddress) {
    // The 12 bytes give 24 hex digits, followed by the time in milliseconds. SendMessage calls
    // this before connecting, so a failure here is recorded as a formatting error.
    unsigned char random[12];
    if (::RAND_bytes(random, sizeof random) != 1) throw ENetError("No random bytes for a message id");
    std::string id;
    char hex[3];
    for (unsigned char b : random) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return id + "." + std::to_string(now) + "@" + DomainOf(fromAddress);
}

} // namespace

// ---- TMailingErrors -----------------------------------------------------------------------

void TMailingErrors::Add(TStatusClass statusClass, int32_t index, int32_t errorNo, const std::string& message,
                         const std::string& recipients) {
    // Adding may move the stored items, so a pointer obtained from Last() must not be used after
    // the next Add.
    items_.push_back({statusClass, index, errorNo, TrimText(message), recipients});
}

// ---- Mailing id ---------------------------------------------------------------------------

std::string MailingIdHeader(int32_t sessionId, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; a tm_mon of 2 and a tm_mday
    // of 7 print as "0307".
    std::snprintf(buf, sizeof buf, "%d%.2d%.2d-%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  sessionId);
    return std::string("X-Mailing-Id: ") + buf;
}

std::string MailingIdHeader(int32_t sessionId) {
    return MailingIdHeader(sessionId, std::chrono::system_clock::now());
}

// ---- Set-up -------------------------------------------------------------------------------

TSmtpModule::TSmtpModule() = default;

void TSmtpModule::SetSmtpProfile(const TSmtpProfile& profile) {
    SmtpProfile = profile;
    client_.Host = profile.Server;
    client_.Username = profile.User;
    // A port of 0 or less leaves the client's port as it is, including one set from an earlier
    // profile.
    if (profile.Port > 0) client_.Port = profile.Port;
    client_.Password = profile.Password;
    client_.UseTls = profile.UseSsl;
}

void TSmtpModule::SetDraftName(const std::string& draftFileName) {
    // Parsing goes into locals, so a name that raises leaves both fields unchanged. A name without
    // a date resets only the counter; DraftDate keeps its value.
    TDateTime date = 0;
    int32_t counter = 0;
    if (ParseDatedFileName(draftFileName, date, counter)) {
        DraftDate = date;
        DraftCounter = counter;
    } else {
        DraftCounter = -1;
    }
}

bool TSmtpModule::CreateSession(int addressBookCode, const std::string& lists, int32_t& sessionId) {
    // SetModule, SetDraftName and the filling of OutRec must come first. The subject stored is the
    // unmerged one, with its merge fields still in it.
    return sessionModule_->CreateSession(addressBookCode, DraftCounter, sessionId, lists, OutRec.Subject,
                                         DraftDate);
}

// Starts from cleared From, Reply-To and extra lines, so that a repeated call does not double
// them. Recipients, subject and body are left to the callers.
void TSmtpModule::SetupHeaders(bool list) {
    TMimeMessage& msg = Message();
    msg.From.clear();
    msg.ReplyTo.clear();
    msg.ExtraHeaders.clear();
    MessageProfile.SenderAddress = TrimText(MessageProfile.SenderAddress);
    MessageProfile.ReturnPath = TrimText(MessageProfile.ReturnPath);
    MessageProfile.Registrations.UnsubscribeAddress =
        TrimText(MessageProfile.Registrations.UnsubscribeAddress);
    // An address in the SMTP account's profile takes precedence over the message profile's
    // address; the display name comes from the message profile either way.
    const std::string accountFrom = TrimText(SmtpProfile.FromAddress);
    msg.From.push_back(
        {MessageProfile.FromName, accountFrom.empty() ? MessageProfile.FromAddress : accountFrom});
    msg.Sender = MessageProfile.SenderAddress;
    msg.Organization = MessageProfile.Organization;
    const TMailAddress replyTo = ParseAddress(MessageProfile.ReplyTo);
    if (!replyTo.Empty()) msg.ReplyTo.push_back(replyTo);
    msg.Mailer = list ? "Vorn Mailer beta" : "Sorvo 2.0 beta";
    if (!MessageProfile.ReturnPath.empty()) msg.AddExtraLine("Return-Path: " + MessageProfile.ReturnPath);
    if (list) {
        msg.AddExtraLine("Precedence: bulk");
        const std::string& unsubscribe = MessageProfile.Registrations.UnsubscribeAddress;
        const std::size_t at = unsubscribe.find('@');
        // Something must stand before the "@": "@example.org" has it at position 0 and gets no
        // List-Unsubscribe line.
        if (at != std::string::npos && at > 0)
            msg.AddExtraLine("List-Unsubscribe: <" + MailtoUri(unsubscribe) + ">");
    }
}

// ---- Sending ------------------------------------------------------------------------------

bool TSmtpModule::SendMessage(int index) {
    TMimeMessage& msg = Message();
    const std::string recipients = AddressListText(msg.To);

    // Everything that can make the message itself unsendable is found before connecting.
    std::string data;
    std::string sender;
    std::vector<std::string> envelope;
    try {
        const std::string& returnPath = MessageProfile.ReturnPath;
        const std::string from = msg.From.empty() ? std::string() : TrimText(msg.From.front().Address);
        // The return path may be written with a display name, so it is parsed down to its address.
        // A failure in this block costs no connection, and the stage stays at Composing.
        sender = TransportAddress(TrimText(returnPath.empty() ? from : ParseAddress(returnPath).Address));
        for (const TMailAddressList* list : {&msg.To, &msg.Cc, &msg.Bcc})
            for (const TMailAddress& a : *list)
                if (!TrimText(a.Address).empty()) envelope.push_back(TransportAddress(TrimText(a.Address)));
        // Blank entries were skipped above, so a trail row without an address ends here unless a
        // Bcc line supplies a recipient.
        if (envelope.empty()) throw EMimeError("The message has no recipient");
        // Date and message id must be set before SaveToString writes them into the data. Each call
        // makes new ones, so a row that is sent again carries a different id.
        msg.Date = std::chrono::system_clock::now();
        msg.MessageId = NewMessageId(sender);
        data = msg.SaveToString();
    } catch (const std::exception& e) {
        Errors.Add(scFormattingError, index, 0, e.what(), recipients);
        return false;
    }

    // The stage is not reset on a failure; UpdateSession reads it afterwards to tell errors of
    // connecting and sending from the others.
    SetStage(TSendStage::Connecting);
    // The connection goes when the send ends, however it ends, unless it is kept for the QUIT
    // after the outcome was recorded.
    TScopeExit disconnect([this] { client_.Disconnect(); });
    try {
        client_.Connect();
    } catch (const ESocketError& e) {
        Errors.Add(scConnectError, index, e.Code(), e.what(), recipients);
        throw;
    } catch (const std::exception& e) {
        Errors.Add(scConnectError, index, 0, e.what(), recipients);
        throw;
    }

    SetStage(TSendStage::Sending);
    // The first matching handler wins, so std::exception has to stay last, or the more exact
    // classes and codes would be lost.
    try {
        client_.Send(sender, envelope, data);
    } catch (const ESmtpReplyError& e) {
        Errors.Add(scReplyError, index, e.Code(), e.what(), recipients);
        // A refusal by the server is returned, not raised, so that a batch can go on to its next
        // row. The guard above still disconnects.
        return false;
    } catch (const ESocketError& e) {
        // Cancelled before the message's end went out: the server drops an unfinished message,
        // so the row stays untried and a resumed run sends it (class 8 would skip it for good).
        if (e.Code() == kSocketCancelled && !client_.MessageEndWritten()) throw;
        Errors.Add(scSocketError, index, e.Code(), e.what(), recipients);
        throw;
    } catch (const ENetError& e) {
        Errors.Add(scCatchAllNetError, index, 0, e.what(), recipients);
        throw;
    } catch (const std::exception& e) {
        Errors.Add(scApplicationError, index, 0, e.what(), recipients);
        throw;
    }
    SetStage(TSendStage::Sent);
    // In a list batch the QUIT waits until the row's outcome is written (see SendRecipient).
    if (quitAfterRecord_) disconnect.Dismiss();
    return true;
}

bool TSmtpModule::SendSingle() {
    // No trail row follows, so SendMessage closes the connection itself. The flag may still be set
    // from a batch.
    quitAfterRecord_ = false;
    AllDone = false;
    Errors.Clear();
    NextIndex = 1;
    RowCount = 1;
    SetStage(TSendStage::Composing);
    TMimeMessage& msg = Message();
    try {
        SetupHeaders(false);
        msg.Subject = OutRec.Subject;
        msg.To = ParseAddressList(OutRec.To);
        msg.Cc = ParseAddressList(OutRec.Cc);
        msg.Bcc = ParseAddressList(OutRec.Bcc);
        // Lifts the limit an earlier batch may have left, which would keep this e-mail's own
        // images from being embedded. Nothing is merged here, so no limit is needed.
        rig_.SetComposedHtml({});
        rig_.BuildBody(OutRec.HtmlBody, OutRec.TextBody, OutRec.Attachments);
    } catch (const std::exception& e) {
        Errors.Add(scFormattingError, 0, 0, e.what(), OutRec.To);
        throw;
    }
    const bool ok = SendMessage(0);
    // SendMessage gives false for two reasons. A message that could not be written is raised here,
    // as the header promises; a reply error stays a plain false.
    if (!ok && Errors.Last() && Errors.Last()->StatusClass == scFormattingError)
        throw EMimeError(Errors.Last()->Message);
    if (ok) AllDone = true;
    return ok;
}

// ---- Batches ------------------------------------------------------------------------------

void TSmtpModule::RunBatch(const TBatchRun& run, TBatchResult& result) {
    terminated_ = run.Terminated;
    quitAfterRecord_ = true;
    // Assigned again only when ForEachTrailRow returns, so it remains false when an exception ends
    // the batch.
    result.Stopped = false;
    IsDsv = run.ListFileRows;
    Resend = run.Resend;
    AllDone = false;
    Halted = false;
    Errors.Clear();
    // Must run before the mailing id line is added below, because it clears the extra header
    // lines.
    SetupHeaders(true);
    TMimeMessage& msg = Message();
    // The message is shared with SendSingle, whose Cc recipients would otherwise receive every
    // e-mail of the batch.
    msg.Cc.clear();
    // Every e-mail of the batch carries the Bcc line; an empty line adds no recipient.
    msg.Bcc = ParseAddressList(OutRec.Bcc);
    // Merged values (a list row) may never make the mailer attach a local file.
    rig_.SetComposedHtml(OutRec.HtmlBody);
    if (IsDsv)
        merger_ = std::make_unique<TDSVMerger>();
    else
        merger_ = std::make_unique<TEmailMerger>();
    {
        // The goodbye to the server of the last row; the batch's header lines and merger go.
        const TScopeExit endBatch([&] {
            // Guards run in reverse order, also when an exception leaves the block: the result is
            // filled first, then the connection, header lines and merger go.
            client_.Disconnect();
            msg.ExtraHeaders.clear();
            merger_.reset();
        });
        msg.AddExtraLine(MailingIdHeader(run.SessionId)); // the date is taken once per batch
        LastIndex = 0;
        RowCount = 0;
        ReplyErrors = 0;
        // The count starts anew with each batch, so a refusal at the end of one batch and another
        // at the start of the next do not halt the mailing.
        ConsecutiveReplyErrors = 0;
        const TScopeExit fillResult([&] {
            result.LastIndex = LastIndex;
            result.TrailSize = RowCount;
            result.ReplyErrors = ReplyErrors;
            result.Continued = run.StartIndex > 0;
            result.Halted = Halted;
            result.HadErrors = Errors.Count() > 0;
        });
        result.Stopped = sessionModule_->ForEachTrailRow(
            run.SessionId, run.StartIndex, SmtpProfile.BatchMax,
            [this](int position, TStatusClass rowClass, int count) {
                return SendRecipient(position, rowClass, count);
            },
            [this](TSessionModule&) { HandleRowFailed(); });
    }
    // Positions count from 0: with 250 rows, the row at position 249 sets NextIndex to 250. An
    // exception skips this line and leaves AllDone false.
    AllDone = NextIndex == RowCount;
}

// Handles one trail row: decides whether it is due, composes and sends the message, and translates
// the newest entry in Errors into the outcome that goes into the row. Exceptions of the send are
// carried in outcome.Raised instead of leaving directly, so the row can be written first.
TTrailRowOutcome TSmtpModule::SendRecipient(int position, TStatusClass rowClass, int count) {
    // The previous row's outcome is written by now: its connection can go. A kill before this
    // point repeats no message the server confirmed.
    client_.Disconnect();
    SetStage(TSendStage::RowBegun);
    TTrailRowOutcome outcome;
    outcome.Stop = true;
    // Checked before the position is taken over, so LastIndex and NextIndex do not count a row
    // that was not begun.
    if (Halted || (terminated_ && terminated_->load())) return outcome;
    outcome.Stop = false;
    // Skipped rows move the position too, so a batch can reach the end of the trail even when its
    // last rows need no sending.
    LastIndex = position;
    RowCount = count;
    NextIndex = position + 1;
    // A row that failed while the trail was built holds no whole address: never sent, not even
    // on a resend.
    const bool send = rowClass == scNotTried || rowClass == scConnectError ||
                      (rowClass != scOkay && rowClass != scTrailRelatedError && Resend);
    // Untried rows and those with a connect error are due in every run. A row with a reply error,
    // for example, is due only when Resend is set, and one already sent is not due at all.
    if (!send) return outcome;

    SetStage(TSendStage::Composing);
    // Errors collects over the whole batch, so only growth of the count shows a failure of this
    // row: 3 before and 4 after means it failed.
    const int errorsBefore = Errors.Count();
    bool ok = false;
    try {
        MergeFields(*merger_);
        // The cast in the first branch relies on RunBatch having created a TDSVMerger for the same
        // IsDsv, which must not change during a batch.
        if (IsDsv)
            MergeBodyDsv(static_cast<TDSVMerger&>(*merger_));
        else
            MergeBody(*merger_);
    } catch (const std::exception& e) {
        // A message that cannot be composed fails its row; the mailing goes on.
        Errors.Add(scFormattingError, position, 0, e.what(),
                   TrimText(sessionModule_->TrailTable.FieldByName(cols::session::Address).AsString()));
    }
    if (Errors.Count() == errorsBefore) {
        try {
            ok = SendToTrailRow(position);
        } catch (...) {
            // Raised again once the row records what happened.
            outcome.Raised = std::current_exception();
        }
    }
    if (ok) {
        outcome.StatusClass = scOkay;
        ConsecutiveReplyErrors = 0;
        outcome.Record = true;
    } else if (Errors.Count() == errorsBefore) {
        // The send raised without recording an error, as after a cancel before the message's end.
        // The batch stops and Record is not set, so the row keeps its status.
        outcome.Stop = true;
    } else {
        const TMailingError& last = *Errors.Last();
        outcome.StatusClass = last.StatusClass;
        outcome.ErrorNo = last.ErrorNo;
        outcome.ErrorText = last.Message;
        if (last.StatusClass == scReplyError) {
            ++ReplyErrors;
            ++ConsecutiveReplyErrors;
            // Only a success resets the count; a formatting error in between does not. Refused,
            // not composable, refused thus reaches 2 and halts the mailing, while refused, sent,
            // refused goes on.
            if (ConsecutiveReplyErrors >= 2) {
                Halted = true;
                outcome.Stop = true;
            }
        } else if (last.StatusClass != scFormattingError) {
            outcome.Stop = true;
        }
        outcome.Record = true;
    }
    return outcome;
}

void TSmtpModule::MergeFields(TEmailMerger& merger) {
    TCellarTable& t = sessionModule_->TrailTable;
    merger.Email = t.FieldByName(cols::session::Address).AsString();
    merger.FirstName = t.FieldByName(cols::session::FirstName).AsString();
    merger.LastName = t.FieldByName(cols::session::LastName).AsString();
    merger.FullName = t.FieldByName(cols::session::FullName).AsString();
    // The trim covers a missing half: first name "Ann" without a last name gives "Ann". This fills
    // the merge value only; SendToTrailRow puts the FullName column into the To line as it stands.
    if (TrimText(merger.FullName).empty())
        merger.FullName = TrimText(merger.FirstName + " " + merger.LastName);
}

void TSmtpModule::MergeBody(TEmailMerger& merger) {
    // OutRec stays the unmerged template for the next row, so the merged texts go into locals and
    // the message. Attachment paths are not merged.
    const std::string subject = merger.Merge(OutRec.Subject);
    const std::string html = merger.MergeHtml(OutRec.HtmlBody);
    const std::string text = merger.Merge(OutRec.TextBody);
    Message().Subject = subject;
    rig_.BuildBody(html, text, OutRec.Attachments);
}

void TSmtpModule::MergeBodyDsv(TDSVMerger& merger) {
    // One merger serves the whole batch; without clearing, a row lacking list columns would be
    // merged with the values of the row before.
    merger.ColumnTitles.clear();
    merger.ColumnValues.clear();
    const std::string csv = sessionModule_->TrailTable.FieldByName(cols::session::Csv).AsString();
    // The field holds a title line and a value line separated by a line break. Without a break
    // there are no values, and titles and values stay empty.
    if (csv.find("\r\n") != std::string::npos) {
        TDsvTitledImport reader;
        reader.LoadFromText(csv);
        reader.ReadTitles();
        merger.ColumnTitles = reader.Titles;
        bool first = true;
        reader.OnRowEnd = [&](TDSVImport& sender) {
            // Only the first row after the titles belongs to this recipient; later ones are
            // ignored.
            if (first) merger.ColumnValues = sender.Values;
            first = false;
        };
        reader.Run();
    }
    MergeBody(merger);
}

bool TSmtpModule::SendToTrailRow(int position) {
    TCellarTable& t = sessionModule_->TrailTable;
    TMimeMessage& msg = Message();
    msg.To.clear();
    msg.To.push_back({t.FieldByName(cols::session::FullName).AsString(),
                      t.FieldByName(cols::session::Address).AsString()});
    // Updated before OnProgress, so that the handler can read from OutRec which recipient is about
    // to be sent to.
    OutRec.To = msg.To.front().Text();
    if (OnProgress) OnProgress(*this);
    return SendMessage(position);
}

void TSmtpModule::HandleRowFailed() {
    if (OnReplyError && Errors.Last() && Errors.Last()->StatusClass == scReplyError) OnReplyError(*this);
}

bool TSmtpModule::UpdateSession(int32_t sessionId, const TBatchResult& result) {
    TStatusClass statusClass = scOkay;
    // Halted is tested first because Errors is not empty then either. Otherwise the stage decides:
    // if one row was refused and a later one went out, the stage is past Sending and the session
    // gets scOutsideSendingError, while a lost connection during Sending passes on its own class.
    if (Halted)
        statusClass = scSubsequentReplyErrors;
    else if (Errors.Count() > 0)
        statusClass = (Stage == TSendStage::Connecting || Stage == TSendStage::Sending)
                          ? Errors.Last()->StatusClass
                          : scOutsideSendingError;
    return sessionModule_->UpdateSession(sessionId, statusClass, result);
}

} // namespace vorn
