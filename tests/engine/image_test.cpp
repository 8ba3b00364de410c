// Image input, resizing, pixel tools and trace output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/image.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

const char* const kFormatError = "(110):\tERROR(-1):the image must be a single-channel byte image.";
// The refusal of an image beyond the pixel bound names the bound in force.
const std::string kTooMany =
    "(59):\tERROR(-1):the image has more than " + std::to_string(k_image_max_pixels) + " pixels.";

std::vector<int32_t> listed(int count, const int32_t* list) { return std::vector<int32_t>(list, list + count); }

// ---------------------------------------------------------------------------
// Pixel tools
// ---------------------------------------------------------------------------

TEST(Neighbours4, OrderLeftRightUpDownWithinTheGrid) {
  struct Case {
    int32_t index, rows, cols;
    std::vector<int32_t> expected;
  } cases[] = {
      {0, 3, 3, {1, 3}}, {4, 3, 3, {3, 5, 1, 7}}, {8, 3, 3, {7, 5}}, {5, 3, 3, {4, 2, 8}},
      {0, 1, 1, {}},     {1, 1, 3, {0, 2}},       {2, 3, 1, {1}},    {6, 3, 4, {5, 7, 2, 10}},
  };
  for (const Case& c : cases) {
    int32_t list[4] = {-7, -7, -7, -7};
    const int n = neighbours4(c.index, c.rows, c.cols, list);
    EXPECT_EQ(listed(n, list), c.expected) << c.index << " in " << c.rows << "x" << c.cols;
  }
}

TEST(Neighbours8Same, DiagonalCountsOnlyWithoutAnOrthogonalJoint) {
  // For each diagonal: alone it is listed; with either shared cell also set, only
  // that orthogonal cell is.
  struct Diagonal {
    int cell, shared_a, shared_b;
  } diagonals[] = {{0, 1, 3}, {2, 1, 5}, {6, 3, 7}, {8, 5, 7}};
  for (const Diagonal& d : diagonals) {
    int32_t grid[9] = {};
    grid[4] = 1;
    grid[d.cell] = 1;
    int32_t list[8];
    EXPECT_EQ(listed(neighbours8_same(grid, 3, 3, 3, 1, 1, list), list), std::vector<int32_t>{d.cell});
    for (int shared : {d.shared_a, d.shared_b}) {
      int32_t joined[9];
      memcpy(joined, grid, sizeof grid);
      joined[shared] = 1;
      EXPECT_EQ(listed(neighbours8_same(joined, 3, 3, 3, 1, 1, list), list), std::vector<int32_t>{shared})
          << "diagonal " << d.cell << " joined through " << shared;
    }
  }
}

