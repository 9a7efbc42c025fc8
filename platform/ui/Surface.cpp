// Off-screen RGB32 surfaces and colour conversion for the drawing layer.

#include "platform/ui/Surface.h"

namespace vorn {

QImage NewSurfaceImage(int width, int height, uint32_t fillBgr) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.setDevicePixelRatio(1.0);
    image.fill(QColorFromBgr(fillBgr));
    return image;
}

QColor QColorFromBgr(uint32_t bgr) {
    // Red sits in the low byte, so 0x0000FF gives pure red; the top byte is ignored and the colour
    // is opaque.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t BgrFromQColor(const QColor& color) {
    // Alpha is dropped, which leaves the top byte zero.
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

uint32_t SurfacePixel(const QImage& image, int x, int y) {
    // A null image has no valid point, so it gives 0 too; callers cannot tell that from a black
    // pixel.
    if (!image.valid(x, y)) return 0;
    const QRgb p = image.pixel(x, y);
    return uint32_t(qRed(p)) | uint32_t(qGreen(p)) << 8 | uint32_t(qBlue(p)) << 16;
}

} // namespace vorn
