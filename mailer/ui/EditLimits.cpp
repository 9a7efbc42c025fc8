// The byte limit of line edits.

#include "mailer/ui/EditLimits.h"

#include "platform/text/Utf8.h"

#include <QLineEdit>

namespace vorn {

// Cuts the text of a line edit to a byte limit whenever it changes. Setting the shorter text
// raises textChanged again, and that second pass ends at the size check.
void LimitEditBytes(QLineEdit* edit, int maxBytes) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, maxBytes](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        if (bytes.size() <= maxBytes) return;
        const int cursor = edit->cursorPosition();
        const std::string cut =
            Utf8Cut(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                    static_cast<size_t>(maxBytes));
        const QString shorter = QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size()));
        // setText moves the cursor to the end, hence the position saved above.
        edit->setText(shorter);
        edit->setCursorPosition(std::min(cursor, static_cast<int>(shorter.size())));
    });
}

} // namespace vorn
