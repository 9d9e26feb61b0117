// lockkey: makes one chip's protocol A key record (24 bytes for 0x08023000) from a random key and
// password, or from given ones, and prints what the phone application needs.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "command_line.h"
#include "key_record.h"

int main(int argc, char** argv) {
  CLI::App app{"Makes a protocol A key record for one lock (24 bytes, written at 0x08023000) and prints the\n"
               "key and password the phone application needs.",
               "lockkey"};
  cli::set_usage(app);
  std::string out = "lockkey.bin", secrets_out, key_text, pwd_text;
  app.add_option("-o,--out", out, "the record file to write")->capture_default_str();
  app.add_option("--secrets", secrets_out, "also write key= and password= lines for blectl --secrets");
  app.add_option("--key", key_text, "the key, 32 hexadecimal digits (default: random)");
  app.add_option("--password", pwd_text, "the password, 6 characters or 12 hex digits (default: 6 random digits)");
  if (auto status = cli::parse(app, argc, argv)) return *status;

  phone::Secrets s = lockkey::random_secrets();
  if (!key_text.empty() && !(s.key = phone::parse_key(key_text))) {
    return cli::usage_error(app, "--key needs 32 hexadecimal digits");
  }
  if (!pwd_text.empty() && !(s.password = phone::parse_password(pwd_text))) {
    return cli::usage_error(app, "--password needs 6 characters or 12 hexadecimal digits");
  }
  const auto record = lockkey::make_record(*s.key, *s.password);
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  if (!f.write(reinterpret_cast<const char*>(record.data()), record.size())) {
    std::cerr << "lockkey: cannot write " << out << "\n";
    return 1;
  }
  // The address names the lock whose key this is, so a phone with several keys picks the right one.
  const std::string lines = "key=" + phone::hex(s.key->data(), 16) + "\npassword=" + phone::format_password(*s.password) +
                            "\naddress=" + lockkey::lock_address(*s.key) + "\n";
  if (!secrets_out.empty()) {
    std::ofstream sf(secrets_out, std::ios::trunc);
    if (!(sf << "# protocol A secrets of the lock whose key record is " << out << "\n" << lines)) {
      std::cerr << "lockkey: cannot write " << secrets_out << "\n";
      return 1;
    }
  }
  std::printf("key record: %s (24 bytes for 0x%08X)\n", out.c_str(), lockkey::kRecordAddress);
  std::printf("for the phone:\n%s", lines.c_str());
  return 0;
}
