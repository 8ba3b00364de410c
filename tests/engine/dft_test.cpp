// The descriptor DFT against a direct O(N^2) transform: both signs, the
// unscaled backward transform, strides, the status values, and planning from
// several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "platform/dft.h"

namespace {

using cplx = std::complex<double>;

// An unscaled O(N^2) transform, with sign -1 for forward and +1 for backward. Reducing k * j
// modulo n keeps the angle below 2 pi, which preserves precision for large indices.
std::vector<cplx> direct_dft(const std::vector<cplx>& x, int sign) {
  const size_t n = x.size();
  std::vector<cplx> out(n);
  for (size_t k = 0; k < n; ++k) {
    cplx sum = 0;
    for (size_t j = 0; j < n; ++j)
      sum += x[j] * std::polar(1.0, sign * 2 * std::numbers::pi * double((k * j) % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// Seeded, so every n and every thread gets a repeatable signal.
std::vector<cplx> random_signal(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<cplx> x(n);
  for (auto& v : x) v = cplx(u(gen), u(gen));
  return x;
}

// The largest modulus of the difference; b must be at least as long as a.
double max_error(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double e = 0;
  for (size_t i = 0; i < a.size(); ++i) e = std::max(e, std::abs(a[i] - b[i]));
  return e;
}

// Transforms x in place through a committed one-row descriptor, as the
// log-Gabor filter sets it up (2 dimensions {1, N}, strides {0, N, 1}).
long transform_row(std::vector<cplx>& x, bool forward) {
  DFTI_DESCRIPTOR_HANDLE h = nullptr;
  const long n = long(x.size());
  const long lengths[2] = {1, n};
  // Strides: offset 0, then a row stride of n and an element stride of 1.
  const long strides[3] = {0, n, 1};
  // Each step runs only if the one before succeeded, so the status returned is that of the first
  // failure. The descriptor is freed either way, and freeing sets the handle to null.
  long st = DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 2, lengths);
  if (DftiErrorClass(st, DFTI_NO_ERROR)) st = DftiSetValue(h, DFTI_INPUT_STRIDES, strides);
  if (DftiErrorClass(st, DFTI_NO_ERROR)) st = DftiCommitDescriptor(h);
  if (DftiErrorClass(st, DFTI_NO_ERROR))
    st = forward ? DftiComputeForward(h, x.data()) : DftiComputeBackward(h, x.data());
  const long freed = DftiFreeDescriptor(&h);
  EXPECT_TRUE(DftiErrorClass(freed, DFTI_NO_ERROR));
  EXPECT_EQ(h, nullptr);
  return st;
}

TEST(Dft, MatchesTheDirectTransformBothWays) {
  // Lengths cover 1, the primes 7 and 509, the powers of two 16 and 512, and 100.
  for (int n : {1, 2, 3, 7, 16, 100, 509, 512}) {
    for (bool forward : {true, false}) {
      std::vector<cplx> x = random_signal(size_t(n), unsigned(n));
      const std::vector<cplx> expected = direct_dft(x, forward ? -1 : +1);
      ASSERT_TRUE(DftiErrorClass(transform_row(x, forward), DFTI_NO_ERROR));
      // The bound grows with n: about 5.1e-10 for n = 512.
      EXPECT_LT(max_error(x, expected), 1e-12 * n + 1e-13) << "n=" << n << " forward=" << forward;
    }
  }
}

TEST(Dft, BackwardIsNotScaled) {
  const std::vector<cplx> original = random_signal(512, 3);
  std::vector<cplx> x = original;
  transform_row(x, true);
  // A forward then a backward transform multiplies each value by N = 512, because neither
  // transform divides by N.
  transform_row(x, false);
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(x[i].real(), 512 * original[i].real(), 1e-10);
    EXPECT_NEAR(x[i].imag(), 512 * original[i].imag(), 1e-10);
  }
}

TEST(Dft, OneDimensionAndAnyBufferAlignment) {
  // A buffer that starts 8 bytes off the usual alignment gets a plan of its own
  // and the same transform.
  const int n = 64;
  const std::vector<cplx> x = random_signal(n, 5);
  const std::vector<cplx> expected = direct_dft(x, -1);
  // raw.data() + 1 shifts the start by one double, so one extra double leaves room for the n
  // interleaved real and imaginary pairs.
  std::vector<double> raw(2 * n + 1);
  double* shifted = raw.data() + 1;
  for (int i = 0; i < n; ++i) shifted[2 * i] = x[i].real(), shifted[2 * i + 1] = x[i].imag();
  DFTI_DESCRIPTOR_HANDLE h = nullptr;
  ASSERT_TRUE(DftiErrorClass(DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 1, long(n)), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiCommitDescriptor(h), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiComputeForward(h, shifted), DFTI_NO_ERROR));
  DftiFreeDescriptor(&h);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(shifted[2 * i], expected[i].real(), 1e-12);
    EXPECT_NEAR(shifted[2 * i + 1], expected[i].imag(), 1e-12);
  }
}

TEST(Dft, StridesAndOffsetSelectThePoints) {
  // Every third complex element from element 2 on; the others stay untouched.
  const int n = 10;
  std::vector<cplx> buf = random_signal(3 * n + 2, 9);
  const std::vector<cplx> before = buf;
  std::vector<cplx> points(n);
  for (int i = 0; i < n; ++i) points[i] = buf[2 + 3 * i];
  const std::vector<cplx> expected = direct_dft(points, +1);
  DFTI_DESCRIPTOR_HANDLE h = nullptr;
  // Offset 2, stride 3: points 2, 5, ..., 29 of the 32 elements. Elements 0, 1, 30, 31 and those
  // between the points must stay as they were.
  const long strides[2] = {2, 3};
  ASSERT_TRUE(DftiErrorClass(DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 1, long(n)), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiSetValue(h, DFTI_INPUT_STRIDES, strides), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiCommitDescriptor(h), DFTI_NO_ERROR));
  // A backward transform, so it is compared with the +1 sign.
  ASSERT_TRUE(DftiErrorClass(DftiComputeBackward(h, buf.data()), DFTI_NO_ERROR));
  DftiFreeDescriptor(&h);
  for (int i = 0; i < 3 * n + 2; ++i) {
    if (i >= 2 && (i - 2) % 3 == 0)
      EXPECT_LT(std::abs(buf[i] - expected[(i - 2) / 3]), 1e-12) << i;
    else
      EXPECT_EQ(buf[i], before[i]) << i;
  }
}

