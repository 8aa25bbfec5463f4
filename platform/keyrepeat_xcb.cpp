/*
 * Turns on the keyboard extension's detectable auto-repeat for one XCB connection: it first checks
 * that the server supports the extension, then sets the per-client flag and reports whether the
 * server's reply shows it set.
 */
#include "platform/guihost.h"

#include <xcb/xcb.h>
// The keyboard extension's C header names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace platform {

bool AskRepeatsWithoutReleases(void* xcbConnection) {
  auto* c = static_cast<xcb_connection_t*>(xcbConnection);
  if (!c || xcb_connection_has_error(c)) return false;
  xcb_xkb_use_extension_reply_t* use =
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  const bool xkb = use && use->supported;
  // XCB replies are allocated with malloc, and a null reply is harmless to free.
  std::free(use);
  if (!xkb) return false;
  const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  xcb_xkb_per_client_flags_reply_t* set = xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
  // Granted only when the reply's value shows the flag actually set.
  const bool granted = set && (set->value & flag) != 0;
  std::free(set);
  return granted;
}

} // namespace platform
