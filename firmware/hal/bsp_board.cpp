#include "bsp_board.h"

#include <string.h>

#include "app_policy.h"
#include "ble_protocol.h"
#include "cpu_irq.h"
#include "factory_test.h"
#include "fp_workflow.h"
#include "host_link.h"
#include "lock_task.h"
#include "owner_presence.h"
#include "qvfp.h"
#include "qvlog.h"
#include "time_conv.h"

// Build identity; the build passes the real values.
#ifndef LOCKFIRM_PROJECT_NAME
#define LOCKFIRM_PROJECT_NAME "lockfirm"
#endif
#ifndef LOCKFIRM_VERSION_TAG
#define LOCKFIRM_VERSION_TAG "dev"
#endif
#include "lockfirm_identity.h"  // branch, user, host and date, from the build settings

namespace {

constexpr u32 kAlgorithmInitTries = 11;
constexpr u8 kBtPeriod = 45;
constexpr u8 kBtDisconnected = 0, kBtConnectedStatus = 1;
// Wake-lock timeouts, in seconds.
constexpr u32 kTouchGrace = 15, kUsbGrace = 15, kLowBatteryGrace = 10, kUploadGrace = 20;

constexpr bspFuncCallback kCallbacks = {
    timer_1ms_tick_func0, timer_1ms_tick_func1, touch_callback,         uart_receive_callback,
    bluetooth_receive_callback, usb_detect_callback, motor_notify_callback,
};

u32 tick0_count;
u32 tick1_count;
u8 BurnCodeCounter;  // seconds the boot-loader request has been seen
u8 pre_usb;          // USB state last handled
u8 touch_rearm_count = TOUCH_SCAN_RATE;

// Lock task: the phone left while the work it started waited; an enrolment is stopped by its
// workflow (its stopped reply goes to the phone's line, which nobody hears), any other work ends.
void end_phone_work(void*) {
  ptclPackType line;
  if (!BSP_work_line(&line) || line != TYPE_BT_PACKAGE) return;
  QVLOGD("phone left: its work ends");
  if (g_fsm_state == STATE_ENROLL) {
    Enroll_Tag.stop_flag = 1;
    BSP_touch_process(nullptr);
  } else {
    g_fsm_state = STATE_IDLE;
    BSP_work_observe();
  }
}

void ble_connection_changed(u8 status) {
  const bool was_connected = project_ctx.bt_status == BT_CONNECTED;
  if (status == kBtDisconnected) {
    ptclPackType line;
    const u8 owned = BSP_work_line(&line);
    if (was_connected && owned && line == TYPE_BT_PACKAGE) {
      lock_async_call_wrapper(end_phone_work, nullptr);
    } else if (was_connected && !owned && g_fsm_state == STATE_ENROLL) {
      // An enrolment of the local gesture started while connected is abandoned at its next
      // step; one the host started on its own line goes on.
      Enroll_Tag.stop_flag = 1;
    }
    project_ctx.bt_status = BT_ADV;
    // The connection's wake lock is released once, by the disconnection that ends it.
    if (was_connected) release_wake_lock(WAKE_CONNECTION);
    app_notify(MSG_BT_DISCONNECTED);
  } else if (status == kBtConnectedStatus) {
    project_ctx.bt_status = BT_CONNECTED;
    if (!was_connected) get_wake_lock(WAKE_CONNECTION);
    app_notify(MSG_BT_CONNECTED);
    project_ctx.bt_connect_period = kBtPeriod;
  }
}

}  // namespace

