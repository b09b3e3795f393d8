#include "json/number.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace orvanel_protocol::json {
namespace {

// Adds d to a decimal exponent, holding it far beyond any double's range instead of wrapping.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

std::int64_t clamp_add(std::int64_t a, std::int64_t b) {
  const std::int64_t s = a + b;  // both stay within +-2^41: no overflow
  if (s > kExponentCap) return kExponentCap;
  if (s < -kExponentCap) return -kExponentCap;
  return s;
}

// The decimal order of magnitude of the token: n such that the value lies in [10^(n-1), 10^n),
// or nullopt-like `zero` when every digit is 0.
struct Magnitude {
  bool zero = true;
  std::int64_t order = 0;
};

Magnitude magnitude(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  Magnitude m;
  std::int64_t digits_before_point = 0;
  std::int64_t leading_fraction_zeros = 0;
  bool in_fraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    const char c = t[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (m.zero) {
      if (c == '0') {
        if (in_fraction) leading_fraction_zeros = clamp_add(leading_fraction_zeros, 1);
        continue;
      }
      m.zero = false;
    }
    if (!in_fraction) digits_before_point = clamp_add(digits_before_point, 1);
  }
  std::int64_t exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      exponent = clamp_add(exponent * 10 > kExponentCap ? kExponentCap : exponent * 10, t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  m.order = digits_before_point > 0 ? clamp_add(digits_before_point, exponent)
                                    : clamp_add(-leading_fraction_zeros, exponent);
  return m;
}

}  // namespace

double number_value(std::string_view token) noexcept {
  double d = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return d;
  const bool negative = !token.empty() && token[0] == '-';
  const Magnitude m = magnitude(token);
  // Out of range: the value is either beyond the largest double (order above 0) or below the
  // smallest (order far below 0); its order tells which.
  double out = 0;
  if (!m.zero && m.order > 0) out = std::numeric_limits<double>::infinity();
  return negative ? -out : out;
}

}  // namespace orvanel_protocol::json
