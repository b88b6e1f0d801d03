// A model that compares its offset with numbers: two findings.
std::uint32_t Model::Read(std::uint32_t off) {
  switch (off) {
    case 0x04: return m_cr;
    default: return off < 0x40 ? m_words[off / 4] : 0;
  }
}
