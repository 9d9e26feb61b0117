// The system parameter store: defaults on a blank or damaged record, the stored check value,
// values derived at start-up, the burn-time area.
#include <cstring>

#include "host_unit_fixture.h"
#include "platform.h"
#include "sys_para.h"

namespace {

_SysParaTag stored() {
  _SysParaTag r;
  platform_filesystem_read(SYS_PARA_ADDR, &r, sizeof r);
  return r;
}

TEST(SysParaCrc, IsTheIeeeCrc32) {
  EXPECT_EQ(sysParaCrc32("123456789", 9), 0xCBF43926u);
}

TEST_F(HostUnit, BlankStoreGetsTheDefaultsStoredAndFlagged) {
  EXPECT_EQ(Device_Ready_Flag & DEVICE_READY_SYS_PARA_CRC_FAILE, DEVICE_READY_SYS_PARA_CRC_FAILE);
  const _SysParaTag r = stored();
  EXPECT_EQ(r.device_add, 0xFFFFFFFFu);
  EXPECT_EQ(r.en_passwd, 0u);
  EXPECT_EQ(r.pwd, 0u);
  EXPECT_EQ(r.pkt_size, 2u);
  EXPECT_EQ(r.baudrate, 6u);
  EXPECT_EQ(r.protocol, 1u);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.en_debug_print, 0u);
  const u8 version[8] = VERSION_NUM;
  EXPECT_EQ(0, std::memcmp(r.version, version, 8));
  EXPECT_EQ(r.crc, sysParaCrc32(&r, PARA_CRC_LEN));
  EXPECT_EQ(Frame_Data_Size, 128);
  EXPECT_EQ(Baud_Rate, 6);
  EXPECT_EQ(Protocol, 1u);

  // A good record is taken as it is.
  Device_Ready_Flag = 0;
  SysParaInit();
  EXPECT_EQ(Device_Ready_Flag, 0);
}

TEST_F(HostUnit, StoredRecordDecidesTheValuesInForce) {
  Sys_ParaTag.pkt_size = 1;
  Sys_ParaTag.baudrate = 2;
  Sys_ParaTag.protocol = 3;
  Sys_ParaTag.device_add = 0x0A0B0C0D;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  Sys_ParaTag = {};
  SysParaInit();
  EXPECT_EQ(Frame_Data_Size, 64);
  EXPECT_EQ(Baud_Rate, 2);
  EXPECT_EQ(Protocol, 3u);
  EXPECT_EQ(Sys_ParaTag.device_add, 0x0A0B0C0Du);
}

// A damaged record is mended from its copy; only with both damaged do the defaults come back.
TEST_F(HostUnit, DamagedRecordIsMendedFromItsCopyOrReplacedByTheDefaults) {
  Sys_ParaTag.device_add = 0x0A0B0C0D;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  _SysParaTag r = stored();
  r.pwd ^= 1;  // one bit off, check value unchanged
  platform_filesystem_write(SYS_PARA_ADDR, &r, sizeof r);
  Device_Ready_Flag = 0;
  SysParaInit();
  EXPECT_EQ(Device_Ready_Flag, 0);
  EXPECT_EQ(Sys_ParaTag.device_add, 0x0A0B0C0Du);
  EXPECT_EQ(stored().pwd, Sys_ParaTag.pwd) << "the record itself is mended";

  platform_filesystem_write(SYS_PARA_ADDR, &r, sizeof r);
  u8 copy_byte;
  platform_filesystem_read(SYS_PARA_COPY_ADDR + 20, &copy_byte, 1);
  copy_byte ^= 0x80;
  platform_filesystem_write(SYS_PARA_COPY_ADDR + 20, &copy_byte, 1);
  SysParaInit();
  EXPECT_EQ(Device_Ready_Flag, DEVICE_READY_SYS_PARA_CRC_FAILE);
  EXPECT_EQ(Sys_ParaTag.device_add, 0xFFFFFFFFu);
  EXPECT_EQ(stored().device_add, 0xFFFFFFFFu);
}

// A whole record written by someone else (a production tool) stands: the copy of the lock's own
// last update, which finished, does not override it.
TEST_F(HostUnit, AWholeRecordWrittenBesideTheCopyStands) {
  Sys_ParaTag.device_add = 0x0A0B0C0D;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  _SysParaTag r = stored();
  r.device_add = 0x01020304;
  r.crc = sysParaCrc32(&r, PARA_CRC_LEN);
  platform_filesystem_write(SYS_PARA_ADDR, &r, sizeof r);
  SysParaInit();
  EXPECT_EQ(Sys_ParaTag.device_add, 0x01020304u);
}

TEST_F(HostUnit, BurnTimeAreaIsReadAsStored) {
  u8 area[128];
  for (int i = 0; i < 128; i++) area[i] = static_cast<u8>(i * 3);
  platform_filesystem_write(BURN_CODE_TIME_ADDR, area, sizeof area);
  u8 out[128] = {};
  readBurnCodeTime(out, sizeof out);
  EXPECT_EQ(0, std::memcmp(out, area, sizeof area));
}

}  // namespace
