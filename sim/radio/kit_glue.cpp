// Part of the firmware image: hands the kit the GATT application it links with, as the chip's
// kit links with it by name. An image built without the application leaves the kit with no
// attribute server.
#include "kit_bus.h"

#pragma weak att_server_rdByGrType
#pragma weak server_rd_rsp
#pragma weak ser_write_rsp
#pragma weak server_blob_rd_rsp
#pragma weak ser_prepare_write
#pragma weak ser_execute_write
#pragma weak ConnectStausUpdate
#pragma weak GetPrimaryServiceHandle
#pragma weak GetCharListDim
#pragma weak getDeviceInfoData
#pragma weak GetAttSecurity
#pragma weak IsPairingAllowed
#pragma weak AttCharList
#pragma weak AttUuid128List
#pragma weak cur_notifyhandle

extern "C" void sim_radio_kit_start(sim_radio_deliver deliver) {
  static sim_radio_app app;
  if (&GetCharListDim == nullptr || &AttCharList == nullptr) {
    app = sim_radio_app{};
  } else {
    app = sim_radio_app{att_server_rdByGrType, server_rd_rsp,     ser_write_rsp,      server_blob_rd_rsp,
                        ser_prepare_write,     ser_execute_write, ConnectStausUpdate, GetPrimaryServiceHandle,
                        GetCharListDim,        getDeviceInfoData, GetAttSecurity,     IsPairingAllowed,
                        AttCharList,           AttUuid128List,    &cur_notifyhandle,  nullptr};
  }
  app.deliver = deliver;
  sim_hw_radio_attach(&app);
}
