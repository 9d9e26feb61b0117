/* Publishes STACK_SIZE in the image as the absolute symbol FlashStackSize, so a loader can size
   the stack it reserves without the value taking room in PrgCode or PrgData. */
#include "FlashStk.h"

#define PW_STR2(x) #x
#define PW_STR(x) PW_STR2(x)

__asm__(".global FlashStackSize\n\t.equ FlashStackSize, " PW_STR(STACK_SIZE));
