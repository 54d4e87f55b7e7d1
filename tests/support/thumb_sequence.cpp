#include "thumb_sequence.h"

namespace {

class thumb_writer {
 public:
  thumb_writer(u32 seed, const thumb_sequence_layout_struct &layout,
               const thumb_sequence_options_struct &options, std::vector<u32> *starts)
      : random_state_(seed ? seed : 0x2545F491), layout_(layout), options_(options), starts_(starts) {}

  std::vector<u16> generate() {
    for (u32 i = 0; i < options_.instructions; i++) put_unit();
    start();
    put(0x4738);  // BX r7
    return code_;
  }

 private:
  u32 next_random() {
    random_state_ ^= random_state_ << 13;
    random_state_ ^= random_state_ >> 17;
    random_state_ ^= random_state_ << 5;
    return random_state_;
  }
  u32 pick(u32 count) { return next_random() % count; }

  u32 here() const { return static_cast<u32>(code_.size()); }
  u32 address(u32 halfword) const { return layout_.code + 2 * halfword; }
  void put(u32 halfword) { code_.push_back(static_cast<u16>(halfword)); }
  void put_word(u32 word) {
    put(word & 0xFFFF);
    put(word >> 16);
  }
  // The next instruction is one the sequence surely runs through.
  void start() {
    if (starts_ && !maybe_skipped_) starts_->push_back(here());
  }
  // Halfwords never run (the code a jump passes over): any plain form.
  void put_filler_to_word() {
    if (here() & 1) put(0x2000 | (pick(7) << 8) | pick(256));
  }

  u32 low_destination() { return pick(7); }
  u32 low_source() { return pick(8); }
  // r0-r6 and r8-r12 (r8-r11 in a loop body, where r12 counts).
  u32 any_destination() {
    u32 r = pick(in_loop_ ? 11 : 12);
    return r < 7 ? r : r + 1;
  }

  // One instruction, or a short group that ends where it started: never a
  // branch that leaves the group.
  void put_plain() {
    start();
    u32 rd = low_destination(), rs = low_source();
    // Inside a group: no literal reads ahead, no pools, no sp pairs.
    switch (pick(inner_ ? 14 : options_.plain_only ? 15 : 17)) {
      case 0:  // LSL, LSR, ASR #imm5
        put((pick(3) << 11) | (pick(32) << 6) | (rs << 3) | rd);
        return;
      case 1:  // ADD, SUB register or #imm3
        put(0x1800 | (pick(4) << 9) | (pick(8) << 6) | (rs << 3) | rd);
        return;
      case 2:  // MOV, CMP, ADD, SUB #imm8
        put(0x2000 | (pick(4) << 11) | (rd << 8) | pick(256));
        return;
      case 3:
      case 4:  // the sixteen ALU operations on random values
        put(0x4000 | (pick(16) << 6) | (rs << 3) | rd);
        return;
      case 5: {  // a shift by register with a chosen amount in r6
        static const u8 amounts[] = {0, 1, 2, 31, 32, 33, 64, 255};
        u32 amount = pick(3) ? amounts[pick(8)] : pick(256);
        u32 shift = pick(4);  // LSL LSR ASR ROR
        static const u8 op[4] = {2, 3, 4, 7};
        put(0x2600 | amount);  // MOVS r6, #amount
        start();
        put(0x4000 | (op[shift] << 6) | (6 << 3) | (rd == 6 ? 0 : rd));
        return;
      }
      case 6: {  // ADD, CMP, MOV with a high register on at least one side
        u32 op = pick(3), d, s;
        do {
          d = op == 1 ? pick(13) : any_destination();
          if (op != 1 && in_loop_ && d == 12) d = 0;
          s = pick(13);
        } while ((d < 8 && s < 8 && pick(4)) || (op != 1 && d == 7));
        put(0x4400 | (op << 8) | ((d >> 3) << 7) | ((s >> 3) << 6) | ((s & 7) << 3) | (d & 7));
        return;
      }
      case 7:  // hi-register reads of sp, lr and pc
        put(0x4400 | (pick(3) << 8) | (1 << 6) | ((5 + pick(3)) << 3) | rd);
        return;
      case 8:  // word, byte, halfword with an immediate offset from r7
        switch (pick(3)) {
          case 0: put(0x6000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); return;
          case 1: put(0x7000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); return;
          default: put(0x8000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); return;
        }
      case 9: {  // register offset: MOVS r6, #offset, then the transfer
        static const u8 alignment[8] = {4, 1, 4, 1, 2, 1, 2, 2};
        u32 kind = pick(8);
        u32 offset = pick(THUMB_SEQUENCE_BUFFER_BYTES / 4) * 4 + pick(4 / alignment[kind]) * alignment[kind];
        // Now and then a misaligned one: the loads' slow path.
        if (!pick(6)) offset = pick(THUMB_SEQUENCE_BUFFER_BYTES - 4);
        put(0x2600 | offset);
        start();
        if (kind < 4) put(0x5000 | (kind << 10) | (6 << 6) | (7 << 3) | rd);
        else put(0x5200 | ((kind - 4) << 10) | (6 << 6) | (7 << 3) | rd);
        return;
      }
      case 10:  // word at sp + imm8 * 4
        put(0x9000 | (pick(2) << 11) | (rd << 8) | pick(THUMB_SEQUENCE_STACK_ABOVE_WORDS));
        return;
      case 11:  // ADD Rd, pc or sp, #imm8 * 4
        put(0xA000 | (pick(2) << 11) | (rd << 8) | pick(256));
        return;
      case 12: {  // STMIA/LDMIA r6!, {some of r0-r5, maybe r6} at r7 + a word offset
        u32 load = pick(2);
        u32 list = 1 + pick(63);
        if (load && !pick(4)) list |= 0x40;  // base listed: no write-back
        put(0x2600 | (pick(THUMB_SEQUENCE_BUFFER_BYTES / 4 - 7) * 4));
        start();
        put(0x19F6);  // ADDS r6, r6, r7
        start();
        put(0xC000 | (load << 11) | (6 << 8) | list);
        return;
      }
      case 13:  // NEG, CMN, MUL, BIC, MVN, TST and the rest again
        put(0x4000 | ((8 + pick(8)) << 6) | (rs << 3) | rd);
        return;
      case 14:  // a literal word read ahead in the code (straight code only)
        if (options_.plain_only) {
          put(0x4800 | (rd << 8) | pick(256));
          return;
        }
        put(0x4000 | (pick(16) << 6) | (rs << 3) | rd);
        return;
      case 15: {  // a literal word from a pool the code branches over
        put(0x4800 | (rd << 8));  // LDR rd, [pc, #imm], imm set below
        u32 load = here() - 1;
        u32 branch = here();
        put(0xE000);
        put_filler_to_word();
        u32 pool = here();
        put_word(next_random());
        u32 base = (address(load) + 4) & ~3u;
        code_[load] = static_cast<u16>(code_[load] | ((address(pool) - base) >> 2));
        code_[branch] = static_cast<u16>(0xE000 | ((here() - branch - 2) & 0x7FF));
        return;
      }
      default:  // ADD, SUB sp, #imm7 * 4 in a pair
      {
        u32 words = 1 + pick(THUMB_SEQUENCE_STACK_BELOW_WORDS - 9);
        put(0xB080 | words);
        put_plain_inner();
        start();
        put(0xB000 | words);
        return;
      }
    }
  }

