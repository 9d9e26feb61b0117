// soak_gen: writes a locksim script of random events for a long run of the lock (scripts/soak.sh).
//
// The owner's finger is enrolled first. Then, until the virtual time asked for, random events at
// random spacing: touches by the owner and by strangers, held up to 4.5 s (a shorter hold than the
// enrolment gesture's), press and lift, USB, battery swings, host frames on the UART and over BLE
// (well-formed frames of commands that change no finger, and garbled ones), BLE connections,
// random writes, long idle spells and power cuts at any moment, also with a finger on the key.
// Every so often an episode of the hold gestures, each checked by the script as it goes: a second
// finger enrolled after the owner's verification, a stranger's and a refused owner's hold that
// must change nothing, everything deleted and the owner enrolled again, and an enrolment cut by a
// power failure. So no event deletes the owner's finger unless the script does so on purpose, and
// the closing check means what it says: the owner's touch opens, the host handshake is answered.
//
//   usage: soak_gen [--seed N] [--minutes M]   (script on standard output)
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame_pack.h"
#include "hex_text.h"
#include "host_codes.h"

namespace {

constexpr int kOwner = 7;
// Fingers 20 and up are never enrolled; 9 to 14 may be enrolled by an episode.
constexpr int kFirstStranger = 20, kStrangers = 12;
constexpr int kFirstExtra = 9, kLastExtra = 14;

// Host commands whose well-formed frames the random part sends: they read, check or answer, and
// change no finger, address, rate or password (a wrong password only counts as a wrong guess).
// GET_ID_NUM is kept for the checks' marks (settle).
constexpr uint8_t kHarmless[] = {HAND_SHAKE, GET_RANDOM, GET_ID_LIST, GET_SYS_PARA, READ_BOARD_CFG,
                                 DEVICE_READY, VFY_PWD, DEBUG_GET_PARA, DEBUG_IS_FINGER_LEAVE,
                                 DEBUG_READ_BURN_CODE_TIME};

class Soak {
 public:
  Soak(uint64_t seed, double minutes) : rng_(seed), end_(minutes * 60) {}

  void run(uint64_t seed) {
    out("# A soak of random events: soak_gen --seed %llu --minutes %g\n", static_cast<unsigned long long>(seed),
        end_ / 60);
    wait(2);
    enrol_first();
    while (t_ < end_) {
      if (chance(0.015)) {
        episode();
      } else {
        event();
      }
      gap();
    }
    closing();
  }