extern "C" {

projectContext project_ctx;
volatile ptclPackType g_packet_type;
u8 g_receive_buff[FRAME_LENGTH + 1];
u8 UART_SVC_ADV_NAME[MAX_BLE_NAME_LEN];
bt_status_t g_bt_status;
u32 wakeup_times;
volatile u8 finger_dealing_flag;

void BSP_initialize(void) {
  platform_board_create(&kCallbacks);
  project_ctx.bsp_conf = &g_periph_config;
  load_bsp_property();
  platform_load_board_config(project_ctx.bsp_conf);
  init_project_cortext();
  algorithm_init();
  initDeviceInfo();
  BSP_host_protocol_init();
  app_impl.send_handle_msg = defaultApplicationImpl;
  app_impl.AuthenticateCallback = defaultAuthCallback;
  BSP_ble_protocol_init();

  QVLOGD("BSP_initialize");
  QVLOGI("%s_%s", LOCKFIRM_PROJECT_NAME, LOCKFIRM_VERSION_TAG);
  QVLOGI("branch:%s", LOCKFIRM_GIT_BRANCH);
  QVLOGI("compile date: %s", LOCKFIRM_BUILD_DATE);
  QVLOGI("build by %s@%s", LOCKFIRM_BUILD_USER, LOCKFIRM_BUILD_HOST);

  // The USB state and a finger already on the key are handled at once.
  lock_async_call_wrapper(BSP_usb_process, nullptr);
  lock_async_call_wrapper(BSP_touch_process, nullptr);

  if ((platform_rtc_get_sys_time() & 0xFu) == 0) {
    QVLOGD("sys boot");
    app_notify(MSG_SYS_BOOT);
  }
}

void algorithm_init(void) {
  get_wake_lock(WAKE_ENGINE_START);
  for (u32 tries = 0; tries < kAlgorithmInitTries; tries++) {
    const s32 res = qvfp_init(nullptr);
    if (res == 0) break;
    platform_led_start_warn(LLED_RED, LED_LIGHT, 1);
    QVLOGE("qvfp, Res = %x", static_cast<unsigned>(res));
    const s32 reinit = qvfp_reinit_sensor_parameters();
    if (reinit != 0) QVLOGE("alg init fail %x!", static_cast<unsigned>(reinit));
  }
  release_wake_lock(WAKE_ENGINE_START);
}

void init_project_cortext(void) {
  project_ctx.key_process = 0;
  project_ctx.uart_process = 0;
}

void timer_1ms_tick_func0(void) {
  const u32 c = ++tick0_count;
  PERI_TIMER_ISR(c, PMU_PERIOD, PMU_timer_isr);
  PERI_TIMER_ISR(c, TOUCH_PERIOD, Touch_timer_isr);
  PERI_TIMER_ISR(c, LED_PERIOD, platform_led_tick);
  PERI_TIMER_ISR(c, BEEP_PERIOD, Beep_timer_isr);
  // The factory test owns the board: no sleep and no enrolment limit meanwhile.
  if (g_fsm_state != STATE_FACTORY_TEST) PERI_TIMER_ISR(c, STATUS_PERIOD, Status_timer_isr);
}

void timer_1ms_tick_func1(void) {
  const u32 c = ++tick1_count;
  PERI_TIMER_ISR(c, MOTOR_PERIOD, Motor_timer_isr);
}

u8 touch_callback(void) {
  lock_async_call_wrapper(BSP_touch_process, nullptr);
  return 0;
}

u8 uart_receive_callback(u8* buf, u16 size) {
  project_ctx.uart_process = 1;
  BSP_uart_deliver(buf, size);
  return 0;
}

u8 usb_detect_callback(void) {
  project_ctx.uart_process = 1;
  lock_async_call_wrapper(BSP_usb_process, nullptr);
  return 0;
}

u8 motor_notify_callback(motorRunState) { return 0; }

u8 bluetooth_receive_callback(bluetoothEvent event, u8* buf, u16 size) {
  if (size > FRAME_LENGTH) {
    QVLOGE("out of range");
    return 1;
  }
  if (event == EVT_BT_CNNT_STATE_CHG) {
    if (size) ble_connection_changed(buf[0]);
  } else if (event == EVT_BT_REV_BUF) {
    g_receive_buff[0] = static_cast<u8>(size);
    memcpy(g_receive_buff + 1, buf, size);
    project_ctx.bt_connect_period = kBtPeriod;
    // An empty write carries no frame to route.
    if (size) BSP_bluetooth_deliver(buf, size);
  }
  return 0;
}

void Touch_timer_isr(void) {
  if (!finger_dealing_flag) return;
  // Not reloaded when masking, so a later hold-off can be shorter than a second.
  if (--touch_rearm_count == 0) {
    touch_rearm_count = TOUCH_SCAN_RATE;
    ext_touch_enable_interrupt();
  }
}

void Status_timer_isr(void) {
  const u8 usb = isUsbPlugin();
  if (usb && isChargefull()) app_notify(MSG_BAT_FULL);
  if (!usb && platform_led_steady(LLED_GREEN)) platform_led_off(LLED_GREEN);

  // Boot-loader request: pin 16 high with USB power for three consecutive seconds.
  if (usb && isPin16High()) {
    if (++BurnCodeCounter >= BURN_CODE_DETECT_COUNT) {
      BurnCodeCounter = 0;
      QVLOGD("reset");
      platform_sys_reset(1);
    }
  } else {
    BurnCodeCounter = 0;
  }

  if (g_fsm_state == STATE_ENROLL && Enroll_Tag.enroll_timeout &&
      calculateTimeElapse(Enroll_Tag.start_tick) > Enroll_Tag.enroll_timeout) {
    Enroll_Tag.stop_flag = 1;
    lock_async_call_wrapper(BSP_touch_process, nullptr);
  }
  if (match_expired()) lock_async_call_wrapper(match_timeout_process, nullptr);
  // An enrolment or search with a time limit keeps the board awake until the limit ends it.
  const bool limited = (g_fsm_state == STATE_ENROLL && Enroll_Tag.enroll_timeout) ||
                       (g_fsm_state == STATE_MATCH && Match_Tag.match_timeout);
  if (limited != (wake_lock_held(WAKE_FINGER_WORK) != 0)) {
    if (limited) {
      get_wake_lock(WAKE_FINGER_WORK);
    } else {
      release_wake_lock(WAKE_FINGER_WORK);
    }
  }

  if (g_BT_test_result == 1) {
    platform_led_start_warn(LLED_BLUE, LED_FLASH_BLINK, 2);
  } else if (g_BT_test_result == 2) {
    platform_led_start_warn(LLED_RED, LED_FLASH_BLINK, 2);
  }
  // The test took and released its own lock; the result shown holds none.
  if (g_BT_test_result && isExtTouchPress()) g_BT_test_result = 0;

  // Deliveries refused while the lock queue was full still get their answer.
  if (BSP_refusals_pending()) lock_async_call_wrapper(BSP_send_pending_refusals, nullptr);
  owner_presence_tick();
  lock_async_call_wrapper(status_printf, nullptr);
  if (!wait_wake_lock()) lock_async_call_wrapper(BSP_goto_Sleep, nullptr);
}

void BSP_touch_process(void*) {
  BSP_work_observe();
  platform_board_restore();
  if (isLowBatWarn()) {
    qvfp_powerdown_mode();
    app_notify(MSG_BAT_LOW_WARN);
    wake_lock_timeout(kLowBatteryGrace);
    return;
  }
  get_wake_lock(WAKE_TOUCH);
  QVLOGD("dog_feed_count= %d wakeup_times =%d", static_cast<int>(platform_watchdog_get_count()),
         static_cast<int>(wakeup_times));
  wakeup_times++;

  switch (g_fsm_state) {
    case STATE_IDLE:
      authentication_work();
      if (project_ctx.key_process) {
        idle_work();
        project_ctx.key_process = 0;
      }
      break;
    case STATE_ENROLL:
      enroll_work();
      break;
    case STATE_MATCH:  // the host's search
      match_work();
      break;
    default:  // the host protocol and the factory test own the sensor
      break;
  }

  // A serial burst ends the wait at once, so the host is answered while a finger stays.
  BSP_work_observe();
  wait_finger_leave(&project_ctx.uart_process);
  release_wake_lock(WAKE_TOUCH);
  wake_lock_timeout(kTouchGrace);
  qvfp_powerdown_mode();
}

void BSP_usb_process(void*) {
  platform_board_restore();
  wake_lock_timeout(kUsbGrace);
  const u8 plugged = detectUsbPlug_robust();
  if (plugged && !pre_usb) {
    pre_usb = 1;
    QVLOGD("USB plugin");
    get_wake_lock(WAKE_USB);  // held while USB power is present
    app_notify(MSG_BAT_CHARGE);
  } else if (!plugged && pre_usb) {
    pre_usb = 0;
    QVLOGD("USB unplugin");
    release_wake_lock(WAKE_USB);
    platform_led_all_off();
  }
  platform_usb_set_interrupt(1);
}

void BSP_uploadImage_process(void*) {
  if (g_fsm_state != STATE_UPLOAD) return;
  wake_lock_timeout(kUploadGrace);
  fsmUpLoadTask();
}

void status_printf(void*) {
  QVLOGD("PowerOfftimes=%d, bt_status=%d, isCharge=%d, chargefull=%d, hasfp=%d, press=%d, P16=%d",
         static_cast<int>(platform_power_off_times()), project_ctx.bt_status, isUsbPlugin(), isChargefull(),
         project_ctx.hasfp, isExtTouchPress(), isPin16High());
}

void BSP_goto_Sleep(void*) {
  // The enrolment limit is counted on the status tick, which sleep stops: an enrolment with a
  // limit keeps the board awake until the tick ends it, one without any is abandoned here, so
  // that nobody's later touches enrol an unattended finger.
  if (g_fsm_state == STATE_ENROLL) {
    if (!Enroll_Tag.enroll_timeout) {
      Enroll_Tag.stop_flag = 1;
      lock_async_call_wrapper(BSP_touch_process, nullptr);
    }
    return;
  }
  QVLOGD("lock task will sleep now");
  platform_msleep(20);
  // Decided with interrupts masked: an event that arrived since the status tick has queued its
  // work, taken a wake lock or left bytes waiting for their burst, and one arriving from now on
  // stays pending and ends the sleep at once.
  const u32 m = cpu_irq_save();
  if (isEmpty(lock_q) && !wait_wake_lock() && !platform_uart_rx_waiting()) {
    owner_presence_clear();
    platform_board_shutdown();
  }
  cpu_irq_restore(m);
}

u8 isExtTouchPress(void) { return platform_touch_get_status(); }

void ext_touch_disable_interrupt(void) {
  finger_dealing_flag = 1;
  platform_touch_enable_interrupt(0);
}

void ext_touch_enable_interrupt(void) {
  finger_dealing_flag = 0;
  platform_touch_enable_interrupt(1);
}

}  // extern "C"
