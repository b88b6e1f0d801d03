// Restart of the program without a chip reset: the processor branches to the
// program's entry, whose start-up code initialises the program's data again;
// peripherals keep their state and areas kept over a restart keep theirs.
#pragma once

#if defined(DRIVE_TARGET)
[[noreturn]] void Platform_RestartFirmware();  // provided by the target start-up code
#else
[[noreturn]] void Platform_RestartFirmware();
#endif
