// The benches' positional arguments: each is a number as a whole
// (std::from_chars) within its range, else the bench names it and stops
// with 2.
#pragma once
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sim {

template <typename T>
T BenchArg(int argc, char** argv, int i, T fallback, T lo, T hi) {
  if (argc <= i) return fallback;
  const std::string_view t(argv[i]);
  T v{};
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  bool ok = !t.empty() && ec == std::errc{} && end == t.data() + t.size() && v >= lo && v <= hi;
  if constexpr (std::is_floating_point_v<T>) ok = ok && std::isfinite(v);
  if (!ok) {
    std::fprintf(stderr, "%s: argument %d: %s is no number from %g to %g\n", argv[0], i, argv[i], double(lo),
                 double(hi));
    std::exit(2);
  }
  return v;
}

}  // namespace sim
