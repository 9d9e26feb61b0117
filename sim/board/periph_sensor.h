/* The fingerprint sensor as the matching library sees it: a window a finger lies on, two 32-bit
   read-only registers. The simulated finger's identity stands for the ridge pattern a capture
   images, so the library matches identities where the real one compares images. */
#pragma once

#define SENSOR_BASE_ADDR 0x40030000u
#define SENSOR_SR_ADDR (SENSOR_BASE_ADDR + 0x00u)   /* status */
#define SENSOR_FID_ADDR (SENSOR_BASE_ADDR + 0x04u)  /* identity of the finger on the window, 0 when none */
#define SENSOR_SR_FINGER 0x01u                      /* a finger lies on the window */
