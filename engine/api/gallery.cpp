// Gallery metadata (an XMP packet with GPano properties in a JPEG APP1
// segment) and the goal angle for a planned output aspect ratio.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/mem.h"
#include "engine/api/string_builder.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kMinCapacity = 4096;
constexpr int32_t kLineBuffer = 4096;

// Marker, length placeholder, XMP signature and the packet head: 273 bytes.
constexpr char kSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kHead[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 5.1.0-jc003\">\n"
    "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "    <rdf:Description rdf:about=\"\"\n"
    "        xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n";
constexpr char kTail[] = "  </rdf:RDF>\n</x:xmpmeta>\n";
static_assert(sizeof(kSignature) == 29, "signature with its zero byte");
static_assert(sizeof(kHead) - 1 == 240, "packet head");
static_assert(sizeof(kTail) - 1 == 26, "packet tail");

// Rounds up to a multiple of 16. Above the largest multiple that an int32
// holds (2^31 - 16) the result saturates there instead of wrapping to
// -2^31: an enormous aspect ratio plans the longest sweep, never a negative
// one.
int32_t roundUp16(int32_t v) { return v > (INT32_MAX & ~15) ? (INT32_MAX & ~15) : (v + 15) & ~15; }

struct Geometry {
  int32_t fullWidth, fullHeight, left, top, width, height;
  int32_t rectTop, rectWidth, rectHeight;  // the largest valid interior rectangle
};

// Pixels per half turn from the diagonal view angle: twice that and once,
// each rounded down to even.
void halfTurn(const kelvra_Vistacraft_State* s, int32_t* w, int32_t* h) {
  // A 32-bit square sum, as the tracker forms it (wrapping for huge frames).
  const int32_t squares = (int32_t)((uint32_t)s->width * (uint32_t)s->width + (uint32_t)s->height * (uint32_t)s->height);
  const double diagonal = kel_com_Math_sqrt((double)squares);
  const double perHalfTurn = diagonal / (s->diagonalAngle * kPi / 180.0) * kPi;
  *w = kel_com_Arm_doubleToInt32(2 * perHalfTurn) & ~1;
  *h = kel_com_Arm_doubleToInt32(perHalfTurn) & ~1;
}

// Whether the clip spans exactly one turn: a closed loop, or a sweep trimmed
// to (or measured by the caller at) exactly 360 degrees without a closure.
// Either way the clip's width is the whole turn, whatever the view angle
// makes of a half turn.
bool spansOneTurn(const kelvra_Vistacraft_State* s) {
  return s->endStatus == KEL_VC_END_LOOP_CLOSED || s->sweptAngle == 360.0;
}

Geometry croppedGeometry(const kelvra_Vistacraft_State* s, const int32_t clip[4]) {
  Geometry g;
  // Differences in 64 bits: a wild rectangle gives wild numbers, not overflow.
  g.width = (int32_t)((int64_t)clip[2] - clip[0]);
  g.height = (int32_t)((int64_t)clip[3] - clip[1]);
  if (spansOneTurn(s)) {
    g.fullWidth = g.width;
    g.fullHeight = g.width / 2;
  } else {
    int32_t w, h;
    halfTurn(s, &w, &h);
    if (w >= g.width) {
      g.fullWidth = w;
      g.fullHeight = h;
    } else {
      g.fullWidth = g.width;
      g.fullHeight = w == 0 ? 0 : (int32_t)((int64_t)h * g.width / w);
    }
  }
  const int64_t spareWidth = (int64_t)g.fullWidth - g.width, spareHeight = (int64_t)g.fullHeight - g.height;
  g.left = spareWidth > -2 ? (int32_t)(spareWidth / 2) : 0;
  g.top = spareHeight > -2 ? (int32_t)(spareHeight / 2) : 0;
  g.rectTop = g.top;
  g.rectWidth = g.width;
  g.rectHeight = g.height;
  return g;
}

// The whole panorama: one turn as wide as the clip, else the half-turn
// geometry widened to the clip when the clip is wider.
Geometry fullGeometry(const kelvra_Vistacraft_State* s, const int32_t clip[4]) {
  const int32_t cw = (int32_t)((int64_t)clip[2] - clip[0]);
  int32_t W, H;
  if (spansOneTurn(s)) {
    W = cw;
    H = cw / 2;
  } else {
    halfTurn(s, &W, &H);
  }
  if (W < cw) {
    // No half-turn width to scale by: no height either.
    H = W == 0 ? 0 : (int32_t)((int64_t)cw * H / W);
    W = cw;
  }
  Geometry g = {W, H, 0, 0, W, H, 0, W, H};
  return g;
}

// Appends one property line; a line that does not fit the builder is left out.
void appendLine(uint8_t* out, int32_t* used, int32_t capacity, const char* text) {
  const int32_t n = (int32_t)strlen(text);
  if (*used + n > capacity) return;
  memcpy(out + *used, text, (size_t)n);
  *used += n;
}

// Writes text with the five XML special characters as entities, so that a
// caller's date cannot end the attribute or open markup. False (out holds
// an empty text) when the escaped text does not fit.
bool escapeXml(const char* text, char* out, size_t capacity) {
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char* entity = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;"
                       : *p == '\'' ? "&apos;" : nullptr;
    const size_t len = entity != nullptr ? strlen(entity) : 1;
    if (n + len + 1 > capacity) {
      out[0] = '\0';
      return false;
    }
    if (entity != nullptr) {
      memcpy(out + n, entity, len);
    } else {
      out[n] = *p;
    }
    n += len;
  }
  out[n] = '\0';
  return true;
}

