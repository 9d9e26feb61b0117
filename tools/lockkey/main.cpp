// lockkey: makes one chip's protocol A key record (see key_record.h) from a random key and
// password, or from given ones, writes the phone's secrets file beside it and prints what the
// phone application needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "command_line.h"
#include "key_record.h"

namespace {

// Writes BYTES to PATH. Without FORCE an existing file is never touched (O_EXCL, so a file that
// appears meanwhile is not overwritten either). Both files carry the key: readable by the owner
// only.
bool write_file(const std::string& path, const std::string& bytes, bool force, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (!ok) *error = path + ": " + std::strerror(errno);
  return ::close(fd) == 0 && ok;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char about[320];
  std::snprintf(about, sizeof about,
                "Makes a protocol A key record for one lock (%zu bytes, written at 0x%08X), writes the key and\n"
                "password the phone application needs into a secrets file (blectl --secrets) and prints them.\n"
                "An existing record or secrets file is never replaced without --force (exit status 2).",
                lockkey::Record{}.size(), lockkey::kRecordAddress);
  CLI::App app{about, "lockkey"};
  cli::set_usage(app);
  std::string out = "key-record.bin", secrets_out = "phone-secrets.txt", key_text, pwd_text;
  bool force = false;
  app.add_option("-o,--out", out, "the record file to write")->capture_default_str()->type_name("FILE");
  app.add_option("--secrets", secrets_out, "the phone's secrets file (key= and password= lines for blectl --secrets)")
      ->capture_default_str()
      ->type_name("FILE");
  app.add_option("--key", key_text, "the key, 32 hexadecimal digits (default: random)")->type_name("HEX");
  app.add_option("--password", pwd_text, "the password, 6 characters or 12 hex digits (default: 6 random digits)")
      ->type_name("P");
  app.add_flag("--force", force, "replace files that exist");
  if (auto status = cli::parse(app, argc, argv)) return *status;

  phone::Secrets s = lockkey::random_secrets();
  if (!key_text.empty() && !(s.key = phone::parse_key(key_text))) {
    return cli::usage_error(app, "--key needs 32 hexadecimal digits");
  }
  if (!pwd_text.empty() && !(s.password = phone::parse_password(pwd_text))) {
    return cli::usage_error(app, "--password needs 6 characters or 12 hexadecimal digits");
  }
  if (out == secrets_out) return cli::usage_error(app, "the record and the secrets file are one file: " + out);
  // Both are checked before either is written, so a refusal leaves neither half made.
  if (!force)
    for (const auto* path : {&out, &secrets_out})
      if (exists(*path)) return cli::usage_error(app, *path + " exists; --force replaces it");

  const auto record = lockkey::make_record(*s.key, *s.password);
  // The address names the lock whose key this is, so a phone with several keys picks the right one.
  const std::string lines = "key=" + phone::hex(s.key->data(), 16) + "\npassword=" + phone::format_password(*s.password) +
                            "\naddress=" + lockkey::lock_address(*s.key) + "\n";
  std::string error;
  if (!write_file(out, std::string(record.begin(), record.end()), force, &error) ||
      !write_file(secrets_out, "# protocol A secrets of the lock whose key record is " + out + "\n" + lines, force,
                  &error)) {
    std::cerr << "lockkey: cannot write " << error << "\n";
    return 1;
  }
  std::printf("key record: %s (%zu bytes for 0x%08X)\n", out.c_str(), record.size(), lockkey::kRecordAddress);
  std::printf("secrets: %s\nfor the phone:\n%s", secrets_out.c_str(), lines.c_str());
  return 0;
}
