// The emitter against words produced by the cross assembler: every form,
// with rotated immediates, pc as an operand, negative offsets, full register
// lists, branch range limits and every condition. The expected words live in
// tests/data/emitter_golden.txt (tools/regenerate_emitter_golden.py).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "arm_emit.h"

namespace {

// Checks the ARM emitter word by word against a golden file, and checks that it refuses operands
// which have no encoding. Each table row wraps one emitter call; the main test runs it on a small
// buffer and looks up the expected word by the row's name. Emitters take the write pointer by
// reference and move it past what they wrote, so tests check the pointer as well as the words.
// Other tests cover immediates, split constants, branch patching and the head of a translated
// block. A refusal ends the process, so those calls run in a forked child whose exit status and
// output are read back.
typedef std::function<void(u32 *&)> emit_call_type;

struct golden_call_struct {
  // The key into the golden file. It must match the first column there exactly, so renaming a row
  // means changing both places.
  const char *name;
  emit_call_type call;
};

// A branch target given as the assembler's ".+bytes" from the instruction.
const void *here_plus(const u32 *p, s32 bytes) {
  // The sum is done on integers because the range-limit rows aim about 32 MB away, far outside the
  // array, where pointer arithmetic is undefined. A negative offset works through unsigned
  // wraparound.
  return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) + bytes);
}

// Pastes a literal register number into the enum name and keeps the rows short. The argument must
// be a plain number, not a variable. It is undefined again right after the table so that such a
// short name does not leak into the rest of the file.
#define R(n) ARM_REG_R##n

