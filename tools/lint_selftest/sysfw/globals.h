// Firmware symbols the simulator's files below name.
namespace sysfw {
extern UNS16 uwStart;
extern ST_API stApi;
void StartLink();
const ST_TRACE& Trace();
constexpr UNS32 IdP(UNS32 n) { return 32768u + n; }
constexpr UNS16 START_DONE = 3;
}  // namespace sysfw
