// The motor encoder on the plant's shaft, as the board wires it: a
// single-speed resolver (excitation locked to TIM3, its phase on PE6, the
// modulated tracks on ADC channels 3 and 4), or a sin/cos encoder (tracks
// on the same channels, squared tracks counted by TIM5 and on PA0/PA1, an
// index per turn on TIM5's channel 3), or an EnDat encoder on SPI3 (its
// data line, with the sin/cos tracks of 2048 periods beside it, or purely
// digital), or a Hiperface encoder on USART3 (its parameter channel, sin/cos
// tracks of 1024 periods; the label variant carries a motor type label), or
// an SSI encoder on SPI3's lines (sin/cos tracks of 10240 periods). Angles are taken at the instant the converter samples or the
// counter is read.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

enum class EncoderKind { Resolver, ResolverH, SinCos, Endat, EndatDigital, Hiperface, HiperfaceLabel, Ssi };
// The kinds with a Hiperface parameter channel.
inline bool HasHiperfaceLine(EncoderKind k) { return k == EncoderKind::Hiperface || k == EncoderKind::HiperfaceLabel; }
// The kinds with sin/cos tracks on the converter and the counter.
inline bool HasSinCosTracks(EncoderKind k) {
  return k == EncoderKind::SinCos || k == EncoderKind::Endat || HasHiperfaceLine(k) || k == EncoderKind::Ssi;
}
// The kinds with an EnDat data line.
inline bool HasEndatLine(EncoderKind k) { return k == EncoderKind::Endat || k == EncoderKind::EndatDigital; }

// Faults a test engineer injects.
enum class EncoderFault {
  None,
  Loss,          // tracks gone (mid-scale)
  LowAmplitude,  // tracks at 5 % of full scale
  LostCounts,    // the counter misses edges (LostCount() per call)
  Unstable,      // the squared tracks change at every read
  NoIndex,       // no index pulse
  Imbalance,     // resolver: the cosine track 10 % larger
};

struct EncoderParams {
  EncoderKind kind = EncoderKind::Resolver;
  double mountRad = 0.0;  // encoder angle at shaft angle 0
  // +1 or -1. The default set reverses the motor's direction (P-0-0005 bit
  // 16: phases V and W swapped), and the encoder is mounted to match, so the
  // drive's positive direction is the plant's.
  int direction = -1;
  int periods = 2048;                       // sin/cos periods per turn
  double amplitude = 0.6;                   // of the converter's half range
  double offsetSin = 0.0, offsetCos = 0.0;  // of the half range
  double gainCos = 1.0;                     // imbalance of the cosine track
};

bool ParseEncoderKind(const std::string& s, EncoderKind& k);
const char* EncoderKindName(EncoderKind k);
bool ParseEncoderFault(const std::string& s, EncoderFault& f);

class EncoderModel {
 public:
  explicit EncoderModel(EncoderParams p = {}) : m_p(p) {}
  const EncoderParams& Params() const { return m_p; }
  EncoderParams& MutableParams() {
    Changing();
    return m_p;
  }
  void SetFault(EncoderFault f) {
    Changing();
    m_fault = f;
  }
  // Called before the encoder's parts or faults change (the board lets ADC
  // conversions sampled before take their track codes first).
  std::function<void()> beforeChange;
  EncoderFault Fault() const { return m_fault; }

  // The encoder's electrical angle (resolver) or period angle (sin/cos) at
  // shaft angle theta, in radians, unwrapped.
  double EncoderAngle(double thetaMech) const;
  // 12-bit code of a track (cosine true, sine false) at shaft angle theta;
  // carrier is the resolver excitation's sign at that instant.
  std::uint16_t TrackCode(bool cosine, double thetaMech, int carrier) const;
  // Quarter periods counted so far at the unwrapped shaft angle (sin/cos),
  // with the lost-count fault applied.
  std::int64_t Edges(double thetaUnwrapped);
  // Squared tracks at shaft angle theta: bit 0 cosine >= 0, bit 1 sine >= 0.
  unsigned TrackBits(double thetaMech);
  // Lost-count fault: edges to lose from now on.
  void LoseCounts(int n) {
    Changing();
    m_lost += n;
  }

 private:
  void Changing() {
    if (beforeChange) beforeChange();
    for (TrackMemo& m : m_trackMemo) m.valid = false;
  }
  // Whole quarter periods in the encoder angle at shaft angle theta.
  std::int64_t Quarters(double thetaUnwrapped) const;

  EncoderParams m_p;
  EncoderFault m_fault = EncoderFault::None;
  std::int64_t m_lost = 0;
  unsigned m_toggle = 0;
  // Each track's last code per carrier sign, with the shaft angle's bits it
  // was worked out for (a shaft at rest gives every sample the same angle).
  struct TrackMemo {
    bool valid = false;
    std::uint64_t theta = 0;
    std::uint16_t code = 0;
  };
  mutable TrackMemo m_trackMemo[4];
  std::uint16_t ComputeTrackCode(bool cosine, double thetaMech, int carrier) const;
};

}  // namespace sim
