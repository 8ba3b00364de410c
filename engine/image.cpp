// Image input, resizing, pixel tools and trace output.
//
// The only engine file that sees the image library: ipl_image keeps a cv::Mat
// behind its `owner` pointer, so the rest of the engine reads plain fields
// (width, height, widthStep, imageData) and never includes OpenCV. Image
// buffers are the image library's and are not counted by mem_malloc; matrices
// made from them are. A failure to have memory for the image library is noted
// for the calling thread (mem_note_failure) like a refused mem_malloc.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/core.h"
#include "engine/files.h"
#include "engine/image.h"
#include "engine/log.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

std::atomic<int32_t> g_traceIndex{0};

namespace {
// A pool thread's own trace index; -1: g_traceIndex.
thread_local int32_t t_traceIndex = -1;
// The renderings of this thread, for tests.
thread_local trace_tally t_work{0, 0, 0, 14695981039346656037ull};

void digest_bytes(uint64_t* h, const void* bytes, size_t n) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) *h = (*h ^ b[i]) * 1099511628211ull;
}
}  // namespace

void trace_index_own(int32_t index) { t_traceIndex = index; }

namespace {

const char16_t* const kFormatMessage = u"the image must be a single-channel byte image";

// Wraps a decoded or created cv::Mat; takes it over.
ipl_image* wrap(cv::Mat&& pixels, int32_t depth) {
  auto* owner = new (std::nothrow) cv::Mat(std::move(pixels));
  if (!owner) return nullptr;
  auto* image = new (std::nothrow) ipl_image;
  if (!image) {
    delete owner;
    return nullptr;
  }
  image->nChannels = owner->channels();
  image->depth = depth;
  image->width = owner->cols;
  image->height = owner->rows;
  image->imageData = owner->data;
  image->widthStep = int32_t(owner->step[0]);
  image->owner = owner;
  return image;
}

// C's conversion of a double to int as the x86 instruction does it: toward
// zero, and INT_MIN for NaN or a value beyond the int range.
int32_t to_int(double x) {
  if (!(x > double(INT_MIN) - 1.0 && x < double(INT_MAX) + 1.0)) return INT_MIN;
  return int32_t(x);
}

}  // namespace

ipl_image* image_create(int32_t width, int32_t height, int32_t depth, int32_t channels) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return nullptr;
  if (depth != YQP_DEPTH_8U && depth != YQP_DEPTH_16U) return nullptr;
  if (int64_t(width) * height * channels * (depth / 8) > INT32_MAX) return nullptr;
  // The pixels are the image library's, outside the counted allocator: a
  // failure to have them is noted for the calling thread all the same.
  if (mem_outside_fails()) return nullptr;
  ipl_image* image = nullptr;
  try {
    cv::Mat pixels(height, width, CV_MAKETYPE(depth == YQP_DEPTH_8U ? CV_8U : CV_16U, channels));
    image = wrap(std::move(pixels), depth);
  } catch (...) {
    image = nullptr;
  }
  if (!image) mem_note_failure();
  return image;
}

void image_release(ipl_image** image) {
  if (!image || !*image) return;
  delete static_cast<cv::Mat*>((*image)->owner);
  delete *image;
  *image = nullptr;
}

char* wcs_to_mbs(const char16_t* wide, char* buffer) {
  buffer[0] = '\0';
  std::string name;
  if (!wide || !utf16_to_utf8(wide, name) || name.size() >= YQP_MBS_BYTES) return nullptr;
  memcpy(buffer, name.c_str(), name.size() + 1);
  return buffer;
}

