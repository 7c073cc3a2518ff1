// The GPU renderer: its GL objects, programs, uploads and tiled read-back, and
// the program-binary cache operations that build its programs.
#include "engine/render/gl_renderer.h"

#include <string.h>

#include "common/image/pixel_format.h"
#include "engine/render/gl_bracket.h"
#include "engine/render/gl_dispatch.h"
#include "engine/render/gl_renderer_internal.h"
#include "engine/render/gl_renderer_testing.h"
#include "engine/render/read_decode.h"
#include "engine/render/row_jobs.h"
#include "engine/render/shader_cipher.h"
#include "engine/render/shader_texts.h"

using kel_vc_render::GlBracket;

namespace {

constexpr kel_com_Status kOk = KEL_COM_OK;
constexpr kel_com_Status kFailed = KEL_COM_ERROR_FAILED;

const char* g_textOverride[KEL_VC_SHADER_TEXT_COUNT];

inline kel_com_Status check() { return kel_vc_Gl_checkError(); }

bool isSemiPlanar(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
}

bool imageInRange(const kel_vc_GlRenderer* r, int32_t n) {
  return n >= 0 && n < r->textureCount / 2 && r->textures != nullptr && r->sizes != nullptr && r->painted != nullptr;
}

// The luma texels a read takes from GL, [x0, x1) x [y0, y1), all even, in
// the destination's own pixels; what lies outside is written as the decoded
// zeros it holds. The mapped rows are (x1 - x0) texels long.
struct ReadRect {
  int32_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

struct DecodeJob {
  const uint8_t* mapped;  // NULL: nothing was read (an empty rect, or a failed chroma mapping)
  kel_com_Image* dst;
  bool plain;  // a slot image (R8 / RG8 read as RGBA): its samples as they are
  bool failed;  // the chroma mapping failed: the neutral 128 everywhere
  ReadRect rect;
};

kel_com_Status decodeLumaItem(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const DecodeJob* job = static_cast<const DecodeJob*>(arg);
  const int32_t w = job->dst->width, h = job->dst->height;
  const ReadRect& q = job->rect;
  int32_t first, end;
  kel_vc_render::bandRows(k, 16, h, &first, &end);
  for (int32_t y = first; y < end; ++y) {
    uint8_t* out = job->dst->plane[0] + static_cast<ptrdiff_t>(y) * job->dst->stride[0];
    if (job->plain) {
      const uint8_t* in = job->mapped + static_cast<size_t>(y) * w * 4;
      for (int32_t x = 0; x < w; ++x) out[x] = in[4 * x];
      continue;
    }
    if (job->mapped == nullptr || y < q.y0 || y >= q.y1) {
      memset(out, 0, static_cast<size_t>(w));
      continue;
    }
    memset(out, 0, static_cast<size_t>(q.x0));
    const int32_t rw = q.x1 - q.x0;
    kel_vc_render::decodeLumaRow(out + q.x0, job->mapped + static_cast<size_t>(y - q.y0) * rw * 2, rw);
    memset(out + q.x1, 0, static_cast<size_t>(w - q.x1));
  }
  return kOk;
}

kel_com_Status decodeChromaItem(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const DecodeJob* job = static_cast<const DecodeJob*>(arg);
  const int32_t w = job->dst->width, h = job->dst->height, w2 = w / 2;
  const ReadRect& q = job->rect;
  int32_t first, end;
  kel_vc_render::bandRows(k, 16, h, &first, &end);
  for (int32_t y = first & ~1; y < (end & ~1); y += 2) {
    uint8_t* out = job->dst->plane[1] + static_cast<ptrdiff_t>(y / 2) * job->dst->stride[1];
    if (job->failed) {
      memset(out, 128, static_cast<size_t>(w));
      continue;
    }
    if (job->plain) {
      const uint8_t* in = job->mapped + static_cast<size_t>(y / 2) * w2 * 4;
      for (int32_t x = 0; x < w2; ++x) {
        out[2 * x] = in[4 * x];
        out[2 * x + 1] = in[4 * x + 1];
      }
      continue;
    }
    if (job->mapped == nullptr || y < q.y0 || y >= q.y1) {
      memset(out, 0, static_cast<size_t>(w));
      continue;
    }
    memset(out, 0, static_cast<size_t>(q.x0));
    const int32_t pairs = (q.x1 - q.x0) / 2;
    kel_vc_render::decodeChromaRow(out + q.x0, job->mapped + static_cast<size_t>((y - q.y0) / 2) * pairs * 4, pairs);
    memset(out + q.x1, 0, static_cast<size_t>(w - q.x1));
  }
  return kOk;
}

// Texture n's storage through framebuffer 1 into the pack buffer and mapped;
// NULL when any step failed (status set).
const uint8_t* mapTexture(kel_vc_GlRenderer* r, GLuint texture, int32_t x, int32_t y, int32_t w, int32_t h,
                          GLenum format, int32_t bpp, kel_com_Status* status) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(w) * h * bpp;
  *status |= kel_vc_render::reservePackBuffer(r, bytes);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffers[0]);
  *status |= check();
  gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  *status |= check();
  gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
  *status |= check();
  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, r->packBuffers[0]);
  *status |= check();
  if (*status != kOk) return nullptr;
  gl->glReadPixels(x, y, w, h, format, GL_UNSIGNED_BYTE, nullptr);
  *status |= check();
  if (*status != kOk) return nullptr;
  void* mapped = gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
  return static_cast<const uint8_t*>(mapped);
}

