#include "plane_scale.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANEL_PLANE_SCALE_X86 1
#endif

namespace orvanel_core::capture::detail {
namespace {

void row_portable(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::uint32_t pairs) {
  for (std::uint32_t k = 0; k < pairs; ++k) {
    const unsigned a = s[3 * k], b = s[3 * k + 1], c = s[3 * k + 2];
    d[2 * k] = static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
    d[2 * k + 1] = static_cast<std::uint8_t>((b + 3 * c + 2) >> 2);
  }
}

#ifdef ORVANEL_PLANE_SCALE_X86
// Eight groups of three (24 bytes) to sixteen outputs a step: the groups' first, second and third
// bytes gathered with byte shuffles, the sums formed in 16 bits, the results interleaved.
__attribute__((target("ssse3"))) void row_ssse3(const std::uint8_t* s, std::uint8_t* d, std::uint32_t pairs) {
  const __m128i a0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i a1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i c0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  std::uint32_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * k));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * k + 8));
    const __m128i a = _mm_unpacklo_epi8(_mm_or_si128(_mm_shuffle_epi8(l0, a0), _mm_shuffle_epi8(l1, a1)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_or_si128(_mm_shuffle_epi8(l0, b0), _mm_shuffle_epi8(l1, b1)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_or_si128(_mm_shuffle_epi8(l0, c0), _mm_shuffle_epi8(l1, c1)), zero);
    const __m128i b2 = _mm_add_epi16(b, two);
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a, 1), a), b2), 2);
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(c, 1), c), b2), 2);
    const __m128i e8 = _mm_packus_epi16(even, zero);
    const __m128i o8 = _mm_packus_epi16(odd, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_unpacklo_epi8(e8, o8));
  }
  row_portable(s + 3 * k, d + 2 * k, pairs - k);
}

// The same sixteen outputs in each 128-bit half: the low half takes the first 24 source bytes of
// a step of 48, the high half the next 24, so the two halves' outputs are adjacent.
__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* s, std::uint8_t* d, std::uint32_t pairs) {
  const __m256i a0 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i a1 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i b0 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i b1 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i c0 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i c1 =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2);
  std::uint32_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const std::uint8_t* g = s + 3 * k;
    const __m256i l0 =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(g + 24), reinterpret_cast<const __m128i*>(g));
    const __m256i l1 =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(g + 32), reinterpret_cast<const __m128i*>(g + 8));
    const __m256i a =
        _mm256_unpacklo_epi8(_mm256_or_si256(_mm256_shuffle_epi8(l0, a0), _mm256_shuffle_epi8(l1, a1)), zero);
    const __m256i b =
        _mm256_unpacklo_epi8(_mm256_or_si256(_mm256_shuffle_epi8(l0, b0), _mm256_shuffle_epi8(l1, b1)), zero);
    const __m256i c =
        _mm256_unpacklo_epi8(_mm256_or_si256(_mm256_shuffle_epi8(l0, c0), _mm256_shuffle_epi8(l1, c1)), zero);
    const __m256i b2 = _mm256_add_epi16(b, two);
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 1), a), b2), 2);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(c, 1), c), b2), 2);
    const __m256i e8 = _mm256_packus_epi16(even, zero);
    const __m256i o8 = _mm256_packus_epi16(odd, zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * k), _mm256_unpacklo_epi8(e8, o8));
  }
  row_ssse3(s + 3 * k, d + 2 * k, pairs - k);
}
#endif

// A plain byte loop the compiler vectorises: the whole row where the processor has no AVX2,
// else the tail after blend_three_to_two_avx2's whole steps.
void blend_three_to_two(const std::uint8_t* __restrict top, const std::uint8_t* __restrict mid,
                        const std::uint8_t* __restrict bottom, std::uint8_t* __restrict first,
                        std::uint8_t* __restrict second, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned a = top[i], b = mid[i], c = bottom[i];
    first[i] = static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
    second[i] = static_cast<std::uint8_t>((b + 3 * c + 2) >> 2);
  }
}

