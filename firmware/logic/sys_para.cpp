/*
 * Keeps the host protocol's parameter record in flash, with a second copy and a CRC in its last
 * word. SysParaInit loads it into Sys_ParaTag, stores defaults if the check fails, then derives
 * Baud_Rate, Frame_Data_Size and Protocol, so it has to run before those are read. WriteParaTab
 * and ReadParaTab leave the derived values as they were.
 */
#include "sys_para.h"

#include <string.h>

#include "platform.h"
#include "record_copy.h"

static_assert(sizeof(_SysParaTag) == SYS_PARA_SIZE, "the stored record is 56 bytes");
static_assert(SYS_PARA_ADDR == BURN_CODE_TIME_ADDR + SYS_BRUN_CODE_TIME_SIZE, "record behind the burn-time area");

namespace {

constexpr u8 kVersion[8] = VERSION_NUM;
constexpr record_place_t kPlace = {SYS_PARA_ADDR, SYS_PARA_COPY_ADDR, SYS_PARA_SIZE};

int record_whole(const void* data) {
  const auto* r = static_cast<const _SysParaTag*>(data);
  return r->crc == sysParaCrc32(r, PARA_CRC_LEN);
}

// The crc stays 0 here; WriteParaTab fills it in when the record is stored.
_SysParaTag default_record() {
  _SysParaTag r{};
  r.pkt_size = SYS_PARA_DEFAULT_PKT_SIZE;
  r.baudrate = SYS_PARA_DEFAULT_BAUD;
  r.device_add = SYS_PARA_DEFAULT_ADDR;
  memcpy(r.version, kVersion, sizeof r.version);
  r.protocol = PROTOCOL;
  return r;
}

}  // namespace

extern "C" {

_SysParaTag Sys_ParaTag;
u32 Gl_Password;
u8 Baud_Rate;
u16 Frame_Data_Size;
u32 Protocol;
u8 Device_Ready_Flag;
u8 Index_Tab[4][32];

u32 sysParaCrc32(const void* data, u32 len) { return record_crc32(0, data, len); }

// The mask limits the shift: 2 gives 32 << 2 = 128, but 4 would wrap round to 32, so SysParaInit
// checks the range first.
u16 sysParaFrameDataSize(u32 pkt_size) { return static_cast<u16>(32u << (pkt_size & 3u)); }

void WriteParaTab(void* record, u32 len) {
  if (!record || len != SYS_PARA_SIZE) return;
  _SysParaTag* r = static_cast<_SysParaTag*>(record);
  // The CRC is set in the caller's record, so the RAM record passes record_whole afterwards too.
  r->crc = sysParaCrc32(r, PARA_CRC_LEN);
  record_write(&kPlace, r);
}

void ReadParaTab(void* record, u32 len) {
  // A shorter length reads the front of the record; the CRC is not checked here.
  if (!record || len > SYS_PARA_SIZE) return;
  platform_filesystem_read(SYS_PARA_ADDR, record, len);
}

void readBurnCodeTime(u8* buffer, u32 len) {
  if (!buffer) return;
  if (len > SYS_BRUN_CODE_TIME_SIZE) len = SYS_BRUN_CODE_TIME_SIZE;
  platform_filesystem_read(BURN_CODE_TIME_ADDR, buffer, len);
}

void SysParaInit(void) {
  // A record a power cut left broken is mended from its copy; defaults only when neither is whole.
  record_load(&kPlace, &Sys_ParaTag, record_whole);
  if (!record_whole(&Sys_ParaTag)) {
    Device_Ready_Flag |= DEVICE_READY_SYS_PARA_CRC_FAILE;
    Sys_ParaTag = default_record();
    WriteParaTab(&Sys_ParaTag, SYS_PARA_SIZE);
  }
  Gl_Password = 0;
  // Values outside what SET_SYS_PARA and SWITCH_PROTOCOL can store fall back to the defaults.
  const u32 baud = Sys_ParaTag.baudrate;
  Baud_Rate = static_cast<u8>(baud >= SYS_PARA_BAUD_MIN && baud <= SYS_PARA_BAUD_MAX ? baud : SYS_PARA_DEFAULT_BAUD);
  Frame_Data_Size = sysParaFrameDataSize(Sys_ParaTag.pkt_size <= 3 ? Sys_ParaTag.pkt_size : SYS_PARA_DEFAULT_PKT_SIZE);
  const u32 p = Sys_ParaTag.protocol;
  // Only the RAM value is corrected: a stored 4 gives PROTOCOL here, while Sys_ParaTag.protocol
  // keeps the 4.
  Protocol = p >= PROTOCOL_QUORVEX && p <= PROTOCOL_QUORVEX_COMPATIBLE_ORVI ? p : PROTOCOL;
}

}  // extern "C"