 private:
  // Random numbers from the engine alone, so a seed gives the same script on every library.
  uint64_t bits() { return rng_(); }
  double unit() { return static_cast<double>(bits() >> 11) * 0x1p-53; }
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
  int pick(int n) { return static_cast<int>(bits() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return unit() < p; }

  __attribute__((format(printf, 2, 3))) void out(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    std::vprintf(fmt, a);
    va_end(a);
  }
  void wait(double s) {
    out("wait %.3f\n", s);
    t_ += s;
  }
  void touch(int f, double s = 0.3) {
    out("touch %d %.3f\n", f, s);
    t_ += s;
  }
  void expect(const char* pattern, double within) { out("expect %s within %g\n", pattern, within); }

  int stranger() { return kFirstStranger + pick(kStrangers); }
  // Any finger the lock should know, the owner most of the time.
  int enrolled_finger() {
    if (extras_.empty() || chance(0.7)) return kOwner;
    auto it = extras_.begin();
    std::advance(it, pick(static_cast<int>(extras_.size())));
    return *it;
  }

  void gap() {
    const double r = unit();
    wait(r < 0.75 ? between(0.05, 1.5) : r < 0.97 ? between(1.5, 6) : between(6, 60));
  }

  // Four placements, as the enrolment gesture and the host's defaults take them.
  // Four placements, as the enrolment gesture takes them; the lock is ready for them once its
  // verification blink and the lifted finger are done.
  void placements(int f) {
    wait(1.5);
    for (int i = 0; i < 4; i++) {
      touch(f, 0.5);
      wait(1);
    }
  }

  // A known state for a gesture: good battery, no USB, no phone, no finger, nothing in progress.
  // Then a mark: a host request no random event sends, whose answer the script waits for, so
  // that the checks after it look at nothing of the random part (and the host line still answers).
  void settle() {
    out("lift\nbattery 3600\nble disconnect\nusb on\n");
    wait(35);  // an enrolment a power cut left half done runs out
    out("uart %s\n", cli::hex_text(frame(0, {GET_ID_NUM})).c_str());
    expect("uart-tx ef01ffffffff07....1d00", 2);
    out("usb off\n");
  }

  // The checks look only at what every image shows, the shipped one included (no debug log):
  // the motor, and the refusal of a finger nobody enrolled.
  void opens(int f) {
    wait(1);
    touch(f);
    expect("motor unlock$", 3);
  }
  void refuses_stranger() {
    wait(1);
    touch(stranger());
    expect("match fail$", 3);
    out("reject motor unlock within 1\n");
    t_ += 1;
  }

  // The owner's hold of S seconds: the touch opens first.
  void hold(double s) {
    touch(kOwner, s);
    expect("motor unlock$", 1);
  }

  void enrol_first() {
    out("# the owner's finger: with none enrolled any finger opens, and a 6 s hold enrols id 0\n");
    hold(6);
    placements(kOwner);
    opens(kOwner);
    refuses_stranger();
  }

  // The owner's hold of S seconds, then the owner's touch that verifies it.
  void verified_hold(double s) {
    hold(s);
    wait(1);
    touch(kOwner);
  }

  void event() {
    const int r = pick(100);
    if (r < 16) {
      touch(enrolled_finger(), between(0.1, 4.5));
    } else if (r < 28) {
      touch(stranger(), between(0.1, 4.5));
    } else if (r < 31) {
      out("press %d\n", chance(0.5) ? enrolled_finger() : stranger());
      wait(between(0.05, 4.5));
      out("lift\n");
    } else if (r < 36) {
      out("usb %s\n", chance(0.5) ? "on" : "off");
    } else if (r < 42) {
      const double v = chance(0.7) ? between(3300, 4095) : chance(0.9) ? between(2000, 3300) : 0;
      out("battery %d\n", static_cast<int>(v));
    } else if (r < 51) {
      out("uart %s\n", cli::hex_text(harmless_frame()).c_str());
    } else if (r < 60) {
      out("uart %s\n", cli::hex_text(garbled_frame(harmless_frame())).c_str());
    } else if (r < 65) {
      out("ble connect\n");
    } else if (r < 68) {
      out("ble disconnect\n");
    } else if (r < 80) {
      out("ble write %s\n", cli::hex_text(ble_write()).c_str());
    } else if (r < 84) {
      out("reset\n");
    } else if (r < 88) {
      // A power cut while the lock is busy with a touch: matching, the motor, a flash write.
      const int f = chance(0.6) ? enrolled_finger() : stranger();
      out("press %d\n", f);
      wait(between(0.001, 1.2));
      out("reset\n");
      if (chance(0.5)) wait(between(0.01, 2));
      out("lift\n");
    } else if (r < 97) {
      // A host frame fed as bursts with gaps, as a slow or faulty line delivers it.
      const std::vector<uint8_t> f = chance(0.5) ? harmless_frame() : garbled_frame(harmless_frame());
      const size_t cut = 1 + static_cast<size_t>(pick(static_cast<int>(f.size() - 1)));
      out("uart %s\n", cli::hex_text({f.begin(), f.begin() + static_cast<long>(cut)}).c_str());
      wait(between(0.001, 0.1));
      out("uart %s\n", cli::hex_text({f.begin() + static_cast<long>(cut), f.end()}).c_str());
    } else {
      wait(between(20, 300));  // the lock goes to sleep
    }
  }

  bool extra_left() const { return extras_.size() + spent_.size() <= static_cast<size_t>(kLastExtra - kFirstExtra); }

  void episode() {
    settle();
    const int r = pick(5);
    if (r == 0 && extra_left()) {
      const int f = new_extra();
      out("# episode: finger %d enrolled after the owner's verification\n", f);
      verified_hold(6);
      placements(f);
      opens(f);
      extras_.insert(f);
    } else if (r == 1) {
      const int s = stranger();
      out("# episode: a stranger's 9 s hold deletes nothing: the stranger fails the verification\n");
      touch(s, 9);
      expect("match fail$", 1);
      for (int i = 0; i < 3; i++) {
        wait(0.5);
        touch(s);
      }
      wait(1);
      opens(kOwner);
      refuses_stranger();
    } else if (r == 2) {
      out("# episode: the owner's 6 s hold, then a stranger in place of the verification: no enrolment\n");
      hold(6);
      for (int i = 0; i < 3; i++) {
        wait(0.5);
        touch(stranger());
      }
      wait(1);
      refuses_stranger();
      opens(kOwner);
    } else if (r == 3) {
      out("# episode: the owner deletes every finger (any finger opens then) and enrols again\n");
      verified_hold(9);
      wait(1);
      opens(stranger());
      spent_.insert(extras_.begin(), extras_.end());  // gone: never touched again
      extras_.clear();
      wait(2);
      enrol_first();
    } else if (extra_left()) {
      // The cut finger may or may not be enrolled: it is used no more. The owner's must stay.
      const int f = new_extra();
      out("# episode: an enrolment of finger %d cut by a power failure; the owner still opens\n", f);
      verified_hold(6);
      wait(1.5);
      const int cut_after = pick(4);
      for (int i = 0; i < cut_after; i++) {
        touch(f, 0.5);
        wait(1);
      }
      out("press %d\n", f);
      wait(between(0.001, 0.6));
      out("reset\nlift\n");
      spent_.insert(f);
      wait(3);
      opens(kOwner);
    }
  }

  int new_extra() {
    for (int f = kFirstExtra; f <= kLastExtra; f++) {
      if (!extras_.count(f) && !spent_.count(f)) return f;
    }
    std::abort();  // callers check that one is left
  }

  // What the run must end with: the owner's finger opens, the host handshake is answered.
  void closing() {
    out("# closing checks\n");
    settle();
    opens(kOwner);
    out("usb on\n");
    wait(1);
    out("uart ef01000000000100022313\n");
    expect("uart-tx ef01ffffffff070003230066$", 3);
  }

  std::vector<uint8_t> frame(uint32_t addr, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(payload.size() + 10);
    f.resize(frameSetPackTmp(static_cast<u16>(payload.size()), payload.data(), PID_COMMAND, f.data(), addr));
    return f;
  }

  // A command that changes nothing the closing checks need, to any device mostly, and now and
  // then to the lock's own address or to another device.
  std::vector<uint8_t> harmless_frame() {
    std::vector<uint8_t> payload{kHarmless[pick(sizeof kHarmless)]};
    const int extra = chance(0.5) ? pick(9) : 0;
    for (int i = 0; i < extra; i++) payload.push_back(static_cast<uint8_t>(bits()));
    const uint32_t addr = chance(0.8) ? 0 : chance(0.5) ? 0xFFFFFFFFu : static_cast<uint32_t>(bits());
    return frame(addr, payload);
  }

  // A frame the lock must refuse: a flipped bit, a wrong length, a cut end, a foreign packet
  // type, or noise after a frame start. The checksum never fits by chance.
  std::vector<uint8_t> garbled_frame(std::vector<uint8_t> f) {
    switch (pick(5)) {
      case 0: f[2 + static_cast<size_t>(pick(static_cast<int>(f.size() - 2)))] ^= static_cast<uint8_t>(1u << pick(8)); break;
      case 1: f[FRAME_LEN_LOW] = static_cast<uint8_t>(f[FRAME_LEN_LOW] + 1 + pick(250)); break;
      case 2: f.resize(2 + static_cast<size_t>(pick(static_cast<int>(f.size() - 2)))); return f;
      case 3: f[FRAME_PID] = static_cast<uint8_t>(PID_DEBUG_PRINT + pick(200)); break;
      default:
        f.resize(2);
        for (int n = pick(30); n > 0; n--) f.push_back(static_cast<uint8_t>(bits()));
        if (f.size() < FRAME_STA_LEN + 1) return f;
        break;
    }
    // Whatever the length field now says, the byte it names as the checksum must not fit.
    const size_t len = static_cast<size_t>(f[FRAME_LEN_HIGH]) << 8 | f[FRAME_LEN_LOW];
    const size_t crc_at = FRAME_STA_LEN - 1 + len;
    if (crc_at < f.size() && fsmCRC(f.data(), static_cast<u32>(crc_at)) == f[crc_at]) f[crc_at] ^= 0x5a;
    return f;
  }

  // What a phone may write: a harmless frame (at most 20 bytes, as BLE takes them), a garbled
  // one, the factory test's start bytes with noise, or noise.
  std::vector<uint8_t> ble_write() {
    std::vector<uint8_t> w;
    const int r = pick(4);
    if (r < 2) {
      do w = harmless_frame();
      while (w.size() > 20);
      if (r == 1) w = garbled_frame(w);
    } else {
      if (r == 2) w = {0xA5, 0xA5};
      for (int n = 1 + pick(24); n > 0; n--) w.push_back(static_cast<uint8_t>(bits()));
      if (r == 3 && w.size() >= 2 && w[0] == FRAME_START_HIGH && w[1] == FRAME_START_LOW) w[1] ^= 0x80;
      if (r == 2) w.resize(std::min<size_t>(w.size(), 20));
    }
    return w;
  }

  std::mt19937_64 rng_;
  double end_;
  double t_ = 0;
  std::set<int> extras_;  // enrolled besides the owner
  std::set<int> spent_;   // deleted or of unknown state: never touched again
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: soak_gen [--seed N] [--minutes M]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  double minutes = 10;
  for (int i = 1; i < argc; i++) {
    char* end = nullptr;
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = std::strtoull(argv[++i], &end, 0);
    } else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
      minutes = std::strtod(argv[++i], &end);
      if (!(minutes >= 0)) usage();
    } else {
      usage();
    }
    if (*end != '\0') usage();
  }
  Soak(seed, minutes).run(seed);
  return 0;
}