// The APP1 segment of either variant: the cropped panorama, or the whole one.
kel_com_Status writeGallery(kelvra_Vistacraft_State** state, uint8_t* buffer, int32_t* length, const int32_t clip[4],
                            const char* firstDate, const char* lastDate, KelvraVistacraft3_GalleryInfo* info,
                            bool uncropped) {
  kelvra_Vistacraft_State* s = state == nullptr ? nullptr : *state;
  if (s == nullptr || buffer == nullptr || length == nullptr || *length < kMinCapacity || clip == nullptr ||
      firstDate == nullptr || lastDate == nullptr) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  if ((s->flags & KEL_VC_STATE_ENDED) == 0) return KEL_COM_ERROR_BAD_STATE;
  // One block: the line builder's buffer, then the two escaped dates.
  char* lineBuffer = (char*)kel_com_Mem_malloc(&s->memCtx, 3 * kLineBuffer);
  if (lineBuffer == nullptr) return KEL_COM_ERROR_NO_MEMORY;
  char* first = lineBuffer + kLineBuffer;
  char* last = lineBuffer + 2 * kLineBuffer;
  // A date too long for a line is left out with its line.
  const bool firstFits = escapeXml(firstDate, first, kLineBuffer);
  const bool lastFits = escapeXml(lastDate, last, kLineBuffer);

  const Geometry g = uncropped ? fullGeometry(s, clip) : croppedGeometry(s, clip);
  if (info != nullptr) {
    info->full_width = g.fullWidth;
    info->full_height = g.fullHeight;
    info->cropped_left = g.left;
    info->cropped_top = g.top;
    info->cropped_width = g.width;
    info->cropped_height = g.height;
  }

  const int32_t capacity = *length;
  int32_t used = 0;
  buffer[0] = 0xFF;
  buffer[1] = 0xE1;
  memcpy(buffer + 4, kSignature, sizeof kSignature);
  memcpy(buffer + 33, kHead, sizeof kHead - 1);
  used = 273;

  kel_vc_StringBuilder b;
  kel_vc_StringBuilder_init(&b, lineBuffer, kLineBuffer);
  const int32_t frames = s->frameCount;
  auto line = [&](kel_com_Status status) {
    if (status == KEL_COM_OK) appendLine(buffer, &used, capacity - (int32_t)(sizeof kTail - 1), b.start);
    kel_vc_StringBuilder_reset(&b);
  };
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:UsePanoramaViewer=\"%s\"\n", frames > 1 ? "True" : "False"));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:ProjectionType=\"%s\"\n", "equirectangular"));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:PoseHeadingDegrees=\"%d.%d\"\n", 0, 0));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:CroppedAreaLeftPixels=\"%d\"\n", g.left));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:FullPanoWidthPixels=\"%d\"\n", g.fullWidth));
  line(firstFits ? kel_vc_StringBuilder_appendFormat(&b, "      GPano:FirstPhotoDate=\"%s\"\n", first)
                 : KEL_COM_ERROR_BAD_ARGUMENT);
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:CroppedAreaImageHeightPixels=\"%d\"\n", g.height));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:FullPanoHeightPixels=\"%d\"\n", g.fullHeight));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:SourcePhotosCount=\"%d\"\n", frames));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:CroppedAreaImageWidthPixels=\"%d\"\n", g.width));
  line(lastFits ? kel_vc_StringBuilder_appendFormat(&b, "      GPano:LastPhotoDate=\"%s\"\n", last)
                : KEL_COM_ERROR_BAD_ARGUMENT);
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:CroppedAreaTopPixels=\"%d\"\n", g.top));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:LargestValidInteriorRectLeft=\"%d\"\n", 0));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:LargestValidInteriorRectTop=\"%d\"\n", g.rectTop));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:LargestValidInteriorRectWidth=\"%d\"\n", g.rectWidth));
  line(kel_vc_StringBuilder_appendFormat(&b, "      GPano:LargestValidInteriorRectHeight=\"%d\"/>\n", g.rectHeight));
  memcpy(buffer + used, kTail, sizeof kTail - 1);
  used += (int32_t)(sizeof kTail - 1);
  buffer[2] = (uint8_t)((used - 2) >> 8);
  buffer[3] = (uint8_t)(used - 2);
  *length = used;
  kel_com_Mem_free(&s->memCtx, lineBuffer);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kelvra_Vistacraft_getGalleryData(kelvra_Vistacraft_State** state, uint8_t* buffer, int32_t* length,
                                                const int32_t clip[4], const char* firstDate, const char* lastDate,
                                                KelvraVistacraft3_GalleryInfo* info) {
  return writeGallery(state, buffer, length, clip, firstDate, lastDate, info, false);
}

