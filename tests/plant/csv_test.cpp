// Signal CSV format: header, one row per 62.5 us sample, unknown names refused.
#include <fstream>
#include <string>
#include <unistd.h>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sim/trace/csv.h"

TEST(SignalCsv, HeaderAndRowsEvery62_5us) {
  sim::SignalRegistry reg;
  double x = 1.5;
  reg.Add("a", [&] { return x; });
  reg.Add("b", [] { return -2.0; });
  const std::string path = testing::TempDir() + "signals_" + std::to_string(::getpid()) + ".csv";
  {
    sim::CsvWriter w(path, reg, sim::SplitSignalList("b,a"));
    w.Sample();
    x = 3.0;
    w.Sample();
  }
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "t_us,b,a\n0.0,-2,1.5\n62.5,-2,3\n");
  EXPECT_THROW(sim::CsvWriter(path, reg, {"c"}), std::runtime_error);
  // Units travel in the header; a name that ends in its unit keeps it once.
  reg.Add("iu", "A", [] { return 1.0; });
  reg.Add("speed_rpm", "rpm", [] { return 2.0; });
  { sim::CsvWriter w(path, reg, sim::SplitSignalList("iu,speed_rpm,a")); }
  std::ifstream units(path);
  std::string header;
  std::getline(units, header);
  EXPECT_EQ(header, "t_us,iu_A,speed_rpm,a");
  EXPECT_EQ(sim::SplitSignalList("x,,y,"), (std::vector<std::string>{"x", "y"}));
}
