// Merge and MIME assembly per recipient: a 30 KB HTML body with 10 tags and two local
// images (50 KB each), a text body and a 200 KB attachment, merged and written as mail
// bytes. The peers do the same in the same run: GMime (C, the files read into memory once,
// each message built and written per recipient; a second time with the files also
// base64-encoded once per mailing, as ours are) and Python's email package
// (mime_bench_peer.py). A second measure is the quoted-printable encoder alone against
// GMime's. Prints the times and our time / peer time.

#include "mailengine/RigMod.h"
#include "mailengine/eMerger.h"
#include "platform/net/MimeCoding.h"

#ifdef VORN_HAVE_GMIME
#include <gmime/gmime.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read by the peers afterwards.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The fixed seed makes the files the same in every run. Each character keeps the low 8 bits of one
// draw, so all byte values can occur and the content has to be base64-encoded for mail.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

struct TValues {
    std::string Email, FirstName, LastName, FullName;
};

TValues Recipient(int i) {
    TValues v;
    v.Email = "user" + std::to_string(i) + "@example.org";
    v.FirstName = "J\xC3\xB6rg";
    v.LastName = "M\xC3\xBCller" + std::to_string(i);
    v.FullName = v.FirstName + " " + v.LastName;
    return v;
}

#ifdef VORN_HAVE_GMIME
// The peer's merge: plain replacement of the four tags, as the Python peer does.
std::string Replace(std::string text, const TValues& v) {
    // The table points into v, so values are not copied for each call.
    const std::pair<const char*, const std::string*> tags[] = {{"%%EMAIL%%", &v.Email},
                                                               {"%%FIRSTNAME%%", &v.FirstName},
                                                               {"%%LASTNAME%%", &v.LastName},
                                                               {"%%FULLNAME%%", &v.FullName}};
    for (const auto& [tag, value] : tags) {
        const std::string t = tag;
        // The search goes on behind the inserted value, so a value that held its own tag could not
        // make the loop run forever.
        for (std::size_t at = text.find(t); at != std::string::npos; at = text.find(t, at + value->size()))
            text.replace(at, t.size(), *value);
    }
    return text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's content for the GMime peer: its bytes, or (encodeOnce) its base64 text made once, which
// GMime then writes as it is.
struct TGMimeFile {
    // Holds one reference, which GMimePerRecipient gives back after the last message. Encoding
    // says in what form the stream's bytes already are, not how they are to be sent.
    GMimeStream* Stream = nullptr;
    GMimeContentEncoding Encoding = GMIME_CONTENT_ENCODING_DEFAULT;
};

// The memory stream takes its own copy of the data, so the caller may pass a temporary and the
// local encoded text may go out of scope.
TGMimeFile GMimeFile(const std::string& bytes, bool encodeOnce) {
    if (!encodeOnce)
        return {g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()),
                GMIME_CONTENT_ENCODING_DEFAULT};
    // The macro gives an upper bound, enough for line breaks and padding. The close call encodes
    // everything in one go, starting from a zero state, and returns the true length, to which the
    // string is then cut.
    std::string encoded(GMIME_BASE64_ENCODE_LEN(bytes.size()), '\0');
    int state = 0;
    guint32 save = 0;
    encoded.resize(g_mime_encoding_base64_encode_close(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<unsigned char*>(encoded.data()), &state, &save));
    return {g_mime_stream_mem_new_with_buffer(encoded.data(), encoded.size()), GMIME_CONTENT_ENCODING_BASE64};
}

// Makes a new part for one message around the shared file content; the caller owns the returned
// reference. A content id marks an image that the HTML refers to and makes it inline; the
// attachment passes null.
GMimePart* FilePart(const TGMimeFile& file, const char* type, const char* subtype, const char* name,
                    const char* contentId) {
    GMimePart* part = g_mime_part_new_with_type(type, subtype);
    // The substream reads the shared bytes through a position of its own, so each message starts
    // at 0 and the file is not copied per recipient.
    GMimeStream* stream = g_mime_stream_substream(file.Stream, 0, g_mime_stream_length(file.Stream));
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, file.Encoding);
    g_mime_part_set_content(part, content);
    // The part and the wrapper hold their own references by now, so the local ones are dropped.
    g_object_unref(content);
    g_object_unref(stream);
    // This is the encoding on the wire. When the stream is already marked as base64 the two agree
    // and the text is passed through; otherwise GMime encodes the file again for each message.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_filename(part, name);
    if (contentId) {
        g_mime_part_set_content_id(part, contentId);
        g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
    }
    return part;
}

