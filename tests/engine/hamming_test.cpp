// Code shifts and the shifted Hamming distance. Every kernel is held to the
// byte-table rule of tests/support/codes.cpp: the distances must be the same
// doubles, bit for bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "engine/hamming.h"
#include "tarvex/tarvex.h"
#include "tests/support/codes.h"

namespace {

// The five kernel ids; each parameterized test runs once per id.
const int kKernels[] = {HAMMING_GENERIC, HAMMING_POPCNT, HAMMING_AVX2, HAMMING_AVX512, HAMMING_AVX512_VPOPCNT};

// Builds the readable suffix of each test instance's name. An id outside the list falls back to
// "Kernel" and its number.
std::string kernel_name(const testing::TestParamInfo<int>& info) {
  switch (info.param) {
    case HAMMING_GENERIC: return "Generic";
    case HAMMING_POPCNT: return "Popcnt";
    case HAMMING_AVX2: return "Avx2";
    case HAMMING_AVX512: return "Avx512";
    case HAMMING_AVX512_VPOPCNT: return "Avx512Vpopcntdq";
    default: return "Kernel" + std::to_string(info.param);
  }
}

// Each test runs once per kernel, forced; a kernel the processor lacks is
// skipped. The kernel in use before is chosen again afterwards.
class HammingKernel : public testing::TestWithParam<int> {
 protected:
  // hamming_use_kernel returns the kernel in effect after the request, so a return other than the
  // one asked for means the kernel was not taken and the test is skipped.
  void SetUp() override {
    before_ = hamming_kernel();
    if (hamming_use_kernel(GetParam()) != GetParam()) GTEST_SKIP() << "the processor does not run this kernel";
  }
  // Puts back the saved kernel, so tests after this one see the choice made before it.
  void TearDown() override { hamming_use_kernel(before_); }
  int before_ = HAMMING_GENERIC;
};

// A compared descriptor of `type` for a 48 x 512 strip at `row_step`, whose
// data holds the copies of `probe`.
struct probe_copies {
  hfv desc{};
  std::vector<unsigned char> copies;
  // Fills desc for a strip of 48 / row_step rows of 512 samples. TLW and TLW_half take 1 bit per
  // sample and the other types 2, so TLW_half at row_step 4 needs 12 * 512 / 8 = 768 bytes, and
  // MASEK needs 1536.
  probe_copies(int type, int row_step, int shift_deg, const unsigned char* probe) {
    desc.type = type;
    desc.row_step = row_step;
    desc.col_step = 1;
    desc.f_M = 48 / row_step;
    desc.f_N = 512;
    desc.V_len = desc.f_M * 512 * (type == TLW || type == TLW_half ? 1 : 2) / 8;
    desc.elem_size = 1;
    desc.shift_deg = shift_deg;
    const int s = shift_steps(shift_deg);
    // A negative s (a negative angle) reserves one zeroed copy, which code_shift leaves untouched.
    // Otherwise 2s + 1 copies are reserved; for example, 6 degrees gives s = 9 and 19 copies.
    copies.assign(size_t(s < 0 ? 1 : 2 * s + 1) * desc.V_len, 0);
    code_shift(type, s, desc.V_len, probe, copies.data());
    // desc.data points into this object's vector, so desc is valid only while the object lives. A
    // copy of the struct would still point at the original's vector.
    desc.data = copies.data();
  }
};

// Each case pairs an angle in degrees with the step count shift_steps must return, negative angles
// included.
TEST(CodeShift, StepsFromTheAngle) {
  struct Case {
    int deg, s;
  } cases[] = {{0, 0}, {6, 9}, {15, 21}, {-2, -2}, {1, 1}, {180, 256}};
  for (const Case& c : cases) EXPECT_EQ(shift_steps(c.deg), c.s) << c.deg;
}

// Each type and step count is compared with tt::ref_code_shift on a code of 3 blocks plus 5 tail
// bytes.
TEST(CodeShift, MatchesTheBitRule) {
  for (int type : {int(MASEK), int(TLW), int(TLW_1), int(TLW_half)}) {
    for (int s : {0, 1, 9, 21}) {
      // 3 blocks and a few bytes past them, which are not copied.
      const int R = tt::ref_block_bytes(type), V_len = 3 * R + 5;
      const std::vector<unsigned char> code = tt::random_bytes(size_t(V_len), uint64_t(type * 100 + s));
      // Both buffers start with the same 0x33 filler, so any byte the shift should leave alone
      // shows up in the comparison.
      std::vector<unsigned char> got(size_t(2 * s + 1) * V_len, 0x33), want = got;
      code_shift(type, s, V_len, code.data(), got.data());
      tt::ref_code_shift(type, s, V_len, code.data(), want.data());
      EXPECT_EQ(got, want) << "type " << type << " s " << s;
      for (int i = 0; i <= 2 * s; ++i)
        for (int x = 3 * R; x < V_len; ++x) ASSERT_EQ(got[size_t(i) * V_len + x], 0x33);
    }
  }
}

// The copies run from k = -s to k = +s, so with s = 1 copy 0 is k = -1, copy 1 is the code
// unchanged and copy 2 is k = +1. One step is two samples: 510 + 2 wraps to 0, and 510 - 2 is 508.
TEST(CodeShift, PositiveShiftMovesTowardHigherBits) {
  // One set bit at sample 510 of row 1 of a TLW_half code; copy k = +1 holds it
  // two samples on, wrapped to sample 0 of the same row.
  std::vector<unsigned char> code(128, 0);
  tt::set_code_bit(code.data(), 512 + 510, 1);
  std::vector<unsigned char> copies(3 * 128, 0);
  code_shift(TLW_half, 1, 128, code.data(), copies.data());
  std::vector<unsigned char> plus(128, 0), minus(128, 0);
  tt::set_code_bit(plus.data(), 512 + 0, 1);
  tt::set_code_bit(minus.data(), 512 + 508, 1);
  EXPECT_EQ(std::vector<unsigned char>(copies.begin() + 256, copies.end()), plus);
  EXPECT_EQ(std::vector<unsigned char>(copies.begin(), copies.begin() + 128), minus);
  EXPECT_EQ(std::vector<unsigned char>(copies.begin() + 128, copies.begin() + 256), code);
}

// A negative step, and any type outside the four coded ones (an unknown 12345 included), must
// write nothing: every byte keeps 0x77.
TEST(CodeShift, NoCopiesForNegativeStepsOrOtherTypes) {
  const std::vector<unsigned char> code = tt::random_bytes(768, 1);
  std::vector<unsigned char> copies(3 * 768, 0x77);
  code_shift(TLW_half, -1, 768, code.data(), copies.data());
  for (int type : {int(DCT_CODE), int(ROI), int(COEFFICIENT), int(MALI), 12345})
    code_shift(type, 1, 768, code.data(), copies.data());
  for (unsigned char b : copies) ASSERT_EQ(b, 0x77);
}

// The table must agree with the compiler's popcount for each of the 256 byte values.
TEST(BitCountTable, CountsSetBits) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(bit_count_table[b], __builtin_popcount(unsigned(b))) << b;
}

