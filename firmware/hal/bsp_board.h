// The board layer: bring-up, the platform's callbacks (interrupt context) that turn hardware
// events into deferred calls on the lock task, the process functions that do the work there, and
// the once-a-second status tick that watches the board and sends it to sleep.
#pragma once
#include "board_property.h"
#include "lock_types.h"
#include "platform.h"

// Periods in 1 ms ticks of the platform timer.
#define STATUS_PERIOD 1000
#define TOUCH_PERIOD 100
#define PMU_PERIOD 500
#define BEEP_PERIOD 1
#define MOTOR_PERIOD 1
// Calls tick handler F when tick count X is a multiple of period T.
#define PERI_TIMER_ISR(x, t, f) \
  do {                          \
    if ((x) % (t) == 0) f();    \
  } while (0)

#define BURN_CODE_DETECT_COUNT 3  // seconds of the boot-loader request before the restart
#define FRAME_LENGTH 20           // longest BLE write
#define MAX_BLE_NAME_LEN 12
#define TOUCH_SCAN_RATE 10  // touch re-arm, in TOUCH_PERIOD ticks

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : u8 { BT_CLOSE = 0, BT_ADV = 1, BT_CONNECTED = 2 } bt_status_t;
typedef enum : u8 { TYPE_BT_PACKAGE = 0, TYPE_UART_PACKAGE = 1 } ptclPackType;

typedef struct {
  u8 implApp_mode;           // application variant selector; not read by the firmware
  u8 key_process;            // a touch was handled in the idle state: run the hold gesture
  u8 hasfp;                  // enrolled ids, refreshed on every touch
  volatile u8 uart_process;  // a serial or USB event is pending; also ends the finger-leave wait
  volatile bt_status_t bt_status;
  volatile u16 bt_connect_period;  // 45 on connection and on every BLE write; read elsewhere
  u8 is_low_battery;               // not maintained by the firmware
  u8 is_sys_boot;                  // not maintained by the firmware
  boardContext* bsp_ctx;
  periphConfig* bsp_conf;
} projectContext;

extern projectContext project_ctx;
extern volatile ptclPackType g_packet_type;  // channel of the frame being processed and its replies
extern u8 g_receive_buff[FRAME_LENGTH + 1];   // the latest BLE write: length, then the data
extern u8 UART_SVC_ADV_NAME[MAX_BLE_NAME_LEN];
extern bt_status_t g_bt_status;  // declared for other modules; the state lives in project_ctx
extern u32 wakeup_times;         // touch processings since start
extern volatile u8 finger_dealing_flag;  // 1 while the touch interrupt is masked after a touch

void BSP_initialize(void);
void algorithm_init(void);
void init_project_cortext(void);

// Callbacks handed to the platform (interrupt context).
void timer_1ms_tick_func0(void);
void timer_1ms_tick_func1(void);
u8 touch_callback(void);
u8 uart_receive_callback(u8* buf, u16 size);
u8 bluetooth_receive_callback(bluetoothEvent event, u8* buf, u16 size);
u8 usb_detect_callback(void);
u8 motor_notify_callback(motorRunState state);

void Touch_timer_isr(void);
void Status_timer_isr(void);

// Deferred calls on the lock task; each takes one untyped parameter.
void BSP_touch_process(void* param);
void BSP_usb_process(void* param);
void BSP_uploadImage_process(void* param);
void status_printf(void* param);
void BSP_goto_Sleep(void* param);
// Frame routing to the host protocol and the factory test, with the host protocol (bsp_routing.cpp):
// PARAM is a length byte followed by that many bytes, owned by the queued call.
void BSP_uart_process(void* param);
void BSP_bluetooth_process(void* param);
// Interrupt context: every delivery gets a copy of its own and one queued process call, in
// arrival order. 0 when queued; 1 when refused (no copy or queue slot free): the lock task then
// answers it with [0x00, PS_COMM_ERR] in its place in the order.
u8 BSP_uart_deliver(const u8* buf, u16 size);
u8 BSP_bluetooth_deliver(const u8* buf, u16 size);
// The line whose request started the work in progress (an enrolment, search or transfer armed by
// a request): 1 with *LINE set, or 0 when none is in progress or the local gesture armed it. A
// request on the other line may read but not change that work (the host protocol refuses it), and
// every later reply of the work goes to its own line.
u8 BSP_work_line(ptclPackType* line);
// 1 when work in progress belongs to the line other than LINE.
u8 BSP_work_held_by_other(ptclPackType line);
// Lock task: forgets the owner once no work is in progress (called wherever work can end).
void BSP_work_observe(void);
// Refusals of deliveries that found no copy in flight to follow: pending, and sent.
u8 BSP_refusals_pending(void);
void BSP_send_pending_refusals(void* param);

// Touch key.
u8 isExtTouchPress(void);
void ext_touch_disable_interrupt(void);
void ext_touch_enable_interrupt(void);

#ifdef __cplusplus
}
#endif
