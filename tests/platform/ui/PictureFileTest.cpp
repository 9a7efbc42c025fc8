// Picture files: natural sizes of the common formats, broken files, and the refusals that keep a
// document from hanging the editor or exhausting its memory.

#include "platform/ui/PictureFile.h"

#include <gtest/gtest.h>

#include <QImage>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/QtGui.h"
#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

// Builds picture files on disk, whole, damaged or oversized, and checks which result the reader
// gives for each. Qt writes the ordinary samples, while the GIF and the oversized PNG are put
// together byte by byte here. ReadAll fetches a saved file back as raw bytes so that a test can
// cut it, copy it under another name or measure its length. All files live in the fixture's
// scratch folder. Besides the result code, the failing cases check that the caller's image stays
// null.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Low byte first, as GIF stores its numbers: 7 becomes 07 00. Bits above the sixteenth are
// dropped.
void Put16(std::string& out, int v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, int(v & 0xFFFF));
    Put16(out, int(v >> 16));
}

// A four-colour GIF whose LZW stream restarts the code table after every two pixels, so every
// code stays three bits wide.
std::string TinyGif(int width, int height) {
    std::string gif = "GIF89a";
    Put16(gif, width);
    Put16(gif, height);
    gif += std::string("\x81\x00\x00", 3);
    gif += std::string("\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x00\xff", 12);
    gif.push_back(',');
    Put16(gif, 0);
    Put16(gif, 0);
    Put16(gif, width);
    Put16(gif, height);
    gif.push_back('\0');
    // Two bits per pixel make 0 to 3 the colours, 4 the code that resets the table and 5 the one
    // that ends the stream, all of them three bits wide at the start.
    gif.push_back('\x02');
    std::vector<int> codes;
    for (int i = 0; i < width * height; ++i) {
        // Resetting before every second pixel keeps the table from growing to where codes would
        // need a fourth bit. For 7 x 5 pixels that makes 18 resets, 35 pixels and one end code, 54
        // in all.
        if (i % 2 == 0) codes.push_back(4);
        codes.push_back(i % 4);
    }
    codes.push_back(5);
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        // Codes are packed from the lowest bit up. The first three, 4, 0 and 1, give 4 + 0 + 64 =
        // 68 as the first byte, with one bit carried over. At most seven bits are left between
        // rounds, so the 32-bit buffer cannot overflow.
        bits |= uint32_t(code) << count;
        count += 3;
        while (count >= 8) {
            data.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    // The 54 codes of a 7 x 5 picture take 162 bits: 20 full bytes and two bits that would be lost
    // without this last push.
    if (count > 0) data.push_back(char(bits & 0xFF));
    // The data goes out in blocks led by a one-byte length, so no block may exceed 255 bytes.
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        gif.push_back(char(block.size()));
        gif += block;
    }
    // A block of length zero ends the picture data.
    gif.push_back('\0');
    gif.push_back(';');
    return gif;
}

// High byte first, the reverse of the GIF helpers, because PNG stores its numbers that way: 7
// becomes 00 00 00 07.
void PutBig32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xFF));
}

// A PNG that claims a huge RGBA image: signature, header chunk, one tiny data chunk, end.
std::string HugePng(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&png](const std::string& type, const std::string& body) {
        // The length counts the body alone, but the checksum covers type and body together. With
        // both correct, the header reads as well formed and only its dimensions stand out.
        PutBig32(png, uint32_t(body.size()));
        const std::string typed = type + body;
        png += typed;
        PutBig32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    };
    std::string header;
    PutBig32(header, width);
    PutBig32(header, height);
    // The explicit length is needed, as a plain literal would end at its first zero byte.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", header);
    chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", "");
    return png;
}

class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureQtGui(); }
    // Seven by five is deliberately not square, so swapped width and height would show. The format
    // is passed explicitly and does not depend on the name.
    std::string Saved(const char* name, const char* format) {
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::red);
        const std::string path = folder.File(name);
        EXPECT_TRUE(image.save(QString::fromStdString(path), format));
        return path;
    }
    test::TScratchFolder folder;
};

TEST_F(PictureFileTest, CommonFormatsGiveTheirNaturalSize) {
    // Elements of a braced list are evaluated from left to right, so a.png is already on disk when
    // the last entry reads it.
    const std::vector<std::string> paths = {Saved("a.bmp", "BMP"), Saved("a.jpg", "JPEG"),
                                            Saved("a.png", "PNG"), folder.Write("a.gif", TinyGif(7, 5)),
                                            // The content decides, not the extension.
                                            folder.Write("png-named.gif", ReadAll(folder.File("a.png")))};
    for (const std::string& path : paths) {
        QImage image;
        EXPECT_EQ(ReadPictureFile(path, image), TPictureResult::Ok) << path;
        EXPECT_EQ(image.size(), QSize(7, 5)) << path;
    }
}

TEST_F(PictureFileTest, BrokenFilesGiveNoGraphic) {
    const std::string png = ReadAll(Saved("whole.png", "PNG"));
    const std::string bmp = ReadAll(Saved("whole.bmp", "BMP"));
    const std::string jpeg = ReadAll(Saved("whole.jpg", "JPEG"));
    const std::string gif = TinyGif(7, 5);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage.png", "this is no picture at all, just text"},
        {"empty.png", ""},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"header-only.bmp", bmp.substr(0, 40)},
        {"cut.bmp", bmp.substr(0, bmp.size() - 20)},
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)},
        {"cut.gif", gif.substr(0, gif.size() - 8)},
    };
    for (const auto& [name, content] : cases) {
        QImage image;
        EXPECT_NE(ReadPictureFile(folder.Write(name, content), image), TPictureResult::Ok) << name;
        // A decoder may have filled part of the picture before it met the damage; none of that may
        // reach the caller.
        EXPECT_TRUE(image.isNull()) << name;
    }
    QImage image;
    // A file that does not exist has a result of its own, apart from the damaged ones.
    EXPECT_EQ(ReadPictureFile(folder.File("absent.png"), image), TPictureResult::Missing);
}

TEST_F(PictureFileTest, RefusesWhatIsNoRegularFileAtOnce) {
    const std::string fifo = folder.File("pipe.png");
    // Later checks would mean nothing without the pipe, so a failure here ends the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer would block a plain open; a device would stream forever.
    for (const std::string& path :
         {fifo, std::string("/dev/zero"), std::string("/dev/null"), folder.Path()}) {
        QImage image;
        EXPECT_EQ(ReadPictureFile(path, image), TPictureResult::NotRegularFile) << path;
        EXPECT_TRUE(image.isNull());
    }
}

TEST_F(PictureFileTest, RefusesFilesAboveTheCapAndHugeImages) {
    const std::string png = Saved("small.png", "PNG");
    TPictureLimits tight;
    // One byte below the real size is refused and the exact size accepted, so the cap itself still
    // counts as allowed.
    tight.MaxFileBytes = int64_t(ReadAll(png).size()) - 1;
    QImage image;
    EXPECT_EQ(ReadPictureFile(png, image, tight), TPictureResult::TooLarge);
    tight.MaxFileBytes += 1;
    EXPECT_EQ(ReadPictureFile(png, image, tight), TPictureResult::Ok);

    // 40000 x 40000 pixels would take 6 GB; the header alone is refused.
    image = QImage();
    // The file is only 65 bytes long, far from any limit on file size, so the refusal has to come
    // from the dimensions.
    EXPECT_EQ(ReadPictureFile(folder.Write("huge.png", HugePng(40000, 40000)), image),
              TPictureResult::TooLarge);
    EXPECT_TRUE(image.isNull());
}

} // namespace
} // namespace vorn
