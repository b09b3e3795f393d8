#pragma once
// The picture-quality level a viewer asks for.
//
// Usage:
//   QualityPreset q = QualityPreset::parse(preset_text);   // never fails
//   switch (q) { case QualityPreset::Low: ...; case QualityPreset::Medium: ...; case QualityPreset::High: ...; }
//
// parse: "low" and "high" in any mix of ASCII capitals; every other text (no trimming) Medium.

#include <cstdint>
#include <string_view>

namespace orvanel_protocol::messages {

class QualityPreset {
 public:
  enum Level : std::uint8_t { Low, Medium, High };

  constexpr QualityPreset(Level level = Medium) noexcept : level_(level) {}  // NOLINT(implicit)
  constexpr operator Level() const noexcept { return level_; }               // NOLINT(implicit)

  static QualityPreset parse(std::string_view text) noexcept;

 private:
  Level level_;
};

}  // namespace orvanel_protocol::messages
