// Certificates of a container: imported as a chain of commands, exported in
// portions collected whole before the caller sees them.
#include <vector>

#include "core/export_frame.h"
#include "objects/object_frame.h"
#include "protocol/command_chain.h"

namespace veltrakey {
namespace {

constexpr size_t container_info_size = 11;
// The first exported portion starts with a field that is not certificate.
constexpr size_t export_prefix_size = 4;
constexpr size_t export_capacity = 65536;
constexpr size_t export_portion = receive_area_size;

// Any non-zero sign flag names the signing certificate.
uint8_t slot_of(BOOL sign_flag) { return sign_flag != 0 ? 1 : 0; }

// Whether the container is still there, before its certificate travels.
ULONG check_container(const found_container& found) {
  command_writer data;
  put_ids(data, *found.application).text(found.container->name());
  std::vector<uint8_t> info;
  return exact_answer(*found.device, cmd::get_container_info, {.data = data.view()}, container_info_size, info);
}

ULONG collect_certificate(const found_container& found, uint8_t slot, std::vector<uint8_t>& certificate) {
  command_writer ids;
  put_ids(ids, *found.container);
  std::vector<uint8_t> collected;
  const ULONG rc = collect_portions(
      [&](const operation_options& options, std::vector<uint8_t>* portion) {
        return token_operation(found.device->transport, cmd::export_certificate, {.p1 = slot, .data = ids.view()},
                               portion, options);
      },
      {.portion = export_portion, .total = export_prefix_size + export_capacity}, collected);
  if (rc != SAR_OK) return rc;
  if (collected.size() < export_prefix_size) return SAR_FAIL;
  certificate.assign(collected.begin() + export_prefix_size, collected.end());
  return certificate.empty() ? SAR_CERTNOTFOUNTERR : SAR_OK;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                         ULONG ulCertLen) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pbCert || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    if (const ULONG rc = check_container(found); rc != SAR_OK) return rc;
    command_writer opening;
    put_ids(opening, *found.container).u8(slot_of(bSignFlag)).be32(ulCertLen);
    const int rc = send_chained(found.device->transport, build_command(cmd::import_certificate, {.data = opening.view()}),
                                bytes_of(pbCert, ulCertLen), found.device->max_data);
    return rc == token_ok ? SAR_OK : token_failure(rc);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                         ULONG* pulCertLen) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pulCertLen) return SAR_INVALIDPARAMERR;
    // Starts the export afresh; a token without the cursor still exports.
    token_operation(found.device->transport, cmd::set_mfs_cursor);
    std::vector<uint8_t> certificate;
    if (const ULONG rc = collect_certificate(found, slot_of(bSignFlag), certificate); rc != SAR_OK) return rc;
    return copy_sized_output(certificate, pbCert, pulCertLen);
  });
}
