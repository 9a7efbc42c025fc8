#pragma once
// TMsgModule: reads one cached message file, walks its MIME parts and collects the facts of a
// delivery-status bounce (report, bounced address, status code, the returned original and its
// X-Mailing-Id) and an HTML summary of the message's structure for the preview. It also tells
// the body kind that the subscription analysis needs. TBounceLogic reads the delivery-status
// part and the returned original. Only reads; recording is the report module's job.

#include "platform/net/MimeMessage.h"
#include "screening/DeliStat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One recipient that a delivery report says did not get the message.
struct TBouncedRecipient {
    std::string Address;         // address only, never "Name <address>"; never empty
    std::string StatusCode;      // e.g. "5.1.1"; see TDeliveryReport::Recipients
    bool InReport = false;       // the address came from the report
    bool Delayed = false;        // Action "delayed": still trying; never disables the address
    bool UnknownAddress = false; // a permanent failure the report words as an unknown or
                                 // unroutable address although its status code does not say so
};

// The facts of a bounce as the analysis finds them. A message is a bounce exactly when its
// report names at least one recipient that failed or is delayed with a usable address:
// success, relay and expansion notices are none, and neither is a report naming no address.
struct TBounceFacts {
    std::string Report; // the decoded text of the (last) message/delivery-status part
    std::vector<TDeliveryReport::TRecipient> Reported; // every recipient group of that part
    std::vector<TBouncedRecipient> Recipients;         // in report order
    bool MsgAttached = false;              // a returned original (whole or headers only) was found
    bool PossibleOriginalAttached = false; // ... and it was sent by a recipient of the bounce
    std::string OriginalTo;                // ... and its first To address
    std::string MailingIdDate;             // the 8 digits before "-" of X-Mailing-Id
    int32_t MailingIdNumber = 0;           // the number after "-"; 0 when not a number

    bool IsBounce() const { return !Recipients.empty(); }
    // The first recipient's, for the summary and the mailbox row; "" and false for no bounce.
    std::string BouncedAddress() const { return IsBounce() ? Recipients.front().Address : ""; }
    std::string StatusCode() const { return IsBounce() ? Recipients.front().StatusCode : ""; }
    bool BouncedAddressInReport() const { return IsBounce() && Recipients.front().InReport; }
};

// Body kinds of TMsgModule::BodyKind.
enum : int { kBodyNone = 0, kBodyPlain = 1, kBodyHtml = 2, kBodyPlainAndHtml = 3 };

class TBounceLogic {
public:
    // Report := text; Reported := its recipient groups (Finish picks the bounced ones).
    void ReadDeliveryStatus(std::string_view text, TBounceFacts& facts) const;
    // The returned original in a message/rfc822 part (whole) or a text/rfc822-headers part
    // (headers only) of bounce: MsgAttached := true; when the original was sent by a recipient
    // of the bounce (SenderIsBounceRecipient), PossibleOriginalAttached := true, OriginalTo :=
    // the original's first To address (address only), and the X-Mailing-Id is read. Never
    // raises: what cannot be parsed is read as far as it goes.
    void ReadAttachedMessage(const TMimeMessage& bounce, const TMimePart& part, TBounceFacts& facts) const;
    // True when the From, Sender or Return-Path address of original equals an address of the
    // bounce's To list, compared without regard to case (ASCII) and trimmed.
    static bool SenderIsBounceRecipient(const TMimeMessage& bounce, const TMimeMessage& original);
    // After all parts: Recipients := the Reported groups that failed or are delayed
    // (IsBouncedAction); one without address takes OriginalTo when it is the report's only
    // recipient; those still without one are dropped; UnknownAddress is judged
    // from the diagnostic and the report's human-readable text (humanText).
    void Finish(std::string_view humanText, TBounceFacts& facts) const;
    // The trimmed X-Mailing-Id of original: with a "-", the text before the first "-" goes to
    // MailingIdDate and the text after it, read as a decimal integer, to MailingIdNumber (0 when
    // it is not one). Without "-", nothing.
    static void ReadMailingId(const TMimeMessage& original, TBounceFacts& facts);
};

class TMsgModule {
public:
    // Reads the whole file and analyses it. Raises EMimeError when the file cannot be read;
    // malformed mail never raises (the reader keeps what it cannot understand raw).
    void LoadMessage(const std::string& fileName);
    // The same for mail bytes already in memory.
    void LoadFromString(std::string_view bytes);
    // Recomputes body kind, bounce facts and summary body for the loaded message.
    void AnalyseMessage();
    // The preview page: page head, "Subject: " paragraph, the summary body, page tail. Every
    // text taken from the message is HTML-escaped.
    std::string SummaryPage() const;

    const TMimeMessage& Message() const { return message_; }
    int BodyKind() const { return bodyKind_; }
    const TBounceFacts& Bounce() const { return facts_; }
    const std::string& SummaryBody() const { return summary_; }
    // The decoded content of a part as text (the text of a text part, else its bytes).
    static std::string ReadPartText(const TMimePart& part);

private:
    void AnalysePart(int index, const TMimePart& part);

    TMimeMessage message_;
    TBounceLogic logic_;
    int bodyKind_ = kBodyNone;
    TBounceFacts facts_;
    std::string summary_;
};

// The lines of text (each trimmed) as paragraphs: non-empty lines joined by "<br>\r\n" into one
// HtmlParagraph, an empty line ending it; with keepBlankBreaks an empty line that ends no
// paragraph adds "<br>\r\n". The lines go in as they are (escape them first when they are not
// HTML).
std::string TextLinesToParagraphs(const std::vector<std::string>& lines, bool keepBlankBreaks);
// Splits text at CR LF, CR or LF and calls TextLinesToParagraphs.
std::string TextToParagraphs(std::string_view text, bool keepBlankBreaks);

} // namespace vorn