// The text is read up to its first zero byte and copied, so the merged temporaries passed in may
// be freed after the call. The caller owns the returned part.
GMimeTextPart* TextPart(const char* subtype, const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return part;
}

// Microseconds per recipient for GMime building and writing the same message; the files are read
// once, and with encodeOnce also base64-encoded once as ours are.
double GMimePerRecipient(const std::string& dir, const std::string& html, const std::string& text,
                         int recipients, bool encodeOnce, std::size_t& bytes) {
    g_mime_init();
    // The clock starts before the files are read and, with encodeOnce, encoded, so this one-time
    // work is spread over all recipients; with 200 of them each bears 1/200.
    const auto start = Clock::now();
    const TGMimeFile a = GMimeFile(ReadFile(dir + "/a.png"), encodeOnce),
                     b = GMimeFile(ReadFile(dir + "/b.png"), encodeOnce),
                     pdf = GMimeFile(ReadFile(dir + "/report.pdf"), encodeOnce);
    GMimeFormatOptions* options = g_mime_format_options_new();
    // Lines end in CRLF, as mail on the wire requires.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    bytes = 0;
    for (int i = 0; i < recipients; ++i) {
        const TValues v = Recipient(i);
        GMimeMessage* msg = g_mime_message_new(TRUE);
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, "Vorn Newsletter", "news@example.org");
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, v.FullName.c_str(), v.Email.c_str());
        // The literal is split because an "e" directly after \x9F would be read as a further hex
        // digit.
        g_mime_message_set_subject(msg,
                                   Replace("Gr\xC3\xBC\xC3\x9F"
                                           "e an %%FIRSTNAME%%",
                                           v)
                                       .c_str(),
                                   "utf-8");
        g_mime_object_set_header(GMIME_OBJECT(msg), "X-Mailer", "Vorn Mailer beta", nullptr);
        std::string merged = Replace(html, v);
        // Points the image links at the content ids given to FilePart below, so both places must
        // change together. Each link must be present in the HTML: if find returned npos, replace
        // would throw. The body built in main holds each one once.
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"src=\"a.png\"", "src=\"cid:a1@x\""},
              {"src=\"b.png\"", "src=\"cid:b2@x\""}})
            merged.replace(merged.find(from), from.size(), to);
        // The tree is built from the inside out: mixed holds related and the PDF, related holds
        // alternative and the two images, alternative holds the plain text and the HTML. Plain
        // text goes first, since readers take the last alternative they can show.
        GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
        GMimeTextPart* plain = TextPart("plain", Replace(text, v));
        GMimeTextPart* rich = TextPart("html", merged);
        g_mime_multipart_add(alternative, GMIME_OBJECT(plain));
        g_mime_multipart_add(alternative, GMIME_OBJECT(rich));
        GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "multipart/alternative");
        g_mime_multipart_add(related, GMIME_OBJECT(alternative));
        GMimePart* imageA = FilePart(a, "image", "png", "a.png", "a1@x");
        GMimePart* imageB = FilePart(b, "image", "png", "b.png", "b2@x");
        g_mime_multipart_add(related, GMIME_OBJECT(imageA));
        g_mime_multipart_add(related, GMIME_OBJECT(imageB));
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, GMIME_OBJECT(related));
        GMimePart* attachment = FilePart(pdf, "application", "pdf", "report.pdf", nullptr);
        g_mime_multipart_add(mixed, GMIME_OBJECT(attachment));
        g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed));
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_object_write_to_stream(GMIME_OBJECT(msg), options, out);
        // Only the length is kept; the message itself is thrown away with its stream.
        bytes += g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out))->len;
        // Each container took a reference of its own when a part was added, so the creating
        // reference of every object has to be dropped here, or each recipient would leave a whole
        // message in memory.
        for (gpointer o :
             {(gpointer)out, (gpointer)attachment, (gpointer)mixed, (gpointer)imageB, (gpointer)imageA,
              (gpointer)related, (gpointer)rich, (gpointer)plain, (gpointer)alternative, (gpointer)msg})
            g_object_unref(o);
    }
    // Taken before the clean-up below, so freeing the options and file streams is not counted,
    // while freeing each message is.
    const double perRecipient = MicrosSince(start) / recipients;
    bytes /= static_cast<std::size_t>(recipients);
    g_mime_format_options_free(options);
    for (const TGMimeFile* f : {&a, &b, &pdf})
        g_object_unref(f->Stream);
    return perRecipient;
}

