// PNG and JPEG files for the tools.
#include "tools/capture/image_io.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// libjpeg's header needs the stdio types first.
#include <jpeglib.h>
#include <png.h>

namespace kel_tool {
namespace {

// libjpeg reports a fatal error by calling error_exit; we jump back to the
// caller's frame with the library's message instead of letting it exit.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// Pictures are refused before any pixel memory is taken when they claim more
// than this: a header of a few bytes must not make the tools ask for
// gigabytes. The largest scene the sweep maker takes is 16384 x 8192.
constexpr uint32_t kMaxPictureSide = 16384;
constexpr uint64_t kMaxPicturePixels = (uint64_t)16384 * 8192;

bool pictureTooLarge(uint32_t width, uint32_t height) {
  return width > kMaxPictureSide || height > kMaxPictureSide || (uint64_t)width * height > kMaxPicturePixels;
}

void describeTooLarge(uint32_t width, uint32_t height, char* message, size_t size) {
  snprintf(message, size, "%ux%u pixels, more than %u a side or %llu in all", width, height, kMaxPictureSide,
           (unsigned long long)kMaxPicturePixels);
}

// No picture the tools take can be a file larger than this. The widest pixel
// either decoder takes is 8 bytes (16-bit RGBA PNG); the most pixels a picture
// may have, stored with no compression at all, are 1 GiB of it. PNG's framing
// (a filter byte a row, 5 bytes a 64 KiB stored block, 12 bytes a chunk of
// the sizes encoders write) adds well under 1% to that, and a JPEG of noise at
// quality 100 without chroma subsampling takes about 4 bytes a pixel. Twice
// the uncompressed pixels leaves room for metadata; anything larger is
// refused unread.
constexpr uint64_t kMaxPictureFileBytes = kMaxPicturePixels * 8 * 2;

bool isPng(const std::vector<uint8_t>& b) { return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0; }
bool isJpeg(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// The functions that call setjmp keep no local that changes after it and
// build no strings: the message comes back in a plain buffer.
bool decompress(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE space, int* width, int* height,
                std::vector<uint8_t>* pixels, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JSAMPROW row = nullptr;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    memcpy(message, err.message, sizeof err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  if (pictureTooLarge(cinfo.image_width, cinfo.image_height)) {
    describeTooLarge(cinfo.image_width, cinfo.image_height, message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = space;
  // YCbCr is read for comparison with 4:2:0 frames, whose chroma covers each
  // 2x2 block: replicate it rather than interpolate.
  if (space == JCS_YCbCr) cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  *width = (int)cinfo.output_width;
  *height = (int)cinfo.output_height;
  pixels->assign((size_t)*width * *height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    row = &(*pixels)[(size_t)cinfo.output_scanline * *width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Decodes to three interleaved components in the colour space asked for.
bool decodeJpeg(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE space, int* width, int* height,
                std::vector<uint8_t>* pixels, std::string* error) {
  char message[JMSG_LENGTH_MAX] = "";
  if (decompress(jpeg, space, width, height, pixels, message)) return true;
  *error = std::string("not a readable JPEG: ") + message;
  return false;
}

// Compresses [x0, x1) x [y0, y1) of the frame into a buffer libjpeg allocates.
bool compress(const Nv21& image, int x0, int y0, int x1, int y1, int quality, uint8_t* row, unsigned char** mem,
              unsigned long* memSize, char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  JSAMPROW rowPtr = row;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    memcpy(message, err.message, sizeof err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, mem, memSize);
  cinfo.image_width = (JDIMENSION)(x1 - x0);
  cinfo.image_height = (JDIMENSION)(y1 - y0);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = y0 + (int)cinfo.next_scanline;
    uint8_t* p = row;
    for (int x = x0; x < x1; ++x) {
      *p++ = image.y[(size_t)y * image.width + x];
      *p++ = image.u(x, y);
      *p++ = image.v(x, y);
    }
    jpeg_write_scanlines(&cinfo, &rowPtr, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

int openInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string* error) {
  // O_NONBLOCK: opening a FIFO nobody writes to, or a device, returns at once
  // instead of waiting; the checks below are made on what was opened, so a
  // name swapped meanwhile changes nothing.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot open: " + strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = path + ": cannot read its status: " + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)   ? " (a FIFO)"
                       : S_ISDIR(st.st_mode)  ? " (a folder)"
                       : S_ISCHR(st.st_mode)  ? " (a character device)"
                       : S_ISBLK(st.st_mode)  ? " (a block device)"
                       : S_ISSOCK(st.st_mode) ? " (a socket)"
                                              : "";
    *error = path + ": not a regular file" + kind;
  } else if ((uint64_t)st.st_size > maxBytes) {
    *error = path + ": " + std::to_string((unsigned long long)st.st_size) + " bytes, larger than it can be (" +
             std::to_string((unsigned long long)maxBytes) + " bytes at most)";
  } else {
    *size = (uint64_t)st.st_size;
    return fd;
  }
  close(fd);
  return -1;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>* out, std::string* error, uint64_t maxBytes) {
  uint64_t size = 0;
  const int fd = openInputFile(path, maxBytes, &size, error);
  if (fd < 0) return false;
  out->clear();
  out->reserve((size_t)size);
  uint8_t buf[65536];
  bool failed = false;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    // A file that grows while it is read stops at its bound all the same.
    if (out->size() + (size_t)n > maxBytes) {
      close(fd);
      *error = path + ": grew while read, larger than it can be (" + std::to_string((unsigned long long)maxBytes) +
               " bytes at most)";
      return false;
    }
    out->insert(out->end(), buf, buf + n);
  }
  close(fd);
  if (failed) *error = path + ": read error";
  return !failed;
}

bool writeFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": cannot create: " + strerror(errno);
    return false;
  }
  const bool ok = fwrite(data, 1, size, f) == size;
  const bool closed = fclose(f) == 0;
  if (!ok || !closed) *error = path + ": write error";
  return ok && closed;
}

bool readPicture(const std::string& path, RgbImage* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, &bytes, error, kMaxPictureFileBytes)) return false;
  if (isJpeg(bytes)) {
    if (decodeJpeg(bytes, JCS_RGB, &out->width, &out->height, &out->rgb, error)) return true;
    *error = path + ": " + *error;
    return false;
  }
  if (!isPng(bytes)) {
    *error = path + ": neither PNG nor JPEG";
    return false;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    *error = path + ": not a readable PNG: " + image.message;
    return false;
  }
  if (pictureTooLarge(image.width, image.height)) {
    char message[160];
    describeTooLarge(image.width, image.height, message, sizeof message);
    png_image_free(&image);
    *error = path + ": " + message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out->width = (int)image.width;
  out->height = (int)image.height;
  out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
    *error = path + ": not a readable PNG: " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

static bool writePngFormat(const std::string& path, int width, int height, uint32_t format, const uint8_t* pixels,
                           std::string* error) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = format;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
    *error = path + ": cannot write PNG: " + image.message;
    return false;
  }
  return true;
}

bool writePng(const std::string& path, const RgbImage& image, std::string* error) {
  return writePngFormat(path, image.width, image.height, PNG_FORMAT_RGB, image.rgb.data(), error);
}

bool writePngRgba(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error) {
  return writePngFormat(path, width, height, PNG_FORMAT_RGBA, rgba, error);
}

bool checkApp1Segment(const uint8_t* data, size_t size, std::string* error) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xE1) {
    *error = "not a JPEG APP1 segment (no 0xFF 0xE1 marker)";
    return false;
  }
  const size_t length = (size_t)data[2] << 8 | data[3];
  if (size > 65537 || length != size - 2) {
    *error = "APP1 segment length field " + std::to_string(length) + " does not match its " + std::to_string(size) +
             " bytes";
    return false;
  }
  return true;
}

bool encodeJpeg(const Nv21& image, int x0, int y0, int x1, int y1, int quality, const std::vector<uint8_t>& app1,
                std::vector<uint8_t>* out, std::string* error) {
  if (x0 < 0 || y0 < 0 || x1 > image.width || y1 > image.height || x1 <= x0 || y1 <= y0) {
    *error = "empty or out-of-range rectangle";
    return false;
  }
  if (!app1.empty() && !checkApp1Segment(app1.data(), app1.size(), error)) return false;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  std::vector<uint8_t> row((size_t)(x1 - x0) * 3);
  char message[JMSG_LENGTH_MAX] = "";
  if (!compress(image, x0, y0, x1, y1, quality, row.data(), &mem, &memSize, message)) {
    free(mem);
    *error = std::string("JPEG encoding failed: ") + message;
    return false;
  }
  // SOI, then the segment exactly as given, then everything libjpeg wrote after SOI.
  out->clear();
  out->reserve(memSize + app1.size());
  out->insert(out->end(), mem, mem + 2);
  out->insert(out->end(), app1.begin(), app1.end());
  out->insert(out->end(), mem + 2, mem + memSize);
  free(mem);
  return true;
}

bool decodeJpegYcc(const std::vector<uint8_t>& jpeg, int* width, int* height, std::vector<uint8_t>* ycc,
                   std::string* error) {
  return decodeJpeg(jpeg, JCS_YCbCr, width, height, ycc, error);
}

}  // namespace kel_tool