TEST_P(HammingKernel, GivesTheRulesDoubles) {
  // Templates: random, the probe itself, its complement, and near copies of the
  // probe (a few flipped bits after a rotation), so that the minima fall on
  // different shifts.
  const int n = 37;  // not a multiple of any kernel's group
  const int kernel = GetParam();
  for (int type : {int(MASEK), int(TLW), int(TLW_1), int(TLW_half)}) {
    for (int row_step : {1, 2, 4, 8}) {
      for (int deg : {0, 3, 6, 15, -2}) {
        // Same size as probe_copies builds; for example, TLW at row_step 8 gives 6 * 512 / 8 = 384
        // bytes.
        const int V_len = 48 / row_step * 512 * (type == TLW || type == TLW_half ? 1 : 2) / 8;
        const uint64_t seed = uint64_t(type) * 1000 + row_step * 10 + deg + 2;
        const std::vector<unsigned char> probe = tt::random_bytes(size_t(V_len), seed);
        std::vector<unsigned char> templates = tt::random_bytes(size_t(n) * V_len, seed + 1);
        // Template 0 is the probe itself, and template 1 is its bitwise complement.
        memcpy(&templates[0], probe.data(), size_t(V_len));
        for (int i = 0; i < V_len; ++i) templates[size_t(V_len) + i] = (unsigned char)~probe[i];
        // Templates 2 to 11 take copy t of the probe shifted with s = 7, that is k = t - 7 from -5
        // to +4. Each then has 3t bits flipped at spread positions, so each template's minimum
        // falls on its own shift with a small nonzero distance.
        for (int t = 2; t < 12; ++t) {
          std::vector<unsigned char> rotated(size_t(15) * V_len);
          code_shift(type, 7, V_len, probe.data(), rotated.data());
          unsigned char* dst = &templates[size_t(t) * V_len];
          memcpy(dst, &rotated[size_t(t) * V_len], size_t(V_len));
          for (int f = 0; f < t * 3; ++f) dst[(f * 977) % V_len] ^= (unsigned char)(1 << (f % 8));
        }
        probe_copies pc(type, row_step, deg, probe.data());
        std::vector<double> got(n, -1), want(n, -2);
        hamming_shift(n, got.data(), templates.data(), &pc.desc);
        tt::ref_hamming_shift(n, want.data(), templates.data(), &pc.desc);
        ASSERT_EQ(memcmp(got.data(), want.data(), sizeof(double) * n), 0)
            << "kernel " << kernel << " type " << type << " row_step " << row_step << " deg " << deg
            << " first: " << got[0] << " vs " << want[0] << ", " << got[5] << " vs " << want[5];
        // For deg >= 0 the copy with k = 0 exists and equals template 0, giving 0. A negative
        // angle gives a negative s, for which DBL_MAX is expected, the same value the refused
        // descriptors below give.
        if (deg >= 0) {
          EXPECT_EQ(got[0], 0.0);
        } else {
          EXPECT_EQ(got[0], DBL_MAX);
        }
        // deg 0 yields only the unshifted copy, so the complement differs in every compared bit.
        if (deg == 0) {
          EXPECT_EQ(got[1], 1.0);
        }
      }
    }
  }
}