#ifdef ORVANEL_PLANE_SCALE_X86
// The same in bytes, 32 a step, with no widening: (3a + b + 2) >> 2 is exactly the rounded-up
// average of a and the rounded-down average of a and b, and the rounded-down average is the
// rounded-up one less the low bit of a ^ b (checked for every pair of bytes).
__attribute__((target("avx2"))) void blend_three_to_two_avx2(const std::uint8_t* top, const std::uint8_t* mid,
                                                             const std::uint8_t* bottom, std::uint8_t* first,
                                                             std::uint8_t* second, std::size_t width) {
  const __m256i one = _mm256_set1_epi8(1);
  std::size_t i = 0;
  for (; i + 32 <= width; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
    const __m256i ab = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    const __m256i bc = _mm256_sub_epi8(_mm256_avg_epu8(b, c), _mm256_and_si256(_mm256_xor_si256(b, c), one));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i), _mm256_avg_epu8(a, ab));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + i), _mm256_avg_epu8(c, bc));
  }
  blend_three_to_two(top + i, mid + i, bottom + i, first + i, second + i, width - i);
}
#endif

// Three source rows of 4-byte pixels to two output rows of two thirds their width, each byte on
// its own: down first (3/4 of the nearer row and 1/4 of the middle one, rounded, as
// blend_three_to_two), then across (3/4 of the nearer pixel and 1/4 of the middle one, rounded).
// `pairs` output pixel pairs, each from three source pixels. The whole rows where the processor
// has no AVX2, else the tail after shrink_pixels_avx2's whole steps.
void shrink_pixels_portable(const std::uint8_t* __restrict top, const std::uint8_t* __restrict mid,
                            const std::uint8_t* __restrict bottom, std::uint8_t* __restrict first,
                            std::uint8_t* __restrict second, std::uint32_t pairs) {
  const auto near = [](unsigned a, unsigned b) { return (3 * a + b + 2) >> 2; };
  for (std::size_t k = 0; k < pairs; ++k) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t s = 12 * k + c, d = 8 * k + c;
      const unsigned t0 = top[s], t1 = top[s + 4], t2 = top[s + 8];
      const unsigned m0 = mid[s], m1 = mid[s + 4], m2 = mid[s + 8];
      const unsigned b0 = bottom[s], b1 = bottom[s + 4], b2 = bottom[s + 8];
      const unsigned f0 = near(t0, m0), f1 = near(t1, m1), f2 = near(t2, m2);
      const unsigned g0 = near(b0, m0), g1 = near(b1, m1), g2 = near(b2, m2);
      first[d] = static_cast<std::uint8_t>(near(f0, f1));
      first[d + 4] = static_cast<std::uint8_t>(near(f2, f1));
      second[d] = static_cast<std::uint8_t>(near(g0, g1));
      second[d + 4] = static_cast<std::uint8_t>(near(g2, g1));
    }
  }
}

#ifdef ORVANEL_PLANE_SCALE_X86
__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// (3a + b + 2) >> 2 per byte, as in blend_three_to_two_avx2.
__attribute__((target("avx2"))) inline __m256i near_avx2(__m256i a, __m256i b) {
  const __m256i low = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
  return _mm256_avg_epu8(a, _mm256_sub_epi8(_mm256_avg_epu8(a, b), low));
}

// Twelve source pixels of a row (48 bytes) in two overlapping loads (pixels 0-7 and 4-11) to the
// eight outputs' nearer pixels (0, 2, 3, 5, 6, 8, 9, 11) and middle ones (1, 1, 4, 4, 7, 7, 10, 10).
__attribute__((target("avx2"))) inline __m256i across_avx2(__m256i lo, __m256i hi) {
  const __m256i near_lo = _mm256_setr_epi32(0, 2, 3, 5, 6, 0, 0, 0);
  const __m256i near_hi = _mm256_setr_epi32(0, 0, 0, 0, 0, 4, 5, 7);
  const __m256i mid_lo = _mm256_setr_epi32(1, 1, 4, 4, 7, 7, 0, 0);
  const __m256i mid_hi = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 6, 6);
  const __m256i n =
      _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, near_lo), _mm256_permutevar8x32_epi32(hi, near_hi), 0xE0);
  const __m256i m =
      _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, mid_lo), _mm256_permutevar8x32_epi32(hi, mid_hi), 0xC0);
  return near_avx2(n, m);
}