// Rows need distinct names, and each must emit exactly one word. Several sit on a limit of their
// field: load offsets of 4095 and -4095 fill 12 bits, and 255 fills the 8 bits of the halfword
// forms. Branches store (bytes - 8) / 4 in 24 signed bits, so b_max gives 0x1FFFFFC / 4 = 0x7FFFFF
// and b_min gives -0x2000000 / 4 = -0x800000. Branch rows must derive their target from p itself,
// since the buffer's address differs from run to run.
const golden_call_struct golden_calls[] = {
    {"and_imm", [](u32 *&p) { arm_emit_and(p, R(0), R(1), arm_imm(0xFF)); }},
    {"ands_reg", [](u32 *&p) { arm_emit_ands(p, R(2), R(3), R(4)); }},
    {"eor_lsl", [](u32 *&p) { arm_emit_eor(p, R(5), R(6), arm_lsl(R(7), 3)); }},
    {"eors_lsr32", [](u32 *&p) { arm_emit_eors(p, R(8), R(9), arm_lsr(R(10), 32)); }},
    {"sub_asr1", [](u32 *&p) { arm_emit_sub(p, R(11), R(12), arm_asr(ARM_REG_SP, 1)); }},
    {"sub_imm_top_byte", [](u32 *&p) { arm_emit_sub(p, R(0), R(5), arm_imm(0x02000000)); }},
    {"subs_ror31", [](u32 *&p) { arm_emit_subs(p, ARM_REG_LR, R(0), arm_ror(R(1), 31)); }},
    {"rsb_rrx", [](u32 *&p) { arm_emit_rsb(p, R(0), R(1), arm_rrx(R(2))); }},
    {"rsbs_zero", [](u32 *&p) { arm_emit_rsbs(p, R(0), R(1), arm_imm(0)); }},
    {"add_rotated", [](u32 *&p) { arm_emit_add(p, R(0), R(1), arm_imm(0x3FC)); }},
    {"add_pc", [](u32 *&p) { arm_emit_add(p, R(0), ARM_REG_PC, arm_imm(4)); }},
    {"adds_lsl_reg", [](u32 *&p) { arm_emit_adds(p, R(0), R(1), arm_lsl_reg(R(2), R(3))); }},
    {"adc_lsr_reg", [](u32 *&p) { arm_emit_adc(p, R(4), R(5), arm_lsr_reg(R(6), R(7))); }},
    {"adcs_asr_reg",
     [](u32 *&p) { arm_emit_adcs(p, R(8), R(9), arm_asr_reg(R(12), ARM_REG_LR)); }},
    {"sbc_ror_reg", [](u32 *&p) { arm_emit_sbc(p, R(0), R(1), arm_ror_reg(R(2), R(3))); }},
    {"sbcs_top_byte", [](u32 *&p) { arm_emit_sbcs(p, R(1), R(2), arm_imm(0xFF000000)); }},
    {"rsc_reg", [](u32 *&p) { arm_emit_rsc(p, R(1), R(2), R(3)); }},
    {"rscs_imm", [](u32 *&p) { arm_emit_rscs(p, R(1), R(2), arm_imm(1)); }},
    {"tst_wrapped", [](u32 *&p) { arm_emit_tst(p, R(0), arm_imm(0xFC000003)); }},
    {"tst_lsl", [](u32 *&p) { arm_emit_tst(p, R(0), arm_lsl(R(1), 2)); }},
    {"teq_zero", [](u32 *&p) { arm_emit_teq(p, R(2), arm_imm(0)); }},
    {"teq_reg", [](u32 *&p) { arm_emit_teq(p, R(3), R(4)); }},
    {"teq_imm_rotated", [](u32 *&p) { arm_emit_teq(p, R(1), arm_imm(0x5D0)); }},
    {"cmp_reg", [](u32 *&p) { arm_emit_cmp(p, R(3), R(4)); }},
    {"cmp_imm_rotated", [](u32 *&p) { arm_emit_cmp(p, R(0), arm_imm(0xE100)); }},
    {"cmn_imm", [](u32 *&p) { arm_emit_cmn(p, R(5), arm_imm(0x10000)); }},
    {"orr_carry", [](u32 *&p) { arm_emit_orr(p, R(0), R(0), arm_imm(0x20000000)); }},
    {"orrs_reg", [](u32 *&p) { arm_emit_orrs(p, R(0), R(1), R(2)); }},
    {"bic_low", [](u32 *&p) { arm_emit_bic(p, R(0), R(0), arm_imm(3)); }},
    {"bics_sign", [](u32 *&p) { arm_emit_bics(p, R(0), R(1), arm_imm(0x80000000)); }},
    {"mov_reg", [](u32 *&p) { arm_emit_mov(p, R(0), R(1)); }},
    {"mov_from_pc", [](u32 *&p) { arm_emit_mov(p, R(0), ARM_REG_PC); }},
    {"mov_to_pc", [](u32 *&p) { arm_emit_mov(p, ARM_REG_PC, ARM_REG_LR); }},
    {"movs_zero", [](u32 *&p) { arm_emit_movs(p, R(0), arm_imm(0)); }},
    {"mov_lsl31", [](u32 *&p) { arm_emit_mov(p, R(0), arm_lsl(R(1), 31)); }},
    {"mvn_budget", [](u32 *&p) { arm_emit_mvn(p, R(10), arm_imm(0)); }},
    {"mvns_lsl_reg", [](u32 *&p) { arm_emit_mvns(p, R(0), arm_lsl_reg(R(1), R(2))); }},
    {"cond_eq", [](u32 *&p) { arm_emit_add(p, R(0), R(1), R(2), ARM_COND_EQ); }},
    {"cond_ne", [](u32 *&p) { arm_emit_sub(p, R(3), R(4), arm_imm(1), ARM_COND_NE); }},
    {"cond_cs", [](u32 *&p) { arm_emit_mov(p, R(5), R(6), ARM_COND_CS); }},
    {"cond_cc", [](u32 *&p) { arm_emit_mov(p, R(7), arm_imm(0x100), ARM_COND_CC); }},
    {"cond_mi", [](u32 *&p) { arm_emit_cmp(p, R(8), arm_imm(0), ARM_COND_MI); }},
    {"cond_pl", [](u32 *&p) { arm_emit_orr(p, R(9), R(9), arm_imm(1), ARM_COND_PL); }},
    {"cond_vs", [](u32 *&p) { arm_emit_and(p, R(0), R(1), R(2), ARM_COND_VS); }},
    {"cond_vc", [](u32 *&p) { arm_emit_eor(p, R(0), R(1), R(2), ARM_COND_VC); }},
    {"cond_hi", [](u32 *&p) { arm_emit_bic(p, R(0), R(1), R(2), ARM_COND_HI); }},
    {"cond_ls", [](u32 *&p) { arm_emit_mvn(p, R(0), R(1), ARM_COND_LS); }},
    {"cond_ge", [](u32 *&p) { arm_emit_adc(p, R(0), R(1), R(2), ARM_COND_GE); }},
    {"cond_lt", [](u32 *&p) { arm_emit_sbc(p, R(0), R(1), R(2), ARM_COND_LT); }},
    {"cond_gt", [](u32 *&p) { arm_emit_rsb(p, R(0), R(1), R(2), ARM_COND_GT); }},
    {"cond_le", [](u32 *&p) { arm_emit_tst(p, R(0), R(1), ARM_COND_LE); }},
    {"movw_zero", [](u32 *&p) { arm_emit_movw(p, R(0), 0); }},
    {"movw_max", [](u32 *&p) { arm_emit_movw(p, R(12), 0xFFFF); }},
    {"movt_value", [](u32 *&p) { arm_emit_movt(p, R(1), 0x1234); }},
    {"movw_ne", [](u32 *&p) { arm_emit_movw(p, R(2), 0xABCD, ARM_COND_NE); }},
    {"bfi_low27", [](u32 *&p) { arm_emit_bfi(p, R(0), R(1), 0, 27); }},
    {"bfi_bit31", [](u32 *&p) { arm_emit_bfi(p, R(2), R(3), 31, 1); }},
    {"ubfx_mid", [](u32 *&p) { arm_emit_ubfx(p, R(0), R(1), 11, 21); }},
    {"ubfx_all", [](u32 *&p) { arm_emit_ubfx(p, R(4), R(5), 0, 32); }},
    {"mul", [](u32 *&p) { arm_emit_mul(p, R(0), R(1), R(2)); }},
    {"muls", [](u32 *&p) { arm_emit_muls(p, R(3), R(4), R(5)); }},
    {"mla", [](u32 *&p) { arm_emit_mla(p, R(0), R(1), R(2), R(3)); }},
    {"mlas", [](u32 *&p) { arm_emit_mlas(p, R(4), R(5), R(6), R(7)); }},
    {"umull", [](u32 *&p) { arm_emit_umull(p, R(0), R(1), R(2), R(3)); }},
    {"umulls", [](u32 *&p) { arm_emit_umulls(p, R(4), R(5), R(6), R(7)); }},
    {"umlal", [](u32 *&p) { arm_emit_umlal(p, R(8), R(9), R(12), ARM_REG_LR); }},
    {"umlals", [](u32 *&p) { arm_emit_umlals(p, R(0), R(1), R(2), R(3)); }},
    {"smull", [](u32 *&p) { arm_emit_smull(p, R(0), R(1), R(2), R(3)); }},
    {"smulls", [](u32 *&p) { arm_emit_smulls(p, R(0), R(1), R(2), R(3)); }},
    {"smlal", [](u32 *&p) { arm_emit_smlal(p, R(0), R(1), R(2), R(3)); }},
    {"smlals_ne", [](u32 *&p) { arm_emit_smlals(p, R(0), R(1), R(2), R(3), ARM_COND_NE); }},
    {"smlabb",
     [](u32 *&p) { arm_emit_smlaxy(p, ARM_HALF_BOTTOM, ARM_HALF_BOTTOM, R(0), R(1), R(2), R(3)); }},
    {"smlatb",
     [](u32 *&p) { arm_emit_smlaxy(p, ARM_HALF_TOP, ARM_HALF_BOTTOM, R(4), R(5), R(6), R(7)); }},
    {"smlabt",
     [](u32 *&p) { arm_emit_smlaxy(p, ARM_HALF_BOTTOM, ARM_HALF_TOP, R(0), R(1), R(2), R(3)); }},
    {"smlatt",
     [](u32 *&p) { arm_emit_smlaxy(p, ARM_HALF_TOP, ARM_HALF_TOP, R(0), R(1), R(2), R(3)); }},
    {"smlawb", [](u32 *&p) { arm_emit_smlawy(p, ARM_HALF_BOTTOM, R(0), R(1), R(2), R(3)); }},
    {"smlawt", [](u32 *&p) { arm_emit_smlawy(p, ARM_HALF_TOP, R(0), R(1), R(2), R(3)); }},
    {"smulwb", [](u32 *&p) { arm_emit_smulwy(p, ARM_HALF_BOTTOM, R(0), R(1), R(2)); }},
    {"smulwt", [](u32 *&p) { arm_emit_smulwy(p, ARM_HALF_TOP, R(0), R(1), R(2)); }},
    {"smlalbb",
     [](u32 *&p) {
       // The two half selectors follow the letters of the mnemonic, first operand first: smlatb
       // passes TOP and then BOTTOM. Swapping them still compiles, and only a row with mixed
       // halves would show it.
       arm_emit_smlalxy(p, ARM_HALF_BOTTOM, ARM_HALF_BOTTOM, R(0), R(1), R(2), R(3));
     }},
    {"smlaltt",
     [](u32 *&p) { arm_emit_smlalxy(p, ARM_HALF_TOP, ARM_HALF_TOP, R(4), R(5), R(6), R(7)); }},
    {"smulbb", [](u32 *&p) { arm_emit_smulxy(p, ARM_HALF_BOTTOM, ARM_HALF_BOTTOM, R(0), R(1), R(2)); }},
    {"smultb", [](u32 *&p) { arm_emit_smulxy(p, ARM_HALF_TOP, ARM_HALF_BOTTOM, R(0), R(1), R(2)); }},
    {"smulbt", [](u32 *&p) { arm_emit_smulxy(p, ARM_HALF_BOTTOM, ARM_HALF_TOP, R(0), R(1), R(2)); }},
    {"smultt_gt",
     [](u32 *&p) {
       // The condition goes last, after the registers, as in the other rows that name one.
       arm_emit_smulxy(p, ARM_HALF_TOP, ARM_HALF_TOP, R(0), R(1), R(2), ARM_COND_GT);
     }},
    {"qadd", [](u32 *&p) { arm_emit_qadd(p, R(0), R(1), R(2)); }},
    {"qsub", [](u32 *&p) { arm_emit_qsub(p, R(3), R(4), R(5)); }},
    {"qdadd", [](u32 *&p) { arm_emit_qdadd(p, R(0), R(1), R(2)); }},
    {"qdsub", [](u32 *&p) { arm_emit_qdsub(p, R(0), R(1), R(2)); }},
    {"clz", [](u32 *&p) { arm_emit_clz(p, R(0), R(1)); }},
    {"clz_ne", [](u32 *&p) { arm_emit_clz(p, R(3), R(4), ARM_COND_NE); }},
    {"mrs", [](u32 *&p) { arm_emit_mrs(p, R(0)); }},
    {"msr_reg", [](u32 *&p) { arm_emit_msr(p, R(1)); }},
    {"msr_imm", [](u32 *&p) { arm_emit_msr(p, arm_imm(0x10000000)); }},
    {"ldr_base", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), 0)); }},
    {"ldr_pos", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), 4)); }},
    {"ldr_neg", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), -4)); }},
    {"ldr_max", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), 4095)); }},
    {"ldr_min", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), -4095)); }},
    {"ldr_pre", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), 4, ARM_INDEX_PRE)); }},
    {"ldr_post_neg",
     [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), -4, ARM_INDEX_POST)); }},
    {"ldr_post", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(1), 4, ARM_INDEX_POST)); }},
    {"ldr_pc", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(ARM_REG_PC, -8)); }},
    {"ldr_cpu_field", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_imm(R(11), -1024)); }},
    {"ldr_reg", [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_reg(R(1), R(2))); }},
    {"ldr_reg_sub_lsl",
     [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_reg(R(1), arm_lsl(R(2), 2), true)); }},
    {"ldr_reg_asr32",
     [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_reg(R(1), arm_asr(R(2), 32))); }},
    {"ldr_reg_pre",
     [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_reg(R(1), R(2), false, ARM_INDEX_PRE)); }},
    {"ldr_reg_post_sub",
     [](u32 *&p) { arm_emit_ldr(p, R(0), arm_addr_reg(R(1), R(2), true, ARM_INDEX_POST)); }},
    {"ldr_to_pc",
     [](u32 *&p) { arm_emit_ldr(p, ARM_REG_PC, arm_addr_imm(ARM_REG_SP, 4, ARM_INDEX_POST)); }},
    {"str_base", [](u32 *&p) { arm_emit_str(p, R(0), arm_addr_imm(R(1), 0)); }},
    {"str_neg_pre", [](u32 *&p) { arm_emit_str(p, R(2), arm_addr_imm(R(3), -8, ARM_INDEX_PRE)); }},
    {"str_cpu_field", [](u32 *&p) { arm_emit_str(p, R(10), arm_addr_imm(R(11), -4095)); }},
    {"str_reg_ror", [](u32 *&p) { arm_emit_str(p, R(0), arm_addr_reg(R(1), arm_ror(R(2), 8))); }},
    {"str_cond", [](u32 *&p) { arm_emit_str(p, R(0), arm_addr_imm(R(1), 12), ARM_COND_NE); }},
    {"ldrb_pos", [](u32 *&p) { arm_emit_ldrb(p, R(0), arm_addr_imm(R(1), 1)); }},
    {"ldrb_post", [](u32 *&p) { arm_emit_ldrb(p, R(3), arm_addr_imm(R(2), 1, ARM_INDEX_POST)); }},
    {"ldrb_post_max",
     [](u32 *&p) { arm_emit_ldrb(p, R(3), arm_addr_imm(R(2), 4095, ARM_INDEX_POST)); }},
    {"ldrb_reg", [](u32 *&p) { arm_emit_ldrb(p, R(0), arm_addr_reg(R(1), R(2), true)); }},
    {"strb_cpu_state",
     [](u32 *&p) { arm_emit_strb(p, R(1), arm_addr_imm(R(11), -100), ARM_COND_NE); }},
    {"strb_post", [](u32 *&p) { arm_emit_strb(p, R(0), arm_addr_imm(R(1), 1, ARM_INDEX_POST)); }},
    {"ldrh_max", [](u32 *&p) { arm_emit_ldrh(p, R(0), arm_addr_imm(R(1), 255)); }},
    {"ldrh_neg", [](u32 *&p) { arm_emit_ldrh(p, R(0), arm_addr_imm(R(1), -2)); }},
    {"ldrh_reg", [](u32 *&p) { arm_emit_ldrh(p, R(0), arm_addr_reg(R(1), R(2))); }},
    {"ldrh_reg_sub_pre",
     [](u32 *&p) { arm_emit_ldrh(p, R(0), arm_addr_reg(R(1), R(2), true, ARM_INDEX_PRE)); }},
    {"ldrh_post", [](u32 *&p) { arm_emit_ldrh(p, R(0), arm_addr_imm(R(1), 2, ARM_INDEX_POST)); }},
    {"ldrsb_post", [](u32 *&p) { arm_emit_ldrsb(p, R(0), arm_addr_imm(R(1), 1, ARM_INDEX_POST)); }},
    {"ldrsh_post_neg",
     [](u32 *&p) { arm_emit_ldrsh(p, R(0), arm_addr_imm(R(1), -2, ARM_INDEX_POST)); }},
    {"strh_imm", [](u32 *&p) { arm_emit_strh(p, R(0), arm_addr_imm(R(1), 6)); }},
    {"strh_reg_post",
     [](u32 *&p) { arm_emit_strh(p, R(0), arm_addr_reg(R(1), R(2), false, ARM_INDEX_POST)); }},
    {"ldrsb_imm", [](u32 *&p) { arm_emit_ldrsb(p, R(0), arm_addr_imm(R(1), -1)); }},
    {"ldrsb_reg", [](u32 *&p) { arm_emit_ldrsb(p, R(0), arm_addr_reg(R(1), R(2))); }},
    {"ldrsh_imm", [](u32 *&p) { arm_emit_ldrsh(p, R(0), arm_addr_imm(ARM_REG_PC, 16)); }},
    {"ldrsh_cond",
     [](u32 *&p) { arm_emit_ldrsh(p, R(4), arm_addr_imm(R(5), -255), ARM_COND_LT); }},
    {"ldrd_imm", [](u32 *&p) { arm_emit_ldrd(p, R(0), arm_addr_imm(R(2), 8)); }},
    {"ldrd_post", [](u32 *&p) { arm_emit_ldrd(p, R(2), arm_addr_imm(R(4), -8, ARM_INDEX_POST)); }},
    {"strd_reg", [](u32 *&p) { arm_emit_strd(p, R(0), arm_addr_reg(R(2), R(3))); }},
    {"strd_pre", [](u32 *&p) { arm_emit_strd(p, R(12), arm_addr_imm(R(0), -16, ARM_INDEX_PRE)); }},
    {"ldmia_wb", [](u32 *&p) { arm_emit_ldm(p, ARM_BLOCK_IA, R(0), true, 0x8FF0); }},
    {"ldmib_one", [](u32 *&p) { arm_emit_ldm(p, ARM_BLOCK_IB, R(1), false, 1 << 2); }},
    {"ldmda_two", [](u32 *&p) { arm_emit_ldm(p, ARM_BLOCK_DA, R(3), true, 0x0005); }},
    {"ldmdb_full", [](u32 *&p) { arm_emit_ldm(p, ARM_BLOCK_DB, R(0), false, 0xFFFF); }},
    {"ldm_cond", [](u32 *&p) { arm_emit_ldm(p, ARM_BLOCK_IA, R(0), true, 0x000C, ARM_COND_NE); }},
    {"stmdb_push", [](u32 *&p) { arm_emit_stm(p, ARM_BLOCK_DB, ARM_REG_SP, true, 0x4FF0); }},
    {"stmia_one", [](u32 *&p) { arm_emit_stm(p, ARM_BLOCK_IA, R(0), false, 0x0002); }},
    {"stmib_full", [](u32 *&p) { arm_emit_stm(p, ARM_BLOCK_IB, R(0), false, 0xFFFF); }},
    {"stmda_cond", [](u32 *&p) { arm_emit_stm(p, ARM_BLOCK_DA, R(1), false, 0x00A0, ARM_COND_EQ); }},
    {"b_next", [](u32 *&p) { arm_emit_b(p, here_plus(p, 8)); }},
    {"b_self", [](u32 *&p) { arm_emit_b(p, here_plus(p, 0)); }},
    {"b_forward", [](u32 *&p) { arm_emit_b(p, here_plus(p, 0x108)); }},
    {"b_max", [](u32 *&p) { arm_emit_b(p, here_plus(p, 0x2000004)); }},
    {"b_min", [](u32 *&p) { arm_emit_b(p, here_plus(p, -0x1FFFFF8)); }},
    {"beq_back", [](u32 *&p) { arm_emit_b(p, here_plus(p, -0x1000), ARM_COND_EQ); }},
    {"bl_fwd", [](u32 *&p) { arm_emit_bl(p, here_plus(p, 0x20)); }},
    {"blmi_next_action", [](u32 *&p) { arm_emit_bl(p, here_plus(p, 4), ARM_COND_MI); }},
    {"blne_back", [](u32 *&p) { arm_emit_bl(p, here_plus(p, -0x40), ARM_COND_NE); }},
    {"blx_imm", [](u32 *&p) { arm_emit_blx(p, here_plus(p, 0x10)); }},
    {"blx_imm_half", [](u32 *&p) { arm_emit_blx(p, here_plus(p, 0x12)); }},
    {"bx_lr", [](u32 *&p) { arm_emit_bx(p, ARM_REG_LR); }},
    {"bx_ne", [](u32 *&p) { arm_emit_bx(p, R(0), ARM_COND_NE); }},
    {"blx_reg", [](u32 *&p) { arm_emit_blx(p, R(3)); }},
    {"blx_reg_cs", [](u32 *&p) { arm_emit_blx(p, R(12), ARM_COND_CS); }},
};

