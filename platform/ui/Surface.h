#pragma once
// Off-screen drawing surfaces: RGB32 images at device pixel ratio 1, so that one image pixel is
// one document pixel, and the conversion between 0x00BBGGRR colour values and Qt's colours.

#include <QColor>
#include <QImage>
#include <cstdint>

namespace vorn {

// A width x height RGB32 image filled with the colour (0x00BBGGRR); a null image when a side is
// not positive or the memory cannot be had.
QImage NewSurfaceImage(int width, int height, uint32_t fillBgr = 0xFFFFFF);
QColor QColorFromBgr(uint32_t bgr);
uint32_t BgrFromQColor(const QColor& color);
// The pixel at x, y as 0x00BBGGRR; 0 outside the image.
uint32_t SurfacePixel(const QImage& image, int x, int y);

} // namespace vorn
