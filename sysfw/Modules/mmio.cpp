/*
 * Sets up the multiplexing of the chip's 40 MMIO pins from one constant table, passing each row to
 * the platform's configuration call in pin order, 0 to 39.
 */
#include "Modules/mmio.h"

#include "platform/netx51/asic.h"

namespace sysfw {

namespace {
// MMIO 0-39: {pin, function, invert input, invert output}.
constexpr MMIO_CONFIG_T s_atMmioConfig[] = {
    {0, 16, 0, 0},  {1, 17, 0, 0},  {2, 18, 0, 0},  {3, 19, 1, 0},  {4, 20, 1, 0},  {5, 21, 0, 0},  {6, 22, 0, 0},
    {7, 23, 0, 0},  {8, 73, 0, 0},  {9, 25, 0, 0},  {10, 26, 0, 0}, {11, 27, 0, 0}, {12, 28, 0, 1}, {13, 48, 0, 1},
    {14, 30, 0, 1}, {15, 52, 0, 1}, {16, 81, 0, 0}, {17, 82, 0, 0}, {18, 34, 0, 0}, {19, 35, 0, 0}, {20, 36, 0, 0},
    {21, 37, 0, 0}, {22, 38, 0, 0}, {23, 39, 0, 0}, {24, 40, 0, 0}, {25, 41, 0, 0}, {26, 42, 0, 0}, {27, 43, 0, 0},
    {28, 44, 0, 0}, {29, 45, 0, 0}, {30, 46, 0, 0}, {31, 47, 0, 0}, {32, 88, 0, 0}, {33, 87, 0, 0}, {34, 90, 0, 0},
    {35, 91, 0, 0}, {36, 92, 0, 0}, {37, 29, 0, 0}, {38, 24, 0, 0}, {39, 83, 0, 0},
};
// The build stops if a row is missing or added, so every change keeps 40 rows. A pin number
// entered twice would still pass, as only the count is compared.
static_assert(sizeof(s_atMmioConfig) / sizeof(s_atMmioConfig[0]) == netx51::NX51_MMIO_PINS);
}  // namespace

void mmio_config() {
  for (const MMIO_CONFIG_T& st : s_atMmioConfig) {
    netx51::NX51_MMIO_SetCfg(st.bMmio, st.bFunction, st.fInvertOut, st.fInvertIn);
  }
}

}  // namespace sysfw
