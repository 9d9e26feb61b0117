/* The fault probe's faulting instructions, each at a global label "<site>_at" that the probe
   reports before it runs the site, so the tests know which address the core must name. */
  .syntax unified
  .thumb
  .text

  .macro site name
  .global \name
  .type \name, %function
  .thumb_func
\name:
  .endm

/* A store to unmapped memory: through the write buffer, an imprecise bus error. */
site site_store
  ldr r0, =0x50000000
  .global site_store_at
site_store_at:
  str r0, [r0]
  bx lr
  .ltorg

/* The same, conditional inside an IT block whose condition holds. */
site site_store_it
  ldr r0, =0x50000000
  movs r1, #0
  cmp r1, #0
  it eq
  .global site_store_it_at
site_store_it_at:
  streq r0, [r0]
  b .
  .ltorg

/* A load through an unmapped pointer as the first instruction of an ITTTE block: precise. */
site site_load_it
  ldr r0, =0x50000000
  movs r1, #0
  cmp r1, #1
  ittte ls
  .global site_load_it_at
site_load_it_at:
  ldrbls r0, [r0, #4]
  addls r1, #1
  addls r1, #1
  addhi r1, #2
  bx lr
  .ltorg

site site_undef
  .global site_undef_at
site_undef_at:
  udf #1
  bx lr

/* LDRD needs word alignment whatever CCR says; here inside an IT block, which the emulator
   runs to its end before the fault is taken: r1 must read as before the block. */
site site_ldrd
  ldr r0, =0x20000101
  movs r1, #0
  cmp r1, #0
  itt eq
  .global site_ldrd_at
site_ldrd_at:
  ldrdeq r2, r3, [r0]
  addeq r1, #1
  bx lr
  .ltorg

/* A plain word load off alignment: allowed unless CCR.UNALIGN_TRP. */
site site_ldr_unaligned
  ldr r0, =0x20000102
  .global site_ldr_unaligned_at
site_ldr_unaligned_at:
  ldr r1, [r0]
  bx lr
  .ltorg

site site_div0
  movs r1, #7
  movs r2, #0
  .global site_div0_at
site_div0_at:
  sdiv r0, r1, r2
  bx lr

/* An interrupt handler returning with an EXC_RETURN value no exception can have. */
site site_bad_return
  ldr r0, =0xFFFFFFF5
  .global site_bad_return_at
site_bad_return_at:
  bx r0
  .ltorg

/* A supervisor call: SVCall, or with PRIMASK set (SVCall cannot preempt) a HardFault. */
site site_svc
  .global site_svc_at
site_svc_at:
  svc #0
  bx lr

/* Run by the HardFault handler: a fault there locks the core up. */
site site_lockup
  .global site_lockup_at
site_lockup_at:
  udf #2
  b .

/* it_loop(n, out, table): n passes over an ITTTE block like the status tick's, the condition
   alternating: on even passes "ls" holds and the load reads table[4] (valid); on odd passes
   "hi" holds, the pointer is unmapped and the load must not run. out[0] = sum of the loaded
   bytes, out[1] = passes that took "ls", out[2] = passes that took "hi". A timer interrupt
   arrives at every instruction of the block in turn. */
site it_loop
  push {r4-r7, lr}
  mov r12, r1
  movs r5, #0
  movs r6, #0
  movs r7, #0
  movs r1, #0
  mov r3, r2
1:
  ands r2, r5, #1
  mov r4, r3
  cmp r2, #0
  it ne
  ldrne r4, =0x50000000
  .global it_block
it_block:
  ittte ls
  ldrbls r2, [r4, #4]
  addls r6, r6, r2
  addls r7, #1
  addhi r1, #1
  adds r5, #1
  cmp r5, r0
  bne 1b
  mov r0, r12
  str r6, [r0]
  str r7, [r0, #4]
  str r1, [r0, #8]
  pop {r4-r7, pc}
  .ltorg