TEST(Neighbours8Same, FixedOrderAndOnlyTheCentresLabel) {
  int32_t list[8];
  const int32_t cross[9] = {0, 2, 0, 2, 2, 2, 0, 2, 0};
  EXPECT_EQ(listed(neighbours8_same(cross, 3, 3, 3, 1, 1, list), list), (std::vector<int32_t>{3, 5, 1, 7}));
  const int32_t saltire[9] = {5, 0, 5, 0, 5, 0, 5, 0, 5};
  EXPECT_EQ(listed(neighbours8_same(saltire, 3, 3, 3, 1, 1, list), list), (std::vector<int32_t>{0, 2, 6, 8}));
  const int32_t alone[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  EXPECT_EQ(neighbours8_same(alone, 3, 3, 3, 1, 1, list), 0);
}

TEST(Neighbours8Same, CornersStayInsideAndIndicesUseTheStride) {
  // A 3 x 3 grid stored with rows 5 apart; the padding holds the label too and
  // must never be listed.
  int32_t labels[15];
  for (int32_t& v : labels) v = 1;
  int32_t list[8];
  EXPECT_EQ(listed(neighbours8_same(labels, 3, 3, 5, 0, 0, list), list), (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(listed(neighbours8_same(labels, 3, 3, 5, 2, 2, list), list), (std::vector<int32_t>{11, 7}));
  EXPECT_EQ(listed(neighbours8_same(labels, 3, 3, 5, 0, 2, list), list), (std::vector<int32_t>{1, 7}));
  EXPECT_EQ(listed(neighbours8_same(labels, 3, 3, 5, 1, 1, list), list), (std::vector<int32_t>{5, 7, 1, 11}));
}

TEST(InterpBilinear, ExactOneDimensionalAndTwoDimensionalBranches) {
  // On a plane value = 10 row + col every branch must give the plane's value.
  const int32_t rows = 5, cols = 6;
  std::vector<double> plane(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) plane[r * cols + c] = 10 * r + c;
  struct Case {
    double row, col, expected;
  } cases[] = {
      {2.0, 3.0, 23},        {2.5, 3.0, 28},        {2.0, 3.25, 23.25}, {1.5, 2.5, 17.5},
      {0.25, 0.75, 3.25},    {4.0, 5.0, 45},        {4.0, 4.5, 44.5},   {3.5, 5.0, 40},
      {2.99999999, 3.0, 33}, {2.0, 3.00000001, 23}, {0.0, 0.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(interp_bilinear(cols, c.row, c.col, plane.data()), c.expected, 1e-12) << c.row << ", " << c.col;
}

TEST(InterpBilinear, WeightsFollowTheDistances) {
  const double data[4] = {1, 9, 5, 100};  // a 2 x 2 image, not a plane
  EXPECT_DOUBLE_EQ(interp_bilinear(2, 0.0, 0.25, data), 0.75 * 1 + 0.25 * 9);
  EXPECT_DOUBLE_EQ(interp_bilinear(2, 0.75, 1.0, data), 0.25 * 9 + 0.75 * 100);
  const double top = 0.5 * 1 + 0.5 * 9, bottom = 0.5 * 5 + 0.5 * 100;
  EXPECT_DOUBLE_EQ(interp_bilinear(2, 0.25, 0.5, data), 0.75 * top + 0.25 * bottom);
  // Within 2^-23 of a whole number the element is taken unweighted.
  EXPECT_EQ(interp_bilinear(2, 1e-7, 1.0 - 1e-7, data), 9.0);
  EXPECT_NE(interp_bilinear(2, 2e-7, 1.0, data), 9.0);
}

// ---------------------------------------------------------------------------
// Image records and matrices
// ---------------------------------------------------------------------------

TEST(ImageToMatrix, HonoursTheRowStride) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("stride");
  mem_reset();
  // Three rows of five pixels, seven bytes apart; the padding must not be read.
  unsigned char bytes[21];
  memset(bytes, 0xEE, sizeof bytes);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bytes[y * 7 + x] = static_cast<unsigned char>(y == 2 && x == 4 ? 255 : y * 5 + x);
  const ipl_image image{1, YQP_DEPTH_8U, 5, 3, bytes, 7, nullptr};
  matrix m{};
  image_to_matrix(&image, &m.rows, &m.cols, &m.data);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 5);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(m.data[i], double(i)) << i;
  EXPECT_EQ(m.data[14], 255.0);
  EXPECT_EQ(g_allocCount, 1);
  mat_free_data(&m);
  EXPECT_EQ(g_memCurrent, 0);
  EXPECT_TRUE(tt::log_lines(log).empty());
}

TEST(ImageToMatrix, RefusesAnythingButEightBitGrey) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("format");
  mem_reset();
  ipl_image* colour = image_create(4, 2, YQP_DEPTH_8U, 3);
  ipl_image* deep = image_create(4, 2, YQP_DEPTH_16U, 1);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(colour->widthStep, 12);
  EXPECT_EQ(deep->widthStep, 8);
  for (const ipl_image* image : {static_cast<const ipl_image*>(colour), static_cast<const ipl_image*>(deep),
                                 static_cast<const ipl_image*>(nullptr)}) {
    double stale = 0;
    matrix m{7, 7, &stale};
    image_to_matrix(image, &m.rows, &m.cols, &m.data);
    EXPECT_EQ(m.rows, -1);
    EXPECT_EQ(m.cols, -1);
    EXPECT_EQ(m.data, nullptr);
  }
  EXPECT_EQ(g_allocCount, 0);
  image_release(&colour);
  image_release(&deep);
  EXPECT_EQ(colour, nullptr);
  image_release(&colour);
  EXPECT_EQ(tt::log_lines(log), (std::vector<std::string>(3, kFormatError)));
}

TEST(ImageCreate, RefusesSizesAndFormatsItCannotHold) {
  EXPECT_EQ(image_create(0, 5, YQP_DEPTH_8U, 1), nullptr);
  EXPECT_EQ(image_create(5, -1, YQP_DEPTH_8U, 1), nullptr);
  EXPECT_EQ(image_create(5, 5, 32, 1), nullptr);
  EXPECT_EQ(image_create(5, 5, YQP_DEPTH_8U, 0), nullptr);
  EXPECT_EQ(image_create(70000, 70000, YQP_DEPTH_8U, 1), nullptr);
}

TEST(WcsToMbs, Utf8NamesThatFitAndNoneThatDoNot) {
  char buffer[YQP_MBS_BYTES];
  EXPECT_STREQ(wcs_to_mbs(u"./eyes/a.bmp", buffer), "./eyes/a.bmp");
  EXPECT_STREQ(wcs_to_mbs(u"\u00e9\u4e2d", buffer), "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(wcs_to_mbs(u"", buffer), buffer);

  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(wcs_to_mbs(lone, buffer), nullptr);
  EXPECT_EQ(buffer[0], '\0');

  // 259 bytes fit with the terminator; 260 do not, also when a two-byte
  // character crosses the limit.
  std::u16string longest(YQP_MBS_BYTES - 1, u'a');
  ASSERT_NE(wcs_to_mbs(longest.c_str(), buffer), nullptr);
  EXPECT_EQ(strlen(buffer), size_t(YQP_MBS_BYTES - 1));
  EXPECT_EQ(wcs_to_mbs((longest + u"a").c_str(), buffer), nullptr);
  EXPECT_EQ(wcs_to_mbs((std::u16string(YQP_MBS_BYTES - 2, u'a') + u"\u00e9").c_str(), buffer), nullptr);
  EXPECT_EQ(buffer[0], '\0');
}

// ---------------------------------------------------------------------------
// Loading image files
// ---------------------------------------------------------------------------

// Reads a file back as a vector of rows x cols bytes, or an empty one.
std::vector<unsigned char> load_pixels(const std::string& path, int32_t* rows, int32_t* cols) {
  ipl_image* image = image_load(tt::u16(path).c_str());
  if (!image) return {};
  EXPECT_EQ(image->nChannels, 1);
  EXPECT_EQ(image->depth, YQP_DEPTH_8U);
  *rows = image->height;
  *cols = image->width;
  std::vector<unsigned char> pixels;
  for (int32_t y = 0; y < image->height; ++y)
    pixels.insert(pixels.end(), image->imageData + y * image->widthStep,
                  image->imageData + y * image->widthStep + image->width);
  image_release(&image);
  return pixels;
}

TEST(ImageLoad, BmpReadsBackExactlyAndJpegClosely) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("load");
  // An odd width makes the BMP rows padded.
  const tt::eye_image eye = tt::render_eye(tt::default_eye(61, 75));
  ASSERT_TRUE(tt::write_eye(eye, "eye.bmp"));
  ASSERT_TRUE(tt::write_eye(eye, "eye.jpg"));
  int32_t rows = 0, cols = 0;
  EXPECT_EQ(load_pixels("eye.bmp", &rows, &cols), eye.pixels);
  EXPECT_EQ(rows, 61);
  EXPECT_EQ(cols, 75);

  const std::vector<unsigned char> jpeg = load_pixels("eye.jpg", &rows, &cols);
  ASSERT_EQ(jpeg.size(), eye.pixels.size());
  double error = 0;
  for (size_t i = 0; i < jpeg.size(); ++i) error += std::abs(int(jpeg[i]) - int(eye.pixels[i]));
  EXPECT_LT(error / double(jpeg.size()), 3.0);
  EXPECT_TRUE(tt::log_lines(log).empty());
}

TEST(ImageLoad, ThroughAMatrixWithANonAsciiName) {
  tt::TempDir dir;
  const tt::eye_image eye = tt::render_eye(tt::default_eye(40, 48));
  const std::string name = "\xc3\xb6il \xe4\xb8\xad.bmp";  // "öil 中.bmp"
  ASSERT_TRUE(tt::write_eye(eye, name));
  mem_reset();
  ipl_image* image = image_load(tt::u16(name).c_str());
  ASSERT_NE(image, nullptr);
  matrix m{};
  image_to_matrix(image, &m.rows, &m.cols, &m.data);
  image_release(&image);
  ASSERT_NE(m.data, nullptr);
  for (size_t i = 0; i < eye.pixels.size(); ++i) ASSERT_EQ(m.data[i], double(eye.pixels[i])) << i;
  mat_free_data(&m);
  EXPECT_EQ(g_memCurrent, 0);
}

// A 24-bit BMP built byte by byte: bottom-up rows of blue, green, red triples,
// each row padded to four bytes.
std::string colour_bmp(int rows, int cols, const std::vector<unsigned char>& rgb) {
  const int row_bytes = (cols * 3 + 3) / 4 * 4;
  const int size = 54 + row_bytes * rows;
  std::string b(size_t(size), '\0');
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[size_t(at + i)] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put(2, uint32_t(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(cols), 4);
  put(22, uint32_t(rows), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, uint32_t(row_bytes * rows), 4);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const unsigned char* p = &rgb[size_t((y * cols + x) * 3)];
      const int at = 54 + (rows - 1 - y) * row_bytes + x * 3;
      b[size_t(at)] = char(p[2]), b[size_t(at + 1)] = char(p[1]), b[size_t(at + 2)] = char(p[0]);
    }
  return b;
}

TEST(ImageLoad, ColourFilesBecomeGrey) {
  tt::TempDir dir;
  const std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 100, 150, 200};
  tt::write_file("colour.bmp", colour_bmp(2, 3, rgb));
  // The same pixels as a colour JPEG (blue, green, red order for the writer).
  std::vector<unsigned char> bgr(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) bgr[i] = rgb[i + 2], bgr[i + 1] = rgb[i + 1], bgr[i + 2] = rgb[i];
  ASSERT_TRUE(tt::write_image("colour.jpg", 2, 3, 3, bgr.data(), 100));
  for (const char* name : {"colour.bmp", "colour.jpg"}) {
    int32_t rows = 0, cols = 0;
    const std::vector<unsigned char> grey = load_pixels(name, &rows, &cols);
    ASSERT_EQ(grey.size(), 6u) << name;
    const int tolerance = std::string(name).ends_with(".bmp") ? 1 : 4;
    for (size_t i = 0; i < 6; ++i) {
      const double luma = 0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2];
      EXPECT_NEAR(grey[i], luma, tolerance) << name << " pixel " << i;
    }
  }
}