#undef R

// Reads lines of three tab-separated columns: name, assembly text and the word in hex. A file that
// cannot be opened gives an empty map instead of an error, and a repeated name overwrites the
// earlier word. Both leave the map smaller than expected, which the size check in the caller is
// there to notice.
std::map<std::string, u32> load_golden_words() {
  std::map<std::string, u32> words;
  // The path is joined by literal concatenation, so the macro must expand to a quoted string.
  std::ifstream file(KELVASH_SOURCE_DIR "/tests/data/emitter_golden.txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, assembly, word;
    std::getline(fields, name, '\t');
    // Read only to step over the column; the assembly text is for people and is not compared.
    std::getline(fields, assembly, '\t');
    std::getline(fields, word, '\t');
    // Base 16 accepts the digits with or without a 0x prefix. An empty or non-hex field makes
    // stoul throw, so a line with a missing column stops the test instead of yielding a zero word.
    words[name] = static_cast<u32>(std::stoul(word, nullptr, 16));
  }
  return words;
}

TEST(ArmEmit, EveryFormMatchesTheAssembler) {
  std::map<std::string, u32> golden = load_golden_words();
  // The loop below visits only the calls, so a golden line without a call would go unnoticed.
  // Equal sizes plus one lookup per row tie the two lists together, as long as the row names are
  // distinct.
  ASSERT_EQ(golden.size(), std::size(golden_calls)) << "table and golden file differ in length";
  for (const golden_call_struct &row : golden_calls) {
    SCOPED_TRACE(row.name);
    // Must come before the word is compared: operator[] on a missing name would insert a zero and
    // report a misleading mismatch.
    ASSERT_EQ(golden.count(row.name), 1u);
    u32 buffer[4] = {0, 0, 0, 0};
    // Starting at the second word leaves space on both sides, so a form that emits two words still
    // writes inside the buffer and is caught by the pointer check. Branch targets are computed
    // from p before the emitter advances it, so they are relative to this word.
    u32 *p = buffer + 1;
    row.call(p);
    EXPECT_EQ(p, buffer + 2) << "one word per form";
    EXPECT_EQ(buffer[1], golden[row.name]) << std::hex << buffer[1] << " vs " << golden[row.name];
  }
}