TEST_P(HammingKernel, OtherRowWidthsFollowTheRuleToo) {
  // Descriptors of other strip widths (possible only through a file): rows of
  // any byte width, compared straight from random copies.
  struct Case {
    int type, f_M, f_N;
  } cases[] = {{TLW, 6, 520}, {TLW_half, 5, 1000}, {MASEK, 3, 200}, {TLW, 7, 768}, {TLW, 9, 256}, {TLW_1, 2, 1408}};
  const int n = 21;
  const int kernel = GetParam();
  for (const Case& c : cases) {
    hfv d{};
    d.type = c.type;
    d.f_M = c.f_M;
    d.f_N = c.f_N;
    d.shift_deg = 2;  // s = 3: 7 copies
    // Bytes per row: f_N / 8 for TLW, f_N / 8 rounded down to even for TLW_half (1000 gives 124),
    // and f_N / 4 for 2-bit types (200 gives 50). V_len adds 3 spare bytes past the rows.
    const int rd = c.type == TLW_half ? 2 * ((c.f_N / 8) / 2) : c.type == TLW ? c.f_N / 8 : c.f_N / 4;
    d.V_len = c.f_M * rd + 3;
    // The copies are random rather than shifts of one probe, so only the kernel's agreement with
    // the rule is tested here.
    std::vector<unsigned char> copies = tt::random_bytes(size_t(7) * d.V_len, uint64_t(c.f_N));
    const std::vector<unsigned char> templates = tt::random_bytes(size_t(n) * d.V_len, uint64_t(c.f_N) + 1);
    d.data = copies.data();
    ASSERT_EQ(hamming_supported(&d), 1);
    std::vector<double> got(n, -1), want(n, -2);
    hamming_shift(n, got.data(), templates.data(), &d);
    tt::ref_hamming_shift(n, want.data(), templates.data(), &d);
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(double) * n), 0)
        << "kernel " << kernel << " type " << c.type << " f_N " << c.f_N;
  }
}

TEST_P(HammingKernel, RotatedTemplateMatchesAtPlusOne) {
  // Template bit p = probe bit p - 2 within each 64-byte row.
  const std::vector<unsigned char> probe = tt::random_bytes(768, 5);
  std::vector<unsigned char> tmpl(768);
  for (int r = 0; r < 12; ++r)
    for (int p = 0; p < 512; ++p) tt::set_code_bit(&tmpl[r * 64], p, tt::code_bit(&probe[r * 64], (p + 510) % 512));
  // At 0 degrees there is one copy, and a rotation of random bits differs in about half of them.
  // At 6 degrees s = 9, and copy 10, k = +1, moves each bit two samples on, which undoes the
  // rotation.
  double d = -1;
  probe_copies none(TLW_half, 4, 0, probe.data());
  hamming_shift(1, &d, tmpl.data(), &none.desc);
  EXPECT_GT(d, 0.2);
  probe_copies pc(TLW_half, 4, 6, probe.data());
  hamming_shift(1, &d, tmpl.data(), &pc.desc);
  EXPECT_EQ(d, 0.0);
  // The copy that matches is copy s + 1, the shift k = +1.
  for (int r = 0; r < 12; ++r) EXPECT_EQ(memcmp(&pc.copies[10 * 768 + r * 64], &tmpl[r * 64], 32), 0) << r;
}