kel_com_Status unmapTexture() {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  kel_com_Status status = check();
  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  status |= check();
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  status |= check();
  return status;
}

bool loadBinary(GLuint* program, const kel_vc_ProgramBinary& binary) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  if (binary.length <= 0 || binary.bytes == nullptr) return false;
  *program = gl->glCreateProgram();
  bool ok = check() == kOk && *program != 0;
  if (ok) {
    gl->glProgramBinary(*program, binary.format, binary.bytes, binary.length);
    ok = check() == kOk;
  }
  GLint linked = 0;
  if (ok) {
    gl->glGetProgramiv(*program, GL_LINK_STATUS, &linked);
    ok = check() == kOk && linked == 1;
  }
  if (!ok) {
    if (*program != 0 && gl->glIsProgram(*program) == GL_TRUE) gl->glDeleteProgram(*program);
    check();
    *program = 0;
  }
  return ok;
}

void deleteProgram(GLuint* program, kel_com_Status* status) {
  if (*program == 0) return;
  kel_vc_gl->glDeleteProgram(*program);
  *status |= check();
  *program = 0;
}

}  // namespace

namespace kel_vc_render {

kel_com_Status reservePackBuffer(kel_vc_GlRenderer* r, GLsizeiptr bytes) {
  if (bytes <= r->packBytes) return kOk;
  // Fresh storage costs a page fault per page on its first write, and the
  // read-back at stop is where that would show: the storage is kept and only
  // ever grows.
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  r->packBytes = 0;  // unknown until the new storage is in place
  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, r->packBuffers[0]);
  kel_com_Status status = check();
  if (status == kOk) {
    gl->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
    status = check();
    if (status == kOk) r->packBytes = bytes;
  }
  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  status |= check();
  return status == kOk ? kOk : kFailed;
}