  // A plain form inside a group (no nested groups that move sp).
  void put_plain_inner() {
    u32 saved = inner_;
    inner_ = 1;
    put_plain();
    inner_ = saved;
  }

  // PUSH {some of r0-r6, maybe lr}, plain code, POP of as many of r0-r6.
  void put_stack_pair() {
    start();
    u32 list = 1 + pick(127), with_lr = pick(2);
    if (list == 0x7F) with_lr = 0;
    u32 count = static_cast<u32>(__builtin_popcount(list)) + with_lr, popped = 0;
    put(0xB400 | (with_lr << 8) | list);
    for (u32 k = 1 + pick(2); k > 0; k--) put_plain_inner();
    while (static_cast<u32>(__builtin_popcount(popped)) < count) popped |= 1u << pick(7);
    start();
    put(0xBC00 | popped);
  }

  // A loop run two to five times, r12 counting.
  void put_loop() {
    start();
    put(0x2600 | (2 + pick(4)));  // MOVS r6, #passes
    start();
    put(0x46B4);  // MOV r12, r6
    u32 head = here();
    in_loop_ = 1;
    for (u32 k = 2 + pick(3); k > 0; k--) put_plain();
    in_loop_ = 0;
    start();
    put(0x4666);  // MOV r6, r12
    start();
    put(0x3E01);  // SUBS r6, #1
    start();
    put(0x46B4);  // MOV r12, r6
    start();
    put(0xD100 | ((head - here() - 2) & 0xFF));  // BNE head
  }

  // B<cond> (or B) over one to three instructions.
  void put_forward_branch() {
    start();
    u32 branch = here();
    put(0);
    u32 condition = pick(15);
    u32 saved = maybe_skipped_;
    maybe_skipped_ = 1;
    for (u32 k = 1 + pick(3); k > 0; k--) put_plain();
    maybe_skipped_ = saved;
    u32 offset = here() - branch - 2;
    code_[branch] = static_cast<u16>(condition == 14 ? 0xE000 | offset : 0xD000 | (condition << 8) | offset);
  }