TEST(ArmEmit, ImmediateEncodingIsSearchedAndKept) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  // An ARM immediate is 8 bits rotated right by an even amount, with half the rotation kept in the
  // upper 4 bits of the field. 0xFF0 is 0xFF rotated right by 28, so the field is 14 and 0xFF, or
  // 0xEFF.
  EXPECT_TRUE(arm_imm_try(0xFF0, &imm));
  EXPECT_EQ(imm.value(), 0xFF0u);
  EXPECT_EQ(imm.field(), 0xEFFu);
  // Bits 0 and 8 are both set, a span of nine bits, so no 8-bit window holds the value. In the
  // next case the set bits are even further apart.
  EXPECT_FALSE(arm_imm_try(0x101, &imm));
  EXPECT_FALSE(arm_imm_try(0x1FE00001, &imm));
  // The window may wrap round the end of the word: 0xFF rotated right by 4 leaves four bits at
  // each end.
  EXPECT_TRUE(arm_imm_try(0xF000000F, &imm));
  EXPECT_EQ(imm.value(), 0xF000000Fu);
  // A guest's own encoding of 4 as 1 ROR 30 keeps its rotation.
  arm_imm_type guest = arm_imm_rotated(1, 15);
  EXPECT_EQ(guest.value(), 4u);
  // The field is 15 and 1, not the shorter 0x004 for the same value. The difference matters
  // because a flag-setting logical instruction takes its carry from bit 31 of the immediate when
  // the rotation is not zero, and leaves the carry alone when it is.
  EXPECT_EQ(guest.field(), 0xF01u);
}

