// A rig that reaches into the firmware: a write, a read, a call, an opened
// namespace, a declaration into it and a cast of a probe row: six findings.
// Types, constants, constexpr helpers and the probe's rows pass.
void Rig() {
  sysfw::uwStart = sysfw::START_DONE;
  const bool up = sysfw::stApi.ulStatusInt != 0;
  sysfw::StartLink();
  using namespace sysfw;
  const_cast<sysfw::ST_API&>(sim::probe::sys::stApi).ulStatusInt = 0;
  const sysfw::ST_API& api = sim::probe::sys::stApi;
  const UNS32 id = sysfw::IdP(133) + sim::probe::sys::Trace().ulRuns;
}
namespace sysfw {
int main() __attribute__((weak));
}
