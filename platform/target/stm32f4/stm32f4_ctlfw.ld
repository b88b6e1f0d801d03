/* ctlfw on the STM32F4: 512 KiB flash, 64 KiB RAM at 0x20000000 (stack top 0x20010000). */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

_estack = 0x20010000;
_ChPgmAddress = 0x0807FF9C;
_StackReserve = 1024;

SECTIONS
{
  /* 98 words: initial stack pointer, 15 system and 82 interrupt vectors. */
  .isr_vector 0x08000000 :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  /* The software version word right behind the vector table. */
  .sw_version 0x08000188 :
  {
    KEEP(*(.sw_version))
  } > FLASH
  ASSERT(SIZEOF(.isr_vector) == 0x188 && SIZEOF(.sw_version) == 4, "vector table or version word misplaced")

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init)) KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  /* No global constructors in ctlfw: these stay empty. */
  .init_array : { KEEP(*(.init_array*)) } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "ctlfw has a global constructor")

  ProcT :
  {
    . = ALIGN(4);
    KEEP(*(ProcT))
    . = ALIGN(4);
  } > FLASH

  _sidata = LOADADDR(.data);

  /* Kept over a watchdog or software reset: neither copied nor zeroed. */
  ProtectedArea 0x20000000 (NOLOAD) :
  {
    KEEP(*(ProtectedArea))
  } > RAM
  ASSERT(SIZEOF(ProtectedArea) <= 0x80, "ProtectedArea overlaps .data")

  .data 0x20000080 :
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  _eflash = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* Left erased in the image: the command channel reads it from flash. */
  ChPGM _ChPgmAddress (NOLOAD) :
  {
    KEEP(*(ChPGM))
  } > FLASH

  ASSERT(_eflash <= _ChPgmAddress, "ctlfw code reaches ulChPgm")
  ASSERT(_ebss + _StackReserve <= _estack, "less than 1024 bytes of RAM left below the stack top")

  /DISCARD/ : { *(.comment) *(.note*) }
}