TEST(ArmEmit, ConstantsTakeMovwAndMovtOnlyWhenNeeded) {
  u32 code[4] = {};
  u32 *p = code;
  // The largest constant that fits movw alone. That instruction clears the upper half, so no movt
  // is needed and the pointer moves by one word.
  arm_emit_movw_movt(p, ARM_REG_R0, 0xFFFF);
  ASSERT_EQ(p, code + 1);
  EXPECT_EQ(code[0], 0xE30F0FFFu);  // movw r0, #0xffff
  // The upper half is 0x0200, so a second word is needed. movw must come first, since it would
  // clear what movt had written, and both must carry the condition or a skipped pair would still
  // change half the register.
  arm_emit_movw_movt(p, ARM_REG_R1, 0x02000101, ARM_COND_NE);
  ASSERT_EQ(p, code + 3);
  EXPECT_EQ(code[1], 0x13001101u);  // movwne r1, #0x101
  EXPECT_EQ(code[2], 0x13401200u);  // movtne r1, #0x200
}

TEST(ArmEmit, BranchPatchKeepsConditionAndOpcode) {
  u32 code[64] = {};
  u32 *p = code;
  // The branch first aims at itself, which stores an offset of -2, or 0xFFFFFE. Those set bits
  // make the patch below prove that it replaces the old offset and does not merely add bits to it.
  arm_emit_bl(p, code, ARM_COND_NE);
  arm_patch_branch(code, code + 40);
  // 40 words ahead, less the 2 words by which pc runs ahead, leaves 38. The top byte 0x1B is still
  // BL under NE.
  EXPECT_EQ(code[0], 0x1B000000u | 38u);
}

