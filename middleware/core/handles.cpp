/*
 * Hands each device, application, container, session key, MAC and digest a numeric handle from one
 * library-wide counter, and turns a handle back into its object by a linear search of the tree
 * under device_list. Devices own applications, applications own containers, and containers own
 * session keys and MACs, while digests hang directly off devices. Each destructor deletes its
 * children, so freeing a device frees its whole subtree. Lookups return the owning chain along
 * with the object, or an empty result when no id matches. Callers must hold the library lock.
 */
#include "core/handles.h"

#include <string.h>

namespace veltrakey {

namespace {
// Library-wide; touched only under the library lock.
uintptr_t next_handle_id = first_handle_id;
}  // namespace

// Ids are never reused within a process; each construction takes the next counter value, counting
// up from first_handle_id.
gm_handle::gm_handle(handle_kind kind) : kind_(kind), handle_id_(next_handle_id++) {}

gm_handle::~gm_handle() = default;

gm_sc_key::~gm_sc_key() {
  // The buffer may hold plain text of a streaming operation.
  if (!stream_buffer.empty()) explicit_bzero(stream_buffer.data(), stream_buffer.size());
  // The parameter is wiped unconditionally, whether or not a stream was in progress.
  explicit_bzero(&cipher_param, sizeof cipher_param);
}

gm_sc_cont::~gm_sc_cont() {
  session_keys.delete_all();
  macs.delete_all();
}

gm_sc_app::~gm_sc_app() { containers.delete_all(); }

gm_sc_dev::~gm_sc_dev() {
  applications.delete_all();
  // Nothing can reach a digest once its device is gone, so it goes too.
  digests.delete_all();
}

namespace {

// The search compares ids only, so the cast assumes the list holds only T objects; it returns the
// first match, or nullptr when none.
template <class T>
T* find_in(const mk_node_list& list, uintptr_t id) {
  for (gm_handle* payload : list)
    if (payload->handle_id() == id) return static_cast<T*>(payload);
  return nullptr;
}

}  // namespace

gm_sc_dev* lookup_device(HANDLE h) { return find_in<gm_sc_dev>(device_list, handle_value(h)); }

found_application lookup_application(HANDLE h) {
  const uintptr_t id = handle_value(h);
  for (gm_handle* d : device_list) {
    auto* device = static_cast<gm_sc_dev*>(d);
    if (auto* app = find_in<gm_sc_app>(device->applications, id)) return {device, app};
  }
  return {};
}

found_container lookup_container(HANDLE h) {
  const uintptr_t id = handle_value(h);
  for (gm_handle* d : device_list) {
    auto* device = static_cast<gm_sc_dev*>(d);
    for (gm_handle* a : device->applications) {
      auto* app = static_cast<gm_sc_app*>(a);
      if (auto* cont = find_in<gm_sc_cont>(app->containers, id)) return {device, app, cont};
    }
  }
  return {};
}

namespace {

// Walks every container, calling `visit` until it returns true.
template <class Visit>
void for_each_container(Visit visit) {
  for (gm_handle* d : device_list) {
    auto* device = static_cast<gm_sc_dev*>(d);
    for (gm_handle* a : device->applications) {
      auto* app = static_cast<gm_sc_app*>(a);
      for (gm_handle* c : app->containers)
        if (visit(device, app, static_cast<gm_sc_cont*>(c))) return;
    }
  }
}

}  // namespace

found_session_key lookup_session_key(HANDLE h) {
  const uintptr_t id = handle_value(h);
  found_session_key found;
  // The visitor returns true once a key is found, so the walk stops at the first container holding
  // it.
  for_each_container([&](gm_sc_dev* device, gm_sc_app* app, gm_sc_cont* cont) {
    if (auto* key = find_in<gm_sc_key>(cont->session_keys, id)) found = {device, app, cont, key};
    return found.key != nullptr;
  });
  return found;
}

found_mac lookup_mac(HANDLE h) {
  const uintptr_t id = handle_value(h);
  found_mac found;
  for_each_container([&](gm_sc_dev* device, gm_sc_app* app, gm_sc_cont* cont) {
    if (auto* mac = find_in<gm_sc_mac>(cont->macs, id)) found = {device, app, cont, mac};
    return found.mac != nullptr;
  });
  return found;
}

found_digest lookup_digest(HANDLE h) {
  const uintptr_t id = handle_value(h);
  for (gm_handle* d : device_list) {
    auto* device = static_cast<gm_sc_dev*>(d);
    if (auto* digest = find_in<gm_sc_digest>(device->digests, id)) return {device, digest};
  }
  return {};
}

// A null device or application gives nullptr without searching; the name matching itself is done
// by find_by_name.
gm_sc_app* find_application_by_name(gm_sc_dev* device, std::string_view name) {
  return device ? static_cast<gm_sc_app*>(device->applications.find_by_name(name)) : nullptr;
}

gm_sc_cont* find_container_by_name(gm_sc_app* application, std::string_view name) {
  return application ? static_cast<gm_sc_cont*>(application->containers.find_by_name(name)) : nullptr;
}

}  // namespace veltrakey
