// A pcap file of Ethernet frames with nanosecond time stamps, flushed after
// every frame (a run that is cut short keeps what it recorded).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class PcapFile {
 public:
  PcapFile() = default;
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;
  ~PcapFile() {
    if (m_f) std::fclose(m_f);
  }
  bool Open(const std::string& path) {
    m_f = std::fopen(path.c_str(), "wb");
    if (!m_f) return false;
    // Global header: magic (ns resolution), version 2.4, snap length, Ethernet.
    const std::uint32_t hdr[6] = {0xA1B23C4Du, 0x00040002u, 0, 0, 65535, 1};
    std::fwrite(hdr, sizeof hdr, 1, m_f);
    return true;
  }
  bool IsOpen() const { return m_f != nullptr; }
  void Write(const std::uint8_t* f, std::size_t len, std::uint64_t ns) {
    if (!m_f) return;
    const std::uint32_t rec[4] = {std::uint32_t(ns / 1'000'000'000u), std::uint32_t(ns % 1'000'000'000u),
                                  std::uint32_t(len), std::uint32_t(len)};
    std::fwrite(rec, sizeof rec, 1, m_f);
    std::fwrite(f, len, 1, m_f);
    std::fflush(m_f);
  }

 private:
  std::FILE* m_f = nullptr;
};

}  // namespace sim
