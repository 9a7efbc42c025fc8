// The clipboard on QClipboard.

#include "platform/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace vorn {

namespace {

// Exchanges plain text and HTML with the system clipboard as UTF-8 strings. Writing offers both
// formats in one data object, while the readers fetch the current data anew on each call and give
// an empty string when their format is absent.
const QString HtmlMime = QStringLiteral("text/html");

// The clipboard keeps ownership and may return null, so callers test the pointer and use it at
// once without storing it.
const QMimeData* Current() {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

} // namespace

void PutClipboardText(const std::string& text, const std::string& html) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Empty HTML adds no format, so ClipboardHasHtml stays false for a text-only copy.
    if (!html.empty()) data->setData(HtmlMime, QByteArray(html.data(), static_cast<qsizetype>(html.size())));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard); // takes the data
}

bool ClipboardHasText() {
    const QMimeData* data = Current();
    return data && data->hasText();
}

bool ClipboardHasHtml() {
    const QMimeData* data = Current();
    return data && data->hasFormat(HtmlMime);
}

std::string ClipboardText() {
    const QMimeData* data = Current();
    return data && data->hasText() ? data->text().toStdString() : std::string();
}

std::string ClipboardHtml() {
    const QMimeData* data = Current();
    if (!data || !data->hasFormat(HtmlMime)) return {};
    QByteArray bytes = data->data(HtmlMime);
    // Without the cast a signed char would break the comparisons with 0xFF and sign-extend in the
    // shifts below.
    auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    // A byte order mark shows that the HTML is UTF-16, with the order of its two bytes giving the
    // endianness. Other data is returned byte for byte.
    if (bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
        bool little = b(0) == 0xFF;
        QString s;
        s.reserve(bytes.size() / 2);
        // Starts after the mark and drops an odd last byte. FF FE 41 00 gives 0x41 | (0 << 8), the
        // letter "A".
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            s += QChar(little ? (b(i) | (b(i + 1) << 8)) : ((b(i) << 8) | b(i + 1)));
        return s.toStdString();
    }
    return bytes.toStdString();
}

} // namespace vorn
