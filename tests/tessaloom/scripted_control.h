/*
 * Lists the control functions of the scripted SKF library once, as an X-macro whose entries give
 * return type, name and parameter list, so whoever expands it with their own X gets matching
 * declarations, pointer types or lookups from the one list. The functions fall into token presence
 * and data, device events, forced failures and hangs, and counters the tests read back afterwards.
 */
#pragma once
// Control functions of the scripted SKF library (libScriptedSKF.so): the
// tests set up its tokens, events and failures through them.
#include "skf.h"

// Each entry's return type and parameters match the export of that name in scripted_skf.cpp. For
// example, scripted_set_cert takes a token name, a sign flag (nonzero picks the signing slot), the
// DER bytes and their length.
#define SCRIPTED_CONTROL_FUNCTIONS(X)                                                  \
  X(void, scripted_insert, (const char* token))                                        \
  X(void, scripted_plug, (const char* token))                                          \
  X(void, scripted_unplug, (const char* token))                                        \
  X(void, scripted_event, (ULONG event, const char* names))                            \
  X(void, scripted_set_devinfo, (const char* token, const DEVINFO* info))              \
  X(void, scripted_set_application, (const char* token, const char* name))             \
  X(void, scripted_set_container, (const char* token, const char* name))               \
  X(void, scripted_set_cert, (const char* token, int sign, const BYTE* der, ULONG len)) \
  X(void, scripted_set_file, (const char* token, const char* name, const BYTE* data, ULONG len)) \
  X(void, scripted_remove_file, (const char* token, const char* name))                 \
  X(void, scripted_set_pin, (const char* token, const char* pin, ULONG tries))         \
  X(void, scripted_fail, (const char* function, ULONG code))                           \
  X(void, scripted_wait_result, (ULONG code))                                          \
  X(void, scripted_block, (const char* function))                                      \
  X(void, scripted_release, (void))                                                    \
  X(int, scripted_calls, (const char* function))                                       \
  X(int, scripted_open_devices, (void))                                                \
  X(int, scripted_waiters, (void))                                                     \
  X(int, scripted_pending_events, (void))                                              \
  X(void, scripted_forbid_thread, (void))                                              \
  X(int, scripted_forbidden_calls, (void))                                             \
  X(void, scripted_last_pin, (char* out, ULONG room))                                  \
  X(int, scripted_verified, (const char* token))
