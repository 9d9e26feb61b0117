// The GATT application: the attribute table the radio kit serves and the answers to its
// discovery, read, write and connection callbacks. Everything answers from memory at once, since
// the kit calls in from its own event processing, outside the lock task.
#include "gatt_app.h"

#include <string.h>

#include "platform.h"
#include "radio_kit.h"

namespace {

constexpr u16 kServiceGapStart = 0x0001, kServiceGapEnd = 0x0006;
constexpr u16 kServiceInfoStart = 0x0007, kServiceInfoEnd = 0x000F;
constexpr u16 kServiceSerialStart = 0x0010, kServiceSerialEnd = 0x0019;
constexpr u16 kLastHandle = kServiceSerialEnd;

constexpr u8 kUuidGap[2] = {0x00, 0x18};
constexpr u8 kUuidDeviceInfo[2] = {0x0A, 0x18};

constexpr char SOFTWARE_INFO[] = "SV2.1.4";
constexpr char MG_BaudRate[] = "BaudRate";
// The fourth characteristic's value: three bytes nothing in the firmware sets.
constexpr u8 kFourthValue[3] = {0, 0, 0};
constexpr u8 kCfgValue[2] = {0, 0};

u8 att_security[kLastHandle + 1];
gatt_pairing_policy pairing_policy;

// The serial service and its characteristics differ only in the 16-bit field of the UUID.
constexpr BLE_UUID128 serial_uuid(u8 n) {
  return {{0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, n, 0x00, 0x40, 0x6E}};
}

u8 text_length(const u8* text, u8 max) {
  u8 n = 0;
  while (n < max && text[n]) n++;
  return n;
}

}  // namespace