// Microseconds per pass of GMime's quoted-printable encoder over text.
double GMimeQuotedPrintable(const std::string& text, int passes) {
    std::vector<unsigned char> out(GMIME_QP_ENCODE_LEN(text.size()) + 16);
    // Adding up the output lengths gives the encoder's result a use, so the calls cannot be
    // dropped as dead code.
    std::size_t sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < passes; ++i) {
        // The quoted-printable encoder starts from state -1, unlike base64, which starts from 0.
        // Both variables are set anew so that no pass inherits anything from the one before.
        int state = -1;
        guint32 save = 0;
        sink += g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(text.data()),
                                                    text.size(), out.data(), &state, &save);
    }
    const double us = MicrosSince(start) / passes;
    return sink > 0 ? us : 0;
}
#endif

} // namespace

int main(int argc, char** argv) {
    int recipients = argc > 1 ? std::atoi(argv[1]) : 200;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vorn-mime-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    WriteFile(dir + "/a.png", RandomBytes(50 * 1024, 1));
    WriteFile(dir + "/b.png", RandomBytes(50 * 1024, 2));
    WriteFile(dir + "/report.pdf", RandomBytes(200 * 1024, 3));
    const char* tags[] = {"%%FIRSTNAME%%", "%%LASTNAME%%", "%%EMAIL%%", "%%FULLNAME%%"};
    std::string html = "<html><body><p><img src=\"a.png\"> <img src=\"b.png\"></p>\n";
    std::string paragraph =
        "<p>Liebe Leserinnen und Leser, hier sind die Neuigkeiten der Woche f\xC3\xBCr Sie. ";
    int tag = 0;
    while (html.size() < 30 * 1024) {
        html += paragraph;
        // Spreads the ten tags evenly, at most one to a paragraph: tag 0 goes into the first
        // paragraph, tag 1 in once the body exceeds 2900 bytes, tag 9 past 26100, still below the
        // 30720 at which the loop ends. The four names take turns, so the first two occur three
        // times and the others twice.
        if (tag < 10 && html.size() > static_cast<std::size_t>(tag) * 2900) html += tags[tag++ % 4];
        html += "</p>\n";
    }
    html += "</body></html>\n";
    // The 8192 letters form one line, far beyond the 76 characters quoted-printable allows, so the
    // encoders have to break it up.
    std::string text = "Hallo %%FIRSTNAME%%,\nhier die Nachrichten.\n" + std::string(8 * 1024, 'x') + "\n";
    // Our side and GMime get both bodies in memory; the Python peer is given only the folder and
    // the recipient count.
    WriteFile(dir + "/body.html", html);
    WriteFile(dir + "/body.txt", text);

    TRigModule rig;
    rig.SetBaseFolder(dir + "/");
    rig.SetComposedHtml(html);
    TAttachmentsArray attachments{{dir + "/report.pdf"}};
    // A reference to the message inside rig, so the headers set here and the body made by
    // BuildBody end up in the same object. From and Mailer are set once, To and Subject in each
    // round.
    TMimeMessage& msg = rig.Message();
    msg.From = {{"Vorn Newsletter", "news@example.org"}};
    msg.Mailer = "Vorn Mailer beta";
    TEmailMerger merger;
    std::size_t bytes = 0;
    // Starts after the rig is set up, so only merging, building and writing are timed.
    auto start = Clock::now();
    for (int i = 0; i < recipients; ++i) {
        const TValues v = Recipient(i);
        merger.Email = v.Email;
        merger.FirstName = v.FirstName;
        merger.LastName = v.LastName;
        merger.FullName = v.FullName;
        msg.To = {{merger.FullName, merger.Email}};
        msg.Subject = merger.Merge("Gr\xC3\xBC\xC3\x9F"
                                   "e an %%FIRSTNAME%%");
        // The HTML goes in with its local image names, not with cid links as the GMime peer needs
        // them.
        rig.BuildBody(merger.MergeHtml(html), merger.Merge(text), attachments);
        bytes += msg.SaveToString().size();
    }
    const double ours = MicrosSince(start) / recipients;

    // The quoted-printable encoder alone, over the HTML and the text body (about 38 KB).
    const std::string qpInput = html + text;
    const int qpPasses = 2000;
    std::size_t qpSink = 0;
    start = Clock::now();
    for (int i = 0; i < qpPasses; ++i)
        qpSink += EncodeQuotedPrintable(qpInput).size();
    const double qpOurs = qpSink > 0 ? MicrosSince(start) / qpPasses : 0;

    // The environment variable overrides the interpreter fixed at build time; an empty value
    // counts as not set.
    const char* python = std::getenv("VORN_PYTHON");
    const std::string script = std::string(VORN_SOURCE_DIR) + "/bench/mime_bench_peer.py";
    // The quotes keep script and folder paths with spaces together as single shell arguments.
    std::string cmd = std::string(python && *python ? python : VORN_PYTHON) + " '" + script + "' '" + dir +
                      "' " + std::to_string(recipients);
    // Stays 0 when the script cannot be started or prints no number, and the report then says that
    // the peer did not run. The script does its own timing, so starting the interpreter is not
    // measured here.
    double peer = 0;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &peer) != 1) peer = 0;
        ::pclose(p);
    }

    std::printf(
        "merge + MIME assembly per recipient (30 KB HTML, 10 tags, 2 x 50 KB images, 200 KB attachment)\n");
    std::printf("  ours:   %10.1f us  (%zu bytes per message)\n", ours,
                bytes / static_cast<std::size_t>(recipients));