TEST(HammingShift, BitsComparedPerPair) {
  // One differing compared bit with s = 0 gives 1 / B.
  for (auto [row_step, B] : {std::pair{4, 3072.0}, std::pair{1, 12288.0}, std::pair{8, 1536.0}}) {
    // TLW_half rows are 64 bytes, but only 256 bits of each are compared. So B = rows * 256; for
    // example, row_step 4 gives 12 * 256 = 3072.
    const int V_len = 48 / row_step * 64;
    const std::vector<unsigned char> probe = tt::random_bytes(size_t(V_len), 9);
    std::vector<unsigned char> tmpl = probe;
    // Byte 3 of row 1 lies inside the compared half.
    tmpl[64 + 3] ^= 0x10;
    probe_copies pc(TLW_half, row_step, 0, probe.data());
    double d = -1;
    hamming_shift(1, &d, tmpl.data(), &pc.desc);
    EXPECT_EQ(d, 1.0 / B) << row_step;
  }
}

TEST_P(HammingKernel, TlwHalfIgnoresTheSecondHalfOfEachRow) {
  const std::vector<unsigned char> probe = tt::random_bytes(768, 11);
  std::vector<unsigned char> tmpl = probe;
  for (int r = 0; r < 12; ++r)
    for (int b = 32; b < 64; ++b) tmpl[r * 64 + b] = (unsigned char)~tmpl[r * 64 + b];
  probe_copies pc(TLW_half, 4, 0, probe.data());
  double d = -1;
  hamming_shift(1, &d, tmpl.data(), &pc.desc);
  EXPECT_EQ(d, 0.0);
  pc.desc.type = TLW;  // the whole row counts: half the bits differ
  hamming_shift(1, &d, tmpl.data(), &pc.desc);
  EXPECT_EQ(d, 0.5);
}

TEST_P(HammingKernel, RefusedDescriptorsReadNothing) {
  const std::vector<unsigned char> probe = tt::random_bytes(768, 13);
  const std::vector<unsigned char> templates = tt::random_bytes(4 * 768, 14);
  // n = 0 writes nothing.
  probe_copies pc(TLW_half, 4, 6, probe.data());
  double sentinel = -3;
  // n = 0 must leave even the first output slot alone.
  hamming_shift(0, &sentinel, templates.data(), &pc.desc);
  EXPECT_EQ(sentinel, -3);
  struct Case {
    const char* what;
    int type, f_M, f_N, V_len;
  } cases[] = {
      {"ROI", ROI, 12, 512, 768},
      {"COEFFICIENT", COEFFICIENT, 12, 512, 768},
      {"DCT_CODE", DCT_CODE, 12, 512, 768},
      {"MALI", MALI, 12, 512, 768},
      {"rows beyond the code", TLW_half, 13, 512, 768},
      {"a row wider than the code", TLW, 1, 8192, 768},
      {"no rows", TLW_half, 0, 512, 768},
      {"no columns", TLW_half, 12, 0, 768},
      {"negative length", TLW_half, 12, 512, -1},
  };
  for (const Case& c : cases) {
    // Starts from pc.desc, so the data is the probe's 13 copies at 6 degrees. Only the listed
    // fields change.
    hfv d = pc.desc;
    d.type = c.type;
    d.f_M = c.f_M;
    d.f_N = c.f_N;
    d.V_len = c.V_len;
    std::vector<double> out(4, -1);
    hamming_shift(4, out.data(), templates.data(), &d);
    // Every case, including the ones hamming_supported accepts, must give DBL_MAX for each
    // template.
    for (double v : out) EXPECT_EQ(v, DBL_MAX) << c.what;
    // Of these cases, only TLW_half with 0 to 12 rows and a nonnegative length counts as
    // supported. 13 rows of 64 bytes need 832 bytes, more than the 768 given.
    const bool comparable = c.type == TLW_half && c.f_M >= 0 && c.V_len >= 0 && c.f_M < 13;
    EXPECT_EQ(hamming_supported(&d), comparable ? 1 : 0) << c.what;
  }
  // A null descriptor is reported as unsupported.
  EXPECT_EQ(hamming_supported(nullptr), 0);
}

TEST(HammingShift, KernelChoice) {
  const int best = hamming_kernel();
  EXPECT_GE(best, HAMMING_GENERIC);
  EXPECT_LE(best, HAMMING_AVX512_VPOPCNT);
  EXPECT_EQ(hamming_use_kernel(HAMMING_GENERIC), HAMMING_GENERIC);
  // The request is ignored and the call returns the kernel in effect, which the line above set to
  // GENERIC.
  EXPECT_EQ(hamming_use_kernel(99), HAMMING_GENERIC);  // unknown: no change
  // Restores the kernel that was in use, since this test is not parameterized and has no TearDown.
  EXPECT_EQ(hamming_use_kernel(best), best);
}

// Runs every HammingKernel test once for each id in kKernels, with names from kernel_name.
INSTANTIATE_TEST_SUITE_P(Kernels, HammingKernel, testing::ValuesIn(kKernels), kernel_name);

}  // namespace