  // Jumps through the pc: ADD pc, r6 with r6 set to an even distance;
  // ADR and MOV pc; ADR, ADDS #1, PUSH and POP {pc}.
  void put_pc_jump() {
    u32 saved = maybe_skipped_;
    switch (pick(3)) {
      case 0: {
        u32 skipped = 1 + pick(3);
        start();
        put(0x2600 | (2 * (skipped - 1)));  // MOVS r6, #distance
        start();
        put(0x44B7);  // ADD pc, r6
        maybe_skipped_ = 1;
        for (u32 k = 0; k < skipped; k++) put(0x2000 | (pick(7) << 8) | pick(256));
        break;
      }
      default: {
        u32 pop = pick(2);
        start();
        u32 adr = here();
        put(0xA600);  // ADR r6, target (set below)
        if (pop) {
          start();
          put(0x3601);  // ADDS r6, #1
          start();
          put(0xB440);  // PUSH {r6}
          start();
          put(0xBD00);  // POP {pc}
        } else {
          start();
          put(0x46B7);  // MOV pc, r6
        }
        maybe_skipped_ = 1;
        put(0x2000 | (pick(7) << 8) | pick(256));
        put_filler_to_word();
        u32 base = (address(adr) + 4) & ~3u;
        code_[adr] = static_cast<u16>(code_[adr] | ((address(here()) - base) >> 2));
        break;
      }
    }
    maybe_skipped_ = saved;
  }

  // BL over one to three instructions: lr holds the return address.
  void put_bl() {
    start();
    u32 bl = here();
    put(0);
    put(0);
    u32 saved = maybe_skipped_;
    maybe_skipped_ = 1;
    for (u32 k = 1 + pick(3); k > 0; k--) put(0x2000 | (pick(7) << 8) | pick(256));
    maybe_skipped_ = saved;
    u32 offset = (address(here()) - (address(bl) + 4)) >> 1;
    code_[bl] = static_cast<u16>(0xF000 | ((offset >> 11) & 0x7FF));
    code_[bl + 1] = static_cast<u16>(0xF800 | (offset & 0x7FF));
  }

  // A random flag-setting ARM data-processing instruction on r0-r5.
  u32 arm_alu() {
    u32 op = pick(16), rn = pick(6), rd = pick(6);
    if (op == 13 || op == 15) rn = 0;  // MOV, MVN
    if (op >= 8 && op <= 11) rd = 0;   // TST, TEQ, CMP, CMN
    u32 word = 0xE0100000 | (op << 21) | (rn << 16) | (rd << 12);
    switch (pick(3)) {
      case 0: return word | 0x02000000 | (pick(16) << 8) | pick(256);
      case 1: return word | (pick(32) << 7) | (pick(4) << 5) | pick(6);
      default: return word | (pick(6) << 8) | (pick(4) << 5) | 0x10 | pick(6);
    }
  }

  // BX r6 into ARM code (a few flag-setting ALU operations), then ADD r6,
  // pc, #1 and BX r6 back into Thumb code.
  void put_arm_visit() {
    start();
    u32 adr = here();
    put(0xA600);  // ADR r6, arm code
    start();
    put(0x4730);  // BX r6
    u32 saved = maybe_skipped_;
    maybe_skipped_ = 1;
    put_filler_to_word();
    maybe_skipped_ = saved;
    u32 base = (address(adr) + 4) & ~3u;
    code_[adr] = static_cast<u16>(code_[adr] | ((address(here()) - base) >> 2));
    for (u32 k = 1 + pick(4); k > 0; k--) put_word(arm_alu());
    put_word(0xE28F6001);  // ADD r6, pc, #1
    put_word(0xE12FFF16);  // BX r6
  }

  void put_unit() {
    if (options_.plain_only) {
      put_plain();
      return;
    }
    switch (pick(16)) {
      case 0:
      case 1: put_loop(); return;
      case 2: put_stack_pair(); return;
      case 3:
      case 4: put_forward_branch(); return;
      case 5: put_pc_jump(); return;
      case 6: put_bl(); return;
      case 7: put_arm_visit(); return;
      default: put_plain(); return;
    }
  }

  u32 random_state_;
  thumb_sequence_layout_struct layout_;
  thumb_sequence_options_struct options_;
  std::vector<u32> *starts_;
  std::vector<u16> code_;
  u32 in_loop_ = 0;
  u32 inner_ = 0;
  u32 maybe_skipped_ = 0;
};

}  // namespace

std::vector<u16> thumb_sequence_generate(u32 seed, const thumb_sequence_layout_struct &layout,
                                         const thumb_sequence_options_struct &options,
                                         std::vector<u32> *starts) {
  thumb_writer writer(seed, layout, options, starts);
  return writer.generate();
}
