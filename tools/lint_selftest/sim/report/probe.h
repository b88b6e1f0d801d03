// The probe table: const views pass, a row that writes is a finding.
namespace sim::probe::sys {
inline const auto& stApi = ::sysfw::stApi;
inline auto& Trace = ::sysfw::Trace;
inline void Clear() { ::sysfw::uwStart = 0; }
}  // namespace sim::probe::sys
