#include "sim/parts/encoder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/parts/encoder_params.h"

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;

// sin and cos of an angle from one library call (the same bits as sin and
// cos apart), the last angle's pair kept: the two tracks are sampled at the
// same instant, and a shaft at rest gives them the same angle at every sample.
struct SinCos {
  double s, c;
};
SinCos KeptSinCos(double x) {
  thread_local std::uint64_t arg = 0;
  thread_local SinCos value{0.0, 1.0};  // of +0
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  if (bits != arg) {
    arg = bits;
    ::sincos(x, &value.s, &value.c);
  }
  return value;
}
}  // namespace

bool ParseEncoderKind(const std::string& s, EncoderKind& k) {
  if (s == "resolver")
    k = EncoderKind::Resolver;
  else if (s == "resolver-h")
    k = EncoderKind::ResolverH;
  else if (s == "sincos")
    k = EncoderKind::SinCos;
  else if (s == "endat")
    k = EncoderKind::Endat;
  else if (s == "endat-digital")
    k = EncoderKind::EndatDigital;
  else if (s == "hiperface")
    k = EncoderKind::Hiperface;
  else if (s == "hiperface-label")
    k = EncoderKind::HiperfaceLabel;
  else if (s == "ssi")
    k = EncoderKind::Ssi;
  else
    return false;
  return true;
}

std::vector<DefaultParam> WithEncoderParameters(std::span<const DefaultParam> set, const EncoderParams& p) {
  constexpr std::uint32_t kType = 32768 + 185, kPeriods = 32768 + 8, kRatioMotor = 32768 + 192,
                          kRatioEncoder = 32768 + 193, kResolution = 116;
  std::vector<DefaultParam> rows;
  switch (p.kind) {
    case EncoderKind::Resolver: break;
    case EncoderKind::ResolverH:
      rows = {{kType, 0x0011, "encoder type: synchronous motor, resolver tracks as envelopes"}};
      break;
    case EncoderKind::SinCos:
      rows = {{kType, 0x0010, "encoder type: synchronous motor, sin/cos encoder"},
              {kPeriods, p.periods, "sin/cos periods per turn"},
              {kRatioMotor, 1, "motor-encoder ratio: motor turns"},
              {kRatioEncoder, 1, "motor-encoder ratio: encoder turns"}};
      break;
    case EncoderKind::Endat:
      rows = {{kType, 0x001A, "encoder type: synchronous motor, EnDat with sin/cos tracks"},
              {kPeriods, p.periods, "sin/cos periods per turn"},
              {kRatioMotor, 1, "motor-encoder ratio: motor turns"},
              {kRatioEncoder, 1, "motor-encoder ratio: encoder turns"}};
      break;
    case EncoderKind::Hiperface:
    case EncoderKind::HiperfaceLabel:
      rows = {{kType, 0x0017, "encoder type: synchronous motor, Hiperface"},
              {kPeriods, p.periods, "sin/cos periods per turn"},
              {kRatioMotor, 1, "motor-encoder ratio: motor turns"},
              {kRatioEncoder, 1, "motor-encoder ratio: encoder turns"}};
      break;
    case EncoderKind::Ssi:
      // The position from the tracks takes whole counts per quadrant: 16 here.
      rows = {{kType, 0x0014, "encoder type: synchronous motor, SSI"},
              {kPeriods, p.periods, "sin/cos periods per turn"},
              {kResolution, 64 * static_cast<std::int64_t>(p.periods), "motor encoder: increments per revolution"},
              {kRatioMotor, 1, "motor-encoder ratio: motor turns"},
              {kRatioEncoder, 1, "motor-encoder ratio: encoder turns"}};
      break;
    case EncoderKind::EndatDigital:
      rows = {{kType, 0x001C, "encoder type: synchronous motor, EnDat digital"},
              {kRatioMotor, 1, "motor-encoder ratio: motor turns"},
              {kRatioEncoder, 1, "motor-encoder ratio: encoder turns"}};
      break;
  }
  std::vector<DefaultParam> out(set.begin(), set.end());
  for (const DefaultParam& r : rows) {
    bool replaced = false;
    for (DefaultParam& o : out) {
      if (o.id != r.id) continue;
      o = r;
      replaced = true;
    }
    if (!replaced) out.push_back(r);
  }
  return out;
}