#ifdef VORN_HAVE_GMIME
    std::size_t gmimeBytes = 0;
    const double gmime = GMimePerRecipient(dir, html, text, recipients, false, gmimeBytes);
    std::printf("  gmime:  %10.1f us  (%zu bytes per message)\n", gmime, gmimeBytes);
    // Below 1 means ours is faster: 500 us against 1000 us prints 0.500.
    std::printf("  ratio ours/gmime: %.3f\n", ours / gmime);
    const double gmimeOnce = GMimePerRecipient(dir, html, text, recipients, true, gmimeBytes);
    std::printf("  gmime, files encoded once per mailing as ours: %10.1f us  (%zu bytes per message)\n",
                gmimeOnce, gmimeBytes);
    std::printf("  ratio ours/gmime (files encoded once): %.3f\n", ours / gmimeOnce);
#else
    std::printf("  gmime peer not built (libgmime-3.0-dev missing)\n");
#endif
    if (peer > 0) {
        std::printf("  python: %10.1f us  (email package, policy SMTP)\n", peer);
        std::printf("  ratio ours/python: %.3f\n", ours / peer);
    } else {
        std::printf("  python peer did not run\n");
    }
    std::printf("quoted-printable encoding of %zu bytes (HTML and text body)\n", qpInput.size());
    // Bytes per microsecond are the same as millions of bytes per second, so no factor is needed:
    // 38000 bytes in 100 us are 380 MB/s.
    std::printf("  ours:   %10.1f us  (%.0f MB/s)\n", qpOurs, qpInput.size() / qpOurs);
#ifdef VORN_HAVE_GMIME
    const double qpGmime = GMimeQuotedPrintable(qpInput, qpPasses);
    std::printf("  gmime:  %10.1f us  (%.0f MB/s)\n", qpGmime, qpInput.size() / qpGmime);
    std::printf("  ratio ours/gmime: %.3f\n", qpOurs / qpGmime);
#endif
    // Has to come after the peers, as both the GMime runs and the Python script work from this
    // folder.
    std::filesystem::remove_all(dir);
    return 0;
}