namespace {

// Why an image could not be loaded: the text of its site 59 error line.
const char16_t* const kNameMessage = u"the image file name is too long or not valid text";
const char16_t* const kUnreadableMessage = u"the image file cannot be read";
const char16_t* const kUndecodableMessage = u"the file cannot be decoded as an image";
const char16_t* const kMemoryMessage = u"not enough memory to read the image";

std::u16string too_many_pixels_message() {
  return u16_format(u"the image has more than %lld pixels", static_cast<long long>(k_image_max_pixels));
}

std::u16string too_large_file_message() {
  return u16_format(u"the image file has more than %lld bytes", static_cast<long long>(k_image_max_file_bytes));
}

std::u16string too_many_scans_message() {
  return u16_format(u"the image is stored in more than %d scans", k_image_max_scans);
}

// The whole of a regular file; an empty reason when it was read, else the
// reason (a pipe, a device, a socket, or a link to one is refused before any
// read can wait), and the errno of an open that failed in `open_error`. Empty
// files are read: they fail as images.
std::u16string read_regular(const char* name, std::vector<unsigned char>& bytes, int* open_error) {
  const int fd = open_regular(name, O_RDONLY);
  if (fd < 0) {
    *open_error = errno;
    if (*open_error == ENOMEM) {
      mem_note_failure();
      return kMemoryMessage;
    }
    return std::u16string(u"the image file ") + open_failure_words(*open_error);
  }
  struct stat st;
  std::u16string failure;
  if (fstat(fd, &st) != 0)
    failure = kUnreadableMessage;
  else if (st.st_size > k_image_max_file_bytes)
    failure = too_large_file_message();
  else if (mem_outside_fails())
    failure = kMemoryMessage;
  else {
    try {
      bytes.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      mem_note_failure();
      failure = kMemoryMessage;
    }
  }
  size_t got = 0;
  while (failure.empty() && got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = kUnreadableMessage;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  bytes.resize(failure.empty() ? got : 0);
  return failure;
}

// An exception of the image library or of the standard library that tells of
// memory (or of a thread it could not start): a failure of the calling
// thread's allocations.
bool memory_exception(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Headers, read before any decoder sees the bytes. The image library chooses
// its decoder by the first bytes, whatever the file's name; only BMP, JPEG
// and PNG bytes are given to it, and only when their header, read as that
// decoder reads it, declares at most k_image_max_pixels.
// ---------------------------------------------------------------------------

using bytes_t = std::vector<unsigned char>;

uint32_t le16(const bytes_t& b, size_t i) { return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8; }
uint32_t le32(const bytes_t& b, size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }
uint32_t be16(const bytes_t& b, size_t i) { return uint32_t(b[i]) << 8 | uint32_t(b[i + 1]); }
uint32_t be32(const bytes_t& b, size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }

bool starts(const bytes_t& b, const char* text, size_t length, size_t at = 0) {
  return b.size() >= at + length && memcmp(b.data() + at, text, length) == 0;
}

// A declared image size; each side is below 2^32, so the product fits.
struct frame_size {
  uint64_t width, height;
  uint64_t pixels() const { return width * height; }
};

// BMP: the header after the 14-byte file header. The old core header (12
// bytes) has 16-bit sizes, the others 32-bit ones (a negative height: rows
// top down). False when the file ends before them.
bool bmp_size(const bytes_t& b, frame_size* size) {
  if (b.size() < 26) return false;
  if (le32(b, 14) == 12) {
    *size = {le16(b, 18), le16(b, 20)};
    return true;
  }
  const int64_t w = int32_t(le32(b, 18)), h = int32_t(le32(b, 22));
  *size = {uint64_t(w < 0 ? -w : w), uint64_t(h < 0 ? -h : h)};
  return true;
}

// JPEG: the markers after SOI as the decoder reads them up to the end.
// Before each marker, bytes up to an 0xFF are skipped, then fill bytes
// (0xFF); 0xFF 0x00 is no marker. TEM, RST0-RST7 and SOI have no length;
// every other marker is followed by a length that counts its own two bytes
// (a smaller one counts as two). Each frame header (SOF0-SOF15 but DHT, JPG
// and DAC) before the first scan (SOS) declares a size; of several the
// largest counts (the decoder refuses a second one, or may take any). The
// scans are counted up to the end (EOI or the last byte): a file of several
// is read whole, scan after scan over all its blocks, before its first row
// is given; the coded data between them is skipped like any bytes before a
// marker, as the decoder skips what it does not need. False when no complete
// frame header came before the first scan or the end: the decoder has no
// size then either.
bool jpeg_size(const bytes_t& b, frame_size* size, int64_t* scans) {
  const size_t n = b.size();
  bool found = false;
  *scans = 0;
  for (size_t i = 2;;) {
    while (i < n && b[i] != 0xFF) ++i;
    while (i < n && b[i] == 0xFF) ++i;
    if (i >= n) return found;
    const unsigned char marker = b[i++];
    if (marker == 0x00) continue;
    if (marker == 0xD9) return found;
    if (marker == 0xDA) {
      if (!found) return false;
      ++*scans;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (i + 2 > n) return found;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && *scans == 0 && i + 7 <= n) {
      // Length, precision, height, width.
      const frame_size declared{be16(b, i + 5), be16(b, i + 3)};
      if (!found || declared.pixels() > size->pixels()) *size = declared;
      found = true;
    }
    i += std::max<size_t>(be16(b, i), 2);
  }
}

// PNG: the chunks after the signature up to the header chunk (IHDR), which
// the decoder finds after any chunks before it. False when the image data
// (IDAT) or the end (IEND) comes first, or the bytes run out.
bool png_size(const bytes_t& b, frame_size* size) {
  const size_t n = b.size();
  for (size_t i = 8; i + 8 <= n;) {
    if (starts(b, "IHDR", 4, i + 4)) {
      if (i + 16 > n) return false;
      *size = {be32(b, i + 8), be32(b, i + 12)};
      return true;
    }
    if (starts(b, "IDAT", 4, i + 4) || starts(b, "IEND", 4, i + 4)) return false;
    i += 12 + size_t(be32(b, i));  // length, type, data, checksum
  }
  return false;
}

// WebP as its decoder tells it: a RIFF container, a bare chunk, or a bare
// lossless or lossy key frame bitstream.
bool webp(const bytes_t& b) {
  if (starts(b, "RIFF", 4) && starts(b, "WEBP", 4, 8)) return true;
  if (starts(b, "VP8 ", 4) || starts(b, "VP8L", 4) || starts(b, "VP8X", 4)) return true;
  if (b.size() >= 5 && b[0] == 0x2F && (b[4] >> 5) == 0) return true;
  return b.size() >= 6 && starts(b, "\x9D\x01\x2A", 3, 3) && (b[0] & 1) == 0;
}

// The other formats the image library decodes when it is given their bytes,
// each told by its signature as its decoder tells it; null for bytes none of
// them takes.
const char16_t* other_format(const bytes_t& b) {
  if (starts(b, "#?RADIANCE", 10) || starts(b, "#?RGBE", 6)) return u"Radiance HDR";
  if (webp(b)) return u"WebP";
  if (starts(b, "\x59\xA6\x6A\x95", 4)) return u"Sun raster";
  if (b.size() >= 3 && b[0] == 'P' && memchr("1234567fF", b[1], 9) && memchr(" \t\n\v\f\r", b[2], 6))
    return u"PNM (PBM, PGM, PPM, PAM or PFM)";
  if (starts(b, "II*\0", 4) || starts(b, "MM\0*", 4) || starts(b, "II+\0", 4) || starts(b, "MM\0+", 4)) return u"TIFF";
  if (starts(b, "DICM", 4, 128)) return u"DICOM";
  if (starts(b, "\0\0\0\x0CjP  \r\n\x87\n", 12) || starts(b, "\xFF\x4F\xFF\x51", 4)) return u"JPEG 2000";
  if (starts(b, "\x76\x2F\x31\x01", 4)) return u"OpenEXR";
  if (starts(b, "NITF", 4)) return u"NITF";
  if (starts(b, "DTED", 4, 140)) return u"DTED";
  return nullptr;
}

// Empty when the decoder may have the bytes, else why they are refused.
std::u16string refusal_before_decoding(const bytes_t& b) {
  frame_size size{0, 0};
  int64_t scans = 0;
  bool declared;
  if (starts(b, "BM", 2))
    declared = bmp_size(b, &size);
  else if (starts(b, "\xFF\xD8\xFF", 3))
    declared = jpeg_size(b, &size, &scans);
  else if (starts(b, "\x89PNG\r\n\x1A\n", 8))
    declared = png_size(b, &size);
  else if (const char16_t* format = other_format(b))
    return u16_format(u"the file holds a %s image; only BMP, JPEG and PNG images are read", format);
  else
    return kUndecodableMessage;
  if (!declared) return kUndecodableMessage;
  // The localisation would not take more: refused before the decoder spends
  // seconds and memory on it.
  if (size.pixels() > uint64_t(k_image_max_pixels)) return too_many_pixels_message();
  if (scans > k_image_max_scans) return too_many_scans_message();
  return {};
}

// The grey image the bytes hold; null with the reason in `failure` otherwise.
ipl_image* decode_grey(const bytes_t& bytes, std::u16string* failure) {
  *failure = refusal_before_decoding(bytes);
  if (!failure->empty()) return nullptr;
  *failure = kUndecodableMessage;
  if (mem_outside_fails()) {
    *failure = kMemoryMessage;
    return nullptr;
  }
  cv::Mat grey;
  bool memory = false;
  // The decoders report an allocation that fails inside them as a file they
  // cannot read; the failed allocation leaves ENOMEM behind.
  errno = 0;
  try {
    // Pixel rows as stored: no turning by the file's orientation tag.
    grey = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (...) {
    memory = memory_exception(std::current_exception());
    grey.release();
  }
  if (grey.empty() && errno == ENOMEM) memory = true;
  ipl_image* image = nullptr;
  if (!grey.empty() && grey.type() == CV_8UC1) {
    image = wrap(std::move(grey), YQP_DEPTH_8U);
    memory = !image;
  }
  if (memory) {
    mem_note_failure();
    *failure = kMemoryMessage;
  }
  return image;
}

}  // namespace

ipl_image* image_load_errno(const char16_t* path, int* open_error) {
  *open_error = 0;
  char name[YQP_MBS_BYTES];
  bytes_t bytes;
  std::u16string failure = kNameMessage;
  ipl_image* image = nullptr;
  if (wcs_to_mbs(path, name)) {
    failure = read_regular(name, bytes, open_error);
    if (failure.empty()) image = decode_grey(bytes, &failure);
  }
  if (!image) error_report(failure.c_str(), YQP_SITE_IMAGE_LOAD);
  return image;
}

ipl_image* image_load(const char16_t* path) {
  int open_error;
  return image_load_errno(path, &open_error);
}

bool image_is_grey(const ipl_image* image) {
  if (image && image->depth == YQP_DEPTH_8U && image->nChannels == 1 && image->width >= 0 && image->height >= 0)
    return true;
  if (!image || image->depth != YQP_DEPTH_8U || image->nChannels != 1)
    error_report(kFormatMessage, YQP_SITE_IMAGE_FORMAT);
  return false;
}

void image_copy_levels(const ipl_image* image, double* out) {
  const int32_t w = image->width, h = image->height;
  for (int32_t y = 0; y < h; ++y) {
    const unsigned char* src = image->imageData + int64_t(y) * image->widthStep;
    double* dst = out + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = src[x];
  }
}

void image_to_matrix(const ipl_image* image, int32_t* rows, int32_t* cols, double** data) {
  *rows = -1;
  *cols = -1;
  *data = nullptr;
  if (!image_is_grey(image)) return;
  const int32_t w = image->width, h = image->height;
  // An image too large for the counted allocator fails like a refused allocation.
  auto* out = static_cast<double*>(mem_malloc64(int64_t(sizeof(double)) * w * h));
  if (!out) return;
  image_copy_levels(image, out);
  *rows = h;
  *cols = w;
  *data = out;
}

namespace {

// Bicubic resampling of the 8-bit single-channel image `from` (read in place)
// into `destination`.
void resize_levels(const ipl_image* from, matrix* destination) {
  ipl_image* to = image_create(destination->cols, destination->rows, YQP_DEPTH_8U, 1);
  if (!to) return;
  const cv::Mat a(from->height, from->width, CV_8UC1, from->imageData, size_t(from->widthStep));
  cv::Mat& b = *static_cast<cv::Mat*>(to->owner);
  // With the sizes and type given here, cv::resize fails only for want of
  // its buffers or threads: a failure of this thread's memory, which leaves
  // the destination as it was.
  bool resized = false;
  if (!mem_outside_fails()) {
    try {
      cv::resize(a, b, b.size(), 0, 0, cv::INTER_CUBIC);
      // It keeps the destination's buffer when size and type match.
      resized = b.data == to->imageData;
    } catch (...) {
      resized = false;
    }
    if (!resized) mem_note_failure();
  }
  if (resized) image_copy_levels(to, destination->data);
  image_release(&to);
}

}  // namespace

void mat_resize(const matrix* source, matrix* destination) {
  if (!source->data || !destination->data) return;
  ipl_image* from = image_create(source->cols, source->rows, YQP_DEPTH_8U, 1);
  if (!from) return;
  for (int32_t y = 0; y < source->rows; ++y) {
    const double* src = source->data + int64_t(y) * source->cols;
    unsigned char* dst = from->imageData + int64_t(y) * from->widthStep;
    for (int32_t x = 0; x < source->cols; ++x) dst[x] = static_cast<unsigned char>(to_int(src[x]) & 0xFF);
  }
  resize_levels(from, destination);
  image_release(&from);
}

void image_resize(const ipl_image* source, matrix* destination) {
  if (destination->data) resize_levels(source, destination);
}

const char16_t* trace_path(const char16_t* name) {
  // One buffer per thread: the GUI thread and a worker may both trace.
  thread_local char16_t buffer[YQP_MBS_BYTES];
  const int32_t index = t_traceIndex >= 0 ? t_traceIndex : int32_t(g_traceIndex);
  const std::u16string path = u16_format(u"./trace/%s_%d.jpg", name, index);
  const size_t n = std::min(path.size(), size_t(YQP_MBS_BYTES - 1));
  std::copy(path.begin(), path.begin() + ptrdiff_t(n), buffer);
  buffer[n] = u'\0';
  return buffer;
}

trace_tally trace_work() { return t_work; }

void trace_spent(int32_t since) { t_work.allocations += g_allocCount - since; }

matrix* trace_copy(const matrix* image) {
  if (!trace_on()) return nullptr;
  const int32_t since = g_allocCount;
  matrix* copy = mat_new(image->rows, image->cols, image->data);
  ++t_work.copies;
  trace_spent(since);
  return copy;
}

void trace_image(int32_t rows, int32_t cols, const char16_t* path, const double* data, int32_t stride) {
  if (rows <= 0 || cols <= 0 || !data) return;
  ipl_image* view = image_create(cols, rows, YQP_DEPTH_8U, 1);
  if (!view) {
    error_report(kFormatMessage, YQP_SITE_TRACE_IMAGE);
    return;
  }
  // Several trace points run at full resolution for every image, so the two
  // passes take two pixels at a time where the processor offers it.
  double lo = data[0], hi = data[0];
  for (int32_t r = 0; r < rows; ++r) {
    const double* src = data + int64_t(r) * stride;
    int32_t c = 0;
#ifdef __SSE2__
    __m128d lo2 = _mm_set1_pd(lo), hi2 = _mm_set1_pd(hi);
    for (; c + 1 < cols; c += 2) {
      const __m128d x = _mm_loadu_pd(src + c);
      lo2 = _mm_min_pd(x, lo2);
      hi2 = _mm_max_pd(x, hi2);
    }
    lo = std::min(_mm_cvtsd_f64(lo2), _mm_cvtsd_f64(_mm_unpackhi_pd(lo2, lo2)));
    hi = std::max(_mm_cvtsd_f64(hi2), _mm_cvtsd_f64(_mm_unpackhi_pd(hi2, hi2)));
#endif
    for (; c < cols; ++c) {
      lo = src[c] < lo ? src[c] : lo;
      hi = src[c] > hi ? src[c] : hi;
    }
  }
  const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
  for (int32_t r = 0; r < rows; ++r) {
    const double* src = data + int64_t(r) * stride;
    unsigned char* dst = view->imageData + int64_t(r) * view->widthStep;
    int32_t c = 0;
#ifdef __SSE2__
    const __m128d low = _mm_set1_pd(lo), factor = _mm_set1_pd(scale), zero = _mm_setzero_pd(), top = _mm_set1_pd(255);
    for (; c + 1 < cols; c += 2) {
      __m128d v = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(src + c), low), factor);
      v = _mm_min_pd(_mm_max_pd(v, zero), top);  // NaN becomes 0
      const __m128i n = _mm_cvttpd_epi32(v);
      dst[c] = static_cast<unsigned char>(_mm_cvtsi128_si32(n));
      dst[c + 1] = static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_srli_si128(n, 4)));
    }
#endif
    for (; c < cols; ++c) {
      double v = (src[c] - lo) * scale;
      v = v > 0 ? v : 0;  // NaN becomes 0 as well
      v = v < 255 ? v : 255;
      dst[c] = static_cast<unsigned char>(v);
    }
  }
  // Not stored under its path; only the tally of this thread sees it.
  ++t_work.images;
  for (const char16_t* p = path; p && *p; ++p) digest_bytes(&t_work.digest, p, sizeof *p);
  digest_bytes(&t_work.digest, &rows, sizeof rows);
  digest_bytes(&t_work.digest, &cols, sizeof cols);
  for (int32_t r = 0; r < rows; ++r)
    digest_bytes(&t_work.digest, view->imageData + int64_t(r) * view->widthStep, size_t(cols));
  image_release(&view);
}

