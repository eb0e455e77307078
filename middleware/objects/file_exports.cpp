// Files of an application: created, deleted and listed by name, read and
// written in pieces that each fit one command. The host keeps no file
// objects.
#include <algorithm>
#include <vector>

#include "core/export_frame.h"
#include "device/file_info.h"
#include "device/token_session.h"
#include "objects/object_frame.h"
#include "protocol/execute_command.h"

namespace veltrakey {
namespace {

constexpr size_t file_name_field = 32;
// Offsets and sizes travel in two bytes: a file ends before 0x10000.
constexpr uint64_t file_space = 0x10000;
// The whole file list has to arrive in one portion of at most 2048 bytes.
constexpr size_t list_capacity = 2048;
// Application, offset, name length and data length around each written piece.
constexpr size_t write_header_size = 8;
// The most file bytes one answer carries besides its status word.
constexpr size_t read_piece_limit = receive_area_size - 2;

// The only two read rights that may_read ties to a login.
constexpr ULONG read_needs_user = 0x10;
constexpr ULONG read_needs_admin = 0x01;

// A file name: SAR_NAMELENERR when longer than its field.
ULONG check_name(const char* text, std::string_view& name) {
  // A null or empty name is a parameter error, and only a name too long for its field is
  // SAR_NAMELENERR.
  if (text == nullptr || *text == '\0') return SAR_INVALIDPARAMERR;
  name = name_within(text, file_name_field);
  return name.empty() ? SAR_NAMELENERR : SAR_OK;
}

// The sum is taken in 64 bits, so no wrap can occur. For example, offset 0xFFFF with size 1 ends
// exactly at 0x10000 and passes, while size 2 is refused.
bool within_file(ULONG offset, ULONG size) { return uint64_t{offset} + size <= file_space; }

// The host enforces the two rights that name a login.
bool may_read(const found_application& found, ULONG read_rights) {
  if (read_rights == read_needs_user) return login_holds(*found.device, found.application->user_login);
  if (read_rights == read_needs_admin) return login_holds(*found.device, found.application->admin_login);
  // Any other rights value passes this check.
  return true;
}

// Reads up to `size` bytes from `offset` into `out`; *delivered counts them.
// A short piece is the end of the file.
ULONG read_pieces(const found_application& found, std::string_view name, ULONG offset, ULONG size, BYTE* out,
                  ULONG* delivered) {
  // One piece is the smaller of the token's data limit and what one answer can carry.
  const size_t piece = std::min<size_t>(found.device->max_data, read_piece_limit);
  std::vector<uint8_t> answer;
  *delivered = 0;
  while (*delivered < size) {
    const size_t wanted = std::min<size_t>(piece, size - *delivered);
    command_writer data;
    // Because within_file held, offset plus delivered stays below 0x10000 inside the loop, so it
    // fits the two-byte field.
    put_ids(data, *found.application)
        .be16(offset + *delivered)
        .be16(static_cast<uint32_t>(wanted))
        .be16(static_cast<uint32_t>(name.size()))
        .text(name);
    // Le and the capacity both equal the bytes wanted. A longer answer becomes
    // token_response_too_long and then SAR_FAIL, so the copy below never runs past the caller's
    // size.
    const command_args args{.data = data.view(), .le = static_cast<int32_t>(wanted)};
    const int rc = token_operation(found.device->transport, cmd::read_file, args, &answer, {.capacity = wanted});
    if (rc != token_ok) return token_failure(rc);
    std::copy(answer.begin(), answer.end(), out + *delivered);
    *delivered += static_cast<ULONG>(answer.size());
    // The loop stops early here, and *delivered reports the bytes actually read.
    if (answer.size() < wanted) break;
  }
  return SAR_OK;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                                  ULONG ulReadRights, ULONG ulWriteRights) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    std::string_view name;
    if (const ULONG rc = check_name(szFileName, name); rc != SAR_OK) return rc;
    // Sizes of 0x10000 and above are refused, because the file must end before file_space.
    if (ulFileSize >= file_space) return SAR_INDATALENERR;
    if (!rights_accepted(ulReadRights) || !rights_accepted(ulWriteRights)) return SAR_INVALIDPARAMERR;
    command_writer attributes;
    // The name is padded to its field, the size goes big-endian, and both rights little-endian,
    // all after the application ids that by_application supplies.
    attributes.field(name, file_name_field).be32(ulFileSize).le32(ulReadRights).le32(ulWriteRights);
    return run_command(*found.device, cmd::create_file, by_application(*found.application, attributes.view()));
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    std::string_view name;
    if (const ULONG rc = check_name(szFileName, name); rc != SAR_OK) return rc;
    return run_command(*found.device, cmd::delete_file,
                       by_application(*found.application, bytes_of(name.data(), name.size())));
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pulSize) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> names;
    const ULONG rc = collect_portions(
        [&](const operation_options& options, std::vector<uint8_t>* portion) {
          return token_operation(found.device->transport, cmd::enum_files, by_application(*found.application, {}),
                                 portion, options);
        },
        {.portion = list_capacity, .total = list_capacity}, names);
    if (rc != SAR_OK) return rc;
    return copy_sized_output(names, reinterpret_cast<BYTE*>(szFileList), pulSize);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                                   FILEATTRIBUTE* pFileInfo) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    std::string_view name;
    // Every name error, including a name that is too long, gives SAR_INVALIDPARAMERR here.
    if (check_name(szFileName, name) != SAR_OK) return SAR_INVALIDPARAMERR;
    file_info info{};
    if (const ULONG rc = read_file_info(*found.device, *found.application, name, info); rc != SAR_OK) return rc;
    // A null pFileInfo is allowed, and the call then only checks that the file exists.
    if (pFileInfo) {
      FILEATTRIBUTE attribute{};
      // The structure is zeroed first, so the name is copied without a terminator of its own.
      std::copy(name.begin(), name.end(), attribute.FileName);
      attribute.FileSize = info.size;
      attribute.ReadRights = info.read_rights;
      attribute.WriteRights = info.write_rights;
      *pFileInfo = attribute;
    }
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                                ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pulOutLen) return SAR_INVALIDPARAMERR;
    std::string_view name;
    if (const ULONG rc = check_name(szFileName, name); rc != SAR_OK) return rc;
    if (!within_file(ulOffset, ulSize)) return SAR_INDATALENERR;
    // The buffer size is checked before the token is contacted; the caller learns the size needed
    // in *pulOutLen.
    if (*pulOutLen < ulSize) {
      *pulOutLen = ulSize;
      return SAR_BUFFER_TOO_SMALL;
    }
    *pulOutLen = ulSize;
    file_info info{};
    if (const ULONG rc = read_file_info(*found.device, *found.application, name, info); rc != SAR_OK) return rc;
    // With no output buffer, the caller gets the file's full size instead of the requested size.
    if (!pbOutData) {
      *pulOutLen = info.size;
      return SAR_OK;
    }
    // The rights check comes after the size probe, so even a caller without the login can learn
    // the file's size.
    if (!may_read(found, info.read_rights)) return SAR_USER_NOT_LOGGED_IN;
    // read_pieces overwrites *pulOutLen with the bytes actually delivered, which can be fewer than
    // ulSize at the file's end.
    return read_pieces(found, name, ulOffset, ulSize, pbOutData, pulOutLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                                 BYTE* pbData, ULONG ulSize) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    std::string_view name;
    if (const ULONG rc = check_name(szFileName, name); rc != SAR_OK) return rc;
    if (ulSize != 0 && !pbData) return SAR_INVALIDPARAMERR;
    if (!within_file(ulOffset, ulSize)) return SAR_INDATALENERR;
    // Each piece and its header fit the token's buffer.
    const size_t overhead = write_header_size + name.size();
    // When no data byte fits beside the header, the write fails before anything is sent.
    if (found.device->max_data <= overhead) return SAR_FAIL;
    const size_t piece = found.device->max_data - overhead;
    for (size_t done = 0; done < ulSize;) {
      const size_t n = std::min<size_t>(piece, ulSize - done);
      command_writer data(overhead + n);
      put_ids(data, *found.application)
          .be16(static_cast<uint32_t>(ulOffset + done))
          .be16(static_cast<uint32_t>(name.size()))
          .text(name)
          .be16(static_cast<uint32_t>(n))
          .bytes(bytes_of(pbData + done, n));
      // Pieces already sent stay written when a later piece fails; the export returns that piece's
      // error.
      if (const ULONG rc = run_command(*found.device, cmd::write_file, {.data = data.view()}); rc != SAR_OK) return rc;
      done += n;
    }
    return SAR_OK;
  });
}