// The site 59 line for each way a file can fail to become an image.
TEST(ImageLoad, WhatCannotBeReadGivesNoImageAndALineThatTellsWhy) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("bad");
  const tt::eye_image eye = tt::render_eye(tt::default_eye(30, 30));
  ASSERT_TRUE(tt::write_eye(eye, "whole.bmp"));
  ASSERT_TRUE(tt::write_eye(eye, "whole.jpg"));
  const std::string bmp = tt::read_file("whole.bmp"), jpg = tt::read_file("whole.jpg");
  tt::write_file("text.bmp", "this is not an image\n");
  tt::write_file("empty.jpg", "");
  tt::write_file("header.bmp", bmp.substr(0, 30));
  tt::write_file("bad_size.bmp", [&] {
    std::string b = bmp;
    b[18] = b[19] = b[20] = char(0xFF), b[21] = char(0x7F);  // width 2^31 - 1
    return b;
  }());
  tt::write_file("jpeg_head.jpg", jpg.substr(0, 20));
  // Headers that declare more pixels than an image may have (4096 x 4096):
  // refused before decoding. At the bound itself the decoder judges (the
  // pixels are missing here).
  const auto bmp_of = [&](uint32_t w, uint32_t h) {
    std::string b = bmp;
    for (int k = 0; k < 4; ++k) b[size_t(18 + k)] = char(w >> 8 * k), b[size_t(22 + k)] = char(h >> 8 * k);
    return b;
  };
  tt::write_file("over.bmp", bmp_of(4097, 4096));
  tt::write_file("over_top_down.bmp", bmp_of(4096, uint32_t(-4097)));
  tt::write_file("at_bound.bmp", bmp_of(4096, 4096));
  tt::write_file("over.jpg", [&] {
    std::string b = jpg;
    const size_t sof = b.find("\xFF\xC0");
    if (sof == std::string::npos) return std::string();
    b[sof + 5] = char(5000 >> 8), b[sof + 6] = char(5000 & 0xFF);  // height
    b[sof + 7] = char(5000 >> 8), b[sof + 8] = char(5000 & 0xFF);  // width
    return b;
  }());
  ASSERT_FALSE(tt::read_file("over.jpg").empty()) << "no baseline frame header";
  tt::write_file("over.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x13\x88\0\0\x13\x88", 24));
  tt::make_dirs("folder.bmp");
  // A file beyond the largest read (sparse: it takes no room), an image at
  // its start.
  tt::write_file("huge_file.bmp", bmp_of(8, 8));
  ASSERT_EQ(truncate("huge_file.bmp", off_t(k_image_max_file_bytes) + 1), 0);
  const std::string missing = "(59):\tERROR(-1):the image file does not exist.";
  const std::string undecodable = "(59):\tERROR(-1):the file cannot be decoded as an image.";
  const std::string not_regular = "(59):\tERROR(-1):the image file is not a regular file.";
  const std::string bad_name = "(59):\tERROR(-1):the image file name is too long or not valid text.";
  const std::string& too_many = kTooMany;
  const char16_t lone[] = {u'w', char16_t(0xDC00), u'.', u'b', u'm', u'p', 0};
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"missing.bmp", missing},
      {u"whole.bmp/inside.bmp", missing},  // a file where a folder should be
      {u"text.bmp", undecodable},
      {u"empty.jpg", undecodable},
      {u"header.bmp", undecodable},
      {u"bad_size.bmp", too_many},
      {u"jpeg_head.jpg", undecodable},
      {u"over.bmp", too_many},
      {u"over_top_down.bmp", too_many},
      {u"at_bound.bmp", undecodable},
      {u"over.jpg", too_many},
      {u"over.png", too_many},
      {u"folder.bmp", not_regular},
      {u"huge_file.bmp",
       "(59):\tERROR(-1):the image file has more than " + std::to_string(k_image_max_file_bytes) + " bytes."},
      {u"./" + std::u16string(300, u'x') + u".bmp", bad_name},
      {lone, bad_name},
  };
  std::vector<std::string> want;
  for (const auto& [path, line] : cases) {
    const int32_t failures = mem_thread_failures();
    ipl_image* image = image_load(path.c_str());
    EXPECT_EQ(image, nullptr) << tt::u8(path);
    EXPECT_EQ(mem_thread_failures(), failures) << tt::u8(path) << ": not a failure of memory";
    image_release(&image);
    want.push_back(line);
  }
  EXPECT_EQ(tt::log_lines(log), want);
}

