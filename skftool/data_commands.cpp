// skftool file and cert: the contents of files and the certificates of
// containers, moved between the token and local files or standard streams.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "key_forms.h"
#include "local_io.h"
#include "object_commands.h"
#include "object_session.h"
#include "text.h"

namespace skftool {
namespace {

// The label PEM_write_bio puts on exported certificates, giving BEGIN and END CERTIFICATE lines.
constexpr char pem_label[] = "CERTIFICATE";
// file_write refuses any input longer than this many bytes, before any session is opened.
constexpr size_t largest_file = 0xFFFF;

using bio_ptr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// DER as it is, or the DER inside a PEM block.
bool certificate_der(std::vector<uint8_t>& data) {
  // Only input whose first bytes are this marker is treated as PEM; anything shorter than it, or
  // starting with other bytes, is returned unchanged as DER and counts as success.
  static constexpr char begin[] = "-----BEGIN";
  if (data.size() < strlen(begin) || memcmp(data.data(), begin, strlen(begin)) != 0) return true;
  // A read-only memory BIO over the vector's bytes; if it cannot be made, `in` is null and the PEM
  // counts as unreadable.
  bio_ptr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
  char *name = nullptr, *header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  // PEM_read_bio takes the first PEM block whatever its label, since `name` is never compared, and
  // allocates name, header and der for the caller.
  const bool read = in && PEM_read_bio(in.get(), &name, &header, &der, &length) == 1;
  // On success the PEM text in `data` is replaced by the decoded DER; on failure `data` keeps the
  // bytes as read.
  if (read) data.assign(der, der + length);
  // OPENSSL_free ignores null, so the three frees run on both paths, whether or not PEM_read_bio
  // allocated anything.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  if (!read) fprintf(stderr, "skftool: the PEM certificate could not be read\n");
  return read;
}

// The writer puts the bytes of `data` in a CERTIFICATE block with an empty header; a false result
// becomes exit_local_file in cert_export.
bool pem_of(std::vector<uint8_t>& data) {
  return pem_text([&](BIO* out) { return PEM_write_bio(out, pem_label, "", data.data(), static_cast<long>(data.size())); },
                  data);
}

// An absent option gives `fallback` and leaves `ok` alone. A present one must be hex for exactly
// one byte, e.g. "11" gives 0x11, while "0102" sets `ok` false. `ok` is sticky: after a bad
// --read-rights, the --write-rights call also returns its fallback. Any single byte passes, not
// only the values the caller's message lists.
ULONG rights_value(const arguments& args, const char* option, ULONG fallback, bool& ok) {
  const auto it = args.options.find(option);
  if (it == args.options.end()) return fallback;
  const auto bytes = from_hex(it->second);
  ok = ok && bytes && bytes->size() == 1;
  return ok ? (*bytes)[0] : fallback;
}

int file_list(skf_library& skf, const invocation& call, const arguments& args) {
  // Both entry points are checked before the application is opened, so a library lacking either
  // one never touches the token.
  if (!SKFTOOL_HAS(skf, EnumFiles) || !SKFTOOL_HAS(skf, GetFileInfo)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::vector<std::string> names;
  const auto enumerate = [&](char* list, ULONG* size) { return skf.EnumFiles(session.app(), list, size); };
  // read_name_list fills `names` through the enumerate lambda, and any nonzero exit ends the
  // command before a line is printed.
  if (const int exit = read_name_list("SKF_EnumFiles", enumerate, names); exit != exit_ok) return exit;
  if (names.empty()) printf("No files in %s.\n", session.name().c_str());
  // Each name is copied because GetFileInfo receives name.data(), a mutable char*, which a const
  // reference could not give.
  for (std::string name : names) {
    FILEATTRIBUTE info{};
    // A failure on any one file ends the listing with fail's exit code; lines already printed stay
    // on the output.
    if (const ULONG code = skf.GetFileInfo(session.app(), name.data(), &info); code != SAR_OK)
      return fail("SKF_GetFileInfo", code);
    printf("%-32s %6u bytes  read 0x%02X  write 0x%02X\n", name.c_str(), info.FileSize, info.ReadRights,
           info.WriteRights);
  }
  return exit_ok;
}

int file_read(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, GetFileInfo) || !SKFTOOL_HAS(skf, ReadFile)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::string name = args.positional[1];
  FILEATTRIBUTE info{};
  // The file's recorded size and read rights are needed first: the size bounds the read, the
  // rights choose the PIN.
  if (const ULONG code = skf.GetFileInfo(session.app(), name.data(), &info); code != SAR_OK)
    return fail("SKF_GetFileInfo", code);
  // One byte more than the recorded size, so even an empty file gives ReadFile a buffer that is
  // not null.
  std::vector<uint8_t> data(info.FileSize + 1);
  ULONG length = 0;
  // Only files whose read right is the admin account need the admin PIN; any other right uses the
  // user PIN.
  const ULONG login = info.ReadRights == SECURE_ADM_ACCOUNT ? ADMIN_TYPE : USER_TYPE;
  const int exit = session.with_login("SKF_ReadFile", login, [&] {
    // Set inside the lambda so that each time with_login runs it, the in/out length starts again
    // at the file's size.
    length = info.FileSize;
    return skf.ReadFile(session.app(), name.data(), 0, info.FileSize, data.data(), &length);
  });
  if (exit != exit_ok) return exit;
  // Keeps the reported length but never more than the recorded size: FileSize 100 with length 80
  // keeps 80 bytes, with length 120 keeps 100.
  data.resize(std::min<size_t>(length, info.FileSize));
  return write_local(optional_argument(args, 2), data) ? exit_ok : exit_local_file;
}

int file_write(skf_library& skf, const invocation& call, const arguments& args) {
  bool rights_ok = true;
  // Rights are parsed before the library checks, so a bad rights value is a usage error even with
  // a library lacking the file functions. Both default to the anyone account.
  const ULONG read_rights = rights_value(args, "--read-rights", SECURE_ANYONE_ACCOUNT, rights_ok);
  const ULONG write_rights = rights_value(args, "--write-rights", SECURE_ANYONE_ACCOUNT, rights_ok);
  if (!rights_ok) {
    fprintf(stderr, "skftool: rights are one byte in hex: 00, 01, 10, 11 or FF\n");
    return exit_usage;
  }
  if (!SKFTOOL_HAS(skf, CreateFile) || !SKFTOOL_HAS(skf, WriteFile) || !SKFTOOL_HAS(skf, GetFileInfo))
    return exit_no_library;
  std::vector<uint8_t> data;
  if (!read_local(optional_argument(args, 2), data)) return exit_local_file;
  // Checked before the application is opened, so oversized input never reaches the token.
  if (data.size() > largest_file) {
    fprintf(stderr, "skftool: a file on the token holds at most %zu bytes\n", largest_file);
    return exit_usage;
  }
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::string name = args.positional[1];
  // The cast cannot lose bytes, since the size is at most largest_file.
  const ULONG size = static_cast<ULONG>(data.size());
  // A file that is not there yet is made to the data's size.
  FILEATTRIBUTE info{};
  // Only SAR_FILE_NOT_EXIST creates the file. An existing file, or any other GetFileInfo result,
  // goes straight to WriteFile, so the rights options matter only when a file is created, and an
  // existing file keeps its size.
  if (skf.GetFileInfo(session.app(), name.data(), &info) == SAR_FILE_NOT_EXIST) {
    const int exit = session.with_login("SKF_CreateFile", USER_TYPE, [&] {
      return skf.CreateFile(session.app(), name.data(), size, read_rights, write_rights);
    });
    if (exit != exit_ok) return exit;
  }
  // The whole input is written from offset 0 under the user PIN, whatever the file's write rights
  // are.
  const int exit = session.with_login("SKF_WriteFile", USER_TYPE,
                                      [&] { return skf.WriteFile(session.app(), name.data(), 0, data.data(), size); });
  if (exit != exit_ok) return exit;
  fprintf(stderr, "%u bytes written to \"%s\" in %s.\n", size, name.c_str(), session.name().c_str());
  return exit_ok;
}

int file_delete(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, DeleteFile)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::string name = args.positional[1];
  // Deletion always logs in with the user PIN.
  const int exit =
      session.with_login("SKF_DeleteFile", USER_TYPE, [&] { return skf.DeleteFile(session.app(), name.data()); });
  if (exit != exit_ok) return exit;
  printf("File \"%s\" deleted from %s.\n", name.c_str(), session.name().c_str());
  return exit_ok;
}

int cert_list(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, EnumContainer) || !SKFTOOL_HAS(skf, GetContainerInfo)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::vector<std::string> names;
  const auto enumerate = [&](char* list, ULONG* size) { return skf.EnumContainer(session.app(), list, size); };
  if (const int exit = read_name_list("SKF_EnumContainer", enumerate, names); exit != exit_ok) return exit;
  // Unlike file_list, an application with no containers prints nothing at all.
  for (const std::string& name : names) {
    // Each container is opened for one iteration only; a container that cannot be opened ends the
    // listing with its status.
    container_session container(skf, session, name);
    if (container.status() != exit_ok) return container.status();
    BYTE type = 0, has_sign = 0, has_exchange = 0;
    ULONG first = 0, second = 0;
    // Only the two presence flags are printed; the container type and both ULONG outputs are read
    // and ignored.
    if (const ULONG code = skf.GetContainerInfo(container.handle(), &type, &first, &second, &has_sign, &has_exchange);
        code != SAR_OK)
      return fail("SKF_GetContainerInfo", code);
    printf("%s: signing certificate %s, exchange certificate %s\n", name.c_str(), has_sign ? "yes" : "no",
           has_exchange ? "yes" : "no");
  }
  return exit_ok;
}