const char* EncoderKindName(EncoderKind k) {
  switch (k) {
    case EncoderKind::Resolver: return "resolver";
    case EncoderKind::ResolverH: return "resolver-h";
    case EncoderKind::SinCos: return "sincos";
    case EncoderKind::Endat: return "endat";
    case EncoderKind::EndatDigital: return "endat-digital";
    case EncoderKind::Hiperface: return "hiperface";
    case EncoderKind::HiperfaceLabel: return "hiperface-label";
    case EncoderKind::Ssi: return "ssi";
  }
  return "?";
}

bool ParseEncoderFault(const std::string& s, EncoderFault& f) {
  static const struct {
    const char* name;
    EncoderFault f;
  } kNames[] = {{"loss", EncoderFault::Loss},
                {"low-amplitude", EncoderFault::LowAmplitude},
                {"lost-counts", EncoderFault::LostCounts},
                {"unstable", EncoderFault::Unstable},
                {"no-index", EncoderFault::NoIndex},
                {"imbalance", EncoderFault::Imbalance}};
  for (const auto& n : kNames)
    if (s == n.name) {
      f = n.f;
      return true;
    }
  return false;
}

double EncoderModel::EncoderAngle(double thetaMech) const {
  const double a = m_p.direction * thetaMech + m_p.mountRad;
  // The EnDat encoder's tracks stand half a period ahead of its digital
  // position: a period's first digital step falls where sine and cosine are
  // both negative.
  if (m_p.kind == EncoderKind::Endat) return a * m_p.periods + kPi;
  return HasSinCosTracks(m_p.kind) ? a * m_p.periods : a;
}

[[gnu::always_inline]] inline std::uint16_t EncoderModel::ComputeTrackCode(bool cosine, double thetaMech,
                                                                           int carrier) const {
  if (m_fault == EncoderFault::Loss || m_p.kind == EncoderKind::EndatDigital) return 2048;
  const double phi = EncoderAngle(thetaMech);
  double amp = m_p.amplitude;
  if (m_fault == EncoderFault::LowAmplitude) amp = 0.05;
  const SinCos sc = KeptSinCos(phi);
  double v = cosine ? sc.c * m_p.gainCos : sc.s;
  if (cosine && m_fault == EncoderFault::Imbalance) v *= 1.1;
  v *= amp;
  if (m_p.kind == EncoderKind::Resolver) v *= carrier;
  v += cosine ? m_p.offsetCos : m_p.offsetSin;
  double c = 2048.0 + 2047.0 * v;
  c = c < 0 ? 0 : (c > 4095 ? 4095 : c);
  if (c >= 0.0 && c <= 4095.0) {
    // Rounded half away from zero without the library (c less its whole part is exact here).
    const int whole = int(c);
    return static_cast<std::uint16_t>(whole + (c - whole >= 0.5 ? 1 : 0));
  }
  return static_cast<std::uint16_t>(std::lround(c));
}

std::uint16_t EncoderModel::TrackCode(bool cosine, double thetaMech, int carrier) const {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &thetaMech, sizeof bits);
  TrackMemo& m = m_trackMemo[(cosine ? 2 : 0) + (carrier > 0 ? 1 : 0)];
  if (m.valid && m.theta == bits) return m.code;
  m.code = ComputeTrackCode(cosine, thetaMech, carrier);
  m.theta = bits;
  m.valid = true;
  return m.code;
}

std::int64_t EncoderModel::Quarters(double thetaUnwrapped) const {
  return static_cast<std::int64_t>(std::floor(EncoderAngle(thetaUnwrapped) / (kPi / 2)));
}

std::int64_t EncoderModel::Edges(double thetaUnwrapped) { return Quarters(thetaUnwrapped) - m_lost; }

unsigned EncoderModel::TrackBits(double thetaMech) {
  if (m_fault == EncoderFault::Unstable) return (m_toggle++) & 3u;
  // The squared tracks are what the counter counts: their levels follow the
  // same quarter, also where the shaft rests on a quarter's edge (the signs
  // of sine and cosine computed apart could name the next quarter there).
  static constexpr unsigned kLevels[4] = {3u, 2u, 0u, 1u};  // cosine >= 0 | sine >= 0 per quarter
  const std::int64_t q = Quarters(thetaMech);
  return kLevels[((q % 4) + 4) % 4];
}

}  // namespace sim