TEST(ArmEmit, BranchTargetRoundTripsThroughRelocation) {
  static u32 code[64];
  u32 *p = code + 10;
  // A backward branch, 10 words before its pc, so reading the target back depends on sign
  // extension of the 24-bit offset. The next one goes forward by 60 - 11 - 2 = 47 words.
  arm_emit_b(p, code + 2, ARM_COND_EQ);
  arm_emit_bl(p, code + 60);
  EXPECT_EQ(arm_branch_target(code + 10), code + 2);
  EXPECT_EQ(arm_branch_target(code + 11), code + 60);
  // Copy the forward BL 20 words further on and point it at the same place.
  code[31] = code[11];
  // The target has to be read from the original word. The offset is relative, so the unpatched
  // copy at 31 would point 20 words too far, at code + 80.
  arm_patch_branch(code + 31, arm_branch_target(code + 11));
  EXPECT_EQ(arm_branch_target(code + 31), code + 60);
  // Relocation may change only the offset; 0xEB is BL under the always condition.
  EXPECT_EQ(code[31] >> 24, 0xEBu);
}

TEST(ArmEmit, BlockHeadHasMetadataWordMarkerAndBudgetTest) {
  u32 code[16] = {};
  u32 metadata_record[4] = {};
  u32 *p = code;
  // The returned entry and the advanced pointer are different places: the entry is the marker, one
  // word after the metadata, while p ends up after the budget branch.
  u32 *entry = arm_emit_block_head(p, metadata_record, code + 12);
  EXPECT_EQ(entry, code + 1);
  EXPECT_EQ(p, code + 3) << "resume point is entry + 8";
  // Only the low 32 bits of the record's address are stored, so the cast makes the comparison hold
  // on a 64-bit host too.
  EXPECT_EQ(code[0], static_cast<u32>(reinterpret_cast<uintptr_t>(metadata_record)));
  // The marker is itself a working instruction, TST r10, r10. It sets the negative flag from bit
  // 31 of r10, and the BLMI after it is taken when that bit is set. Nothing that changes flags may
  // come between the two.
  EXPECT_EQ(code[1], ARM_BLOCK_ENTRY_MARKER);
  // BLMI from code + 2 to code + 12: (12 - (2 + 2)) words past the pc.
  EXPECT_EQ(code[2], 0x4B000000u | ((12 - 2 - 2) & 0xFFFFFF));
}

