/*
 * Turns a shaft angle into what the encoder's tracks deliver: converter codes, a count of quarter
 * periods and two squared track bits. The three share EncoderAngle, so direction, mounting angle
 * and period count act on them alike. Faults replace or alter single results on the way.
 */
#include "sim/board/encoder.h"

#include <cmath>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// On an unknown name k keeps its value.
bool ParseEncoderKind(const std::string& s, EncoderKind& k) {
  if (s == "resolver")
    k = EncoderKind::Resolver;
  else if (s == "resolver-h")
    k = EncoderKind::ResolverH;
  else if (s == "sincos")
    k = EncoderKind::SinCos;
  else
    return false;
  return true;
}

const char* EncoderKindName(EncoderKind k) {
  switch (k) {
    case EncoderKind::Resolver: return "resolver";
    case EncoderKind::ResolverH: return "resolver-h";
    case EncoderKind::SinCos: return "sincos";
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
  // Only sin/cos encoders multiply by the period count; both resolver kinds give one period per
  // turn.
  return m_p.kind == EncoderKind::SinCos ? a * m_p.periods : a;
}

std::uint16_t EncoderModel::TrackCode(bool cosine, double thetaMech, int carrier) const {
  if (m_fault == EncoderFault::Loss) return 2048;
  const double phi = EncoderAngle(thetaMech);
  double amp = m_p.amplitude;
  if (m_fault == EncoderFault::LowAmplitude) amp = 0.05;
  double v = cosine ? std::cos(phi) * m_p.gainCos : std::sin(phi);
  if (cosine && m_fault == EncoderFault::Imbalance) v *= 1.1;
  v *= amp;
  // The carrier's sign flips the track but not the offset, which is added afterwards.
  if (m_p.kind == EncoderKind::Resolver) v *= carrier;
  v += cosine ? m_p.offsetCos : m_p.offsetSin;
  // v = 0 gives code 2048, +1 gives 4095 and -1 gives 1; gains or offsets beyond that are clamped
  // to 12 bits.
  double c = 2048.0 + 2047.0 * v;
  c = c < 0 ? 0 : (c > 4095 ? 4095 : c);
  return static_cast<std::uint16_t>(std::lround(c));
}

std::int64_t EncoderModel::Edges(double thetaUnwrapped) {
  // Rounding down keeps the steps even through zero: -0.1 counts as -1, where truncation would
  // make it 0.
  const double q = EncoderAngle(thetaUnwrapped) / (kPi / 2);
  return static_cast<std::int64_t>(std::floor(q)) - m_lost;
}

unsigned EncoderModel::TrackBits(double thetaMech) {
  if (m_fault == EncoderFault::Unstable) return (m_toggle++) & 3u;
  const double phi = EncoderAngle(thetaMech);
  // Zero counts as high, so angle 0 gives both bits, 3.
  return (std::cos(phi) >= 0 ? 1u : 0u) | (std::sin(phi) >= 0 ? 2u : 0u);
}

}  // namespace sim
