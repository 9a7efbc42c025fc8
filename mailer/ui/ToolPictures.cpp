// The editor tool bar's own pictures: small drawings on a 20 by 20 grid, scaled for larger
// screens.

#include "mailer/ui/ToolPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vorn {

namespace {

const QColor kInk(45, 45, 45);
const QColor kPaper(255, 255, 255);

// Lines of text: rows at y 4, 8, 12, 16 from x to x + width (a short line every other row
// unless full).
void TextLines(QPainter& p, int align) {
    for (int row = 0; row < 4; ++row) {
        const double width = align == 4 || row % 2 == 0 ? 16 : 10;
        const double left = align == 1 || align == 4 ? 2 : align == 2 ? (20 - width) / 2 : 18 - width;
        p.drawLine(QPointF(left, 4 + row * 4), QPointF(left + width, 4 + row * 4));
    }
}

void Page(QPainter& p, const QRectF& r) {
    p.setBrush(kPaper);
    p.drawRoundedRect(r, 1, 1);
    p.setBrush(Qt::NoBrush);
}

void Letter(QPainter& p, const QString& letter, bool bold, bool italic, bool underline, bool strikeOut) {
    QFont font = p.font();
    font.setFamily("DejaVu Serif");
    font.setPixelSize(16);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, letter);
}

// A list: a marker and a line on each of three rows.
void ListRows(QPainter& p, bool numbered) {
    for (int row = 0; row < 3; ++row) {
        const double y = 4.5 + row * 5.5;
        p.drawLine(QPointF(8, y), QPointF(18, y));
        if (numbered) {
            QFont font = p.font();
            font.setPixelSize(6);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(0.5, y - 3.5, 6, 7), Qt::AlignCenter, QString::number(row + 1));
        } else {
            p.setBrush(kInk);
            p.drawEllipse(QPointF(4, y), 1.6, 1.6);
            p.setBrush(Qt::NoBrush);
        }
    }
}

void Indent(QPainter& p, bool more) {
    p.drawLine(QPointF(2, 3), QPointF(18, 3));
    p.drawLine(QPointF(9, 8), QPointF(18, 8));
    p.drawLine(QPointF(9, 12), QPointF(18, 12));
    p.drawLine(QPointF(2, 17), QPointF(18, 17));
    QPainterPath arrow;
    if (more) {
        arrow.moveTo(2, 7);
        arrow.lineTo(6.5, 10);
        arrow.lineTo(2, 13);
    } else {
        arrow.moveTo(6.5, 7);
        arrow.lineTo(2, 10);
        arrow.lineTo(6.5, 13);
    }
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(40, 90, 170));
}

void Draw(QPainter& p, TToolPicture picture) {
    QPen pen(kInk, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    switch (picture) {
    case TToolPicture::Cut: {
        // Scissors: two finger rings and the crossing blades.
        p.drawEllipse(QPointF(6, 15.5), 2.6, 2.6);
        p.drawEllipse(QPointF(14, 15.5), 2.6, 2.6);
        p.drawLine(QPointF(7.5, 13.3), QPointF(14, 2));
        p.drawLine(QPointF(12.5, 13.3), QPointF(6, 2));
        break;
    }
    case TToolPicture::Copy:
        Page(p, QRectF(2.5, 2.5, 10, 12));
        Page(p, QRectF(7.5, 5.5, 10, 12));
        for (int row = 0; row < 3; ++row)
            p.drawLine(QPointF(10, 9 + row * 3), QPointF(15, 9 + row * 3));
        break;
    case TToolPicture::Paste:
        // A clipboard with a page on it.
        p.setBrush(QColor(190, 150, 100));
        p.drawRoundedRect(QRectF(3, 3.5, 14, 15), 1.5, 1.5);
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(7, 2, 6, 3), 1, 1);
        p.setBrush(Qt::NoBrush);
        Page(p, QRectF(6, 7, 8, 9.5));
        p.drawLine(QPointF(8, 10), QPointF(12, 10));
        p.drawLine(QPointF(8, 13), QPointF(12, 13));
        break;
    case TToolPicture::Link: {
        // Two chain links across each other.
        p.save();
        p.translate(10, 10);
        p.rotate(-45);
        QPen link(QColor(40, 90, 170), 1.8);
        p.setPen(link);
        p.drawRoundedRect(QRectF(-9, -3, 10, 6), 3, 3);
        p.drawRoundedRect(QRectF(-1, -3, 10, 6), 3, 3);
        p.restore();
        break;
    }
    case TToolPicture::Image: {
        p.setBrush(QColor(215, 232, 250));
        p.drawRect(QRectF(2, 4, 16, 12));
        p.setBrush(QColor(240, 190, 40));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(6.5, 8), 1.8, 1.8);
        QPainterPath hills;
        hills.moveTo(2.7, 15.3);
        hills.lineTo(8, 9.5);
        hills.lineTo(11, 12.5);
        hills.lineTo(13.5, 10);
        hills.lineTo(17.3, 15.3);
        hills.closeSubpath();
        p.fillPath(hills, QColor(70, 140, 70));
        break;
    }
    case TToolPicture::Delete: {
        QPen cross(QColor(190, 30, 30), 2.4);
        cross.setCapStyle(Qt::RoundCap);
        p.setPen(cross);
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
        break;
    }
    case TToolPicture::Bold:
    case TToolPicture::Italic:
    case TToolPicture::Underline:
    case TToolPicture::StrikeOut: {
        // The letter of the style, written in it.
        const int style = static_cast<int>(picture) - static_cast<int>(TToolPicture::Bold);
        Letter(p, QString(QChar("BIUS"[style])), style == 0, style == 1, style == 2, style == 3);
        break;
    }
    case TToolPicture::AlignLeft:
    case TToolPicture::AlignCenter:
    case TToolPicture::AlignRight:
    case TToolPicture::AlignJustify:
        TextLines(p, 1 + static_cast<int>(picture) - static_cast<int>(TToolPicture::AlignLeft));
        break;
    case TToolPicture::OrderedList:
        ListRows(p, true);
        break;
    case TToolPicture::UnorderedList:
        ListRows(p, false);
        break;
    case TToolPicture::IndentLess:
        Indent(p, false);
        break;
    case TToolPicture::IndentMore:
        Indent(p, true);
        break;
    }
}

} // namespace

QIcon OwnToolIcon(TToolPicture picture) {
    QIcon icon;
    for (int size : {20, 40}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(size / 20.0, size / 20.0);
        Draw(painter, picture);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon ToolIcon(const char* themeName, TToolPicture picture) {
    // A theme whose pictures this machine cannot read (scalable ones without the reader) gives
    // blank buttons: only a picture that draws counts.
    if (QIcon::hasThemeIcon(themeName)) {
        QIcon icon = QIcon::fromTheme(themeName);
        if (!icon.pixmap(20, 20).isNull()) return icon;
    }
    return OwnToolIcon(picture);
}

} // namespace vorn
