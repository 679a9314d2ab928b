// SPDX-License-Identifier: Apache-2.0
// event_registration.h (internal)
//
// A reactor passes no registration result back through EventHandler::Update, yet a timer, or
// the reactor's own wake-up handler, must know whether epoll took its descriptor: a descriptor
// that is not watched never fires, and reporting it as armed would be a silent failure.
//
//   if (internal::EnableReadWatched(*handler) != EVENT_OK) { ... }   // logged already
#ifndef ZELT_BASE_EVENT_INTERNAL_EVENT_REGISTRATION_H
#define ZELT_BASE_EVENT_INTERNAL_EVENT_REGISTRATION_H

#include <cstdint>

#include "event/event_handler.h"

namespace ZELT {
namespace Utils {
namespace internal {

// Calls handler.EnableRead() and returns what the demultiplexer answered to the registration
// it caused: EVENT_OK, also when the handler has no reactor and nothing was registered.
uint32_t EnableReadWatched(EventHandler& handler);

}  // namespace internal
}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_INTERNAL_EVENT_REGISTRATION_H