// ---------------------------------------------------------------------------
// Headers, read before decoding as the decoders read them
// ---------------------------------------------------------------------------

std::string bytes(std::initializer_list<int> values) {
  std::string b;
  for (int v : values) b += char(v);
  return b;
}
std::string be16(uint32_t v) { return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)}); }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(uint32_t v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// JPEG pieces: a marker segment with its length, a frame header of one grey
// component, a scan header with a few bytes of data and the end.
const std::string kSoi = bytes({0xFF, 0xD8});
std::string segment(int marker, const std::string& body) {
  return bytes({0xFF, marker}) + be16(uint32_t(body.size() + 2)) + body;
}
std::string frame(uint32_t width, uint32_t height, int marker = 0xC0) {
  return segment(marker, bytes({8}) + be16(height) + be16(width) + bytes({1, 1, 0x11, 0}));
}
std::string scan() { return segment(0xDA, bytes({1, 1, 0, 0, 0x3F, 0})) + std::string(16, 'U') + bytes({0xFF, 0xD9}); }
// `count` scans of an AC band, each with a few bytes of coded data that hold
// a stuffed zero and a restart marker, then the end.
std::string scans(int count) {
  std::string b;
  for (int k = 0; k < count; ++k)
    b += segment(0xDA, bytes({1, 1, 0, 1, 0x3F, 0})) + "UU" + bytes({0xFF, 0, 0xFF, 0xD0}) + "UU";
  return b + bytes({0xFF, 0xD9});
}
const std::string kApp0 = segment(0xE0, std::string("JFIF\0", 5) + bytes({1, 1, 0, 0, 1, 0, 1, 0, 0}));

// PNG pieces: the signature and a chunk (its checksum is not looked at
// before decoding).
const std::string kPngSignature = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
std::string chunk(const std::string& type, const std::string& data) {
  return be32(uint32_t(data.size())) + type + data + be32(0);
}
std::string png_header(uint32_t width, uint32_t height) {
  return chunk("IHDR", be32(width) + be32(height) + bytes({8, 0, 0, 0, 0}));
}

// A BMP file header and information header, 8 bits per pixel, no pixels.
std::string bmp_header(uint32_t width, uint32_t height) {
  return "BM" + le32(54 + 1024) + le32(0) + le32(54 + 1024) + le32(40) + le32(width) + le32(height) + le16(1) +
         le16(8) + std::string(24, '\0');
}

// A TIFF header and one directory of an 8-bit grey image, little or big
// endian, no pixels.
std::string tiff_header(uint32_t width, uint32_t height, bool big_endian) {
  const auto u16 = [&](uint32_t v) { return big_endian ? be16(v) : le16(v); };
  const auto u32 = [&](uint32_t v) { return big_endian ? be32(v) : le32(v); };
  const auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
    return u16(tag) + u16(type) + u32(1) + (type == 3 ? u16(value) + u16(0) : u32(value));
  };
  return (big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + u32(8) + u16(6) + entry(256, 4, width) +
         entry(257, 4, height) + entry(258, 3, 8) + entry(262, 3, 1) + entry(273, 4, 86) + entry(279, 4, 16) + u32(0) +
         std::string(16, '\0');
}

// A lossless WebP bitstream header: signature, then 14-bit width - 1 and
// height - 1, no alpha, version 0.
std::string vp8l(uint32_t width, uint32_t height) {
  const uint32_t bits = (width - 1) | (height - 1) << 14;
  return bytes({0x2F}) + le32(bits) + std::string(27, '\0');
}

const std::string kTooManyScans =
    "(59):\tERROR(-1):the image is stored in more than " + std::to_string(k_image_max_scans) + " scans.";
const std::string kUndecodable = "(59):\tERROR(-1):the file cannot be decoded as an image.";
std::string other(const std::string& format) {
  return "(59):\tERROR(-1):the file holds a " + format + " image; only BMP, JPEG and PNG images are read.";
}

// Outside allocations asked for since the count was reset: the file's bytes,
// then the decoder's pixels.
int g_outside = 0;
bool count_outside() {
  ++g_outside;
  return false;
}

struct Refused {
  const char* name;
  const char* file;  // its name's extension is no help to the decoder
  std::string bytes;
  std::string line;  // the site 59 line
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class ImageHeader : public ::testing::TestWithParam<Refused> {};

// Each header is refused before the decoder sees the bytes: the decoder would
// allocate the declared pixels (or chooses itself by content, whatever the
// name says), so only the file's bytes are allocated.
TEST_P(ImageHeader, RefusedBeforeDecoding) {
  const Refused& c = GetParam();
  tt::TempDir dir;
  const std::string log = tt::open_test_log("header");
  tt::write_file(c.file, c.bytes);
  const int32_t failures = mem_thread_failures();
  g_outside = 0;
  mem_fail_outside_when(count_outside);
  ipl_image* image = image_load(tt::u16(c.file).c_str());
  mem_fail_outside_when(nullptr);
  EXPECT_EQ(image, nullptr);
  image_release(&image);
  EXPECT_EQ(g_outside, 1) << "the decoder was given the bytes";
  EXPECT_EQ(mem_thread_failures(), failures);
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{c.line});
}

const uint32_t kW = 4097, kH = 4096;  // one column more than an image may have

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lying, ImageHeader,
    ::testing::Values(
        Refused{"JpegStrayBytesBeforeTheFrame", "eye.jpg", kSoi + kApp0 + bytes({0, 0}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegFillBytesBeforeTheFrame", "eye.jpg", kSoi + kApp0 + bytes({0xFF, 0xFF, 0xFF}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegStuffedZeroBeforeTheFrame", "eye.jpg", kSoi + kApp0 + bytes({0xFF, 0}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegStrayBytesAfterTheStart", "eye.jpg", kSoi + bytes({0xFF, 0xFF, 0x00, 0x12}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegSegmentLengthBelowTwo", "eye.jpg", kSoi + bytes({0xFF, 0xFE, 0, 0}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegSegmentLengthOne", "eye.jpg", kSoi + bytes({0xFF, 0xFE, 0, 1}) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegFrameAfterOtherSegments", "eye.jpg",
                kSoi + kApp0 + segment(0xFE, "comment") + segment(0xDB, bytes({0}) + std::string(64, '\1')) +
                    segment(0xDD, be16(0)) + bytes({0xFF, 0xD0, 0xFF, 0x01}) + segment(0xDC, be16(8)) +
                    segment(0xEF, std::string(300, 'x')) + frame(kW, kH) + scan(),
                kTooMany},
        Refused{"JpegSecondFrameLarger", "eye.jpg", kSoi + frame(8, 8) + frame(kW, kH) + scan(), kTooMany},
        Refused{"JpegProgressiveFrame", "eye.jpg", kSoi + frame(kW, kH, 0xC2) + scan(), kTooMany},
        Refused{"JpegLosslessFrame", "eye.jpg", kSoi + frame(kW, kH, 0xC3) + scan(), kTooMany},
        Refused{"JpegArithmeticFrame", "eye.jpg", kSoi + frame(kW, kH, 0xC9) + scan(), kTooMany},
        Refused{"JpegLastFrameMarker", "eye.jpg", kSoi + frame(kW, kH, 0xCF) + scan(), kTooMany},
        Refused{"JpegCutAfterTheFrame", "eye.jpg", kSoi + kApp0 + frame(kW, kH), kTooMany},
        Refused{"JpegWideOnly", "eye.jpg", kSoi + frame(65535, 257) + scan(), kTooMany},
        Refused{"JpegUnderAPngName", "eye.png", kSoi + frame(kW, kH) + scan(), kTooMany},
        // The decoder reads every scan over all the image's blocks before the
        // first row: some 20 ms a scan of the largest image.
        Refused{"JpegProgressiveOfMoreScansThanRead", "eye.jpg", kSoi + frame(64, 64, 0xC2) + scans(65), kTooManyScans},
        Refused{"JpegSequentialOfMoreScansThanRead", "eye.png", kSoi + kApp0 + frame(64, 64) + scans(65), kTooManyScans},
        // Where the header chunk would be first, zero sizes.
        Refused{"PngChunkBeforeTheHeader", "eye.png",
                kPngSignature + chunk("abCd", std::string(8, '\0')) + png_header(kW, kH), kTooMany},
        Refused{"PngSidesOfFourBillion", "eye.png", kPngSignature + png_header(0xFFFFFFFF, 0xFFFFFFFF), kTooMany},
        Refused{"PngUnderABmpName", "eye.bmp", kPngSignature + png_header(kW, kH), kTooMany},
        Refused{"BmpUnderAJpgName", "eye.jpg", bmp_header(kW, kH), kTooMany},
        Refused{"JpegNoFrameBeforeTheScan", "eye.jpg", kSoi + kApp0 + scan() + frame(8, 8), kUndecodable},
        Refused{"JpegNoFrameBeforeTheEnd", "eye.jpg", kSoi + kApp0 + bytes({0xFF, 0xD9}) + frame(8, 8), kUndecodable},
        Refused{"JpegCutInTheFrame", "eye.jpg", kSoi + kApp0 + frame(8, 8).substr(0, 8), kUndecodable},
        Refused{"JpegCutInALength", "eye.jpg", kSoi + kApp0 + bytes({0xFF, 0xFE, 0}), kUndecodable},
        Refused{"JpegCutAfterTheStart", "eye.jpg", kSoi + bytes({0xFF}), kUndecodable},
        Refused{"PngDataBeforeTheHeader", "eye.png", kPngSignature + chunk("IDAT", "x") + png_header(8, 8), kUndecodable},
        Refused{"PngCutInTheHeader", "eye.png", kPngSignature + png_header(8, 8).substr(0, 12), kUndecodable},
        Refused{"BmpCutInTheHeader", "eye.bmp", bmp_header(8, 8).substr(0, 25), kUndecodable},
        Refused{"TextUnderABmpName", "eye.bmp", "an eye\n", kUndecodable},
        Refused{"TiffUnderABmpName", "eye.bmp", tiff_header(kW, kH, false), other("TIFF")},
        Refused{"BigEndianTiffUnderAJpgName", "eye.jpg", tiff_header(kW, kH, true), other("TIFF")},
        Refused{"WebpUnderAJpgName", "eye.jpg",
                "RIFF" + le32(4 + 8 + 32) + "WEBPVP8L" + le32(32) + vp8l(kW, kH), other("WebP")},
        Refused{"BareWebpBitstreamUnderABmpName", "eye.bmp", vp8l(kW, kH), other("WebP")},
        Refused{"PgmUnderABmpName", "eye.bmp", "P5\n4097 4096\n255\n" + std::string(64, 'x'), other("PNM (PBM, PGM, PPM, PAM or PFM)")},
        Refused{"PpmUnderAJpgName", "eye.jpg", "P6 4097 4096 255\n" + std::string(64, 'x'), other("PNM (PBM, PGM, PPM, PAM or PFM)")},
        Refused{"PamUnderABmpName", "eye.bmp", "P7\nWIDTH 4097\nHEIGHT 4096\nDEPTH 1\nMAXVAL 255\nENDHDR\n", other("PNM (PBM, PGM, PPM, PAM or PFM)")},
        Refused{"PfmUnderABmpName", "eye.bmp", "Pf\n4097 4096\n-1.0\n", other("PNM (PBM, PGM, PPM, PAM or PFM)")},
        Refused{"SunRasterUnderABmpName", "eye.bmp",
                bytes({0x59, 0xA6, 0x6A, 0x95}) + be32(kW) + be32(kH) + be32(8) + be32(0) + be32(1) + be32(0) + be32(0), other("Sun raster")},
        Refused{"RadianceHdrUnderAJpgName", "eye.jpg", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4097\n", other("Radiance HDR")},
        Refused{"OpenExrUnderABmpName", "eye.bmp", bytes({0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}) + std::string(32, '\0'), other("OpenEXR")},
        Refused{"Jpeg2000UnderAJpgName", "eye.jpg",
                bytes({0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}) + std::string(32, '\0'), other("JPEG 2000")},
        Refused{"Jpeg2000CodestreamUnderABmpName", "eye.bmp",
                bytes({0xFF, 0x4F, 0xFF, 0x51}) + be16(41) + be16(0) + be32(kW) + be32(kH) + std::string(32, '\0'), other("JPEG 2000")},
        Refused{"DicomUnderABmpName", "eye.bmp", std::string(128, '\0') + "DICM" + std::string(32, '\0'), other("DICOM")},
        Refused{"NitfUnderAJpgName", "eye.jpg", "NITF02.10" + std::string(200, ' '), other("NITF")},
        Refused{"DtedUnderABmpName", "eye.bmp", "UHL1" + std::string(136, ' ') + "DTED" + std::string(64, ' '), other("DTED")}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });
// clang-format on

// As many scans as are read, coded data with stuffed zeros and restart
// markers between them, reach the decoder (which finds no tables for them).
TEST(ImageLoad, JpegOfAsManyScansAsReadReachesTheDecoder) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("scans");
  tt::write_file("eye.jpg", kSoi + frame(64, 64, 0xC2) + scans(64));
  g_outside = 0;
  mem_fail_outside_when(count_outside);
  ipl_image* image = image_load(u"eye.jpg");
  mem_fail_outside_when(nullptr);
  EXPECT_EQ(image, nullptr);
  image_release(&image);
  EXPECT_EQ(g_outside, 2) << "the decoder was not given the bytes";
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{kUndecodable});
}

// Eyes in the three formats read, whatever their names, and JPEG bytes the
// decoder steps over as it reads the markers: each loads as its plain file
// does.
struct Loaded {
  const char* name;
  const char* written;  // the file the eye is written to, which tells the format
  const char* file;     // the name it is loaded under
  std::function<void(std::string&)> edit;
  int tolerance;  // mean difference from the eye's own pixels
};

void PrintTo(const Loaded& c, std::ostream* os) { *os << c.name; }

class ImageContent : public ::testing::TestWithParam<Loaded> {};

TEST_P(ImageContent, LoadsAsWritten) {
  const Loaded& c = GetParam();
  tt::TempDir dir;
  const std::string log = tt::open_test_log("content");
  const tt::eye_image eye = tt::render_eye(tt::default_eye(61, 75));
  const std::string written = c.written;
  ASSERT_TRUE(written == "progressive.jpg" ? tt::write_progressive_jpeg(eye, written) : tt::write_eye(eye, written));
  std::string b = tt::read_file(written);
  int32_t plain_rows = 0, plain_cols = 0;
  const std::vector<unsigned char> plain = load_pixels(written, &plain_rows, &plain_cols);
  ASSERT_EQ(plain.size(), eye.pixels.size());
  if (c.edit) c.edit(b);
  tt::write_file(c.file, b);
  int32_t rows = 0, cols = 0;
  const std::vector<unsigned char> pixels = load_pixels(c.file, &rows, &cols);
  EXPECT_EQ(rows, 61);
  EXPECT_EQ(cols, 75);
  EXPECT_EQ(pixels, plain);
  double error = 0;
  for (size_t i = 0; i < plain.size(); ++i) error += std::abs(int(plain[i]) - int(eye.pixels[i]));
  EXPECT_LE(error / double(plain.size()), c.tolerance);
  EXPECT_TRUE(tt::log_lines(log).empty());
}

// Inserts `extra` before the first frame header of JPEG bytes.
std::function<void(std::string&)> before_frame(const std::string& extra) {
  return [extra](std::string& b) {
    for (size_t i = 2; i + 1 < b.size(); ++i)
      if (b[i] == char(0xFF) && (b[i + 1] == char(0xC0) || b[i + 1] == char(0xC2))) {
        b.insert(i, extra);
        return;
      }
    b.clear();
  };
}

INSTANTIATE_TEST_SUITE_P(
    ByContent, ImageContent,
    ::testing::Values(
        Loaded{"Bmp", "eye.bmp", "eye.bmp", nullptr, 0}, Loaded{"BmpAsJpg", "eye.bmp", "eye.jpg", nullptr, 0},
        Loaded{"Png", "eye.png", "eye.png", nullptr, 0}, Loaded{"PngAsBmp", "eye.png", "eye.bmp", nullptr, 0},
        Loaded{"Jpeg", "eye.jpg", "eye.jpg", nullptr, 3}, Loaded{"JpegAsPng", "eye.jpg", "eye.png", nullptr, 3},
        Loaded{"ProgressiveJpeg", "progressive.jpg", "eye.jpg", nullptr, 3},
        Loaded{"JpegStrayBytes", "eye.jpg", "eye.jpg", before_frame(bytes({0, 0})), 3},
        Loaded{"JpegStuffedZero", "eye.jpg", "eye.jpg", before_frame(bytes({0xFF, 0})), 3},
        Loaded{"JpegFillBytes", "eye.jpg", "eye.jpg", before_frame(bytes({0xFF, 0xFF})), 3},
        Loaded{"JpegEmptyComment", "eye.jpg", "eye.jpg", before_frame(bytes({0xFF, 0xFE, 0, 0})), 3},
        Loaded{"JpegRestartMarker", "eye.jpg", "eye.jpg", before_frame(bytes({0xFF, 0xD0})), 3}),
    [](const ::testing::TestParamInfo<Loaded>& info) { return std::string(info.param.name); });

// Memory that runs out reading the file or decoding it is told as such and
// counts as a failed allocation of the thread, like a refused mem_malloc.
TEST(ImageLoad, MemoryThatRunsOutIsAFailureOfTheThreadsMemory) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("memory");
  const tt::eye_image eye = tt::render_eye(tt::default_eye(30, 30));
  ASSERT_TRUE(tt::write_eye(eye, "eye.bmp"));
  ASSERT_TRUE(tt::write_eye(eye, "eye.jpg"));
  std::vector<std::string> want;
  for (const char16_t* path : {u"eye.bmp", u"eye.jpg"}) {
    // The file's bytes, then the decoded pixels.
    for (int32_t failing : {1, 2}) {
      SCOPED_TRACE(tt::u8(path) + " allocation " + std::to_string(failing));
      const int32_t failures = mem_thread_failures();
      mem_fail_at(failing);
      ipl_image* image = image_load(path);
      EXPECT_EQ(mem_failed(), 1);
      mem_fail_at(0);
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(mem_thread_failures(), failures + 1);
      image_release(&image);
      want.push_back("(59):\tERROR(-1):not enough memory to read the image.");
    }
  }
  EXPECT_EQ(tt::log_lines(log), want);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Loads `path` with the address space allowed to grow by 256 MB at most: 0
// when it failed as a failure of memory, else 1 (loaded), 2 (failed but not
// for memory) or 3 (no limit could be set).
int load_in_little_memory(const char16_t* path) {
  if (!tt::limit_address_space(4)) return 3;
  const int32_t failures = mem_thread_failures();
  ipl_image* image = image_load(path);
  if (image) return 1;
  return mem_thread_failures() == failures + 1 ? 0 : 2;
}

// The image library's own allocation refused by the system: a BMP that
// declares 4000 x 4000 pixels (16 MB of grey), in a process whose address
// space cannot grow by 4 MB. (Sanitizers reserve address space beyond any
// such limit.)
TEST(ImageLoadDeathTest, PixelsTheSystemRefusesAreAFailureOfMemory) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("refused");
  std::string b = colour_bmp(1, 1, {10, 20, 30});
  for (int at : {18, 22}) b[size_t(at)] = char(4000 & 0xFF), b[size_t(at + 1)] = char(4000 >> 8);
  tt::write_file("huge.bmp", b);
  EXPECT_EXIT(_exit(load_in_little_memory(u"huge.bmp")), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"(59):\tERROR(-1):not enough memory to read the image."});
}
#endif

