// Resamples a 32-bit pixel array to another width and height in two
// separable passes: every row to the new width, then every column of that
// intermediate array to the new height. Each output pixel is a normalised
// weighted sum of a window of input pixels; the weights come from the filter
// class. Channels are the low three bytes, resampled independently; the top
// byte of an input pixel is ignored and that of every output pixel is 0.
// Plain C++: the scaler knows nothing of windows or matrices.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "controls/Filters.h"

// Progress 0..99; returns nonzero to go on, zero to cancel.
typedef int (*ProgressAndAbortCallBack)(uint8_t bPercentComplete);

// The source window of one output position: input indices left..right, both
// included, and their weights.
struct PixelWeights {
  double* weights;
  int left;
  int right;
};

// The windows of one pass: one per output position.
struct LineWeights {
  PixelWeights* pixels;
  int window;  // doubles per window
  int length;  // output positions
};

template <class FilterClass>
class C2PassScale {
 public:
  explicit C2PassScale(ProgressAndAbortCallBack callback = nullptr) : m_Callback(callback) {}
  virtual ~C2PassScale() = default;

  // A new array of new width x new height pixels (release with delete[]), or
  // nullptr when the callback cancelled, a size is negative or memory ran out.
  uint32_t* ScaleImage(const uint32_t* pOrigImage, int uOrigWidth, int uOrigHeight, int uNewWidth, int uNewHeight);

  void ScaleHorizontally(const uint32_t* pSrc, int uSrcWidth, int uSrcHeight, uint32_t* pDst, int uResWidth,
                         int uResHeight);
  void ScaleVertically(const uint32_t* pSrc, int uSrcWidth, int uSrcHeight, uint32_t* pDst, int uResWidth,
                       int uResHeight);
  // The windows of one pass; dScale = uLineSize / uSrcSize. nullptr when
  // memory ran out.
  LineWeights* ComputeWeights(int uLineSize, int uSrcSize, double dScale);
  void ResampleRow(const uint32_t* pSrc, int uSrcWidth, uint32_t* pDst, int uResWidth, int uRow,
                   const LineWeights* pWeights);
  void ResampleColumn(const uint32_t* pSrc, int uSrcWidth, uint32_t* pDst, int uResWidth, int uResHeight, int uCol,
                      const LineWeights* pWeights);

  static LineWeights* AllocWeights(int uLineLength, int uWindowSize);
  static void FreeWeights(LineWeights* pWeights);

  bool Cancelled() const { return m_bCanceled != 0; }

 private:
  struct WeightsFree {
    void operator()(LineWeights* w) const { FreeWeights(w); }
  };
  using WeightsHolder = std::unique_ptr<LineWeights, WeightsFree>;

  // One weighted sum of a window: each channel product truncated toward zero,
  // its low 8 bits added to an 8-bit sum.
  static uint32_t WeightedSum(const uint32_t* pSrc, std::ptrdiff_t stride, const PixelWeights& pw) {
    uint8_t r = 0, g = 0, b = 0;
    const uint32_t* p = pSrc + pw.left * stride;
    for (int i = pw.left; i <= pw.right; ++i, p += stride) {
      const double w = pw.weights[i - pw.left];
      const uint32_t v = *p;
      r = uint8_t(r + uint8_t(int(double(v & 0xFF) * w)));
      g = uint8_t(g + uint8_t(int(double((v >> 8) & 0xFF) * w)));
      b = uint8_t(b + uint8_t(int(double((v >> 16) & 0xFF) * w)));
    }
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
  }

  ProgressAndAbortCallBack m_Callback;
  int m_bCanceled = 0;
};

template <class FilterClass>
LineWeights* C2PassScale<FilterClass>::AllocWeights(int uLineLength, int uWindowSize) {
  auto* w = new (std::nothrow) LineWeights{nullptr, uWindowSize, 0};
  if (!w) return nullptr;
  WeightsHolder holder(w);
  w->pixels = new (std::nothrow) PixelWeights[size_t(uLineLength)];
  if (!w->pixels) return nullptr;
  for (int u = 0; u < uLineLength; ++u) {
    w->pixels[u] = PixelWeights{new (std::nothrow) double[size_t(uWindowSize)](), 0, -1};
    if (!w->pixels[u].weights) return nullptr;
    w->length = u + 1;
  }
  return holder.release();
}

template <class FilterClass>
void C2PassScale<FilterClass>::FreeWeights(LineWeights* pWeights) {
  if (!pWeights) return;
  for (int u = 0; u < pWeights->length; ++u) delete[] pWeights->pixels[u].weights;
  delete[] pWeights->pixels;
  delete pWeights;
}