TEST(Dft, TwoDimensions) {
  const int rows = 3, cols = 4;
  const std::vector<cplx> x = random_signal(rows * cols, 11);
  std::vector<cplx> expected(rows * cols);
  for (int k1 = 0; k1 < rows; ++k1)
    for (int k2 = 0; k2 < cols; ++k2) {
      cplx sum = 0;
      for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b)
          sum += x[a * cols + b] *
                 std::polar(1.0, -2 * std::numbers::pi * (double(k1 * a) / rows + double(k2 * b) / cols));
      expected[k1 * cols + k2] = sum;
    }
  std::vector<cplx> y = x;
  DFTI_DESCRIPTOR_HANDLE h = nullptr;
  const long lengths[2] = {rows, cols};
  // Lengths {rows, cols} with no strides set read y in row-major order.
  ASSERT_TRUE(DftiErrorClass(DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 2, lengths), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiCommitDescriptor(h), DFTI_NO_ERROR));
  ASSERT_TRUE(DftiErrorClass(DftiComputeForward(h, y.data()), DFTI_NO_ERROR));
  DftiFreeDescriptor(&h);
  EXPECT_LT(max_error(y, expected), 1e-12);
}

TEST(Dft, StatusValues) {
  // A non-null start shows that a failed create sets the handle to null.
  DFTI_DESCRIPTOR_HANDLE h = reinterpret_cast<DFTI_DESCRIPTOR_HANDLE>(1);
  const long bad_lengths[2] = {1, 0};
  struct Case {
    const char* what;
    long status;
    long error_class;
  } cases[] = {
      {"single precision", DftiCreateDescriptor(&h, DFTI_SINGLE, DFTI_COMPLEX, 1, 8L), DFTI_UNIMPLEMENTED},
      {"real domain", DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_REAL, 1, 8L), DFTI_UNIMPLEMENTED},
      {"zero length", DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 2, bad_lengths), DFTI_INVALID_CONFIGURATION},
      {"no dimensions", DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 0, bad_lengths),
       DFTI_INVALID_CONFIGURATION},
      {"null handle", DftiCommitDescriptor(nullptr), DFTI_BAD_DESCRIPTOR},
      {"free null", DftiFreeDescriptor(nullptr), DFTI_BAD_DESCRIPTOR},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(DftiErrorClass(c.status, c.error_class)) << c.what;
    EXPECT_FALSE(DftiErrorClass(c.status, DFTI_NO_ERROR)) << c.what;
  }
  EXPECT_EQ(h, nullptr);  // a failed create leaves no descriptor

  double buf[16] = {};
  ASSERT_TRUE(DftiErrorClass(DftiCreateDescriptor(&h, DFTI_DOUBLE, DFTI_COMPLEX, 1, 8L), DFTI_NO_ERROR));
  // A compute before commit is refused.
  EXPECT_TRUE(DftiErrorClass(DftiComputeForward(h, buf), DFTI_BAD_DESCRIPTOR));  // not committed
  ASSERT_TRUE(DftiErrorClass(DftiCommitDescriptor(h), DFTI_NO_ERROR));
  const long strides[2] = {0, 1};
  // Changing strides after commit is inconsistent with the committed plan.
  EXPECT_TRUE(DftiErrorClass(DftiSetValue(h, DFTI_INPUT_STRIDES, strides), DFTI_INCONSISTENT_CONFIGURATION));
  EXPECT_TRUE(DftiErrorClass(DftiComputeForward(h, nullptr), DFTI_INVALID_CONFIGURATION));
  EXPECT_TRUE(DftiErrorClass(DftiFreeDescriptor(&h), DFTI_NO_ERROR));
  // The first free set h to null, so a second free sees no descriptor.
  EXPECT_TRUE(DftiErrorClass(DftiFreeDescriptor(&h), DFTI_BAD_DESCRIPTOR));  // already released
}

TEST(Dft, ThreadsPlanAndTransformAtOnce) {
  // Fresh lengths make every thread plan while the others transform.
  std::vector<std::thread> threads;
  // Starting at 1.0, any thread that never stores its result fails the check.
  std::vector<double> errors(8, 1.0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &errors] {
      double worst = 0;
      for (int round = 0; round < 20; ++round) {
        // Thread t uses lengths 200 + 17t to 204 + 17t, ranges that no two threads share, so the
        // threads plan different lengths at the same time.
        const int n = 200 + 17 * t + round % 5;
        std::vector<cplx> x = random_signal(size_t(n), unsigned(t * 100 + round));
        const std::vector<cplx> expected = direct_dft(x, -1);
        if (!DftiErrorClass(transform_row(x, true), DFTI_NO_ERROR)) worst = 1;
        worst = std::max(worst, max_error(x, expected));
      }
      errors[t] = worst;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_LT(errors[t], 1e-9) << t;
}

}  // namespace