kel_com_Status kelvra_Vistacraft_getGalleryDataFull(kelvra_Vistacraft_State** state, uint8_t* buffer,
                                                    int32_t* length, const int32_t clip[4], const char* firstDate,
                                                    const char* lastDate, KelvraVistacraft3_GalleryInfo* info) {
  return writeGallery(state, buffer, length, clip, firstDate, lastDate, info, true);
}

kel_com_Status kelvra_Vistacraft_getGoalAngle(double* goal, const KelvraVistacraft3_InitParams* p, double ratio) {
  if (goal == nullptr || p == nullptr || p->direction == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double w = p->width, h = p->height;
  const double diagonal = kel_com_Math_hypot(w, h);
  const double phi = 2.0 * kel_com_Math_atan(kel_com_Math_tan(p->aovx * kPi / 180.0 / 2.0) * diagonal / w);
  const double f = diagonal * 0.5 / kel_com_Math_tan(phi / 2.0);
  const double alphaX = 2.0 * kel_com_Math_atan2(w * 0.5, f) * 180.0 / kPi;
  const double alphaY = 2.0 * kel_com_Math_atan2(h * 0.5, f) * 180.0 / kPi;
  const bool alongX = p->direction == 2 || p->direction == 5 || p->direction == 6;
  // A rotation other than the four right angles counts as 0, as it does in a
  // capture made with the same record.
  const int32_t r = p->output_rotation;
  const bool upright = !(r == 90 || r == 270);
  const bool useWidth = upright ? alongX : !alongX;
  const double s = useWidth ? w : h;
  const double alpha = useWidth ? alphaX : alphaY;
  const int32_t c1 = roundUp16(kel_com_Arm_doubleToInt32(s * 1.4));
  const int32_t c2 = roundUp16(kel_com_Arm_doubleToInt32(c1 * ratio));
  *goal = alpha * (c2 / 0.915) / s;
  return KEL_COM_OK;
}

}  // extern "C"