extern "C" {

const BLE_CHAR AttCharList[] = {
    {TYPE_CHAR, 0x0003, {ATT_CHAR_PROP_RD, 0x04, 0x00, 0x00, 0x2A}, UUID16_FORMAT},
    {TYPE_CHAR, 0x0008, {ATT_CHAR_PROP_RD, 0x09, 0x00, 0x29, 0x2A}, UUID16_FORMAT},
    {TYPE_CHAR, 0x000A, {ATT_CHAR_PROP_RD, 0x0B, 0x00, 0x26, 0x2A}, UUID16_FORMAT},
    {TYPE_CHAR, 0x000E, {ATT_CHAR_PROP_RD, 0x0F, 0x00, 0x28, 0x2A}, UUID16_FORMAT},
    {TYPE_CHAR, 0x0011, {ATT_CHAR_PROP_NTF, 0x12, 0x00, 0x00, 0x00}, 1},
    {TYPE_CFG, 0x0013, {ATT_CHAR_PROP_RD | ATT_CHAR_PROP_W, 0x00, 0x00, 0x00, 0x00}, 0},
    {TYPE_CHAR, 0x0014, {ATT_CHAR_PROP_W | ATT_CHAR_PROP_W_NORSP, 0x15, 0x00, 0x00, 0x00}, 2},
    {TYPE_CHAR, 0x0017, {ATT_CHAR_PROP_RD | ATT_CHAR_PROP_W, 0x18, 0x00, 0x00, 0x00}, 3},
    {TYPE_INFO, 0x0019, {ATT_CHAR_PROP_RD, 0x00, 0x00, 0x00, 0x00}, 0},
};

const BLE_UUID128 AttUuid128List[] = {serial_uuid(0x01), serial_uuid(0x03), serial_uuid(0x02),
                                      serial_uuid(0x04)};

u16 cur_notifyhandle = GATT_HD_TX;
u8 DeviceInfo[DEVICE_INFO_SIZE] = "lumerak";
u8 gConnectedFlag;

void att_server_rdByGrType(u8 pdu_type, u8 attOpcode, u16 st_hd, u16, u16 att_type) {
  // One service per request, picked by where the client continues its discovery.
  if (att_type == GATT_PRIMARY_SERVICE_UUID && st_hd == 1) {
    att_server_rdByGrTypeRspPrimaryService(pdu_type, kServiceGapStart, kServiceGapEnd, kUuidGap, 2);
  } else if (att_type == GATT_PRIMARY_SERVICE_UUID && st_hd <= kServiceInfoStart) {
    att_server_rdByGrTypeRspPrimaryService(pdu_type, kServiceInfoStart, kServiceInfoEnd, kUuidDeviceInfo, 2);
  } else if (att_type == GATT_PRIMARY_SERVICE_UUID && st_hd <= kServiceSerialStart) {
    att_server_rdByGrTypeRspPrimaryService(pdu_type, kServiceSerialStart, kServiceSerialEnd,
                                           AttUuid128List[0].uuid128, 16);
  } else {
    att_notFd(pdu_type, attOpcode, st_hd);
  }
}

void server_rd_rsp(u8 attOpcode, u16 attHandle, u8 pdu_type) {
  u8 len = 0;
  const u8* text = nullptr;
  switch (attHandle) {
    case GATT_HD_DEVICE_NAME: text = getDeviceInfoData(&len); break;
    case GATT_HD_MANUFACTURER:
      text = get_ble_version();
      len = text_length(text, 0xFF);
      break;
    case GATT_HD_FIRMWARE:
      text = GetFirmwareInfo();
      len = text_length(text, 0xFF);
      break;
    case GATT_HD_SOFTWARE:
      text = getsoftwareversion();
      len = sizeof SOFTWARE_INFO - 1;
      break;
    case GATT_HD_TX_CFG:
      text = kCfgValue;
      len = sizeof kCfgValue;
      break;
    case GATT_HD_FOURTH:
      text = kFourthValue;
      len = sizeof kFourthValue;
      break;
    case GATT_HD_FOURTH_INFO:
      text = reinterpret_cast<const u8*>(MG_BaudRate);
      len = sizeof MG_BaudRate - 1;
      break;
    default: att_notFd(pdu_type, attOpcode, attHandle); return;
  }
  att_server_rd(pdu_type, attOpcode, attHandle, text, len);
}

void ser_write_rsp(u8 pdu_type, u8 attOpcode, u16 att_hd, u8* attValue, u8 valueLen_w) {
  switch (att_hd) {
    case GATT_HD_RX:
      moduleOutData(attValue, valueLen_w);
      ser_write_rsp_pkt(pdu_type);
      break;
    case GATT_HD_TX:
    case GATT_HD_TX_CFG:
    case GATT_HD_FOURTH: ser_write_rsp_pkt(pdu_type); break;
    default: att_notFd(pdu_type, attOpcode, att_hd); break;
  }
}

// No attribute is long and queued writes are not offered; notifications go out through the
// platform rather than from the kit's push callback.
void server_blob_rd_rsp(u8, u16, u8, u16) {}
void ser_prepare_write(u16, u8*, u16, u16) {}
void ser_execute_write(void) {}
void gatt_user_send_notify_data_callback(void) {}

void ConnectStausUpdate(u8 IsConnectedFlag) {
  u8 status = IsConnectedFlag;
  platform_bluetooth_event_notify(EVT_BT_CNNT_STATE_CHG, &status, 1);
  if (gConnectedFlag != IsConnectedFlag) gConnectedFlag = IsConnectedFlag;
}

u8 GetConnectedStatus(void) { return gConnectedFlag; }

u8 GetPrimaryServiceHandle(u16, u16, u16, u16*, u16*) { return 0; }

u8 GetCharListDim(void) { return static_cast<u8>(sizeof AttCharList / sizeof AttCharList[0]); }

// The Device Name is the name the lock advertises, whichever path set it last (a protocol's
// start-up or rename through the platform, or updateDeviceInfoData).
u8* getDeviceInfoData(u8* len) {
  u8 n = 0;
  const u8* advertised = platform_bluetooth_get_ble_name(&n);
  if (advertised) {
    // The last byte of DeviceInfo stays zero, so a longer name is cut to fit.
    if (n > DEVICE_BLE_NAME_LENGTH) n = DEVICE_BLE_NAME_LENGTH;
    memset(DeviceInfo, 0, DEVICE_BLE_NAME_LENGTH);
    memcpy(DeviceInfo, advertised, n);
  }
  *len = text_length(DeviceInfo, DEVICE_BLE_NAME_LENGTH);
  return DeviceInfo;
}

void updateDeviceInfoData(u8* name, u8 len) {
  if (len > DEVICE_BLE_NAME_LENGTH) len = DEVICE_BLE_NAME_LENGTH;
  memset(DeviceInfo, 0, DEVICE_BLE_NAME_LENGTH);
  memcpy(DeviceInfo, name, len);
  platform_bluetooth_set_ble_name(name, len);
}

u8* getsoftwareversion(void) { return reinterpret_cast<u8*>(const_cast<char*>(SOFTWARE_INFO)); }

// No hardware AES is offered to the kit.
unsigned char aes_encrypt_HW(unsigned char*, unsigned char*) { return 0; }

void gatt_set_att_security(u16 handle, u8 flags) {
  if (handle <= kLastHandle) att_security[handle] = flags;
}

void gatt_set_pairing_policy(gatt_pairing_policy allow) { pairing_policy = allow; }

u8 GetAttSecurity(u16 handle) { return handle <= kLastHandle ? att_security[handle] : 0; }

u8 IsPairingAllowed(void) { return pairing_policy ? pairing_policy() : 1; }

}  // extern "C"