// The same values as shrink_pixels_portable, eight output pixels of each row a step: the three
// rows are read once, blended down in registers and shrunk across there.
__attribute__((target("avx2"))) void shrink_pixels_avx2(const std::uint8_t* top, const std::uint8_t* mid,
                                                        const std::uint8_t* bottom, std::uint8_t* first,
                                                        std::uint8_t* second, std::uint32_t pairs) {
  std::uint32_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    const std::size_t s = 12 * std::size_t{k};
    // The source is read once, so it comes from memory: ask for it a kilobyte ahead (past a
    // row's end this touches the next row or nothing, and a prefetch never faults).
    _mm_prefetch(reinterpret_cast<const char*>(top + s + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(mid + s + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(bottom + s + 1024), _MM_HINT_T0);
    const __m256i mlo = load(mid + s), mhi = load(mid + s + 16);
    const __m256i flo = near_avx2(load(top + s), mlo), fhi = near_avx2(load(top + s + 16), mhi);
    const __m256i glo = near_avx2(load(bottom + s), mlo), ghi = near_avx2(load(bottom + s + 16), mhi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 8 * std::size_t{k}), across_avx2(flo, fhi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + 8 * std::size_t{k}), across_avx2(glo, ghi));
  }
  const std::size_t s = 12 * std::size_t{k}, d = 8 * std::size_t{k};
  shrink_pixels_portable(top + s, mid + s, bottom + s, first + d, second + d, pairs - k);
}
#endif

}  // namespace

void shrink_columns_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                                 std::size_t dst_stride, std::size_t width, std::uint32_t rows) {
  void (*blend)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                std::size_t) = blend_three_to_two;
#ifdef ORVANEL_PLANE_SCALE_X86
  if (__builtin_cpu_supports("avx2")) blend = blend_three_to_two_avx2;
#endif
  for (std::uint32_t r = 0; r + 1 < rows; r += 2) {
    const std::uint8_t* s = src + std::size_t{r / 2} * 3 * src_stride;
    blend(s, s + src_stride, s + 2 * src_stride, dst + r * dst_stride, dst + (r + 1) * dst_stride, width);
  }
}

void shrink_pixels_to_i420_three_to_two(const std::uint8_t* src, std::size_t src_stride, PixelsToI420 convert,
                                        std::uint8_t* y, std::size_t y_stride, std::uint8_t* u, std::uint8_t* v,
                                        std::size_t uv_stride, std::uint32_t dst_width, std::uint32_t dst_height,
                                        std::vector<std::uint8_t>& scratch) {
  const std::size_t row_bytes = std::size_t{dst_width} * 4;
  scratch.resize(2 * row_bytes);
  std::uint8_t* first = scratch.data();
  std::uint8_t* second = first + row_bytes;
  void (*shrink)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                 std::uint32_t) = shrink_pixels_portable;
#ifdef ORVANEL_PLANE_SCALE_X86
  if (__builtin_cpu_supports("avx2")) shrink = shrink_pixels_avx2;
#endif
  for (std::uint32_t r = 0; r + 1 < dst_height; r += 2) {
    const std::uint8_t* s = src + std::size_t{r / 2} * 3 * src_stride;
    shrink(s, s + src_stride, s + 2 * src_stride, first, second, dst_width / 2);
    convert(first, static_cast<int>(row_bytes), y + r * y_stride, static_cast<int>(y_stride), u + r / 2 * uv_stride,
            static_cast<int>(uv_stride), v + r / 2 * uv_stride, static_cast<int>(uv_stride),
            static_cast<int>(dst_width), 2);
  }
}

void shrink_rows_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t dst_width, std::uint32_t rows) {
  void (*row)(const std::uint8_t*, std::uint8_t*, std::uint32_t) = row_portable;
#ifdef ORVANEL_PLANE_SCALE_X86
  if (__builtin_cpu_supports("avx2"))
    row = row_avx2;
  else if (__builtin_cpu_supports("ssse3"))
    row = row_ssse3;
#endif
  for (std::uint32_t r = 0; r < rows; ++r) row(src + r * src_stride, dst + r * dst_stride, dst_width / 2);
}

}  // namespace orvanel_core::capture::detail
