// A model's log compared line by line with a recording made of the model as
// it was; with the environment variable `record_var` set the log is recorded
// anew instead and the test skipped.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline void ExpectTheRecordedLog(const std::string& log, const std::string& path, const char* record_var,
                                 int min_lines) {
  if (const char* rec = std::getenv(record_var); rec && *rec) {
    std::ofstream(path) << log;
    GTEST_SKIP() << "recorded " << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::istringstream got(log);
  std::string want, line, name;
  int n = 0;
  while (std::getline(in, want)) {
    ++n;
    if (want.rfind("case ", 0) == 0) name = want.substr(5);
    ASSERT_TRUE(std::getline(got, line)) << "the log ends before line " << n << " (" << name << "): " << want;
    ASSERT_EQ(line, want) << "line " << n << " of " << name;
  }
  EXPECT_FALSE(std::getline(got, line)) << "the log goes on after the recording: " << line;
  EXPECT_GT(n, min_lines);  // every case ran
}
