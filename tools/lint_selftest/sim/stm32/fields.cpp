// A model that writes out two fields of its own: two findings; the header's
// names, a size and a shifted value pass.
constexpr std::uint32_t CEN = 1u << 0, kMask = 0x3FFu, ARPE = (1u << 7);
constexpr std::uint32_t UIF = stm32f4::TIM_SR_UIF, kLimit = 1000u * 1000u;
constexpr std::uint32_t Field(std::uint32_t v) { return v << 4; }
