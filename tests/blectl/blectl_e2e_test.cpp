// blectl against locksim, both real processes, over the attribute bearer socket in real time:
// discovery, both phone protocols, and their refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "board_phone.h"
#include "child_process.h"
#include "phone_a.h"
#include "phone_secrets.h"

namespace {

using flasher_test::Background;
using flasher_test::RunResult;
using flasher_test::ScratchDir;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string why(const RunResult& r) { return "out: " + r.out + "\nerr: " + r.err; }

// With LOCKFIRM_TARGET_BUILD (the chip's build folder) the locks are that build's images on the
// emulated chip; without it, the host build.
const char* target_build() { return std::getenv("LOCKFIRM_TARGET_BUILD"); }

// locksim's options for a lock of PROTOCOL's build. On the chip, the image's debug-level twin:
// the tests read the debug lines the host build writes.
std::vector<std::string> build_options(const std::string& protocol) {
  if (!target_build()) return {"--protocol", protocol};
  const std::string image = protocol == "host" ? "lockfirm" : "lockfirm-" + protocol;
  return {"--target", std::string(target_build()) + "/firmware/port/" + image + "-debug.elf"};
}

// The protocol A secrets the images were built with (each build generates its own).
std::string secrets_file() {
  return target_build() ? std::string(target_build()) + "/provisioning/protocol-a.keys" : LOCKFIRM_SECRETS;
}

std::vector<std::string> locksim(const std::string& protocol, std::vector<std::string> args) {
  auto argv = build_options(protocol);
  argv.insert(argv.begin(), LOCKSIM_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// One running lock of a protocol build, its flash in a file, its radio on a socket.
class Lock {
 public:
  Lock(const std::string& protocol, const std::string& script, const std::vector<uint8_t>& flash_init = {},
       uint32_t flash_init_at = 0)
      : flash_(dir_ / "lock.flash"), socket_(dir_ / "ble.sock") {
    if (!flash_init.empty()) prepare_flash(protocol, flash_init, flash_init_at);
    process_ = std::make_unique<Background>(
        locksim(protocol, {"--ble-socket", socket_.string(), "--flash", flash_.string(), "--script",
                           std::string(BLECTL_SCRIPTS) + "/" + script}),
        dir_ / "locksim");
    for (int i = 0; i < 2400 && !(std::filesystem::exists(socket_) && trace().find("BSP_initialize") != std::string::npos); i++)
      std::this_thread::sleep_for(50ms);
  }

  // PHONE names the phone: its bonds are a file of its own in the scratch directory.
  RunResult blectl(std::vector<std::string> args, const std::string& phone = "phone") const {
    std::vector<std::string> argv{BLECTL_PATH, "--socket", socket_.string(), "--timeout", "5",
                                  "--bonds", (dir_ / (phone + ".bonds")).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return flasher_test::run(argv);
  }
  Json json(std::vector<std::string> args, int expect_exit = 0, const std::string& phone = "phone") const {
    args.insert(args.begin(), "--json");
    const auto r = blectl(args, phone);
    EXPECT_EQ(r.exit_code, expect_exit) << why(r);
    const auto last = r.out.find_last_of('\n', r.out.size() > 1 ? r.out.size() - 2 : 0);
    const std::string line = r.out.substr(last == std::string::npos ? 0 : last + 1);
    return Json::parse(line, nullptr, false);
  }
  std::string trace() const { return process_ ? process_->output() : ""; }
  // Waits until the trace holds TEXT (the lock runs in real time).
  bool wait_for(const std::string& text, int seconds = 60) const {
    for (int i = 0; i < seconds * 20; i++) {
      if (trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::filesystem::path scratch(const std::string& name) const { return dir_ / name; }
  std::string socket() const { return socket_.string(); }

 private:
  // A first start writes the records; then BYTES go to AT in the flash file.
  void prepare_flash(const std::string& protocol, const std::vector<uint8_t>& bytes, uint32_t at) {
    const std::string once = (dir_ / "once.lsim").string();
    std::ofstream(once) << "wait 1\n";
    flasher_test::run(locksim(protocol, {"--flash", flash_.string(), "--script", once}));
    std::fstream f(flash_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at - 0x08000000u);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  ScratchDir dir_;
  std::filesystem::path flash_, socket_;
  std::unique_ptr<Background> process_;
};

// ARGS after the build's secrets file, as the phone would give them.
std::vector<std::string> with_secrets(std::vector<std::string> args) {
  args.insert(args.begin(), {"--secrets", secrets_file()});
  return args;
}

phone::Secrets build_secrets() {
  phone::Secrets s;
  std::string err;
  EXPECT_TRUE(phone::read_secrets(secrets_file(), s, &err)) << err;
  return s;
}

TEST(BlectlLocksim, DiscoveryReadsAndNotFound) {
  Lock lock("host", "awake.lsim");
  const auto d = lock.blectl({"discover"});
  EXPECT_EQ(d.exit_code, 0) << why(d) << lock.trace();
  EXPECT_NE(d.out.find("service 0x0001-0x0006 0x1800\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("service 0x0007-0x000f 0x180a\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("service 0x0010-0x0019 6e400001-b5a3-f393-e0a9-e50e24dcca9e\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("characteristic 0x0014 value 0x0015 6e400002-b5a3-f393-e0a9-e50e24dcca9e "
                       "write-without-response,write\n"),
            std::string::npos)
      << d.out;
  // Each descriptor under the characteristic it belongs to, by name.
  EXPECT_NE(d.out.find("value 0x0012 6e400003-b5a3-f393-e0a9-e50e24dcca9e notify\n"
                       "    descriptor 0x0013 0x2902 Client Characteristic Configuration\n"),
            std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("\n    descriptor 0x0019 0x2901 Characteristic User Description\n"), std::string::npos) << d.out;
  const auto dj = lock.json({"discover"});
  EXPECT_EQ(dj["services"][2]["characteristics"][0]["descriptors"][0]["handle"], "0x0013") << dj.dump();

  const auto sw = lock.json({"read", "0x000f"});
  EXPECT_EQ(sw["text"], "SV2.1.4");
  const auto missing = lock.json({"read", "0x0016"}, 1);
  EXPECT_EQ(missing["status"], "Attribute Not Found");
  EXPECT_EQ(missing["att_error"]["code"], "0x0a Attribute Not Found");
  EXPECT_EQ(missing["att_error"]["opcode"], "0x0a Read Request");
  // The delivered build hands no phone protocol the writes.
  const auto block = lock.json({"write", "0x0015", std::string(32, '0'), "--listen", "1"});
  EXPECT_EQ(block["notifications"].size(), 0u) << block.dump();
}

TEST(BlectlLocksim, ProtocolATokenBatteryUnlockAndGuessLimit) {
  Lock lock("a", "awake.lsim");
  const auto t = lock.json(with_secrets({"a", "token"}));
  EXPECT_EQ(t["product_id"], "5a5a");
  // A command looks up only the serial service's characteristics (Read By Type from its first
  // handle), no descriptors (Find Information) and no other service.
  EXPECT_NE(lock.trace().find("ble-att-rx 081000"), std::string::npos) << lock.trace();
  EXPECT_EQ(lock.trace().find("ble-att-rx 080100"), std::string::npos) << lock.trace();
  EXPECT_EQ(lock.trace().find("ble-att-rx 04"), std::string::npos) << lock.trace();
  EXPECT_EQ(t["version"], "170c");
  const auto bat = lock.json(with_secrets({"a", "battery"}));
  EXPECT_EQ(bat["raw"], 3600);
  EXPECT_EQ(bat["percent"], 3600 * 100 / 4095);

  EXPECT_EQ(lock.json(with_secrets({"a", "unlock"}))["status"], "VN_OK");
  EXPECT_TRUE(lock.wait_for("motor unlock"));
  const auto wrong = lock.blectl(with_secrets({"a", "unlock", "000000"}));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.out.find("status: VN_PWD_ERR"), std::string::npos) << why(wrong);
  for (int i = 0; i < 4; i++) EXPECT_EQ(lock.blectl(with_secrets({"a", "unlock", "000000"})).exit_code, 1);
  // Five wrong: the right password is refused too, on a new connection as well.
  EXPECT_EQ(lock.json(with_secrets({"a", "unlock"}), 1)["status"], "VN_PWD_ERR");
}

TEST(BlectlLocksim, ProtocolATokenOfAnEarlierConnectionIsRefused) {
  Lock lock("a", "awake.lsim");
  const auto s = build_secrets();
  const auto t = lock.json({"--secrets", secrets_file(), "a", "token"});
  const uint32_t old = static_cast<uint32_t>(std::stoul(t["token"].get<std::string>(), nullptr, 16));
  const auto block = phone::a::request(*s.key, 0x1100, {}, old);
  // This run is a connection of its own: the stale token is acknowledged and ignored.
  const auto r = lock.json({"write", "0x0015", phone::hex(block.data(), 16), "--listen", "1"});
  ASSERT_TRUE(r.contains("notifications")) << r.dump();
  ASSERT_EQ(r["notifications"].size(), 1u) << r.dump();
  const std::string hex = r["notifications"][0]["value"];
  std::vector<uint8_t> b;
  for (size_t i = 0; i < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const auto opened = phone::a::open(*s.key, b.data());
  EXPECT_EQ(opened.code, 0x8000);
  EXPECT_EQ(opened.data[0], 0x11);
}

TEST(BlectlLocksim, ProtocolAKeyChangeDateAndLog) {
  Lock lock("a", "awake.lsim");
  // locksim's clock starts on 2026-01-01 00:00 UTC, 08:00 on the lock's local time.
  EXPECT_EQ(lock.json({"--secrets", secrets_file(), "a", "date"})["local_time"].get<std::string>().substr(0, 13),
            "2026-01-01 08");
  const std::string next = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(lock.json({"--secrets", secrets_file(), "a", "set-key", next})["status"], "VN_OK");
  const auto stale = lock.blectl({"--timeout", "1", "--secrets", secrets_file(), "a", "battery"});
  EXPECT_EQ(stale.exit_code, 3) << why(stale);  // blocks under the old key mean nothing now
  const std::vector<std::string> key{"--key", next};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), key.begin(), key.end());
    return args;
  };
  EXPECT_EQ(lock.json(with({"a", "battery"}))["status"], "VN_OK");
  EXPECT_EQ(lock.json(with({"a", "set-date", "2032-01-01", "00:00:00"}))["status"], "VN_OK");
  EXPECT_TRUE(lock.wait_for("utc 1956499200"));
  EXPECT_EQ(lock.json(with({"a", "date"}))["local_time"].get<std::string>().substr(0, 10), "2032-01-01");
  const auto empty = lock.json(with({"a", "log"}), 1);
  EXPECT_EQ(empty["status"], "VN_FAIL");
  EXPECT_EQ(empty["items"].size(), 0u);
}

TEST(BlectlLocksim, ProtocolAFullUnlockLogIn73Blocks) {
  Lock lock("a", "awake.lsim", board_phone::unlock_log(127, 1956499200u), 0x08022800u);
  const auto r = lock.json({"--secrets", secrets_file(), "a", "log"});
  ASSERT_EQ(r["items"].size(), 127u) << r.dump();
  EXPECT_EQ(r["items"][126]["seq"], 127);
  EXPECT_EQ(r["items"][126]["local_time"], "2032-01-06 06 h");
  // The blocks on the air: one of type 0x6001 and 72 of type 0x6002 after the acknowledgement.
  EXPECT_TRUE(lock.wait_for("get 0 record"));
}

TEST(BlectlLocksim, ProtocolAEnrolmentFreezingAndTheLog) {
  Lock lock("a", "enrol_a.lsim");
  auto e = lock.blectl(with_secrets({"--timeout", "30", "a", "enroll"}));
  EXPECT_EQ(e.exit_code, 0) << why(e) << lock.trace();
  for (const char* p : {"percent 16", "percent 33", "percent 50", "percent 66", "percent 83"})
    EXPECT_NE(e.out.find(p), std::string::npos) << p << "\n" << e.out;
  EXPECT_NE(e.out.find("percent: 100"), std::string::npos) << e.out;
  EXPECT_EQ(lock.json(with_secrets({"a", "count"}))["fingers"], 1);

  EXPECT_EQ(lock.json(with_secrets({"a", "log-count"}))["items"], 0);  // the script's finger matches now
  ASSERT_TRUE(lock.wait_for("ptr_unlock_item=1")) << lock.trace();
  EXPECT_EQ(lock.json(with_secrets({"a", "set-attr", "0", "4"}))["status"], "VN_OK");
  ASSERT_TRUE(lock.wait_for("fp 0 is frozen")) << lock.trace();
  const auto log = lock.json(with_secrets({"a", "log"}));
  EXPECT_EQ(log["items"].size(), 1u) << log.dump();  // the frozen match left no item
  const auto frozen = lock.json(with_secrets({"a", "frozen"}));
  EXPECT_EQ(frozen["ids"], Json::array({0}));
}

TEST(BlectlLocksim, ProtocolBNeedsAnEncryptedLinkAndThePairingWindow) {
  Lock lock("b", "pair_b.lsim");
  ASSERT_TRUE(lock.wait_for("evnet = 0, para = 4")) << lock.trace();  // enrolled at the lock
  const auto clear = lock.json({"b", "unlock"}, 1);
  EXPECT_EQ(clear["status"], "Insufficient Encryption");
  EXPECT_EQ(clear["att_error"]["code"], "0x0f Insufficient Encryption");
  EXPECT_EQ(clear["att_error"]["opcode"], "0x12 Write Request");
  const auto clear_text = lock.blectl({"b", "unlock"});
  EXPECT_NE(clear_text.err.find("blectl: 0x0f Insufficient Encryption (the lock's answer to 0x12 Write Request on "
                                "handle 0x0015)"),
            std::string::npos)
      << clear_text.err;
  EXPECT_EQ(lock.json({"--pair", "b", "unlock"}, 1)["status"], "PAIRING_REFUSED");
  ASSERT_TRUE(lock.wait_for("match ok id = 0")) << lock.trace();  // the enrolled finger matched
  EXPECT_EQ(lock.json({"--pair", "b", "unlock"})["status"], "ZEMBRA_SUCCESS");

  // The bond is in the phone's own file, private to its owner, and presented by its key: a copy
  // of the line with a wrong key is refused (in the window too); a file others may read is not
  // used at all.
  namespace fs = std::filesystem;
  const fs::path bonds = lock.scratch("phone.bonds"), forged = lock.scratch("forger.bonds");
  EXPECT_EQ(fs::status(bonds).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::string line;
  std::getline(std::ifstream(bonds), line);
  ASSERT_EQ(line.size(), 17u + 1 + 17 + 1 + 32) << line;
  line.back() = line.back() == '0' ? '1' : '0';
  std::ofstream(forged) << line << "\n";
  fs::permissions(forged, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lock.json({"--pair", "b", "unlock"}, 1, "forger")["status"], "PAIRING_REFUSED");
  fs::permissions(forged, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(lock.json({"--pair", "b", "unlock"}, 2, "forger")["status"], "BAD_BONDS");

  // Bonded now: every command of the protocol, multi-frame replies included.
  EXPECT_EQ(lock.json({"--pair", "b", "fingers"})["ids"], Json::array({1}));
  EXPECT_EQ(lock.json({"--pair", "b", "min-id"})["id"], 2);
  // Refused enrolments are named with their cause.
  struct Refusal {
    const char* id;
    const char* status;
    const char* message;
  };
  for (const Refusal& r : {Refusal{"1", "ERR_FP_ID_ENROLLED", "the id is taken"},
                           Refusal{"21", "ERR_FP_ID_ERR", "the id is out of range (1-20)"}}) {
    const auto e = lock.blectl({"--pair", "b", "enroll", r.id});
    EXPECT_EQ(e.exit_code, 1) << why(e);
    EXPECT_NE(e.out.find(std::string("status: ") + r.status), std::string::npos) << why(e);
    EXPECT_NE(e.err.find(r.message), std::string::npos) << why(e);
  }
  const auto log = lock.json({"--pair", "b", "log"});
  EXPECT_EQ(log["items"].size(), 1u) << log.dump();
  EXPECT_EQ(log["items"][0]["id"], 1);
  EXPECT_EQ(lock.json({"--pair", "b", "name", "front-door-2"})["status"], "ZEMBRA_SUCCESS");
  EXPECT_EQ(lock.json({"--pair", "b", "ble-name"})["text"], "front-door-2");
  EXPECT_EQ(lock.json({"--pair", "b", "name", "front-door-22"}, 1)["status"], "ZEMBRA_FAIL");  // two frames
  EXPECT_EQ(lock.json({"--pair", "b", "vendor"})["text"], "lumerak");
  EXPECT_EQ(lock.json({"--pair", "b", "set-date", "1956499200"})["status"], "ZEMBRA_SUCCESS");
  EXPECT_EQ(lock.json({"--pair", "b", "date"})["unix_time"].get<uint32_t>() / 10, 195649920u);
  // Frames with a bad checksum or marker are not answered.
  for (const char* frame : {"aa55010101010000000000000000000000000005", "aa56010101010000000000000000000000000004"}) {
    const auto r = lock.json({"--pair", "write", "0x0015", frame, "--listen", "1"});
    EXPECT_EQ(r["notifications"].size(), 0u) << frame;
  }
  EXPECT_EQ(lock.json({"--pair", "b", "delete", "1"})["status"], "ZEMBRA_SUCCESS");
  EXPECT_EQ(lock.json({"--pair", "b", "fingers"})["ids"], Json::array());
  EXPECT_EQ(lock.json({"--pair", "b", "factory-reset"})["status"], "ZEMBRA_SUCCESS");
  EXPECT_EQ(lock.json({"--pair", "b", "log"})["items"].size(), 0u);
  EXPECT_EQ(lock.json({"--pair", "b", "ble-name"})["text"], "FP_LOCK");
}

TEST(BlectlLocksim, KeyRecordFromLockkeyIsLoadedAtStart) {
  ScratchDir dir;
  const auto k = flasher_test::run({LOCKKEY_PATH, "-o", (dir / "rec.bin").string(), "--secrets", (dir / "phone.keys").string()});
  ASSERT_EQ(k.exit_code, 0) << why(k);
  const auto record = flasher_test::read_bytes(dir / "rec.bin");
  ASSERT_EQ(record.size(), 24u);
  Lock lock("a", "awake.lsim", record, 0x08023000u);
  EXPECT_TRUE(lock.wait_for("load key from flash"));
  EXPECT_EQ(lock.json({"--secrets", (dir / "phone.keys").string(), "a", "battery"})["status"], "VN_OK");
  // The build's key is not this lock's any more: the lock ignores what it cannot decrypt.
  const auto wrong = lock.blectl({"--timeout", "1", "--secrets", secrets_file(), "a", "battery"});
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_NE(wrong.err.find("blectl: no valid answer: wrong key?"), std::string::npos) << why(wrong);
  EXPECT_NE(wrong.out.find("status: NO_VALID_ANSWER"), std::string::npos) << why(wrong);
}

TEST(BlectlLocksim, ASecondCentralIsRefusedWithTheReason) {
  Lock lock("host", "awake.lsim");
  ScratchDir dir;
  Background first({BLECTL_PATH, "--socket", lock.socket(), "listen", "20"}, dir / "first");
  ASSERT_TRUE(lock.wait_for("ble-connect")) << lock.trace();
  const auto second = lock.blectl({"discover"});
  EXPECT_EQ(second.exit_code, 3) << why(second);
  EXPECT_NE(second.err.find("blectl: the lock refused this central: another central is connected"), std::string::npos)
      << why(second);
  const auto busy = lock.json({"discover"}, 3);
  EXPECT_EQ(busy["error"], "the lock refused this central: another central is connected");
  EXPECT_EQ(busy["status"], "BUSY");
}

TEST(BlectlLocksim, ProtocolAEnrolmentThatTimedOutSaysSo) {
  Lock lock("a", "awake.lsim");  // no finger comes
  const auto e = lock.json(with_secrets({"a", "enroll"}), 1);
  EXPECT_EQ(e["status"], "VN_FAIL") << e.dump();
  EXPECT_EQ(e["cause"], "time limit") << e.dump();
  EXPECT_EQ(e["error"], "the enrolment timed out: no finger placed within 30 s") << e.dump();
}

TEST(BlectlCommandLine, MistakesAreUsageErrorsAndWriteDescribesItsArguments) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;  // in standard output (help) or error
  };
  const Case cases[] = {
      {{"write", "--help"}, 0, "usage: blectl [options] write [--no-response] [--listen S] HANDLE HEX"},
      {{"write", "--help"}, 0, "the attribute's handle, decimal or 0x hex"},
      {{"write", "--help"}, 0, "the value's bytes in hexadecimal, spaces allowed"},
      {{"write", "0x0015"}, 2, "blectl: hex is required"},
      {{"read"}, 2, "blectl: handle is required"},
      {{"frobnicate"}, 2, "blectl: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BLECTL_PATH, "--socket", "/nonexistent.sock"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = flasher_test::run(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << ": " << why(r);
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args.front() << ": " << why(r);
  }
}

}  // namespace