namespace {
// A deferred dump, written when its thread's output is replayed.
void write_dump(const deferred_output::item& it) {
  D_ouput(it.text.c_str(), int32_t(it.values.size()), it.values.data());
}
}  // namespace

void D_ouput(const char16_t* path, int32_t count, const double* values) {
  if (deferred_output* kept = output_deferred()) {
    kept->items.push_back({path, std::vector<double>(values, values + (count > 0 ? count : 0)), write_dump});
    return;
  }
  char name[YQP_MBS_BYTES];
  FILE* f = wcs_to_mbs(path, name) ? fopen_regular(name, "wb") : nullptr;
  LogPrint(u"{D_ouput} is called to print file <<<%s>>> \r\n", path);
  if (!f) return;
  // As the Windows C runtime's text mode writes a stream: each LF as CR LF.
  std::u16string text = u16_format(u"%d\r\n", count);
  for (int32_t i = 1; i <= count; ++i) text += u16_format(u"%d\t%.15e\r\n", i, values[i - 1]);
  std::string bytes;
  bytes.reserve(text.size() + size_t(count) + 1);
  for (char16_t ch : text) {
    if (ch == u'\n') bytes += '\r';
    bytes += char(ch);
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

int neighbours4(int32_t index, int32_t rows, int32_t cols, int32_t* list) {
  const int32_t r = index / cols, c = index % cols;
  int n = 0;
  if (c > 0) list[n++] = index - 1;
  if (c < cols - 1) list[n++] = index + 1;
  if (r > 0) list[n++] = index - cols;
  if (r < rows - 1) list[n++] = index + cols;
  return n;
}

int neighbours8_same(const int32_t* labels, int32_t rows, int32_t cols, int32_t stride, int32_t row, int32_t col,
                     int32_t* list) {
  static const int kOffsets[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const auto at = [&](int32_t r, int32_t c) { return labels[int64_t(r) * stride + c]; };
  const int32_t v = at(row, col);
  int n = 0;
  for (int k = 0; k < 8; ++k) {
    const int32_t r = row + kOffsets[k][0], c = col + kOffsets[k][1];
    if (r < 0 || r >= rows || c < 0 || c >= cols || at(r, c) != v) continue;
    if (k >= 4 && (at(row, c) == v || at(r, col) == v)) continue;
    list[n++] = r * stride + c;
  }
  return n;
}

double interp_bilinear(int32_t cols, double row, double col, const double* data) {
  const double kWhole = 1.1920928955078125e-7;
  const auto at = [&](int32_t r, int32_t c) { return data[int64_t(r) * cols + c]; };
  const int32_t ri = int32_t(row + 0.5), ci = int32_t(col + 0.5);
  const bool row_whole = std::fabs(row - ri) < kWhole, col_whole = std::fabs(col - ci) < kWhole;
  if (row_whole && col_whole) return at(ri, ci);
  const int32_t r0 = int32_t(row), r1 = int32_t(row + 1), c0 = int32_t(col), c1 = int32_t(col + 1);
  if (row_whole) return (col - c0) * at(ri, c0 + 1) + (c1 - col) * at(ri, c0);
  if (col_whole) return (r1 - row) * at(r0, ci) + (row - r0) * at(r0 + 1, ci);
  const double top = (col - c0) * at(r0, c0 + 1) + (c1 - col) * at(r0, c0);
  const double bottom = (col - c0) * at(r1, c0 + 1) + (c1 - col) * at(r1, c0);
  return (r1 - row) * top + (row - r0) * bottom;
}