int cert_import(skf_library& skf, const invocation& call, const arguments& args) {
  BOOL sign = FALSE;
  // The third positional names the slot, sign or exchange, which sets `sign` for every later call.
  if (!parse_slot(args.positional[2], sign, "certificate")) return exit_usage;
  if (!SKFTOOL_HAS(skf, ImportCertificate)) return exit_no_library;
  std::vector<uint8_t> cert;
  // The local input is read and turned into DER before any session, so a bad file fails without
  // touching the token.
  if (!read_local(optional_argument(args, 3), cert)) return exit_local_file;
  if (!certificate_der(cert)) return exit_local_file;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  const int exit = session.with_login("SKF_ImportCertificate", USER_TYPE, [&] {
    return skf.ImportCertificate(container.handle(), sign, cert.data(), static_cast<ULONG>(cert.size()));
  });
  if (exit != exit_ok) return exit;
  // The count is of the DER bytes sent, which for PEM input is fewer than were read.
  fprintf(stderr, "Certificate of %zu bytes imported.\n", cert.size());
  return exit_ok;
}

int cert_export(skf_library& skf, const invocation& call, const arguments& args) {
  BOOL sign = FALSE;
  if (!parse_slot(args.positional[2], sign, "certificate")) return exit_usage;
  const auto format = args.options.find("--format");
  // No --format means DER; only "pem" and "der" are accepted, checked before anything else.
  const bool pem = format != args.options.end() && format->second == "pem";
  if (format != args.options.end() && !pem && format->second != "der") {
    fprintf(stderr, "skftool: the format is der or pem\n");
    return exit_usage;
  }
  if (!SKFTOOL_HAS(skf, ExportCertificate)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  ULONG length = 0;
  // The first call, with a null buffer, only asks for the length; the second fills a buffer of
  // that size. No PIN is asked for an export.
  if (const ULONG code = skf.ExportCertificate(container.handle(), sign, nullptr, &length); code != SAR_OK)
    return fail("SKF_ExportCertificate", code);
  std::vector<uint8_t> cert(length);
  if (const ULONG code = skf.ExportCertificate(container.handle(), sign, cert.data(), &length); code != SAR_OK)
    return fail("SKF_ExportCertificate", code);
  // Trimmed to the length the second call reports.
  cert.resize(length);
  // The PEM conversion happens only after the DER is fully read from the token.
  if (pem && !pem_of(cert)) return exit_local_file;
  return write_local(optional_argument(args, 3), cert) ? exit_ok : exit_local_file;
}

int cert_delete(skf_library& skf, const invocation& call, const arguments& args) {
  BOOL sign = FALSE;
  if (!parse_slot(args.positional[2], sign, "certificate")) return exit_usage;
  if (!SKFTOOL_HAS(skf, DeleteCertificate)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  const int exit = session.with_login("SKF_DeleteCertificate", USER_TYPE,
                                      [&] { return skf.DeleteCertificate(container.handle(), sign ? 1 : 0); });
  if (exit != exit_ok) return exit;
  printf("Certificate deleted.\n");
  return exit_ok;
}

}  // namespace

int run_file(skf_library& skf, const invocation& call) {
  // Built once. The two numbers are the fewest and most positionals after the subcommand, e.g.
  // read takes APP NAME and an optional OUTPUT, 2 to 3; the handlers index args.positional up to
  // that minimum without checking. The last column lists the options a subcommand accepts.
  static const std::vector<subcommand> table = {
      {"list", "APP", file_list, 1, 1, {}},
      {"read", "APP NAME [OUTPUT|-]", file_read, 2, 3, {}},
      {"write", "APP NAME [INPUT|-] [--read-rights HEX] [--write-rights HEX]", file_write, 2, 3,
       {"--read-rights", "--write-rights"}},
      {"delete", "APP NAME", file_delete, 2, 2, {}},
  };
  return run_subcommand("file", table, skf, call);
}

int run_cert(skf_library& skf, const invocation& call) {
  static const std::vector<subcommand> table = {
      {"list", "APP", cert_list, 1, 1, {}},
      {"import", "APP CONTAINER sign|exchange [INPUT|-]  (DER or PEM)", cert_import, 3, 4, {}},
      {"export", "APP CONTAINER sign|exchange [OUTPUT|-] [--format der|pem]", cert_export, 3, 4, {"--format"}},
      {"delete", "APP CONTAINER sign|exchange", cert_delete, 3, 3, {}},
  };
  return run_subcommand("cert", table, skf, call);
}

}  // namespace skftool