template <class FilterClass>
LineWeights* C2PassScale<FilterClass>::ComputeWeights(int uLineSize, int uSrcSize, double dScale) {
  if (uLineSize < 0 || uSrcSize < 0) return nullptr;
  // No output: no windows (and no half-width to compute from a zero scale).
  if (uLineSize == 0) return AllocWeights(0, 1);
  FilterClass filter(0.5);
  const double dWidth0 = filter.GetSupport();
  double dWidth = dWidth0, dFScale = 1.0;
  if (dScale < 1.0) {
    dWidth = dWidth0 / dScale;
    dFScale = dScale;
  }
  const int uWindowSize = 2 * int(std::ceil(dWidth)) + 1;
  LineWeights* res = AllocWeights(uLineSize, uWindowSize);
  if (!res) return nullptr;

  for (int u = 0; u < uLineSize; ++u) {
    const double dCenter = double(u) / dScale;
    int iLeft = int(std::floor(dCenter - dWidth));
    if (iLeft < 0) iLeft = 0;
    int iRight = int(std::ceil(dCenter + dWidth));
    if (iRight > uSrcSize - 1) iRight = uSrcSize - 1;
    if (iRight - iLeft + 1 > uWindowSize) ++iLeft;
    // The window holds at most one pixel more than its size, so one step
    // always suffices; the bound keeps the writes inside the window anyway.
    if (iRight - iLeft + 1 > uWindowSize) iRight = iLeft + uWindowSize - 1;
    PixelWeights& pw = res->pixels[u];
    pw.left = iLeft;
    pw.right = iRight;
    double dTotal = 0.0;
    for (int i = iLeft; i <= iRight; ++i) {
      const double w = filter.Weight((dCenter - double(i)) * dFScale) * dFScale;
      pw.weights[i - iLeft] = w;
      dTotal += w;
    }
    if (dTotal > 0.0)
      for (int i = iLeft; i <= iRight; ++i) pw.weights[i - iLeft] /= dTotal;
  }
  return res;
}

template <class FilterClass>
void C2PassScale<FilterClass>::ResampleRow(const uint32_t* pSrc, int uSrcWidth, uint32_t* pDst, int uResWidth, int uRow,
                                           const LineWeights* pWeights) {
  const uint32_t* src = pSrc + std::ptrdiff_t(uRow) * uSrcWidth;
  uint32_t* dst = pDst + std::ptrdiff_t(uRow) * uResWidth;
  for (int x = 0; x < uResWidth; ++x) dst[x] = WeightedSum(src, 1, pWeights->pixels[x]);
}

template <class FilterClass>
void C2PassScale<FilterClass>::ResampleColumn(const uint32_t* pSrc, int uSrcWidth, uint32_t* pDst, int uResWidth,
                                              int uResHeight, int uCol, const LineWeights* pWeights) {
  for (int y = 0; y < uResHeight; ++y)
    pDst[std::ptrdiff_t(y) * uResWidth + uCol] = WeightedSum(pSrc + uCol, uSrcWidth, pWeights->pixels[y]);
}

// A pass that cannot get its weights stops as a cancelled one does.
template <class FilterClass>
void C2PassScale<FilterClass>::ScaleHorizontally(const uint32_t* pSrc, int uSrcWidth, int uSrcHeight, uint32_t* pDst,
                                                 int uResWidth, int uResHeight) {
  (void)uResHeight;  // equals uSrcHeight: rows keep their number
  WeightsHolder weights(ComputeWeights(uResWidth, uSrcWidth, double(uResWidth) / double(uSrcWidth)));
  if (!weights) {
    m_bCanceled = 1;
    return;
  }
  for (int y = 0; y < uSrcHeight; ++y) {
    if (m_Callback && !m_Callback(uint8_t(50LL * y / uSrcHeight))) {
      m_bCanceled = 1;
      return;
    }
    ResampleRow(pSrc, uSrcWidth, pDst, uResWidth, y, weights.get());
  }
}

template <class FilterClass>
void C2PassScale<FilterClass>::ScaleVertically(const uint32_t* pSrc, int uSrcWidth, int uSrcHeight, uint32_t* pDst,
                                               int uResWidth, int uResHeight) {
  (void)uSrcWidth;  // equals uResWidth: columns keep their number
  WeightsHolder weights(ComputeWeights(uResHeight, uSrcHeight, double(uResHeight) / double(uSrcHeight)));
  if (!weights) {
    m_bCanceled = 1;
    return;
  }
  for (int x = 0; x < uResWidth; ++x) {
    if (m_Callback && !m_Callback(uint8_t(50 + 50LL * x / uResWidth))) {
      m_bCanceled = 1;
      return;
    }
    ResampleColumn(pSrc, uResWidth, pDst, uResWidth, uResHeight, x, weights.get());
  }
}

template <class FilterClass>
uint32_t* C2PassScale<FilterClass>::ScaleImage(const uint32_t* pOrigImage, int uOrigWidth, int uOrigHeight,
                                               int uNewWidth, int uNewHeight) {
  m_bCanceled = 0;
  if (uOrigWidth < 0 || uOrigHeight < 0 || uNewWidth < 0 || uNewHeight < 0) return nullptr;
  std::unique_ptr<uint32_t[]> temp(new (std::nothrow) uint32_t[size_t(uNewWidth) * size_t(uOrigHeight)]);
  if (!temp) return nullptr;
  ScaleHorizontally(pOrigImage, uOrigWidth, uOrigHeight, temp.get(), uNewWidth, uOrigHeight);
  if (m_bCanceled) return nullptr;
  std::unique_ptr<uint32_t[]> res(new (std::nothrow) uint32_t[size_t(uNewWidth) * size_t(uNewHeight)]);
  if (!res) return nullptr;
  ScaleVertically(temp.get(), uNewWidth, uOrigHeight, res.get(), uNewWidth, uNewHeight);
  if (m_bCanceled) return nullptr;
  return res.release();
}
