/* Stack the algorithm needs; the debugger reserves it next to the loaded image. */
#ifndef PAGEWRIGHT_FLASHSTK_H
#define PAGEWRIGHT_FLASHSTK_H

#define STACK_SIZE 0x64

#endif