// ---------------------------------------------------------------------------
// Resizing
// ---------------------------------------------------------------------------

TEST(MatResize, ElementsAreCutToEightBitsBeforeResampling) {
  // A destination of the source's size receives the 8-bit copy as it stands.
  const double values[8] = {300.0, 255.99, 0.7, -1.0, 511.5, 44.0, 256.0, -0.5};
  const double expected[8] = {44, 255, 0, 255, 255, 44, 0, 0};
  matrix* source = mat_new(2, 4, values);
  matrix* destination = mat_new(2, 4, nullptr);
  mat_resize(source, destination);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(destination->data[i], expected[i]) << values[i];
  for (matrix* m : {source, destination}) {
    mat_free_data(m);
    mem_free(m);
  }
}

// A resize the image library cannot make (either 8-bit image, or the
// resampling's own buffers) leaves the destination as it was and is a failed
// allocation of the thread, so that the localisation gives up for want of
// memory instead of going on with unset pixels.
TEST(MatResize, MemoryThatRunsOutLeavesTheDestinationAndFailsTheThread) {
  matrix* source = mat_new(20, 30, nullptr);
  for (int i = 0; i < 600; ++i) source->data[i] = i % 256;
  matrix* destination = mat_new(10, 15, nullptr);
  for (int32_t failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    for (int i = 0; i < 150; ++i) destination->data[i] = -7.0;
    const int32_t failures = mem_thread_failures();
    mem_fail_at(failing);
    mat_resize(source, destination);
    EXPECT_EQ(mem_failed(), 1);
    mem_fail_at(0);
    EXPECT_EQ(mem_thread_failures(), failures + 1);
    EXPECT_EQ(std::vector<double>(destination->data, destination->data + 150), std::vector<double>(150, -7.0));
  }
  for (matrix* m : {source, destination}) {
    mat_free_data(m);
    mem_free(m);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 0 when resizing a 12000 x 12000 matrix (its 8-bit copy takes 144 MB) with
// the address space allowed to grow by 64 MB failed the thread's memory and
// left the destination as it was; else 1 (resized), 2 (not told) or 3.
int resize_in_little_memory() {
  matrix* source = mat_new(12000, 12000, nullptr);  // pages never touched
  matrix* destination = mat_new(4, 4, nullptr);
  if (!source || !source->data || !destination || !destination->data) return 3;
  for (int i = 0; i < 16; ++i) destination->data[i] = -7.0;
  if (!tt::limit_address_space(64)) return 3;
  const int32_t failures = mem_thread_failures();
  mat_resize(source, destination);
  if (destination->data[0] != -7.0) return 1;
  return mem_thread_failures() == failures + 1 ? 0 : 2;
}

TEST(MatResizeDeathTest, PixelsTheSystemRefusesAreAFailureOfMemory) {
  EXPECT_EXIT(_exit(resize_in_little_memory()), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(MatResize, BicubicScalingKeepsLevelsAndOrder) {
  mem_reset();
  std::vector<double> ramp(40 * 60), flat(40 * 60, 77.4);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 60; ++c) ramp[r * 60 + c] = 40 + 2 * c;
  matrix* source = mat_new(40, 60, ramp.data());
  matrix* small = mat_new(20, 30, nullptr);
  matrix* large = mat_new(50, 75, nullptr);
  mat_resize(source, small);
  mat_resize(source, large);
  for (const matrix* m : {small, large})
    for (int r = 0; r < m->rows; ++r)
      for (int c = 1; c < m->cols; ++c) {
        const double v = m->data[r * m->cols + c];
        ASSERT_EQ(v, std::floor(v));
        ASSERT_GE(v, m->data[r * m->cols + c - 1]) << r << "," << c;
        ASSERT_GE(v, 40);
        ASSERT_LE(v, 158);
      }
  EXPECT_NEAR(small->data[10 * 30 + 15], 40 + 2 * (15 * 2 + 0.5), 1.0);
  memcpy(source->data, flat.data(), flat.size() * sizeof(double));
  mat_resize(source, small);
  for (int i = 0; i < 20 * 30; ++i) ASSERT_EQ(small->data[i], 77.0);
  const int32_t counted = g_allocCount;
  // An empty destination cannot be made: nothing happens.
  matrix empty{0, 5, nullptr};
  mat_resize(source, &empty);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(g_allocCount, counted);
  for (matrix* m : {source, small, large}) {
    mat_free_data(m);
    mem_free(m);
  }
  EXPECT_EQ(g_memCurrent, 0);
}

// ---------------------------------------------------------------------------
// Trace output
// ---------------------------------------------------------------------------

TEST(TracePath, NameAndIndex) {
  g_traceIndex = 7;
  EXPECT_EQ(std::u16string(trace_path(u"iris_roi")), u"./trace/iris_roi_7.jpg");
  g_traceIndex = 0;
  EXPECT_EQ(std::u16string(trace_path(u"spot_before")), u"./trace/spot_before_0.jpg");
  // A name too long for the buffer is cut, never written past it.
  const std::u16string path = trace_path(std::u16string(400, u'n').c_str());
  EXPECT_EQ(path.size(), size_t(YQP_MBS_BYTES - 1));
  EXPECT_EQ(path.substr(0, 10), u"./trace/nn");
}

TEST(TraceImage, RendersNothingToDiskAndKeepsTheData) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("trace");
  tt::make_dirs("trace");
  mem_reset();
  std::vector<double> data = {-5, 0, 300, 12.5, NAN, 7};
  const std::vector<double> before = data;
  trace_image(2, 2, trace_path(u"CHT"), data.data(), 3);
  trace_image(0, 3, trace_path(u"CHT"), data.data(), 3);
  EXPECT_EQ(data[0], before[0]);
  EXPECT_EQ(data[5], before[5]);
  EXPECT_TRUE(std::filesystem::is_empty("trace"));
  EXPECT_EQ(g_allocCount, 0);
  EXPECT_TRUE(tt::log_lines(log).empty());
  // An 8-bit image of that size cannot be made.
  trace_image(70000, 70000, u"./trace/big_0.jpg", data.data(), 0);
  EXPECT_EQ(tt::log_lines(log),
            std::vector<std::string>{"(262):\tERROR(-1):the image must be a single-channel byte image."});
}

TEST(DOuput, WritesTextLinesOnlyWhereTheFolderExists) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("dump");
  g_traceIndex = 3;
  const double values[2] = {1.5, -0.000123456789012345678};
  const std::u16string path = trace_path(u"dv");
  EXPECT_EQ(path, u"./trace/dv_3.jpg");
  D_ouput(path.c_str(), 2, values);
  EXPECT_FALSE(tt::file_exists("trace/dv_3.jpg"));
  const std::string line = "{D_ouput} is called to print file <<<./trace/dv_3.jpg>>> \r";
  EXPECT_EQ(tt::log_lines(log), (std::vector<std::string>{line, ""}));

  tt::make_dirs("trace");
  D_ouput(path.c_str(), 2, values);
  EXPECT_EQ(tt::read_file("trace/dv_3.jpg"), "2\r\r\n1\t1.500000000000000e+00\r\r\n2\t-1.234567890123457e-04\r\r\n");
  D_ouput(path.c_str(), 0, values);
  EXPECT_EQ(tt::read_file("trace/dv_3.jpg"), "0\r\r\n");
  EXPECT_EQ(tt::log_lines(log), (std::vector<std::string>{line, "", line, "", line, ""}));
}

}  // namespace
