// Picture files of the tools: PNG through libpng, JPEG through libjpeg-turbo,
// and the JPEG writer that puts a ready-made APP1 segment (the gallery
// metadata) right after SOI so that photo-sphere viewers find it.
// Every function returns false with a message in *error instead of failing hard.
#ifndef KEL_TOOLS_CAPTURE_IMAGE_IO_H
#define KEL_TOOLS_CAPTURE_IMAGE_IO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/sweep/yuv.h"

namespace kel_tool {

// Opens a file to read, refusing with a message that names it anything that
// is not a regular file (a FIFO, a device, a folder) or is larger than
// maxBytes. It never blocks, whatever the name stands for. Returns the
// descriptor, with the file's size in *size, or -1.
int openInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string* error);
// The whole of a file openInputFile takes.
bool readFileBytes(const std::string& path, std::vector<uint8_t>* out, std::string* error,
                   uint64_t maxBytes = UINT64_MAX);
bool writeFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string* error);

// PNG or JPEG by content (the signature), converted to 8-bit RGB. A file
// larger than any picture of the largest size taken could be is refused
// before it is read.
bool readPicture(const std::string& path, RgbImage* out, std::string* error);
bool writePng(const std::string& path, const RgbImage& image, std::string* error);
bool writePngRgba(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error);

// A JPEG segment as the gallery writer hands it over: 0xFF 0xE1, a big-endian
// length equal to the size minus 2, at most 65535.
bool checkApp1Segment(const uint8_t* data, size_t size, std::string* error);

// Encodes the rectangle [x0, x1) x [y0, y1) of a semi-planar frame straight
// from its YCbCr (no RGB round trip: JPEG's YCbCr is the same BT.601
// full-range matrix), 4:2:0, and inserts app1 (when not empty) after SOI.
bool encodeJpeg(const Nv21& image, int x0, int y0, int x1, int y1, int quality, const std::vector<uint8_t>& app1,
                std::vector<uint8_t>* out, std::string* error);

// Decodes to interleaved full-resolution Y, Cb, Cr triples, chroma replicated
// over each 2x2 block as a 4:2:0 frame holds it.
bool decodeJpegYcc(const std::vector<uint8_t>& jpeg, int* width, int* height, std::vector<uint8_t>* ycc,
                   std::string* error);

}  // namespace kel_tool

#endif  // KEL_TOOLS_CAPTURE_IMAGE_IO_H