// Runs body in a child process and returns its exit status and output.
struct child_result_struct {
  // The exit code read as a signed byte, or -1000 if the pipe could not be made or the child did
  // not exit normally, for instance because of a signal. -1000 lies outside the range of a signed
  // byte, so it cannot be mistaken for an exit code.
  int status;
  std::string output;
};

// The child's stdout goes into a pipe, which the parent reads to its end before collecting the
// status. A body that returns normally gives status 0, so callers can tell it from one that ended
// the process itself. Changes the body makes to memory stay in the child.
child_result_struct run_in_child(const std::function<void()> &body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1000, ""};
  // Text still waiting in the parent's stdout buffer would be copied by the fork, and the child
  // would then flush it into the pipe ahead of its own output.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    body();
    // _exit does not flush stdio buffers, so without this any text printed by a body that returns
    // would be lost.
    fflush(stdout);
    // Ends the child without running the exit handlers and destructors inherited from the test
    // program, and keeps it from going on to run the remaining tests.
    _exit(0);
  }
  // The parent must give up its own write end, or read would not report end of file after the
  // child exits and the loop would hang.
  close(pipe_fds[1]);
  std::string output;
  char chunk[256];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, got);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the reading: a child with more output than the pipe holds would block on
  // the write, and both processes would wait for each other.
  waitpid(pid, &status, 0);
  // An exit with -1 arrives as 255, since only the low 8 bits survive. The cast to a signed byte
  // turns it back into -1.
  return {WIFEXITED(status) ? static_cast<s8>(WEXITSTATUS(status)) : -1000, output};
}

