/* POWCNT1 as GBATEK's DS Power Control gives it: the LCDs (bit 0), 2D
 * engine A (bit 1), the 3D rendering engine (bit 2), the geometry engine
 * (bit 3) and 2D engine B (bit 9).
 *
 * Checks first: the ports of an engine without power are read-only
 * (BG0CNT of each 2D engine keeps its value; MTX_PUSH sent to a geometry
 * engine without power leaves the position stack level in GXSTAT at 0)
 * while DISPCNT, outside those ports, stays writable. An engine's palette
 * without power (engine A's 5000000h-50003FFh, engine B's 5000400h-50007FFh)
 * reads zero and ignores stores, and shows its old colours again once the
 * engine has power; checked once during the visible lines and once in
 * VBlank, with entry 5 of each palette (the backdrops stay as they are).
 *
 * Then the phases (kelvash_guest_phases.h), each a picture the host checks:
 * engine A's backdrop is red, engine B's green, the 3D clear colour an
 * opaque blue over engine A's BG0.
 *   0: 0x8203  upper red, lower green
 *   1: 0x8003  engine B off: upper red, lower black
 *   2: 0x8201  engine A off, its master brightness full white: upper black,
 *              lower green
 *   3: 0x8202  LCDs off: both black
 *   4: 0x820B  BG0 as 3D, rendering engine off: upper red (no 3D layer)
 *   5: 0x820F  rendering engine on: upper blue
 *   6: 0x820B  CLEAR_COLOR written yellow while the rendering engine is off
 *              (dropped), buffers swapped: upper red
 *   7: 0x820F  upper still blue
 * values: the check results' words read (see checks below). */
#include "kelvash_guest.h"
#include "kelvash_guest_phases.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_BG0CNT_A REG16(0x04000008)
#define REG_BG0CNT_B REG16(0x04001008)
#define REG_DISPCNT_B REG32(0x04001000)
#define REG_MASTER_BRIGHT_A REG16(0x0400006C)
#define REG_CLEAR_COLOR REG32(0x04000350)
#define REG_MTX_MODE REG32(0x04000440)
#define REG_MTX_PUSH REG32(0x04000444)
#define REG_MTX_POP REG32(0x04000448)
#define REG_SWAP_BUFFERS REG32(0x04000540)
#define REG_GXSTAT REG32(0x04000600)
#define PALETTE_A REG16(0x05000000)
#define PALETTE_B REG16(0x05000400)
#define PALETTE_A_ENTRY5 REG16(0x0500000A)
#define PALETTE_B_ENTRY5 REG16(0x0500040A)
#define PALETTE_B_MIRROR_WORD2 REG32(0x05800408)

#define RED 0x001F
#define GREEN 0x03E0
#define BLUE_OPAQUE 0x001F7C00u
#define YELLOW_OPAQUE 0x001F03FFu

static void check_value(u32 value, u32 expected) {
  if (!result_check(value == expected)) {
    result_value(value);
    result_value(expected);
  }
}

static void wait_geometry_idle(void) {
  while (REG_GXSTAT & (1u << 27))
    ;
}

static u32 position_stack_level(void) {
  wait_geometry_idle();
  return (REG_GXSTAT >> 8) & 0x1F;
}

static void check_ports(void) {
  /* Both 2D engines without power: their BG0CNT stays 0. */
  REG_POWCNT1 = 0x8001;
  REG_BG0CNT_A = 0x1234;
  REG_BG0CNT_B = 0x4321;
  check_value(REG_BG0CNT_A, 0);
  check_value(REG_BG0CNT_B, 0);
  REG_DISPCNT = 0x00010000;
  check_value(REG_DISPCNT, 0x00010000);
  /* Powered, the same stores land. */
  REG_POWCNT1 = 0x8203;
  REG_BG0CNT_A = 0x1234;
  REG_BG0CNT_B = 0x4321;
  check_value(REG_BG0CNT_A, 0x1234);
  check_value(REG_BG0CNT_B, 0x4321);
  /* Off again: the kept values cannot be changed. */
  REG_POWCNT1 = 0x8001;
  REG_BG0CNT_A = 0;
  REG_BG0CNT_B = 0;
  check_value(REG_BG0CNT_A, 0x1234);
  check_value(REG_BG0CNT_B, 0x4321);
  REG_POWCNT1 = 0x8203;
  REG_BG0CNT_A = 0;
  REG_BG0CNT_B = 0;
  check_value(REG_BG0CNT_A | REG_BG0CNT_B, 0);

  /* The geometry engine without power takes no command. */
  REG_MTX_MODE = 1;
  REG_MTX_PUSH = 0;
  check_value(position_stack_level(), 0);
  REG_POWCNT1 = 0x820B;
  REG_MTX_MODE = 1;
  REG_MTX_PUSH = 0;
  check_value(position_stack_level(), 1);
  REG_MTX_POP = 1;
  check_value(position_stack_level(), 0);
}