kel_com_Status readImageWritten(kel_vc_GlRenderer* r, kel_com_Image* dst, int32_t n,
                                kel_com_TaskScheduler* scheduler, int32_t* written) {
  *written = 0;
  if (r == nullptr || dst == nullptr || dst->plane[0] == nullptr || !imageInRange(r, n))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  GlBracket bracket(r->context);
  if (!bracket.bound()) return kFailed;
  const kel_vc_GlTextureSize luma = r->sizes[2 * n];
  if (luma.width == 0 || luma.height == 0) return kOk;  // never drawn: the destination keeps its content
  const int32_t w = dst->width, h = dst->height;
  // Rows of 2w bytes are only tight in the pack buffer for an even w, and
  // GL gives no defined bytes beyond the texture.
  if (w < 1 || h < 1 || (w & 1) != 0 || w > luma.width || h > luma.height) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool chroma = isSemiPlanar(dst->format);
  if (chroma && dst->plane[1] == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A scheduler that is not running takes a job without doing it.
  const bool decodes = scheduler == nullptr || (scheduler->state.load() & 1u) != 0;

  // Tiles hold the two-channel encoding; slot images (the targets of the
  // full-texture passes) hold plain samples, read as RGBA and taken as they are.
  const bool plain = n < KEL_VC_RENDERER_FIRST_TILE;
  // Of a tile whose painted box is known only that box is read, widened to
  // even texels; the rest holds zeros, written as they decode.
  ReadRect rect = {0, 0, w, h};
  const kel_vc_GlPainted* painted = r->painted != nullptr ? &r->painted[n] : nullptr;
  if (!plain && painted != nullptr && painted->known) {
    rect = {painted->x0 & ~1, painted->y0 & ~1, (painted->x1 + 1) & ~1, (painted->y1 + 1) & ~1};
    rect = {rect.x0 > 0 ? rect.x0 : 0, rect.y0 > 0 ? rect.y0 : 0, rect.x1 < w ? rect.x1 : w, rect.y1 < h ? rect.y1 : h};
  }
  const bool reads = !rect.empty();
  const int32_t rw = reads ? rect.x1 - rect.x0 : 0, rh = reads ? rect.y1 - rect.y0 : 0;
  kel_com_Status status = kOk;
  DecodeJob job = {nullptr, dst, plain, false, rect};
  if (reads)
    job.mapped = mapTexture(r, r->textures[2 * n], rect.x0, rect.y0, rw, rh, plain ? GL_RGBA : GL_RG, plain ? 4 : 2,
                            &status);
  if ((job.mapped != nullptr || !reads) &&
      kel_com_Task_parallelFor(scheduler, rowJob<decodeLumaItem>(), &job, 16) == kOk && decodes)
    *written |= KEL_VC_READ_LUMA;
  if (reads) {
    status |= unmapTexture();
    if (job.mapped == nullptr) status |= kFailed;
  }
  if (!chroma || status != kOk) return status == kOk ? kOk : kFailed;

  kel_com_Status chromaStatus = kOk;
  job.mapped = nullptr;
  // A box of one row at the foot of an odd height holds no chroma row.
  const bool chromaReads = reads && (plain || (rw / 2 > 0 && rh / 2 > 0));
  if (chromaReads)
    job.mapped = mapTexture(r, r->textures[2 * n + 1], rect.x0 / 2, rect.y0 / 2, rw / 2, rh / 2, GL_RGBA, 4,
                            &chromaStatus);
  // A failed mapping still leaves defined chroma: the neutral 128.
  job.failed = chromaReads && job.mapped == nullptr;
  if (kel_com_Task_parallelFor(scheduler, rowJob<decodeChromaItem>(), &job, 16) == kOk && decodes)
    *written |= KEL_VC_READ_CHROMA;
  if (chromaReads) {
    chromaStatus |= unmapTexture();
    if (job.mapped == nullptr) chromaStatus |= kFailed;
  }
  return chromaStatus == kOk ? kOk : kFailed;
}

char* decipherShaderText(kel_com_MemCtx* memctx, int id) {
  if (id < 0 || id >= KEL_VC_SHADER_TEXT_COUNT) return nullptr;
  if (const char* text = g_textOverride[id]) {
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(kel_com_Mem_malloc(memctx, n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
  }
  const kel_vc_ShaderText& t = kel_vc_shaderTexts[id];
  uint8_t* buffer = static_cast<uint8_t*>(kel_com_Mem_malloc(memctx, static_cast<size_t>(t.size) + 1));
  if (buffer == nullptr) return nullptr;
  memcpy(buffer, kel_vc_shaderData + t.offset, static_cast<size_t>(t.size));
  kel_vc_ShaderCipher cipher;
  kel_vc_ShaderCipher_init(&cipher, memctx);
  if (kel_vc_ShaderCipher_setKey(&cipher, KEL_VC_SHADER_KEY_LENGTH, kel_vc_shaderKey) != kOk) {
    kel_vc_ShaderCipher_destroy(&cipher);
    kel_com_Mem_free(memctx, buffer);
    return nullptr;
  }
  for (int32_t i = 0; i + 8 <= t.size; i += 8) {
    uint32_t left, right;
    memcpy(&left, buffer + i, 4);
    memcpy(&right, buffer + i + 4, 4);
    kel_vc_ShaderCipher_decryptBlock(&cipher, &left, &right);
    memcpy(buffer + i, &left, 4);
    memcpy(buffer + i + 4, &right, 4);
  }
  kel_vc_ShaderCipher_destroy(&cipher);
  buffer[t.size] = 0;  // the text carries its own terminator; this one guards a damaged one
  return reinterpret_cast<char*>(buffer);
}

GLuint buildProgramFromTexts(kel_com_MemCtx* memctx, int vertexId, int fragmentId) {
  char* vertex = decipherShaderText(memctx, vertexId);
  char* fragment = decipherShaderText(memctx, fragmentId);
  GLuint program = 0;
  if (vertex != nullptr && fragment != nullptr) program = kel_vc_GlRenderer_buildProgram(vertex, fragment);
  if (vertex != nullptr) kel_com_Mem_free(memctx, vertex);
  if (fragment != nullptr) kel_com_Mem_free(memctx, fragment);
  return program;
}

}  // namespace kel_vc_render

extern "C" {

void kel_vc_GlRendererTesting_setShaderText(int id, const char* text) {
  if (id >= 0 && id < KEL_VC_SHADER_TEXT_COUNT) g_textOverride[id] = text;
}

kel_com_Status kel_vc_GlRenderer_init(kel_vc_GlRenderer* r, kel_com_MemCtx* memctx) {
  if (r == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(r, 0, sizeof(*r));
  r->memctx = memctx;
  return kOk;
}

kel_com_Status kel_vc_GlRenderer_create(kel_vc_GlRenderer* r, kel_vc_GlContext* context, int32_t imageCount) {
  if (r == nullptr || context == nullptr || imageCount < 1 || imageCount > 0x8000 || r->textures != nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t count = 2 * imageCount;
  r->context = context;
  r->textures = static_cast<GLuint*>(kel_com_Mem_malloc(r->memctx, sizeof(GLuint) * count));
  r->sizes = static_cast<kel_vc_GlTextureSize*>(kel_com_Mem_malloc(r->memctx, sizeof(kel_vc_GlTextureSize) * count));
  r->painted = static_cast<kel_vc_GlPainted*>(kel_com_Mem_malloc(r->memctx, sizeof(kel_vc_GlPainted) * imageCount));
  if (r->textures == nullptr || r->sizes == nullptr || r->painted == nullptr) {
    if (r->textures) kel_com_Mem_free(r->memctx, r->textures);
    if (r->sizes) kel_com_Mem_free(r->memctx, r->sizes);
    if (r->painted) kel_com_Mem_free(r->memctx, r->painted);
    r->textures = nullptr;
    r->sizes = nullptr;
    r->painted = nullptr;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(r->textures, 0, sizeof(GLuint) * count);
  memset(r->sizes, 0, sizeof(kel_vc_GlTextureSize) * count);
  memset(r->painted, 0, sizeof(kel_vc_GlPainted) * imageCount);
  r->textureCount = count;

  GlBracket bracket(context);
  if (!bracket.bound()) return kFailed;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  kel_com_Status status = kOk;
  gl->glGenTextures(count, r->textures);
  status |= check();
  gl->glGenBuffers(4, r->meshBuffers);
  status |= check();
  gl->glGenBuffers(4, r->packBuffers);
  status |= check();
  gl->glGenRenderbuffers(2, r->renderbuffers);
  status |= check();
  gl->glGenFramebuffers(4, r->framebuffers);
  status |= check();
  gl->glGenTextures(2, r->scratch);
  status |= check();
  if (status != kOk) return kFailed;

  for (int32_t i = 0; i < count + 2 && status == kOk; ++i) {
    const bool scratch = i >= count;
    gl->glBindTexture(GL_TEXTURE_2D, scratch ? r->scratch[i - count] : r->textures[i]);
    status |= check();
    const GLint filter = scratch ? GL_NEAREST : GL_LINEAR;
    const GLenum names[4] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER};
    const GLint values[4] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, filter, filter};
    for (int p = 0; p < 4; ++p) {
      gl->glTexParameteri(GL_TEXTURE_2D, names[p], values[p]);
      status |= check();
    }
  }
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  status |= check();
  if (status != kOk) return kFailed;

  if (r->binariesLoaded) {
    loadBinary(&r->program1, r->binaries[0]);
    loadBinary(&r->program2, r->binaries[1]);
  }
  if (r->program1 == 0 || r->program2 == 0) {
    kel_com_Status ignored = kOk;
    deleteProgram(&r->program1, &ignored);
    deleteProgram(&r->program2, &ignored);
    r->program1 = kel_vc_render::buildProgramFromTexts(r->memctx, KEL_VC_SHADER_MESH_VERTEX, KEL_VC_SHADER_MESH_LUMA);
    r->program2 =
        kel_vc_render::buildProgramFromTexts(r->memctx, KEL_VC_SHADER_MESH_VERTEX, KEL_VC_SHADER_MESH_CHROMA);
  }
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  status |= check();
  if (status != kOk || r->program1 == 0 || r->program2 == 0) return kFailed;
  return kOk;
}

kel_com_Status kel_vc_GlRenderer_uploadImage(kel_vc_GlRenderer* r, const kel_com_Image* image, int32_t n) {
  if (r == nullptr || image == nullptr || image->plane[0] == nullptr || image->width < 1 || image->height < 1 ||
      !imageInRange(r, n))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool semiPlanar = isSemiPlanar(image->format);
  // The renderer keeps luma and one interleaved chroma plane: dropping the
  // chroma of a planar frame would lose it without a word.
  if (!semiPlanar && image->plane[1] != nullptr) return KEL_COM_ERROR_UNSUPPORTED;
  if (image->stride[0] < image->width) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w2 = image->width / 2, h2 = image->height / 2;
  if (semiPlanar && (image->plane[1] == nullptr || (image->stride[1] & 1) != 0 || image->stride[1] < 2 * w2))
    return KEL_COM_ERROR_BAD_ARGUMENT;

  GlBracket bracket(r->context);
  if (!bracket.bound()) return kFailed;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  kel_com_Status status = kOk;
  r->painted[n].known = 0;
  // Every plane sets its own row length and the upload ends with 0, so
  // nothing carries over to the next upload.
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, image->stride[0] != image->width ? image->stride[0] : 0);
  status |= check();
  gl->glBindTexture(GL_TEXTURE_2D, r->textures[2 * n]);
  status |= check();
  if (status == kOk) {
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, image->width, image->height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     image->plane[0]);
    status |= check();
    if (status == kOk) r->sizes[2 * n] = {image->width, image->height};
  }
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  status |= check();
  if (status == kOk && semiPlanar) {
    const int32_t rowTexels = image->stride[1] / 2;
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowTexels != w2 ? rowTexels : 0);
    status |= check();
    gl->glBindTexture(GL_TEXTURE_2D, r->textures[2 * n + 1]);
    status |= check();
    if (status == kOk) {
      gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, w2, h2, 0, GL_RG, GL_UNSIGNED_BYTE, image->plane[1]);
      status |= check();
      if (status == kOk) r->sizes[2 * n + 1] = {w2, h2};
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    status |= check();
  }
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  status |= check();
  return status == kOk ? kOk : kFailed;
}

kel_com_Status kel_vc_GlRenderer_readImage(kel_vc_GlRenderer* r, kel_com_Image* dst, int32_t n,
                                           kel_com_TaskScheduler* scheduler) {
  int32_t written = 0;
  return kel_vc_render::readImageWritten(r, dst, n, scheduler, &written);
}

kel_com_Status kel_vc_GlRenderer_reserveReadBack(kel_vc_GlRenderer* r, int32_t width, int32_t height) {
  if (r == nullptr || width < 1 || height < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 2;
  if (bytes <= r->packBytes) return kOk;  // no bracket for what is already there
  GlBracket bracket(r->context);
  if (!bracket.bound()) return kFailed;
  return kel_vc_render::reservePackBuffer(r, bytes);
}

kel_com_Status kel_vc_GlRenderer_destroy(kel_vc_GlRenderer* r) {
  if (r == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProgramCache_freeEntries(r->binaries, r->memctx);
  kel_com_Status status = kOk;
  const bool hasObjects = r->textureCount > 0 || r->program1 != 0 || r->program2 != 0;
  if (hasObjects) {
    GlBracket bracket(r->context);
    if (!bracket.bound()) {
      // The context is gone and its objects with it; only our memory is left.
      status = kFailed;
    } else {
      const kel_vc_GlDispatch* gl = kel_vc_gl;
      if (r->textures != nullptr && r->textureCount > 0) {
        gl->glDeleteTextures(r->textureCount, r->textures);
        status |= check();
      }
      gl->glDeleteTextures(2, r->scratch);
      status |= check();
      gl->glDeleteBuffers(4, r->meshBuffers);
      status |= check();
      gl->glDeleteBuffers(4, r->packBuffers);
      status |= check();
      gl->glDeleteRenderbuffers(2, r->renderbuffers);
      status |= check();
      gl->glDeleteFramebuffers(4, r->framebuffers);
      status |= check();
      deleteProgram(&r->program1, &status);
      deleteProgram(&r->program2, &status);
      deleteProgram(&r->program3, &status);
      deleteProgram(&r->rotationProgram, &status);
    }
  }
  if (r->textures != nullptr) kel_com_Mem_free(r->memctx, r->textures);
  if (r->sizes != nullptr) kel_com_Mem_free(r->memctx, r->sizes);
  if (r->painted != nullptr) kel_com_Mem_free(r->memctx, r->painted);
  kel_com_MemCtx* memctx = r->memctx;
  memset(r, 0, sizeof(*r));
  r->memctx = memctx;
  return status == kOk ? kOk : kFailed;
}

kel_com_Status kel_vc_GlRenderer_ensureTextureSize(kel_vc_GlRenderer* r, int32_t n, int32_t width, int32_t height) {
  if (r == nullptr || !imageInRange(r, n) || width < 1 || height < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  kel_com_Status status = kOk;
  const struct {
    int32_t index, w, h;
    GLenum internal, format;
  } planes[2] = {{2 * n, width, height, GL_R8, GL_RED}, {2 * n + 1, width / 2, height / 2, GL_RG8, GL_RG}};
  r->painted[n].known = 0;  // the full-texture passes render all of it
  for (const auto& p : planes) {
    kel_vc_GlTextureSize& size = r->sizes[p.index];
    if (size.width == p.w && size.height == p.h) continue;
    gl->glBindTexture(GL_TEXTURE_2D, r->textures[p.index]);
    status |= check();
    gl->glTexImage2D(GL_TEXTURE_2D, 0, p.internal, p.w, p.h, 0, p.format, GL_UNSIGNED_BYTE, nullptr);
    const kel_com_Status s = check();
    if (s == kOk) size = {p.w, p.h};
    status |= s;
  }
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  status |= check();
  return status == kOk ? kOk : kFailed;
}

kel_com_Status kel_vc_GlRenderer_compileShader(GLuint program, GLenum type, const char* text) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  const GLuint shader = gl->glCreateShader(type);
  kel_com_Status status = check();
  if (status != kOk || shader == 0) return status;
  gl->glShaderSource(shader, 1, &text, nullptr);
  status = check();
  if (status == kOk) {
    gl->glCompileShader(shader);
    status = check();
  }
  GLint compiled = GL_FALSE;
  if (status == kOk) {
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    status = check();
  }
  if (status == kOk && compiled == GL_TRUE) {
    gl->glAttachShader(program, shader);
    status = check();
  }
  gl->glDeleteShader(shader);
  return status | check();
}

GLuint kel_vc_GlRenderer_buildProgram(const char* vertexText, const char* fragmentText) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  if (vertexText == nullptr || fragmentText == nullptr) return 0;
  const GLuint program = gl->glCreateProgram();
  kel_com_Status status = check();
  if (program == 0) return 0;
  if (status == kOk) status |= kel_vc_GlRenderer_compileShader(program, GL_VERTEX_SHADER, vertexText);
  if (status == kOk) status |= kel_vc_GlRenderer_compileShader(program, GL_FRAGMENT_SHADER, fragmentText);
  GLint linked = 0, attached = 0;
  if (status == kOk) {
    gl->glLinkProgram(program);
    status |= check();
  }
  if (status == kOk) {
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    status |= check();
    gl->glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    status |= check();
  }
  if (status == kOk && linked != 0 && attached == 2) return program;
  if (gl->glIsProgram(program) == GL_TRUE) {
    gl->glDeleteProgram(program);
    check();
  }
  return 0;
}

kel_com_Status kel_vc_Gl_createObjectSet(kel_vc_GlObjectSet* set) {
  if (set == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  gl->glGenTextures(2, set->textures);
  if (check() != kOk) return kFailed;
  gl->glGenFramebuffers(3, set->framebuffers);
  if (check() != kOk) return kFailed;
  for (int g = 0; g < 2; ++g) {
    gl->glGenBuffers(3, set->buffers[g]);
    if (check() != kOk) return kFailed;
  }
  gl->glGenRenderbuffers(2, set->renderbuffers);
  return check() == kOk ? kOk : kFailed;
}

// --- Program-binary cache -------------------------------------------------

namespace {

constexpr size_t kCacheWorkBuffer = 1u << 20;

// The temporary context and both programs that getSize and save work on; the
// memory context and the context record live in the work buffer.
struct CacheSession {
  kel_com_MemCtx system;
  void* work = nullptr;
  kel_com_MemCtx* memctx = nullptr;
  kel_vc_GlContext* context = nullptr;
  bool bound = false;
  GLuint programs[2] = {0, 0};
  int32_t lengths[2] = {0, 0};

  // 0x80000004 without a work buffer; 0x80000000 when the context cannot be
  // bound or a program cannot be built.
  kel_com_Status open() {
    kel_com_MemCtx_init(&system, nullptr, 0);
    work = kel_com_Mem_malloc(&system, kCacheWorkBuffer);
    if (work == nullptr) return KEL_COM_ERROR_NO_MEMORY;
    memctx = static_cast<kel_com_MemCtx*>(work);
    context = reinterpret_cast<kel_vc_GlContext*>(static_cast<uint8_t*>(work) + sizeof(kel_com_MemCtx) +
                                                  (16 - sizeof(kel_com_MemCtx) % 16) % 16);
    kel_com_MemCtx_init(memctx, work, kCacheWorkBuffer);
    kel_vc_GlContext_init(context, memctx);
    context->clientVersion = 3;
    kel_vc_GlContext_create(context, 0, 0, EGL_NO_CONTEXT);
    kel_vc_GlContext_saveCurrent(context);
    bound = kel_vc_GlContext_makeCurrent(context) == KEL_COM_OK;
    if (!bound) return kFailed;
    programs[0] = kel_vc_render::buildProgramFromTexts(memctx, KEL_VC_SHADER_MESH_VERTEX, KEL_VC_SHADER_MESH_LUMA);
    programs[1] = kel_vc_render::buildProgramFromTexts(memctx, KEL_VC_SHADER_MESH_VERTEX, KEL_VC_SHADER_MESH_CHROMA);
    if (programs[0] == 0 || programs[1] == 0) return kFailed;
    for (int i = 0; i < 2; ++i) {
      kel_vc_gl->glGetProgramiv(programs[i], GL_PROGRAM_BINARY_LENGTH, &lengths[i]);
      if (check() != kOk || lengths[i] < 0) return kFailed;
    }
    return kOk;
  }
  int32_t size() const { return 27 + lengths[0] + lengths[1]; }

  void close() {
    if (work == nullptr) return;
    if (bound) {
      kel_com_Status ignored = kOk;
      deleteProgram(&programs[0], &ignored);
      deleteProgram(&programs[1], &ignored);
    }
    kel_vc_GlContext_restoreCurrent(context);
    kel_vc_GlContext_destroy(context);
    kel_com_MemCtx_destroy(memctx);
    kel_com_Mem_free(&system, work);
    work = nullptr;
  }
};

}  // namespace

kel_com_Status kel_vc_ProgramCache_getSize(int32_t* size) {
  if (size == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  CacheSession session;
  const kel_com_Status status = session.open();
  if (status == kOk) *size = session.size();
  session.close();
  return status;
}

kel_com_Status kel_vc_ProgramCache_save(uint8_t* buffer, int32_t capacity, int32_t* size) {
  if (buffer == nullptr || size == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  CacheSession session;
  kel_com_Status status = session.open();
  if (status != kOk || capacity < session.size()) {
    session.close();
    return status != kOk ? status : kFailed;
  }
  kel_vc_ProgramBinary records[2] = {};
  for (int i = 0; i < 2 && status == kOk; ++i) {
    GLint length = 0;
    kel_vc_gl->glGetProgramiv(session.programs[i], GL_PROGRAM_BINARY_LENGTH, &length);
    status |= check();
    if (status != kOk || length != session.lengths[i]) {
      status |= kFailed;
      break;
    }
    records[i].bytes = length > 0 ? static_cast<uint8_t*>(kel_com_Mem_malloc(session.memctx, length)) : nullptr;
    if (length > 0 && records[i].bytes == nullptr) {
      status |= KEL_COM_ERROR_NO_MEMORY;
      break;
    }
    GLsizei written = 0;
    GLenum format = 0;
    if (length > 0) kel_vc_gl->glGetProgramBinary(session.programs[i], length, &written, &format, records[i].bytes);
    status |= check();
    records[i].length = written;
    records[i].format = format;
  }
  // The blob is written in one go once both binaries are in hand, so a
  // failure leaves the caller's buffer untouched.
  if (status == kOk) status = kel_vc_ProgramCache_write(buffer, capacity, size, records, 2);
  for (auto& record : records)
    if (record.bytes != nullptr) kel_com_Mem_free(session.memctx, record.bytes);
  session.close();
  return status == kOk ? kOk : (status == KEL_COM_ERROR_NO_MEMORY ? status : kFailed);
}

kel_com_Status kel_vc_ProgramCache_load(kel_vc_GlRenderer* r, const uint8_t* blob, int32_t n) {
  if (r == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_ProgramCache_loadEntries(r->binaries, &r->binariesLoaded, r->memctx, blob, n);
}

}  // extern "C"