TEST(ArmEmit, RefusesTheEntryMarkerOutsideABlockEntry) {
  child_result_struct result = run_in_child([] {
    u32 code[2];
    u32 *p = code;
    // With no shift and no condition named, this would produce exactly the marker word, which is
    // reserved for block entries.
    arm_emit_tst(p, ARM_REG_R10, ARM_REG_R10);
  });
  EXPECT_EQ(result.status, -1);
  EXPECT_NE(result.output.find("FATAL: ARM emitter: block entry marker"), std::string::npos)
      << result.output;
  // TST r10, r10 under another condition or with a shift is not the marker.
  u32 code[2] = {};
  u32 *p = code;
  arm_emit_tst(p, ARM_REG_R10, ARM_REG_R10, ARM_COND_NE);
  arm_emit_tst(p, ARM_REG_R10, arm_lsl(ARM_REG_R10, 1));
  // The two accepted words differ from the marker in one field each: the condition nibble is 1
  // instead of 0xE here, and the shift amount of 1 adds 0x80 in the next.
  EXPECT_EQ(code[0], 0x111A000Au);
  EXPECT_EQ(code[1], 0xE11A008Au);
}

TEST(ArmEmit, RefusesOperandsNoInstructionEncodes) {
  // Each body breaks one encoding rule, most of them by the smallest step. 4096 and -256 are one
  // past the offset fields, and 0x2000008 bytes needs 0x800000 words, one more than a branch
  // holds. A target 2 bytes away is not word aligned. A bfi from bit 31 with width 2 runs past the
  // register, ldrd needs an even first register, and an empty register list is refused. A ror by 0
  // has no encoding because that pattern means rrx.
  const std::function<void()> bad[] = {
      [] { u32 c[2] = {}, *p = c; arm_emit_ldm(p, ARM_BLOCK_IA, ARM_REG_R0, true, 0); },
      [] { u32 c[2] = {}, *p = c; arm_emit_ldr(p, ARM_REG_R0, arm_addr_imm(ARM_REG_R1, 4096)); },
      [] { u32 c[2] = {}, *p = c; arm_emit_ldrh(p, ARM_REG_R0, arm_addr_imm(ARM_REG_R1, -256)); },
      [] {
        u32 c[2] = {}, *p = c;
        // Halfword loads take a plain register offset; unlike ldr, their encoding has no field for
        // a shift.
        arm_emit_ldrh(p, ARM_REG_R0, arm_addr_reg(ARM_REG_R1, arm_lsl(ARM_REG_R2, 1)));
      },
      [] { u32 c[2] = {}, *p = c; arm_emit_ldrd(p, ARM_REG_R1, arm_addr_imm(ARM_REG_R2, 0)); },
      [] { u32 c[2] = {}, *p = c; arm_emit_b(p, here_plus(p, 0x2000008)); },
      [] { u32 c[2] = {}, *p = c; arm_emit_b(p, here_plus(p, 2)); },
      [] { u32 c[2] = {}, *p = c; arm_emit_movw(p, ARM_REG_R0, 0x10000); },
      [] { u32 c[2] = {}, *p = c; arm_emit_bfi(p, ARM_REG_R0, ARM_REG_R1, 31, 2); },
      [] { arm_lsl(ARM_REG_R0, 32); },
      [] { arm_ror(ARM_REG_R0, 0); },
  };
  for (size_t i = 0; i < std::size(bad); i++) {
    // The bodies have no names, so the index says which one failed, counting from 0 for the empty
    // register list.
    SCOPED_TRACE(i);
    // One child per body, because the first refusal would otherwise end the whole test run.
    child_result_struct result = run_in_child(bad[i]);
    EXPECT_EQ(result.status, -1);
    // rfind with position 0 matches only at the start, so the message must be the first thing
    // printed. The wording after the prefix is left open, as it differs from rule to rule.
    EXPECT_EQ(result.output.rfind("FATAL: ARM emitter: ", 0), 0u) << result.output;
  }
}

}  // namespace