static void wait_line(u32 line) {
  while (REG_VCOUNT != line)
    ;
}

/* One pass over both palettes' entry 5, starting from distinct values. */
static void check_palettes(u16 value_a, u16 value_b) {
  REG_POWCNT1 = 0x820B;
  PALETTE_A_ENTRY5 = value_a;
  PALETTE_B_ENTRY5 = value_b;
  check_value(PALETTE_A_ENTRY5 | (u32)PALETTE_B_ENTRY5 << 16, value_a | (u32)value_b << 16);
  /* Engine B off: its palette reads zero (also through a word load at a
   * mirror) and drops stores, while engine A's takes them. */
  REG_POWCNT1 = 0x800B;
  PALETTE_B_ENTRY5 = 0x7FFF;
  check_value(PALETTE_B_ENTRY5, 0);
  check_value(PALETTE_B_MIRROR_WORD2, 0);
  PALETTE_A_ENTRY5 = (u16)(value_a ^ 0x0F0F);
  check_value(PALETTE_A_ENTRY5, value_a ^ 0x0F0F);
  /* Powered again, engine B's palette shows what it held. */
  REG_POWCNT1 = 0x820B;
  check_value(PALETTE_B_ENTRY5, value_b);
  /* The same with engine A off. */
  REG_POWCNT1 = 0x8209;
  PALETTE_A_ENTRY5 = 0x7FFF;
  check_value(PALETTE_A_ENTRY5, 0);
  check_value(PALETTE_B_ENTRY5, value_b);
  REG_POWCNT1 = 0x820B;
  check_value(PALETTE_A_ENTRY5, value_a ^ 0x0F0F);
}

static void set_phase(u32 phase) {
  switch (phase) {
    case 0:
      REG_POWCNT1 = 0x8203;
      break;
    case 1:
      REG_POWCNT1 = 0x8003;
      break;
    case 2:
      REG_POWCNT1 = 0x8201;
      REG_MASTER_BRIGHT_A = 0x4010;
      break;
    case 3:
      REG_MASTER_BRIGHT_A = 0;
      REG_POWCNT1 = 0x8202;
      break;
    case 4:
      REG_POWCNT1 = 0x820B;
      REG_DISPCNT = 0x00010108; /* BG0 on, as the 3D layer */
      break;
    case 5:
      REG_POWCNT1 = 0x820F;
      break;
    case 6:
      REG_POWCNT1 = 0x820B;
      REG_CLEAR_COLOR = YELLOW_OPAQUE;
      REG_SWAP_BUFFERS = 0;
      break;
    default:
      REG_POWCNT1 = 0x820F;
      REG_SWAP_BUFFERS = 0;
      break;
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_POWER_CONTROL);
  REG_POWCNT1 = 0x820F;
  PALETTE_A = RED;
  PALETTE_B = GREEN;
  REG_DISPCNT_B = 0x00010000;
  /* The 3D buffers hold the blue clear colour from the next frames on. */
  REG_CLEAR_COLOR = BLUE_OPAQUE;
  REG_SWAP_BUFFERS = 0;
  check_ports();
  wait_line(60);
  check_palettes(0x1234, 0x4321);
  wait_line(200);
  check_palettes(0x2345, 0x5432);
  show_phases(8, set_phase);
  return 0;
}
