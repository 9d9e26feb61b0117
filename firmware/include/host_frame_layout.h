// Layout of a host-protocol frame header: the frame codec builds and checks frames by it, and the
// host UART driver reads a waiting frame's length by it to tell where a request ends.
#pragma once

#define FRAME_START 0xEF01
#define FRAME_START_HIGH 0xEF
#define FRAME_START_LOW 0x01
#define FRAME_STA_LEN 9  // bytes before the payload
#define FRAME_PID 0x06
#define FRAME_LEN_HIGH 0x07
#define FRAME_LEN_LOW 0x08
#define FRAME_CRC 1
#define FRAME_MOST_LEN 256  // largest LEN accepted
#define NREC_TIMEOUT 20     // ms of receive gap that drops a partial frame
