// tshark over a recorded pcap: how many frames pass a display filter.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// Frames of the pcap that pass the filter ("" all); -1 when tshark failed.
inline int TsharkCount(const std::filesystem::path& pcap, const std::string& filter) {
  const std::string list = pcap.string() + ".list";
  std::string cmd = "tshark -r '" + pcap.string() + "'";
  if (!filter.empty()) cmd += " -Y '" + filter + "'";
  if (std::system((cmd + " >'" + list + "' 2>/dev/null").c_str()) != 0) return -1;
  std::ifstream in(list);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  std::filesystem::remove(list);
  return n;
}
